// The installation: the checks of every target (preflight.cpp), the
// folders, then every file of the setup data in its order, each extracted
// through the launcher's decompressor into a temporary file and checked
// (size, CRC-32 and, from setup data version 4, SHA-256) before the next;
// once all are in place they take their own names in one transaction. Any
// failure or a confirmed close command takes back everything written
// (journal.cpp).
#include "engine.h"

#include "archive_header.h"
#include "stream_record.h"

enum { TEMP_NAME_TRIES = 4096 };

Installation Setup;
StopReasons Stop;

struct FailureNote {
    char szPath[PATH_BYTES];   // the file or folder the failure concerns
    const char *pszDamage;     // or why the setup is damaged, when no file is to blame
};
static FailureNote Failure;

static void NoteFailure(const char *pszPath)
{
    Failure.szPath[0] = '\0';
    AppendText(Failure.szPath, sizeof Failure.szPath, pszPath);
}

void NoteDamage(const char *pszWhy)
{
    Failure.szPath[0] = '\0';
    Failure.pszDamage = pszWhy;
}

int WriteFailed(const char *pszPath, DWORD dwError)
{
    Stop.dwWriteError = dwError != 0 ? dwError : ERROR_ACCESS_DENIED;
    NoteFailure(pszPath);
    return EXIT_WRITE_FAILED;
}

