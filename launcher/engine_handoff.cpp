#include "launcher.h"

#include "../inflate/inflate.h"

static const char szEngineMissing[] = "System DLLs corrupt or missing.";
static const char szShutdownPrivilege[] = "SeShutdownPrivilege";

// GetProcAddress returns a generic function pointer; each entry point is
// converted to its own type through the one blessed generic function type.
typedef void (*PFN_GENERIC)(void);

static PFN_GENERIC FindEntryPoint(HMODULE hEngine, const char *pszName)
{
    return (PFN_GENERIC)GetProcAddress(hEngine, pszName);
}

static void LookUpEntryPoints(HMODULE hEngine)
{
    InstallContextRecord &c = InstallContext;
    c.pfnEngineMain = (PFN_ENGINE_MAIN)FindEntryPoint(hEngine, ENGINE_MAIN_NAME);
    c.pfnUpdateScreen = (PFN_UPDATE_SCREEN)FindEntryPoint(hEngine, ENGINE_UPDATE_SCREEN_NAME);
    c.pfnDisplayGraphics =
        (PFN_DISPLAY_GRAPHICS)FindEntryPoint(hEngine, ENGINE_DISPLAY_GRAPHICS_NAME);
    pfnDiskPrompt = (PFN_DISK_PROMPT)FindEntryPoint(hEngine, ENGINE_DISK_PROMPT_NAME);
    PFN_FILE_WRITE pfnWrite = (PFN_FILE_WRITE)FindEntryPoint(hEngine, ENGINE_FILE_WRITE_NAME);
    if (pfnWrite != NULL)
        c.pfnFileWrite = pfnWrite;
    c.pfnHandleFtp = (PFN_HANDLE_FTP)FindEntryPoint(hEngine, ENGINE_HANDLE_FTP_NAME);
}

// Loads the engine library and runs its main entry; the engine owns the
// thread until it returns. A library that cannot be loaded or has no main
// entry is reported; one without a main entry stays loaded.
static void CallEngine(LauncherFrame *pFrame)
{
    InstallContextRecord &c = InstallContext;
    HMODULE hEngine = LoadLibraryA(pFrame->szEnginePath);
    if (hEngine != NULL) {
        LookUpEntryPoints(hEngine);
        if (c.pfnEngineMain != NULL) {
            int nResult = c.pfnEngineMain(&c, pFrame->pszTail, &pFrame->nAction,
                                          pFrame->szFollowUp, pFrame->abSecond);
            pFrame->dwExitCode = (uint32_t)nResult & 0xFFFF;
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
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &hToken)) {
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

// The common end of every path after the engine library was written.
static void Shutdown(LauncherFrame *pFrame)
{
    FreeDecoderBuffers();
    DeleteEngineFile(pFrame);
    if (InstallContext.hpalSplash != NULL)
        DeleteObject(InstallContext.hpalSplash);
    if (pFrame->nAction != ACTION_NONE)
        EndSession(pFrame->nAction);
    // The engine may have filled the whole buffer without a terminator.
    pFrame->szFollowUp[sizeof pFrame->szFollowUp - 1] = '\0';
    if (pFrame->szFollowUp[0] != '\0')
        WinExec(pFrame->szFollowUp, SW_SHOW);
    ExitProcess(pFrame->dwExitCode);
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
    pFrame->nAction = ACTION_NONE;
    // A fault in any of the three streams shows here, after the last one.
    if (c.bError != 0) {
        SetLastError(c.bError == BERROR_SHORT_WRITE ? ERROR_WRITE_FAULT : ERROR_CRC);
        ShowInitError(szDamagedArchive);
    }
    else
        CallEngine(pFrame);
    Shutdown(pFrame);
    return STAGE_OK;
}
