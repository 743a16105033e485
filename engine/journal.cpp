// The journal: every folder the engine created and every file it wrote, so
// that a cancel or a failure takes the installation back completely. Files
// are written under temporary names beside their targets; the commit is a
// transaction over them:
//   1. every target that exists is moved aside to "~rsN.bak" beside it: a
//      file in use (open without delete sharing) fails here, before any
//      file the user had is replaced;
//   2. every new file is renamed to its target and given its attributes;
//   3. the files moved aside are deleted.
// A failure in 1 or 2 removes the new files and moves every file back, so
// that the user's files are as they were, byte for byte, attributes and
// times included (a rename keeps them). Step 3 cannot fail the
// installation: a backup that cannot be deleted stays.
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
    uint32_t nBackup;        // ~rsN.bak, with fBackedUp
    uint8_t fBackedUp;
    uint8_t bState;          // FileState
    uint8_t fRemoval;        // no new file: the target only goes away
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
};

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
    f.fBackedUp = 0;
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

// The paths of one journaled file; 0 when they cannot be formed.
struct SlotPaths {
    char szTarget[PATH_BYTES];
    char szTemp[PATH_BYTES];
    char szBackup[PATH_BYTES];
};

static int PathsOf(const FileSlot &f, SlotPaths *pPaths)
{
    const uint8_t *p = f.pEntry;
    SetupEntry e;
    ReadEntry(&p, &e);
    return EntryTarget(e, pPaths->szTarget) &&
           SiblingName(pPaths->szTarget, f.nTemp, ".tmp", pPaths->szTemp) &&
           SiblingName(pPaths->szTarget, f.nBackup, ".bak", pPaths->szBackup);
}

// Step 1 for one file: the old target, if any, to a backup name not in use.
static DWORD MoveAside(FileSlot &f, SlotPaths &paths)
{
    if (FsAttributes(paths.szTarget) == INVALID_FILE_ATTRIBUTES) {
        DWORD dwError = GetLastError();
        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? 0 : dwError;
    }
    for (int i = 0; i < BACKUP_NAME_TRIES; ++i) {
        f.nBackup = Journal.nNextBackup++;
        if (!SiblingName(paths.szTarget, f.nBackup, ".bak", paths.szBackup))
            return ERROR_FILENAME_EXCED_RANGE;
        if (FsMoveFile(paths.szTarget, paths.szBackup)) {
            f.fBackedUp = 1;
            f.bState = FILE_ASIDE;
            return 0;
        }
        DWORD dwError = GetLastError();
        if (dwError != ERROR_ALREADY_EXISTS && dwError != ERROR_FILE_EXISTS)
            return dwError;
    }
    return ERROR_ALREADY_EXISTS;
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

// Undoes whatever the commit or the extraction did to one file.
static void TakeBack(FileSlot &f)
{
    SlotPaths paths;
    if (!PathsOf(f, &paths))
        return;
    if (!f.fRemoval)
        FsDeleteFile(f.bState == FILE_IN_PLACE ? paths.szTarget : paths.szTemp);
    if (f.fBackedUp && FsMoveFile(paths.szBackup, paths.szTarget))
        f.fBackedUp = 0;
    f.bState = FILE_TEMP;
}

// Newest first, so that each folder is empty when its turn comes.
void JournalRollBack()
{
    for (uint32_t i = Journal.cFiles; i-- > 0;)
        TakeBack(Journal.pFiles[i]);
    for (uint32_t i = Journal.cFolders; i-- > 0;)
        FsRemoveFolder(Journal.pFolders[i]);
    Journal.cFiles = Journal.cFolders = 0;
}

static DWORD Failed(DWORD dwError, const char *pszPath, char *pszFailedPath)
{
    pszFailedPath[0] = '\0';
    AppendText(pszFailedPath, PATH_BYTES, pszPath);
    return dwError != 0 ? dwError : ERROR_ACCESS_DENIED;
}

DWORD JournalCommit(char *pszFailedPath)
{
    for (int step = 0; step < 2; ++step) {
        for (uint32_t i = 0; i < Journal.cFiles; ++i) {
            FileSlot &f = Journal.pFiles[i];
            SlotPaths paths;
            if (!PathsOf(f, &paths))
                return Failed(ERROR_FILENAME_EXCED_RANGE, Setup.szFolder, pszFailedPath);
            DWORD dwError = step == 0 ? MoveAside(f, paths) : MoveIn(f, paths);
            if (dwError != 0)
                return Failed(dwError, paths.szTarget, pszFailedPath);
        }
    }
    for (uint32_t i = 0; i < Journal.cFiles; ++i) {
        FileSlot &f = Journal.pFiles[i];
        SlotPaths paths;
        if (f.fBackedUp && PathsOf(f, &paths) && FsDeleteFile(paths.szBackup))
            f.fBackedUp = 0;
    }
    Journal.cFiles = Journal.cFolders = 0;
    return 0;
}

void JournalFree()
{
    if (Journal.pFiles != NULL)
        HeapFree(GetProcessHeap(), 0, Journal.pFiles);
    if (Journal.pFolders != NULL)
        HeapFree(GetProcessHeap(), 0, Journal.pFolders);
    Journal.pFiles = NULL;
    Journal.pFolders = NULL;
}
