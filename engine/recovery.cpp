// Recovery: a commit that a crash or a power cut interrupted left its record
// (journal_file.cpp) in the installation folder. The next run of any setup
// or uninstaller in that folder deals with it before anything else:
// - a record still being written: nothing had moved; the record goes;
// - prepared: the commit is taken back, newest first: a new file not yet in
//   place (its ~rsN.tmp) is deleted; a new file in place is deleted when it
//   still holds what was installed; the user's file moves back from its
//   ~rsN.bak under its own spelling; the folders the run created go when
//   empty;
// - committed: every new file is in place; the backups it left are deleted.
// A record is the installation folder's to trust no further than the folder
// itself: every path it names must be a plain relative path (no "..", no
// drive), the files it touches lie in the installation folder and are
// reached through no junction or symbolic link, a new file is deleted only
// when its bytes are those the record names, and a folder is removed only
// when empty and on the installation folder's own path.
#include "engine.h"

// The buffers are static: the engine has one thread, and the paths of a
// file would take more than the page of stack that is safe without probes.

enum {
    RECORD_BYTES_MAX = 64 << 20,
    KEPT_BYTES = 2048,
};

struct RecoveryState {
    char szKept[KEPT_BYTES];   // the backups left in place, one a line
    int fKept;
};
static RecoveryState Recovery;
static JournalFileRecord File;   // large: static, not on the stack

static void Keep(const char *pszPath)
{
    Recovery.fKept = 1;
    if (AppendText(Recovery.szKept, sizeof Recovery.szKept, pszPath))
        AppendText(Recovery.szKept, sizeof Recovery.szKept, "\n");
}

static int Exists(const char *pszPath)
{
    return FsAttributes(pszPath) != INVALID_FILE_ATTRIBUTES;
}

// The paths of one file of the record, or 0 when the record names a path
// outside the folder or through a link.
struct RecordPaths {
    char szTarget[PATH_BYTES];
    char szTemp[PATH_BYTES];
    char szBackup[PATH_BYTES];
};

static int PathsOfRecord(const JournalFileRecord &f, RecordPaths *pPaths)
{
    uint32_t cchOwn = TextLength(f.szOwnName);
    if (CheckPath(f.szPath, TextLength(f.szPath), SETUP_DATA_VERSION) != PATH_OK ||
        (cchOwn != 0 && (CheckPath(f.szOwnName, cchOwn, SETUP_DATA_VERSION) != PATH_OK ||
                         LastPart(f.szOwnName) != f.szOwnName)))
        return 0;
    static char szEntryTarget[PATH_BYTES];
    szEntryTarget[0] = '\0';
    if (!AppendText(szEntryTarget, sizeof szEntryTarget, Setup.szFolder) ||
        !AppendText(szEntryTarget, sizeof szEntryTarget, "\\") ||
        !AppendText(szEntryTarget, sizeof szEntryTarget, f.szPath) ||
        !SiblingName(szEntryTarget, f.nTemp, ".tmp", pPaths->szTemp) ||
        !SiblingName(szEntryTarget, f.nBackup, ".bak", pPaths->szBackup))
        return 0;
    pPaths->szTarget[0] = '\0';
    if (!AppendText(pPaths->szTarget, PATH_BYTES, szEntryTarget))
        return 0;
    static char szLink[PATH_BYTES];
    return !FindLinkBelowFolder(szEntryTarget, 0, szLink);
}

// Takes back one file of a prepared commit.
static void TakeBackRecorded(const JournalFileRecord &f)
{
    static RecordPaths paths;
    if (!PathsOfRecord(f, &paths))
        return;
    int fHadTarget = (f.bFlags & JOURNAL_HAD_TARGET) != 0;
    int fBackedUp = fHadTarget && Exists(paths.szBackup);
    if (!(f.bFlags & JOURNAL_REMOVAL)) {
        if (Exists(paths.szTemp)) {
            FsDeleteFile(paths.szTemp);
        } else if ((fBackedUp || !fHadTarget) && Exists(paths.szTarget) &&
                   HoldsInstalledBytes(paths.szTarget, f.cbSize, f.dwCrc) == 1) {
            // In place: with the old file still aside, or where none stood.
            FsDeleteFile(paths.szTarget);
        }
    }
    if (!fBackedUp)
        return;
    static char szOwn[PATH_BYTES];
    const char *pszName = f.szOwnName[0] != '\0' ? f.szOwnName : LastPart(paths.szTarget);
    if (Exists(paths.szTarget) || !SpelledAs(paths.szTarget, pszName, szOwn) ||
        !FsMoveFile(paths.szBackup, szOwn))
        Keep(paths.szBackup);
}

// Deletes the backup one file of a finished commit left.
static void FinishRecorded(const JournalFileRecord &f)
{
    static RecordPaths paths;
    if ((f.bFlags & JOURNAL_HAD_TARGET) && PathsOfRecord(f, &paths) && Exists(paths.szBackup))
        FsDeleteFile(paths.szBackup);
}

// Whether pszFolder is the installation folder, one below it, or one of
// those above it: the folders an installation in it may have created.
static int OnFolderPath(const char *pszFolder)
{
    uint32_t cchFolder = TextLength(pszFolder), cchInstall = TextLength(Setup.szFolder);
    const char *pszShort = cchFolder <= cchInstall ? pszFolder : Setup.szFolder;
    const char *pszLong = cchFolder <= cchInstall ? Setup.szFolder : pszFolder;
    uint32_t cchShort = TextLength(pszShort);
    for (uint32_t i = 0; i < cchShort; ++i) {
        if (LowerAscii(pszShort[i]) != LowerAscii(pszLong[i]))
            return 0;
    }
    return pszLong[cchShort] == '\0' || pszLong[cchShort] == '\\';
}

