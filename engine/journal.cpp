// The journal: every folder the engine created and every file it wrote, so
// that a cancel or a failure takes the installation back completely. Files
// are written under temporary names beside their targets, each flushed to
// the disk before it is closed; the commit is a transaction over them:
//   0. each target that exists is given a backup name not in use, and the
//      whole plan is written to the record on disk (journal_file.cpp) and
//      flushed, so that a crash or a power cut from here on can be finished
//      or taken back by the next run in the folder (recovery.cpp);
//   1. every target that exists is moved aside to "~rsN.bak" beside it: a
//      file in use (open without delete sharing) fails here, before any
//      file the user had is replaced;
//   2. every new file is renamed to its target and given its attributes;
//      the renames are written through, and the record then says so;
//   3. the files moved aside are deleted, then the record.
// A failure in 0 to 2 removes the new files and moves every file back, so
// that the user's files are as they were, byte for byte, under their own
// spelling, attributes and times included (a rename keeps them). A new file
// that cannot be removed (another program holds it) is tried again for a
// while; if it stays, both stay, and the backup's path is kept for the
// message. Step 3 cannot fail the installation: a backup that cannot be
// deleted stays.
#include "engine.h"

// What the commit has done to one file, in order.
enum FileState : uint8_t {
    FILE_TEMP,        // written as ~rsN.tmp
    FILE_ASIDE,       // and the old target moved to ~rsM.bak
    FILE_IN_PLACE,    // and the new file renamed to the target
};

// Paths are rebuilt from the entry when needed, so that a slot stays small
// for a large count of files.
struct FileSlot {
    const uint8_t *pEntry;   // the entry in the setup data
    uint32_t nTemp;          // ~rsN.tmp
    uint32_t nBackup;        // ~rsN.bak, with fHadTarget
    uint8_t fHadTarget;      // a file stood at the target when the commit began
    uint8_t fBackedUp;       // and it is now at ~rsN.bak
    uint8_t bState;          // FileState
    uint8_t fRemoval;        // no new file: the target only goes away
    char *pszOwnName;        // the old file's own spelling of its name where it
                             // differs from the entry's (heap), else null
};
typedef char FolderPath[PATH_BYTES];

struct JournalState {
    FileSlot *pFiles;
    uint32_t cFiles, cFileSlots;
    FolderPath *pFolders;
    uint32_t cFolders, cFolderSlots;
    uint32_t nNextBackup;
};
static JournalState Journal;

enum {
    FIRST_FOLDER_SLOTS = 16,
    BACKUP_NAME_TRIES = 4096,
    DELETE_TRIES = 20,            // a scanner or indexer holds a new file a moment
    NOT_PUT_BACK_BYTES = 2048,
};

// The backups a rollback could not move back, one path a line, for the
// message.
static char szNotPutBack[NOT_PUT_BACK_BYTES];

// The size of cItems items of cbItem bytes; 0 when it does not fit 32 bits,
// which the caller treats as no memory.
static uint32_t ArraySize(uint32_t cItems, uint32_t cbItem)
{
    if (cItems != 0 && cbItem > 0xFFFFFFFFu / cItems)
        return 0;
    return cItems * cbItem;
}

int JournalInit(uint32_t cEntries)
{
    Journal.cFileSlots = cEntries != 0 ? cEntries : 1;
    Journal.cFolderSlots = FIRST_FOLDER_SLOTS;
    Journal.cFiles = Journal.cFolders = 0;
    uint32_t cbFiles = ArraySize(Journal.cFileSlots, sizeof(FileSlot));
    uint32_t cbFolders = ArraySize(Journal.cFolderSlots, sizeof(FolderPath));
    if (cbFiles == 0 || cbFolders == 0)
        return 0;
    Journal.pFiles = (FileSlot *)HeapAlloc(GetProcessHeap(), 0, cbFiles);
    Journal.pFolders = (FolderPath *)HeapAlloc(GetProcessHeap(), 0, cbFolders);
    return Journal.pFiles != NULL && Journal.pFolders != NULL;
}

