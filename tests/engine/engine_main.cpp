// The engine's main entry: keeps its five arguments, runs the script of the
// setup data and returns the value the script chose (0 by default).
#include "engine.h"

#include <string.h>

EngineCall Call;
HINSTANCE hEngineModule;

int fReportAtUnload;

// What the launcher left in the context when it released the library: the
// addresses it may still call through.
static void ReportUnload()
{
    const InstallContextRecord &c = *Call.pContext;
    if (!ReportReopen())
        return;
    ReportBegin("unload");
    ReportAddress("engine_main", (uint32_t)(uintptr_t)c.pfnEngineMain);
    ReportAddress("update_screen", (uint32_t)(uintptr_t)c.pfnUpdateScreen);
    ReportAddress("display_graphics", (uint32_t)(uintptr_t)c.pfnDisplayGraphics);
    ReportAddress("file_write", (uint32_t)(uintptr_t)c.pfnFileWrite);
    ReportAddress("handle_ftp", (uint32_t)(uintptr_t)c.pfnHandleFtp);
    ReportEnd();
    ReportClose();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    if (dwReason == DLL_PROCESS_ATTACH)
        hEngineModule = hInstance;
    // Released by FreeLibrary, not by the process's end.
    if (dwReason == DLL_PROCESS_DETACH && pReserved == NULL && fReportAtUnload &&
        Call.pContext != NULL)
        ReportUnload();
    return TRUE;
}

extern "C" int WINAPI MirelMain(InstallContextRecord *pContext, const char *pszTail, int *pAction,
                                char *pszFollowUp, char *pSecond)
{
    Call.pContext = pContext;
    Call.pszTail = pszTail;
    Call.pAction = pAction;
    Call.pszFollowUp = pszFollowUp;
    Call.pSecond = pSecond;
    Call.nActionAtEntry = *pAction;
    // The launcher promises an empty, terminated text; keep what it gave.
    memcpy(Call.szFollowUpAtEntry, pszFollowUp, sizeof Call.szFollowUpAtEntry);
    Call.szFollowUpAtEntry[sizeof Call.szFollowUpAtEntry - 1] = '\0';

    RunScript(pContext->pSetupData, pContext->dwSizes[0]);

    ReportBegin("end");
    ReportNumber("return", nReturnValue);
    ReportNumber("action", *pAction);
    ReportText("followup", pszFollowUp);
    ReportEnd();
    ReportClose();
    return nReturnValue;
}