// Acts on every file of the record, newest first for a rollback (its files
// are found by walking forwards: their offsets are kept in pOffsets).
static int ActOnFiles(const uint8_t *pStart, const uint8_t *pEnd, const JournalFileHeader &header,
                      const uint8_t **ppFolders)
{
    *ppFolders = pEnd;
    const uint8_t *p = pStart;
    // A file takes 21 bytes at least: a count beyond what the record holds
    // is a damaged record, not a reason to allocate.
    if (header.cFiles > (uint32_t)(pEnd - pStart) / 21)
        return 0;
    uint32_t *pOffsets = (uint32_t *)HeapAlloc(GetProcessHeap(), 0, header.cFiles * 4 + 4);
    if (pOffsets == NULL)
        return 0;
    int fWhole = 1;
    for (uint32_t i = 0; fWhole && i < header.cFiles; ++i) {
        pOffsets[i] = (uint32_t)(p - pStart);
        fWhole = JournalFileNextFile(&p, pEnd, &File);
        if (fWhole && header.dwState == JOURNAL_COMMITTED)
            FinishRecorded(File);
    }
    for (uint32_t i = header.cFiles; fWhole && header.dwState == JOURNAL_PREPARED && i-- > 0;) {
        const uint8_t *q = pStart + pOffsets[i];
        if (JournalFileNextFile(&q, pEnd, &File))
            TakeBackRecorded(File);
    }
    HeapFree(GetProcessHeap(), 0, pOffsets);
    *ppFolders = p;
    return fWhole;
}

// The folders a taken-back run created, newest first; a folder that holds
// anything stays (RemoveDirectory fails on it).
static void RemoveRecordedFolders(const uint8_t *p, const uint8_t *pEnd, uint32_t cFolders)
{
    enum { FOLDERS_MAX = 4096 };
    static const uint8_t *apFolder[FOLDERS_MAX];
    uint32_t c = 0;
    for (; c < cFolders && c < FOLDERS_MAX; ++c) {
        apFolder[c] = p;
        if (!JournalFileNextFolder(&p, pEnd, File.szPath))
            break;
    }
    while (c-- > 0) {
        const uint8_t *q = apFolder[c];
        if (JournalFileNextFolder(&q, pEnd, File.szPath) && OnFolderPath(File.szPath))
            FsRemoveFolder(File.szPath);
    }
}

static uint8_t *ReadRecord(const char *pszPath, uint32_t *pcb)
{
    HANDLE h = FsCreateFile(pszPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE)
        return NULL;
    DWORD cbHigh = 0;
    DWORD cb = GetFileSize(h, &cbHigh);
    uint8_t *p = NULL;
    DWORD cbRead = 0;
    if (cb != INVALID_FILE_SIZE && cbHigh == 0 && cb <= RECORD_BYTES_MAX)
        p = (uint8_t *)HeapAlloc(GetProcessHeap(), 0, cb + 1);
    if (p != NULL && (!ReadFile(h, p, cb, &cbRead, NULL) || cbRead != cb)) {
        HeapFree(GetProcessHeap(), 0, p);
        p = NULL;
    }
    CloseHandle(h);
    *pcb = cb;
    return p;
}

static void Tell(uint32_t dwState)
{
    static char szText[PATH_BYTES + KEPT_BYTES + 300];
    szText[0] = '\0';
    AppendText(szText, sizeof szText, "An installation in ");
    AppendText(szText, sizeof szText, Setup.szFolder);
    AppendText(szText, sizeof szText,
               dwState == JOURNAL_COMMITTED
                   ? " was interrupted after its files were in place; it has now been completed."
                   : " was interrupted; it has been taken back, and the files it had replaced are "
                     "as they were.");
    if (Recovery.fKept) {
        AppendText(szText, sizeof szText,
                   "\n\nThese files of yours could not be put back; each is kept under the name "
                   "shown:\n");
        AppendText(szText, sizeof szText, Recovery.szKept);
        ShowError(szText, NULL, 0);
        return;
    }
    ShowInfo(szText);
}

void RecoverInterrupted()
{
    char szRecord[PATH_BYTES];
    if (!JournalFilePath(Setup.szFolder, szRecord) || !Exists(szRecord))
        return;
    uint32_t cb = 0;
    uint8_t *p = ReadRecord(szRecord, &cb);
    if (p == NULL)
        return;   // left for a run that can read it; this one's commit will not start
    Recovery.fKept = 0;
    Recovery.szKept[0] = '\0';
    JournalFileHeader header;
    const uint8_t *pFolders = NULL;
    int fActed = 0;
    if (JournalFileParseHeader(p, cb, &header) &&
        (header.dwState == JOURNAL_PREPARED || header.dwState == JOURNAL_COMMITTED)) {
        fActed = 1;
        int fWhole = ActOnFiles(p + 16, p + cb, header, &pFolders);
        FsDeleteFile(szRecord);
        if (fWhole && header.dwState == JOURNAL_PREPARED)
            RemoveRecordedFolders(pFolders, p + cb, header.cFolders);
    } else {
        FsDeleteFile(szRecord);   // cut short while written: nothing had moved
    }
    HeapFree(GetProcessHeap(), 0, p);
    if (fActed)
        Tell(header.dwState);
}