static int IsFolder(const char *pszPath)
{
    DWORD dw = FsAttributes(pszPath);
    return dw != INVALID_FILE_ATTRIBUTES && (dw & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Where the folders of an absolute path begin: after "X:\" or "\\server\share\".
static uint32_t RootLength(const char *psz)
{
    if (psz[0] != '\0' && psz[1] == ':')
        return psz[2] == '\\' ? 3 : 2;
    if (psz[0] == '\\' && psz[1] == '\\') {
        uint32_t i = 2, cSeparators = 0;
        for (; psz[i] != '\0' && cSeparators < 2; ++i)
            cSeparators += psz[i] == '\\';
        return i;
    }
    return 0;
}

// Creates each missing folder of pszPath, outermost first, and journals it.
static int MakeFolders(const char *pszPath)
{
    char sz[PATH_BYTES] = "";
    if (!AppendText(sz, sizeof sz, pszPath))
        return WriteFailed(pszPath, ERROR_FILENAME_EXCED_RANGE);
    uint32_t cch = TextLength(sz);
    for (uint32_t i = RootLength(sz); i <= cch; ++i) {
        if (i < cch && sz[i] != '\\')
            continue;
        char cKept = sz[i];
        sz[i] = '\0';
        if (FsCreateFolder(sz)) {
            if (!JournalAddFolder(sz))
                return WriteFailed(sz, ERROR_NOT_ENOUGH_MEMORY);
        } else if (!IsFolder(sz)) {
            DWORD dwError = GetLastError();
            return WriteFailed(sz, dwError == ERROR_ALREADY_EXISTS ? ERROR_ACCESS_DENIED : dwError);
        }
        sz[i] = cKept;
    }
    return 0;
}

int EntryTarget(const SetupEntry &e, char *pszTarget)
{
    pszTarget[0] = '\0';
    return AppendText(pszTarget, PATH_BYTES, Setup.szFolder) &&
           AppendText(pszTarget, PATH_BYTES, "\\") && AppendSetupText(pszTarget, PATH_BYTES, e.path);
}

// The folder part of a target path, without the last separator.
static void ParentOf(const char *pszPath, char *pszParent)
{
    uint32_t cchParent = 0;
    for (uint32_t i = 0; pszPath[i] != '\0'; ++i) {
        if (pszPath[i] == '\\')
            cchParent = i;
        pszParent[i] = pszPath[i];
    }
    pszParent[cchParent] = '\0';
}

// N counts up past names in use.
HANDLE CreateTempFile(const char *pszTarget, uint32_t *pnTemp, char *pszTemp)
{
    static uint32_t nNext;
    for (int i = 0; i < TEMP_NAME_TRIES; ++i) {
        *pnTemp = nNext++;
        if (!SiblingName(pszTarget, *pnTemp, ".tmp", pszTemp)) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return INVALID_HANDLE_VALUE;
        }
        HANDLE h = FsCreateFile(pszTemp, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return h;
    }
    return INVALID_HANDLE_VALUE;
}

// What ended an extraction, the narrowest reason first. The CRC-32 catches
// damage; only the SHA-256, which the setup data carries inside the signed
// setup file, tells a volume file's record that someone replaced with
// other bytes of the same CRC-32 (pbDigest is NULL before version 4).
static int JudgeExtraction(int nResult, const SetupEntry &e, const uint8_t *pbDigest,
                           const char *pszTarget)
{
    InstallContextRecord &c = *Setup.pContext;
    if (CheckCancel())
        return EXIT_CANCELLED;
    NoteFailure(pszTarget);
    if (Stop.fVolumeMissing)
        return EXIT_VOLUME_MISSING;
    if (Stop.fVolumeDamaged || Stop.fOverrun)
        return EXIT_DAMAGED;
    if (Stop.dwWriteError != 0)
        return EXIT_WRITE_FAILED;
    if (nResult != 0 || c.bError != 0 || c.fAbort != 0)
        return EXIT_DAMAGED;
    if (c.dwCrc != e.dwCrc || OutputWritten() != e.cbSize)
        return EXIT_DAMAGED;
    if (pbDigest != NULL && !OutputMatches(pbDigest))
        return EXIT_DAMAGED;
    return 0;
}

// The smallest record that holds any DEFLATE data in the setup's form.
static uint32_t SmallestRecord()
{
    return (Setup.pContext->dwFlags & ARCHIVE_FLAG_LOCAL_HEADERS) ? STREAM_SMALLEST_LOCAL
                                                                  : STREAM_SMALLEST_PLAIN;
}

// The part of a record that lies in the setup file, alone in a temporary
// file beside the target, where the setup file holds more after its records
// (volumes.cpp): 0 with *phPart open at its start, or left invalid when the
// record needs no copy; or an exit code.
static int SplitOffRecordStart(const SetupEntry &e, const char *pszTarget, HANDLE *phPart,
                               char *pszPart)
{
    if (!RecordMeetsAppendedBytes(e))
        return 0;
    uint32_t nPart;
    HANDLE h = CreateTempFile(pszTarget, &nPart, pszPart);
    if (h == INVALID_HANDLE_VALUE)
        return WriteFailed(pszTarget, GetLastError());
    int r = CopyRecordStart(e, h);
    if (r == 0) {
        *phPart = h;
        return 0;
    }
    DWORD dwError = GetLastError();
    CloseHandle(h);
    FsDeleteFile(pszPart);
    if (r == EXIT_WRITE_FAILED)
        return WriteFailed(pszTarget, dwError);
    NoteFailure(pszTarget);
    return r;
}

// A file with bytes and no record lies in a block (the reader saw to it).
static int ExtractFromItsBlock(HANDLE h, const SetupEntry &e, const uint8_t *pbDigest,
                               const char *pszTarget)
{
    int r = ExtractFromBlock(h, e, pbDigest);
    if (r == EXIT_WRITE_FAILED)
        return WriteFailed(pszTarget, Stop.dwWriteError != 0 ? Stop.dwWriteError : GetLastError());
    if (r != 0 && r != EXIT_CANCELLED)
        NoteFailure(pszTarget);
    return r;
}

static int ExtractInto(HANDLE h, const SetupEntry &e, const uint8_t *pbDigest, const char *pszTarget)
{
    InstallContextRecord &c = *Setup.pContext;
    if (e.cbRecord == 0 && e.cbSize != 0)
        return ExtractFromItsBlock(h, e, pbDigest, pszTarget);
    OutputBegin(e.cbSize);
    if (e.cbRecord == 0)
        return 0;
    if (e.cbRecord < SmallestRecord()) {
        NoteFailure(pszTarget);
        return EXIT_DAMAGED;
    }
    int r = SeekRecord(e.iVolume, e.dwRecordOffset);
    if (r != 0) {
        NoteFailure(pszTarget);
        return r;
    }
    char szPart[PATH_BYTES];
    HANDLE hPart = INVALID_HANDLE_VALUE;
    r = SplitOffRecordStart(e, pszTarget, &hPart, szPart);
    if (r != 0)
        return r;
    HFILE hfInput = hPart != INVALID_HANDLE_VALUE ? (HFILE)(intptr_t)hPart : c.hfArchive;
    uint32_t dwRecordCrc;
    int nResult = c.pfnExtractStream(hfInput, (HFILE)(intptr_t)h, e.cbRecord, &dwRecordCrc);
    if (hPart != INVALID_HANDLE_VALUE) {
        CloseHandle(hPart);
        FsDeleteFile(szPart);
    }
    return JudgeExtraction(nResult, e, pbDigest, pszTarget);
}

static int InstallFile(const uint8_t *pEntry, const SetupEntry &e, const uint8_t *pbDigest,
                       const char *pszTarget)
{
    char szParent[PATH_BYTES], szTemp[PATH_BYTES];
    ParentOf(pszTarget, szParent);
    int r = MakeFolders(szParent);
    if (r != 0)
        return r;
    uint32_t nTemp;
    HANDLE h = CreateTempFile(pszTarget, &nTemp, szTemp);
    if (h == INVALID_HANDLE_VALUE)
        return WriteFailed(pszTarget, GetLastError());
    if (!JournalAddFile(pEntry, nTemp)) {
        CloseHandle(h);
        FsDeleteFile(szTemp);
        return WriteFailed(pszTarget, ERROR_NOT_ENOUGH_MEMORY);
    }
    r = ExtractInto(h, e, pbDigest, pszTarget);
    if (r == 0 && (e.dwTimeLow | e.dwTimeHigh) != 0) {
        FILETIME ft = {e.dwTimeLow, e.dwTimeHigh};
        SetFileTime(h, NULL, NULL, &ft);
    }
    // On the disk before the commit deletes the file it replaces.
    if (r == 0 && !FlushFileBuffers(h))
        r = WriteFailed(pszTarget, GetLastError());
    CloseHandle(h);
    ProgressFileDone(e.cbSize);
    return r;
}

static int InstallEntries()
{
    int r = MakeFolders(Setup.szFolder);
    const uint8_t *p = Setup.data.pEntries;
    for (uint32_t i = 0; r == 0 && i < Setup.data.cEntries; ++i) {
        const uint8_t *pEntry = p;
        SetupEntry e;
        ReadEntry(&p, &e);
        char szTarget[PATH_BYTES];
        if (!EntryTarget(e, szTarget)) {
            r = WriteFailed(Setup.szFolder, ERROR_FILENAME_EXCED_RANGE);
            break;
        }
        if (e.bKind == ENTRY_FOLDER) {
            r = MakeFolders(szTarget);
            continue;
        }
        ProgressFile(szTarget + TextLength(Setup.szFolder) + 1);
        r = PumpMessages() ? EXIT_CANCELLED
                           : InstallFile(pEntry, e, EntryDigest(Setup.data, i), szTarget);
    }
    return r;
}

// The entry and the shortcuts are made once the files are in place. They
// cannot be part of the files' transaction; one that fails is reported and
// the installation still counts as done: the uninstaller removes whatever
// of them exists.
static void MakeProductVisible()
{
    if (!WantsUninstaller())
        return;
    DWORD dwError = WriteProductEntry();
    if (dwError != 0)
        ShowError("The entry in Programs and Features could not be written.", NULL, dwError);
    char szFailed[PATH_BYTES];
    dwError = CreateShortcuts(szFailed);
    if (dwError != 0)
        ShowError("A shortcut could not be made:", szFailed, dwError);
}

// The user's files a rollback could not move back, where they are now.
static void ReportNotPutBack()
{
    if (JournalNotPutBack()[0] == '\0')
        return;
    ShowError("These files of yours could not be put back, as another program holds the new "
              "file of the same name; each is kept under the name shown:",
              JournalNotPutBack(), 0);
}

static void ReportFailure(int r)
{
    ReportNotPutBack();
    switch (r) {
    case EXIT_DAMAGED:
        if (Failure.pszDamage != NULL)
            ShowError(Failure.pszDamage, NULL, 0);
        else if (Failure.szPath[0] == '\0')
            ShowError("The setup is damaged: the setup file is shorter than its records.", NULL, 0);
        else
            ShowError("The setup is damaged: a file could not be installed.", Failure.szPath, 0);
        break;
    case EXIT_WRITE_FAILED:
        ShowError("The installation could not write", Failure.szPath, Stop.dwWriteError);
        break;
    case EXIT_VOLUME_MISSING:
        ShowError("The installation could not go on: a volume file of the setup is missing.",
                  NULL, 0);
        break;
    default:   // cancelled: the user knows
        break;
    }
}

// The success message; with the earlier version's files that the upgrade
// kept because they are no longer as it installed them.
static void ShowInstalled()
{
    // A box's text is at most TEXT_UNITS units: the list stops, with "...",
    // at the last line that fits.
    static char szText[TEXT_UNITS];
    szText[0] = '\0';
    AppendText(szText, sizeof szText, Setup.szProduct);
    AppendText(szText, sizeof szText, " has been installed in ");
    AppendText(szText, sizeof szText, Setup.szFolder);
    AppendText(szText, sizeof szText, ".");
    const char *p = KeptPaths();
    if (*p != '\0')
        AppendText(szText, sizeof szText,
                   "\n\nThese files of the earlier version are kept, as they are no longer as it "
                   "installed them:");
    while (*p != '\0') {
        uint32_t cch = 0;
        while (p[cch] != '\0' && p[cch] != '\n')
            ++cch;
        CountedText line = {p, cch};
        if (TextLength(szText) + cch + 6 > sizeof szText) {
            AppendText(szText, sizeof szText, "\n...");
            break;
        }
        AppendText(szText, sizeof szText, "\n");
        AppendCounted(szText, sizeof szText, line);
        p += cch + (p[cch] == '\n');
    }
    ShowInfo(szText);
}

int RunInstallation()
{
    RecoverInterrupted();
    LoadPreviousInstall();
    // The files, the uninstaller, the earlier version's files to remove.
    if (!JournalInit(Setup.data.cEntries + 1 + PreviousEntryCount())) {
        ShowError("There is not enough memory to install.", NULL, ERROR_NOT_ENOUGH_MEMORY);
        return EXIT_WRITE_FAILED;
    }
    int r = VolumesBegin();
    if (r == 0)
        r = CheckBlockWindows();
    if (r == 0)
        r = CheckTargets();
    if (r != 0) {
        VolumesEnd();
        ReportFailure(r);
        JournalFree();
        FreePreviousInstall();
        return r;
    }
    ProgressBegin();
    BlocksBegin();
    r = CheckCancel() ? EXIT_CANCELLED : InstallEntries();
    BlockClose();
    if (r == 0)
        r = AddUninstaller();
    if (r == 0)
        r = JournalDroppedFiles();
    if (r == 0) {
        char szFailed[PATH_BYTES];
        DWORD dwError = JournalCommit(szFailed);
        if (dwError != 0)
            r = WriteFailed(szFailed, dwError);
    }
    if (r != 0)
        JournalRollBack();
    VolumesEnd();
    if (r == 0) {
        RemoveEmptiedPreviousFolders();
        MakeProductVisible();
        ProgressDone();
        ShowInstalled();
    } else {
        ReportFailure(r);
    }
    ProgressEnd();
    JournalFree();
    FreePreviousInstall();
    return r;
}