int JournalAddFolder(const char *pszPath)
{
    if (Journal.cFolders == Journal.cFolderSlots) {
        uint32_t cSlots = ArraySize(Journal.cFolderSlots, 2);
        uint32_t cb = ArraySize(cSlots, sizeof(FolderPath));
        if (cb == 0)
            return 0;
        void *p = HeapReAlloc(GetProcessHeap(), 0, Journal.pFolders, cb);
        if (p == NULL)
            return 0;
        Journal.pFolders = (FolderPath *)p;
        Journal.cFolderSlots = cSlots;
    }
    char *pszSlot = Journal.pFolders[Journal.cFolders++];
    pszSlot[0] = '\0';
    AppendText(pszSlot, PATH_BYTES, pszPath);
    return 1;
}

uint32_t JournalFolderCount()
{
    return Journal.cFolders;
}

const char *JournalFolder(uint32_t i)
{
    return Journal.pFolders[i];
}

int JournalAddFile(const uint8_t *pEntry, uint32_t nTemp)
{
    if (Journal.cFiles == Journal.cFileSlots)
        return 0;
    FileSlot &f = Journal.pFiles[Journal.cFiles++];
    f.pEntry = pEntry;
    f.nTemp = nTemp;
    f.nBackup = 0;
    f.fHadTarget = 0;
    f.fBackedUp = 0;
    f.pszOwnName = NULL;
    f.bState = FILE_TEMP;
    f.fRemoval = 0;
    return 1;
}

int JournalAddRemoval(const uint8_t *pEntry)
{
    if (!JournalAddFile(pEntry, 0))
        return 0;
    Journal.pFiles[Journal.cFiles - 1].fRemoval = 1;
    return 1;
}

int SiblingName(const char *pszTarget, uint32_t n, const char *pszExt, char *pszOut)
{
    uint32_t cchFolder = 0;
    for (uint32_t i = 0; pszTarget[i] != '\0'; ++i) {
        if (pszTarget[i] == '\\')
            cchFolder = i + 1;
    }
    char szNumber[12];
    FormatNumber(szNumber, n);
    CountedText folder = {pszTarget, cchFolder};
    pszOut[0] = '\0';
    return AppendCounted(pszOut, PATH_BYTES, folder) && AppendText(pszOut, PATH_BYTES, "~rs") &&
           AppendText(pszOut, PATH_BYTES, szNumber) && AppendText(pszOut, PATH_BYTES, pszExt);
}


// The paths of one journaled file; 0 when they cannot be formed. szOwn is
// where the old file goes back: the target, spelled as the old file was.
struct SlotPaths {
    char szTarget[PATH_BYTES];
    char szTemp[PATH_BYTES];
    char szBackup[PATH_BYTES];
    char szOwn[PATH_BYTES];
};

static int PathsOf(const FileSlot &f, SlotPaths *pPaths)
{
    const uint8_t *p = f.pEntry;
    SetupEntry e;
    ReadEntry(&p, &e);
    if (!EntryTarget(e, pPaths->szTarget) ||
        !SiblingName(pPaths->szTarget, f.nTemp, ".tmp", pPaths->szTemp) ||
        !SiblingName(pPaths->szTarget, f.nBackup, ".bak", pPaths->szBackup))
        return 0;
    return SpelledAs(pPaths->szTarget, f.pszOwnName != NULL ? f.pszOwnName : LastPart(pPaths->szTarget),
                     pPaths->szOwn);
}

const char *LastPart(const char *psz)
{
    const char *pLast = psz;
    for (; *psz != '\0'; ++psz) {
        if (*psz == '\\')
            pLast = psz + 1;
    }
    return pLast;
}

int SpelledAs(const char *pszTarget, const char *pszName, char *pszOut)
{
    CountedText folder = {pszTarget, (uint32_t)(LastPart(pszTarget) - pszTarget)};
    char szName[PATH_BYTES] = "";
    if (!AppendText(szName, sizeof szName, pszName))
        return 0;
    pszOut[0] = '\0';
    return AppendCounted(pszOut, PATH_BYTES, folder) && AppendText(pszOut, PATH_BYTES, szName);
}

static char *CopyToHeap(const char *psz)
{
    uint32_t cb = TextLength(psz) + 1;
    char *p = (char *)HeapAlloc(GetProcessHeap(), 0, cb);
    if (p != NULL) {
        p[0] = '\0';
        AppendText(p, cb, psz);
    }
    return p;
}

