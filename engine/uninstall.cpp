// Uninstall mode: the setup data is an uninstaller's (SETUP_FLAG_UNINSTALLER)
// and lists what the installation made.
//
// A running program's file cannot be deleted, and uninstall.exe lies in the
// folder it empties. So uninstall.exe (the first run) asks the user, then
// copies itself into a new folder of the temporary folder and starts the
// copy (the second run), which does the removal. The folder is made with
// CreateDirectory, which fails if anything of that name exists, so no file
// planted there beforehand can be run; the copy is made with
// CopyFile(..., fail if it exists) inside it. The first run hands the copy
// two inheritable handles, on its command line: its own process and the
// write end of a pipe. The copy removes everything but uninstall.exe,
// writes its exit code and its report into the pipe and closes it; the first
// run shows the report and ends with that code; the copy waits for it to
// end, deletes uninstall.exe and the installation folder if it is now empty
// and was made by the installation, and asks the system to delete its own
// file and folder at the next restart (an account without the right to do
// so leaves both in its temporary folder).
#include "engine.h"

enum {
    REPORT_BYTES = 2048,
    DELETE_TRIES = 50,            // the first run's image may stay mapped a moment after it ends
    TEMP_FOLDER_TRIES = 100,
};

struct RemovalReport {
    int cKept;
    char szKept[REPORT_BYTES];   // the paths kept, one a line
};
static RemovalReport Report;

// "<path> (<why>)", one a line; a report too long for the buffer ends
// with the last line that fit, the count stays right.
void NoteKeptPath(const char *pszPath, const char *pszWhy)
{
    ++Report.cKept;
    char szLine[PATH_BYTES + 64] = "";
    AppendText(szLine, sizeof szLine, pszPath);
    if (pszWhy != NULL) {
        AppendText(szLine, sizeof szLine, " (");
        AppendText(szLine, sizeof szLine, pszWhy);
        AppendText(szLine, sizeof szLine, ")");
    }
    if (AppendText(Report.szKept, sizeof Report.szKept, szLine))
        AppendText(Report.szKept, sizeof Report.szKept, "\n");
}

const char *KeptPaths()
{
    return Report.szKept;
}

// --- the second run: the removal ------------------------------------------

static void RemoveFiles()
{
    const uint8_t *p = Setup.data.pEntries;
    for (uint32_t i = 0; i < Setup.data.cEntries; ++i) {
        SetupEntry e;
        ReadEntry(&p, &e);
        char szTarget[PATH_BYTES];
        if (e.bKind != ENTRY_FILE || !EntryTarget(e, szTarget))
            continue;
        DWORD dwAttributes = FsAttributes(szTarget);
        if (dwAttributes == INVALID_FILE_ATTRIBUTES)
            continue;   // already gone
        const char *pszWhy = WhyFileStays(szTarget, e);
        if (pszWhy != NULL) {
            NoteKeptPath(szTarget, pszWhy);
        } else if (!FsDeleteFile(szTarget)) {
            FsSetAttributes(szTarget, dwAttributes);
            NoteKeptPath(szTarget, "in use");
        }
    }
}

// A folder reached through a link, or that is one, stays and is reported.
static void RemoveCreatedFolder(const SetupEntry &e)
{
    char szTarget[PATH_BYTES];
    if (!EntryTarget(e, szTarget) || FsAttributes(szTarget) == INVALID_FILE_ATTRIBUTES)
        return;
    const char *pszWhy = WhyPathStays(szTarget);
    if (pszWhy != NULL)
        NoteKeptPath(szTarget, pszWhy);
    else
        FsRemoveFolder(szTarget);
}

// Newest first, so that a folder's folders go before it. A folder that
// holds a file of the user's, or one kept, stays.
static void RemoveCreatedFolders()
{
    const uint8_t **ppFolders = (const uint8_t **)HeapAlloc(
        GetProcessHeap(), 0, (Setup.data.cEntries + 1) * sizeof(const uint8_t *));
    if (ppFolders == NULL) {
        NoteKeptPath("the folders", "not enough memory");
        return;
    }
    const uint8_t *p = Setup.data.pEntries;
    uint32_t cFolders = 0;
    for (uint32_t i = 0; i < Setup.data.cEntries; ++i) {
        const uint8_t *pEntry = p;
        SetupEntry e;
        ReadEntry(&p, &e);
        if (e.bKind == ENTRY_FOLDER)
            ppFolders[cFolders++] = pEntry;
    }
    while (cFolders-- > 0) {
        SetupEntry e;
        p = ppFolders[cFolders];
        ReadEntry(&p, &e);
        RemoveCreatedFolder(e);
    }
    HeapFree(GetProcessHeap(), 0, ppFolders);
}

static void RemoveInstallation()
{
    RemoveFiles();
    RemoveShortcuts();
    RemoveCreatedFolders();
    DWORD dwError = RemoveProductEntry();
    if (dwError != 0)
        NoteKeptPath("the Programs and Features entry", NULL);
}

