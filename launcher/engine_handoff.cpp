#include "launcher.h"

#include "../inflate/inflate.h"

STUB_FAR_CONSTANT static const char szEngineMissing[] = "System DLLs corrupt or missing.";
static const char szShutdownPrivilege[] = "SeShutdownPrivilege";

// The engine's entry points in the order they are looked up, each with the
// pointer that receives it. Every one is as large as a data pointer; each
// is copied in as bytes, since the pointers differ in type.
struct EntryPointSlot {
    const char *pszName;
    void *pField;
};
static const EntryPointSlot kEntryPoints[] = {
    {ENGINE_MAIN_NAME, &InstallContext.pfnEngineMain},
    {ENGINE_UPDATE_SCREEN_NAME, &InstallContext.pfnUpdateScreen},
    {ENGINE_DISPLAY_GRAPHICS_NAME, &InstallContext.pfnDisplayGraphics},
    {ENGINE_DISK_PROMPT_NAME, &pfnDiskPrompt},
    {ENGINE_FILE_WRITE_NAME, &InstallContext.pfnFileWrite},
    {ENGINE_HANDLE_FTP_NAME, &InstallContext.pfnHandleFtp},
};

// The file-write routine is replaced only by one the library exports:
// pfnFileWrite is never null.
static void LookUpEntryPoints(HMODULE hEngine)
{
    for (const EntryPointSlot &slot : kEntryPoints) {
        FARPROC pfn = GetProcAddress(hEngine, slot.pszName);
        if (pfn != NULL || slot.pField != &InstallContext.pfnFileWrite)
            __builtin_memcpy(slot.pField, &pfn, sizeof pfn);
    }
}

// Once the library is released nothing of it may be called: the windows
// still exist, and a message dispatched now would reach their procedure.
static void ForgetEntryPoints()
{
    for (const EntryPointSlot &slot : kEntryPoints)
        __builtin_memset(slot.pField, 0, sizeof(void *));
    InstallContext.pfnFileWrite = StubFileWrite;
}

// Loads the engine library and runs its main entry; the engine owns the
// thread until it returns. A library that cannot be loaded or has no main
// entry is reported; one without a main entry stays loaded. The file is
// held open, others allowed only to read it, until it is loaded, so that it
// cannot be replaced in between.
static void CallEngine(LauncherFrame *pFrame)
{
    InstallContextRecord &c = InstallContext;
    HFILE hfHeld = _lopen(pFrame->szEnginePath, OF_READ | OF_SHARE_DENY_WRITE);
    HMODULE hEngine = LoadLibraryA(pFrame->szEnginePath);
    _lclose(hfHeld);
    if (hEngine != NULL) {
        LookUpEntryPoints(hEngine);
        if (c.pfnEngineMain != NULL) {
            int nResult = c.pfnEngineMain(&c, pszTail, &nEndAction,
                                          pFrame->szFollowUp, pFrame->abSecond);
            dwExitCode = (uint32_t)nResult & 0xFFFF;
            ForgetEntryPoints();
            FreeLibrary(hEngine);
            return;
        }
    }
    ShowInitError(szEngineMissing);
}

// Log-off or restart as the engine asked: log-off only for its code on NT
// platforms, a restart for every other code. Failures along the way are not
// reported; ExitWindowsEx is asked even without the privilege.
static void EndSession(int32_t nAction)
{
    OSVERSIONINFOA vi;
    vi.dwOSVersionInfoSize = sizeof vi;
    vi.dwPlatformId = 0;
    GetVersionExA(&vi);
    HANDLE hToken;
    if (OpenProcessToken(CURRENT_PROCESS, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &hToken)) {
        TOKEN_PRIVILEGES tp;
        tp.PrivilegeCount = 1;
        tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        LookupPrivilegeValueA(NULL, szShutdownPrivilege, &tp.Privileges[0].Luid);
        AdjustTokenPrivileges(hToken, FALSE, &tp, 0, NULL, NULL);
    }
    UINT uFlags = (vi.dwPlatformId == VER_PLATFORM_WIN32_NT && nAction == ACTION_LOGOFF)
                      ? EWX_LOGOFF
                      : EWX_REBOOT;
    ExitWindowsEx(uFlags, 0);
}

// The follow-up command runs with this process's token, which may be an
// administrator's, so its program is named to the system and never searched
// for: a search would look first in the setup's own folder and in the
// current directory (often the downloads folder), where anyone may have left
// a program of that name. The program is the command's first word, or its
// quoted start, and must name its place: a drive and a colon, or a leading
// backslash (the current drive's root, or a network path). A bare name or a
// path relative to the current directory is not run.
static STARTUPINFOA FollowUpStartup;
static PROCESS_INFORMATION FollowUpProcess;

static void StartFollowUp(char *pszCommand)
{
    char szProgram[ENGINE_COMMAND_BUFFER_SIZE];
    // A name of no characters leaves the drive's colon unset.
    szProgram[1] = '\0';
    const char *p = pszCommand;
    char chEnd = ' ';
    if (*p == '"')
        chEnd = *p++;
    char *q = szProgram;
    while (*p != '\0' && *p != chEnd)
        *q++ = *p++;
    *q = '\0';
    if (szProgram[1] == ':' || szProgram[0] == '\\') {
        FollowUpStartup.cb = sizeof FollowUpStartup;
        // The process ends right after, which closes the new process's handles.
        CreateProcessA(szProgram, pszCommand, NULL, NULL, FALSE, 0, NULL, NULL, &FollowUpStartup,
                       &FollowUpProcess);
    }
}

// The common end of every path after the engine library was written.
static void Shutdown(LauncherFrame *pFrame)
{
    FreeDecoderBuffers();
    DeleteEngineFile(pFrame);
    if (InstallContext.hpalSplash != NULL)
        DeleteObject(InstallContext.hpalSplash);
    if (nEndAction != ACTION_NONE)
        EndSession(nEndAction);
    // The engine may have filled the whole buffer without a terminator.
    pFrame->szFollowUp[sizeof pFrame->szFollowUp - 1] = '\0';
    if (pFrame->szFollowUp[0] != '\0')
        StartFollowUp(pFrame->szFollowUp);
    ExitProcess(dwExitCode);
}

StageResult RunEngine(LauncherFrame *pFrame, const char **ppszDetail)
{
    InstallContextRecord &c = InstallContext;
    HFILE hfEngine = CreateEngineFile(pFrame);
    if (hfEngine == HFILE_ERROR) {
        *ppszDetail = pFrame->szEnginePath;
        return STAGE_FAILED;
    }
    ExtractStream(c.hfArchive, hfEngine, c.dwSizes[SIZE_ENGINE_STREAM], NULL);
    _lclose(hfEngine);
    pFrame->szFollowUp[0] = '\0';
    nEndAction = ACTION_NONE;
    // A fault in any of the three streams shows here, after the last one.
    if (c.bError != 0) {
        const char *pszDetail = szDamagedArchive;
        DWORD dwReason = c.bError == BERROR_SHORT_WRITE ? ERROR_WRITE_FAULT : ERROR_CRC;
        if (fDecoderOutOfMemory) {
            pszDetail = szNoDetail;
            dwReason = ERROR_NOT_ENOUGH_MEMORY;
        }
        SetLastError(dwReason);
        ShowInitError(pszDetail);
    }
    else
        CallEngine(pFrame);
    Shutdown(pFrame);
    return STAGE_OK;
}