// Step 0 for one file: whether its target exists, the old file's own
// spelling, and a backup name that no file has.
static DWORD PlanBackup(FileSlot &f, SlotPaths &paths)
{
    f.fHadTarget = 0;
    if (FsAttributes(paths.szTarget) == INVALID_FILE_ATTRIBUTES) {
        DWORD dwError = GetLastError();
        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? 0 : dwError;
    }
    f.fHadTarget = 1;
    char szOwn[PATH_BYTES];
    const char *pszEntryName = LastPart(paths.szTarget);
    if (FsOwnName(paths.szTarget, szOwn, sizeof szOwn) && !EqualsBytes(szOwn, pszEntryName)) {
        f.pszOwnName = CopyToHeap(szOwn);
        if (f.pszOwnName == NULL)
            return ERROR_NOT_ENOUGH_MEMORY;
    }
    for (int i = 0; i < BACKUP_NAME_TRIES; ++i) {
        f.nBackup = Journal.nNextBackup++;
        if (!SiblingName(paths.szTarget, f.nBackup, ".bak", paths.szBackup))
            return ERROR_FILENAME_EXCED_RANGE;
        if (FsAttributes(paths.szBackup) == INVALID_FILE_ATTRIBUTES &&
            GetLastError() == ERROR_FILE_NOT_FOUND)
            return 0;
    }
    return ERROR_ALREADY_EXISTS;
}

// The plan of step 0 on the disk, flushed. A folder's path is absolute: the
// run may have created the installation folder and folders above it.
static DWORD WritePlan()
{
    DWORD dwError = JournalFileCreate(Journal.cFiles, Journal.cFolders);
    if (dwError != 0)
        return dwError;
    for (uint32_t i = 0; i < Journal.cFiles; ++i) {
        const FileSlot &f = Journal.pFiles[i];
        const uint8_t *p = f.pEntry;
        SetupEntry e;
        ReadEntry(&p, &e);
        char szPath[PATH_BYTES] = "";
        if (!AppendSetupText(szPath, sizeof szPath, e.path))
            return ERROR_FILENAME_EXCED_RANGE;
        JournalFileEntry entry = {
            (uint8_t)((f.fRemoval ? JOURNAL_REMOVAL : 0) | (f.fHadTarget ? JOURNAL_HAD_TARGET : 0)),
            f.nTemp, f.nBackup, e.cbSize, e.dwCrc, szPath, f.pszOwnName};
        JournalFilePutFile(entry);
    }
    for (uint32_t i = 0; i < Journal.cFolders; ++i)
        JournalFilePutFolder(Journal.pFolders[i]);
    return JournalFileSeal();
}

// Step 1 for one file: the old target, if any, to the backup name planned.
static DWORD MoveAside(FileSlot &f, SlotPaths &paths)
{
    if (!f.fHadTarget)
        return 0;
    if (!FsMoveFile(paths.szTarget, paths.szBackup))
        return GetLastError();
    f.fBackedUp = 1;
    f.bState = FILE_ASIDE;
    StopIfAsked("first-backup");
    return 0;
}

// Step 2 for one file. The attributes come last: a read-only file can be
// renamed, and the rollback deletes it all the same.
static DWORD MoveIn(FileSlot &f, SlotPaths &paths)
{
    if (f.fRemoval)
        return 0;
    if (!FsMoveFile(paths.szTemp, paths.szTarget))
        return GetLastError();
    f.bState = FILE_IN_PLACE;
    const uint8_t *p = f.pEntry;
    SetupEntry e;
    ReadEntry(&p, &e);
    if (e.bAttributes != 0 && !FsSetAttributes(paths.szTarget, e.bAttributes))
        return GetLastError();
    return 0;
}

void NoteNotPutBack(const char *pszBackup)
{
    if (AppendText(szNotPutBack, sizeof szNotPutBack, pszBackup))
        AppendText(szNotPutBack, sizeof szNotPutBack, "\n");
}

const char *JournalNotPutBack()
{
    return szNotPutBack;
}

// Undoes whatever the commit or the extraction did to one file.
static void TakeBack(FileSlot &f)
{
    SlotPaths paths;
    if (!PathsOf(f, &paths))
        return;
    int fPlaceFree = 1;
    if (!f.fRemoval) {
        if (f.bState == FILE_IN_PLACE)
            fPlaceFree = FsDeleteSoon(paths.szTarget, DELETE_TRIES);
        else
            FsDeleteFile(paths.szTemp);
    }
    if (f.fBackedUp) {
        if (fPlaceFree && FsMoveFile(paths.szBackup, paths.szOwn))
            f.fBackedUp = 0;
        else
            NoteNotPutBack(paths.szBackup);
    }
    f.bState = FILE_TEMP;
}