// After the first run ended: uninstall.exe, and the folder the
// installation made if nothing of the user's is left in it.
//
// The wait has no limit: until the first run has ended its file is mapped
// and cannot be deleted, and only its process handle tells when it ends;
// its last box may stay open any time. It cannot hang forever: the first
// run has already had the whole report (SendReport closed the pipe before
// this wait, so its ReadFile returns), and what is left for it is that one
// box, which ends when the user closes it (silent: no box), and then it
// returns its code and ends.
static void RemoveFirstRun(HANDLE hOriginal)
{
    WaitForSingleObject(hOriginal, INFINITE);
    CloseHandle(hOriginal);
    if (FolderIsLink(Setup.szFolder))
        return;
    char szUninstaller[PATH_BYTES] = "";
    if (AppendText(szUninstaller, sizeof szUninstaller, Setup.szFolder) &&
        AppendText(szUninstaller, sizeof szUninstaller, "\\" UNINSTALLER_NAME))
        FsDeleteSoon(szUninstaller, DELETE_TRIES);
    if (Setup.data.dwFlags & SETUP_FLAG_FOLDER_CREATED)
        FsRemoveFolder(Setup.szFolder);
}

// The copy's file and its folder, at the next restart.
static void ForgetOwnCopy()
{
    WCHAR wsz[MAX_PATH];
    DWORD cch = GetModuleFileNameW((HMODULE)Setup.pContext->hInstance, wsz, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        return;
    MoveFileExW(wsz, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
    while (cch > 0 && wsz[cch - 1] != '\\')
        --cch;
    if (cch == 0)
        return;
    wsz[cch - 1] = 0;
    MoveFileExW(wsz, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
}

static void SendReport(HANDLE hPipe, int nCode)
{
    DWORD cb;
    uint32_t dwCode = (uint32_t)nCode;
    WriteFile(hPipe, &dwCode, sizeof dwCode, &cb, NULL);
    WriteFile(hPipe, Report.szKept, TextLength(Report.szKept), &cb, NULL);
    CloseHandle(hPipe);
}

static int RunSecond(const Options &options)
{
    HANDLE hOriginal = (HANDLE)(uintptr_t)options.dwOriginalProcess;
    HANDLE hPipe = (HANDLE)(uintptr_t)options.dwReportPipe;
    if (GetFileType(hPipe) != FILE_TYPE_PIPE)
        return EXIT_BAD_OPTION;
    RemoveInstallation();
    int nCode = Report.cKept == 0 ? EXIT_INSTALLED : EXIT_WRITE_FAILED;
    SendReport(hPipe, nCode);
    RemoveFirstRun(hOriginal);
    ForgetOwnCopy();
    return nCode;
}

// --- the first run: the question, the copy, the report -----------------------

static int Confirmed()
{
    if (Setup.fSilent)
        return 1;
    char szText[PATH_BYTES + 200] = "Do you want to remove ";
    AppendText(szText, sizeof szText, Setup.szProduct);
    AppendText(szText, sizeof szText, " and its shortcuts from this computer?\n\n");
    AppendText(szText, sizeof szText, Setup.szFolder);
    AppendText(szText, sizeof szText, "\n\nFiles you added to the folder are kept.");
    // Only No keeps the product: a box closed by automation returns IDOK
    // under Wine, which counts as Yes (as ConfirmCancel).
    return AskUser(NULL, szText, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1) != IDNO;
}

static void AppendWide(WCHAR *pwsz, uint32_t cch, const WCHAR *pwszMore)
{
    uint32_t n = 0;
    while (pwsz[n] != 0)
        ++n;
    for (uint32_t i = 0; pwszMore[i] != 0 && n + 1 < cch; ++i)
        pwsz[n++] = pwszMore[i];
    pwsz[n] = 0;
}

static void AppendWideNumber(WCHAR *pwsz, uint32_t cch, uint32_t n)
{
    char sz[12];
    WCHAR wsz[12];
    FormatNumber(sz, n);
    uint32_t i = 0;
    for (; sz[i] != '\0'; ++i)
        wsz[i] = (WCHAR)sz[i];
    wsz[i] = 0;
    AppendWide(pwsz, cch, wsz);
}

// A new folder of our own in the temporary folder, and the copy of
// uninstall.exe in it.
static int MakePrivateCopy(WCHAR *pwszFolder, WCHAR *pwszCopy)
{
    WCHAR wszSelf[MAX_PATH], wszTemp[MAX_PATH];
    DWORD cch = GetModuleFileNameW((HMODULE)Setup.pContext->hInstance, wszSelf, MAX_PATH);
    DWORD cchTemp = GetTempPathW(MAX_PATH, wszTemp);
    if (cch == 0 || cch >= MAX_PATH || cchTemp == 0 || cchTemp >= MAX_PATH - 40)
        return 0;
    uint32_t nStart = GetTickCount() ^ GetCurrentProcessId() << 16;
    for (int i = 0; i < TEMP_FOLDER_TRIES; ++i) {
        pwszFolder[0] = 0;
        AppendWide(pwszFolder, MAX_PATH, wszTemp);
        AppendWide(pwszFolder, MAX_PATH, L"~rsu");
        AppendWideNumber(pwszFolder, MAX_PATH, (nStart + (uint32_t)i) & 0xFFFFFF);
        if (CreateDirectoryW(pwszFolder, NULL))
            break;
        if (GetLastError() != ERROR_ALREADY_EXISTS || i + 1 == TEMP_FOLDER_TRIES)
            return 0;
    }
    pwszCopy[0] = 0;
    AppendWide(pwszCopy, MAX_PATH, pwszFolder);
    AppendWide(pwszCopy, MAX_PATH, L"\\" UNINSTALLER_NAME_WIDE);
    if (CopyFileW(wszSelf, pwszCopy, TRUE))
        return 1;
    RemoveDirectoryW(pwszFolder);
    return 0;
}

// Starts the copy with the handles it inherits; 0 on failure.
static HANDLE StartCopy(const WCHAR *pwszFolder, const WCHAR *pwszCopy, HANDLE hPipeWrite)
{
    HANDLE hSelf;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &hSelf,
                         SYNCHRONIZE, TRUE, 0))
        return NULL;
    static WCHAR wszCommand[MAX_PATH * 2];
    wszCommand[0] = 0;
    AppendWide(wszCommand, MAX_PATH * 2, L"\"");
    AppendWide(wszCommand, MAX_PATH * 2, pwszCopy);
    // /S right after the program's name: the copy's launcher reads silence
    // from the very start of its tail alone, and hands it to this engine.
    AppendWide(wszCommand, MAX_PATH * 2, L"\" /S /_U=");
    AppendWideNumber(wszCommand, MAX_PATH * 2, (uint32_t)(uintptr_t)hSelf);
    AppendWide(wszCommand, MAX_PATH * 2, L",");
    AppendWideNumber(wszCommand, MAX_PATH * 2, (uint32_t)(uintptr_t)hPipeWrite);
    STARTUPINFOW si;
    FillBytes(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    BOOL fStarted = CreateProcessW(pwszCopy, wszCommand, NULL, NULL, TRUE, 0, NULL, pwszFolder,
                                   &si, &pi);
    CloseHandle(hSelf);
    if (!fStarted)
        return NULL;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// The copy's code and report; its exit code if the pipe says nothing.
static int ReadReport(HANDLE hPipeRead, HANDLE hCopy)
{
    uint32_t dwCode = 0;
    DWORD cb = 0, cbText = 0;
    int fHasCode = ReadFile(hPipeRead, &dwCode, sizeof dwCode, &cb, NULL) && cb == sizeof dwCode;
    FillBytes(Report.szKept, 0, sizeof Report.szKept);
    while (fHasCode && cbText + 1 < sizeof Report.szKept &&
           ReadFile(hPipeRead, Report.szKept + cbText, sizeof Report.szKept - 1 - cbText, &cb,
                    NULL) &&
           cb != 0)
        cbText += cb;
    if (!fHasCode) {
        DWORD dwExit = EXIT_WRITE_FAILED;
        WaitForSingleObject(hCopy, INFINITE);
        GetExitCodeProcess(hCopy, &dwExit);
        dwCode = dwExit;
    }
    return (int)dwCode;
}

static void ShowOutcome(int nCode)
{
    char szText[REPORT_BYTES + 200] = "";
    AppendText(szText, sizeof szText, Setup.szProduct);
    if (nCode == EXIT_INSTALLED) {
        AppendText(szText, sizeof szText, " has been removed from this computer.");
        ShowInfo(szText);
        return;
    }
    AppendText(szText, sizeof szText, " has been removed, except for what is in use, changed since it was installed, "
                                     "or reached through a link:");
    ShowError(szText, Report.szKept, 0);
}

static int RunFirst()
{
    RecoverInterrupted();
    if (!Confirmed())
        return EXIT_CANCELLED;
    static WCHAR wszFolder[MAX_PATH], wszCopy[MAX_PATH];
    if (!MakePrivateCopy(wszFolder, wszCopy)) {
        ShowError("The uninstaller could not copy itself to the temporary folder.", NULL,
                  GetLastError());
        return EXIT_WRITE_FAILED;
    }
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE hRead, hWrite;
    HANDLE hCopy = NULL;
    if (CreatePipe(&hRead, &hWrite, &sa, 0)) {
        SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
        hCopy = StartCopy(wszFolder, wszCopy, hWrite);
        CloseHandle(hWrite);
        if (hCopy == NULL)
            CloseHandle(hRead);
    }
    if (hCopy == NULL) {
        DWORD dwError = GetLastError();
        DeleteFileW(wszCopy);
        RemoveDirectoryW(wszFolder);
        ShowError("The uninstaller could not start its copy.", NULL, dwError);
        return EXIT_WRITE_FAILED;
    }
    int nCode = ReadReport(hRead, hCopy);
    CloseHandle(hRead);
    CloseHandle(hCopy);
    ShowOutcome(nCode);
    return nCode;
}

int RunUninstaller(const Options &options)
{
    return options.fSecondRun ? RunSecond(options) : RunFirst();
}
