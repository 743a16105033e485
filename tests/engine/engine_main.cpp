// The engine's main entry: keeps its five arguments, runs the script of the
// setup data and returns the value the script chose (0 by default).
#include "engine.h"

#include <string.h>

EngineCall Call;
HINSTANCE hEngineModule;

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_ATTACH)
        hEngineModule = hInstance;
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