static void ForgetOwnNames()
{
    for (uint32_t i = 0; i < Journal.cFiles; ++i) {
        FileSlot &f = Journal.pFiles[i];
        if (f.pszOwnName != NULL)
            HeapFree(GetProcessHeap(), 0, f.pszOwnName);
        f.pszOwnName = NULL;
    }
}

// Newest first, so that each folder is empty when its turn comes; the record
// goes before the folders, as it lies in the installation folder.
void JournalRollBack()
{
    for (uint32_t i = Journal.cFiles; i-- > 0;)
        TakeBack(Journal.pFiles[i]);
    JournalFileRemove();
    for (uint32_t i = Journal.cFolders; i-- > 0;)
        FsRemoveFolder(Journal.pFolders[i]);
    ForgetOwnNames();
    Journal.cFiles = Journal.cFolders = 0;
}

static DWORD Failed(DWORD dwError, const char *pszPath, char *pszFailedPath)
{
    pszFailedPath[0] = '\0';
    AppendText(pszFailedPath, PATH_BYTES, pszPath);
    return dwError != 0 ? dwError : ERROR_ACCESS_DENIED;
}

// A failure to write the record names the record.
static DWORD RecordFailed(DWORD dwError, char *pszFailedPath)
{
    char szRecord[PATH_BYTES];
    return Failed(dwError, JournalFilePath(Setup.szFolder, szRecord) ? szRecord : Setup.szFolder,
                  pszFailedPath);
}

// Steps 0 to 2 as passes over the files, the plan written after step 0.
static DWORD MoveEveryFile(char *pszFailedPath)
{
    for (int step = 0; step < 3; ++step) {
        if (step == 1) {
            DWORD dwError = WritePlan();
            if (dwError != 0)
                return RecordFailed(dwError, pszFailedPath);
        }
        for (uint32_t i = 0; i < Journal.cFiles; ++i) {
            FileSlot &f = Journal.pFiles[i];
            SlotPaths paths;
            if (!PathsOf(f, &paths))
                return Failed(ERROR_FILENAME_EXCED_RANGE, Setup.szFolder, pszFailedPath);
            DWORD dwError = step == 0 ? PlanBackup(f, paths) : step == 1 ? MoveAside(f, paths) : MoveIn(f, paths);
            if (dwError != 0)
                return Failed(dwError, paths.szTarget, pszFailedPath);
        }
    }
    return 0;
}

DWORD JournalCommit(char *pszFailedPath)
{
    DWORD dwError = MoveEveryFile(pszFailedPath);
    if (dwError != 0)
        return dwError;
    StopIfAsked("moved-in");
    dwError = JournalFileMarkCommitted();
    if (dwError != 0)
        return RecordFailed(dwError, pszFailedPath);
    StopIfAsked("committed");
    for (uint32_t i = 0; i < Journal.cFiles; ++i) {
        FileSlot &f = Journal.pFiles[i];
        SlotPaths paths;
        if (f.fBackedUp && PathsOf(f, &paths) && FsDeleteFile(paths.szBackup))
            f.fBackedUp = 0;
    }
    JournalFileRemove();
    ForgetOwnNames();
    Journal.cFiles = Journal.cFolders = 0;
    return 0;
}

void JournalFree()
{
    ForgetOwnNames();
    if (Journal.pFiles != NULL)
        HeapFree(GetProcessHeap(), 0, Journal.pFiles);
    if (Journal.pFolders != NULL)
        HeapFree(GetProcessHeap(), 0, Journal.pFolders);
    Journal.pFiles = NULL;
    Journal.pFolders = NULL;
}

// A test's way to end the process at a named step of the commit, as a crash
// or a power cut would: the variable ENGINE_TEST_STOP_AT names the step.
// Ending one's own run is all it allows.
void StopIfAsked(const char *pszStep)
{
    char sz[32];
    DWORD cch = GetEnvironmentVariableA("ENGINE_TEST_STOP_AT", sz, sizeof sz);
    if (cch != 0 && cch < sizeof sz && EqualsBytes(sz, pszStep))
        ExitProcess(EXIT_TEST_STOP);
}
