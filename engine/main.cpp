// MirelMain: reads the tail and the setup data, chooses the installation
// folder, runs the installation and leaves the follow-up command and the
// restart request for the launcher.
#include "engine.h"

enum { RESTART_WINDOWS = 2 };   // any action code but 1 and 66 restarts

static void KeepProduct(const CountedText &product)
{
    Setup.szProduct[0] = '\0';
    CountedText shown = product;
    if (shown.cch >= sizeof Setup.szProduct)
        shown.cch = sizeof Setup.szProduct - 1;
    AppendCounted(Setup.szProduct, sizeof Setup.szProduct, shown);
}

// The folder of /D=, or the default one with its %VARIABLES% expanded; made
// absolute, without a trailing separator.
static int ChooseFolder(const Options &options)
{
    char szRaw[MAX_PATH] = "";
    if (options.fFolderGiven) {
        AppendText(szRaw, sizeof szRaw, options.szFolder);
    } else {
        char szDefault[MAX_PATH] = "";
        if (!AppendCounted(szDefault, sizeof szDefault, Setup.data.folder))
            return 0;
        DWORD cch = ExpandEnvironmentStringsA(szDefault, szRaw, sizeof szRaw);
        if (cch == 0 || cch > sizeof szRaw)
            return 0;
    }
    DWORD cch = GetFullPathNameA(szRaw, sizeof Setup.szFolder, Setup.szFolder, NULL);
    if (cch == 0 || cch >= sizeof Setup.szFolder)
        return 0;
    while (cch > 0 && Setup.szFolder[cch - 1] == '\\')
        Setup.szFolder[--cch] = '\0';
    return cch > 0;
}

// The follow-up command with {folder} replaced; not run when it does not fit
// the launcher's buffer.
static void LeaveFollowUp(char *pszFollowUp)
{
    const CountedText &t = Setup.data.followUp;
    static const char szToken[] = "{folder}";
    const uint32_t cchToken = sizeof szToken - 1;
    char sz[ENGINE_COMMAND_BUFFER_SIZE] = "";
    int fFits = 1;
    for (uint32_t i = 0; i < t.cch && fFits;) {
        uint32_t j = 0;
        while (j < cchToken && i + j < t.cch && t.p[i + j] == szToken[j])
            ++j;
        if (j == cchToken) {
            fFits = AppendText(sz, sizeof sz, Setup.szFolder);
            i += cchToken;
        } else {
            CountedText one = {t.p + i, 1};
            fFits = AppendCounted(sz, sizeof sz, one);
            ++i;
        }
    }
    if (!fFits) {
        ShowError("The command to run after the installation is too long; it was not started.",
                  NULL, 0);
        return;
    }
    pszFollowUp[0] = '\0';
    AppendText(pszFollowUp, ENGINE_COMMAND_BUFFER_SIZE, sz);
}

extern "C" int WINAPI MirelMain(InstallContextRecord *pContext, const char *pszTail, int *pAction,
                                char *pszFollowUp, char *)
{
    Setup.pContext = pContext;
    Options options;
    int nOption = ParseTail(pszTail != NULL ? pszTail : "", &options);
    Setup.fSilent = options.fSilent || pContext->fSilent;
    KeepProduct(CountedText{"Setup", 5});
    if (ParseSetupData(pContext->pSetupData, pContext->dwSizes[0], &Setup.data) != SETUP_OK) {
        ShowError("The setup is damaged: its setup data cannot be read.", NULL, 0);
        return EXIT_DAMAGED;
    }
    KeepProduct(Setup.data.product);
    if (nOption != 0) {
        ShowError("The command line holds an option this setup does not know:",
                  options.szUnknown, 0);
        return EXIT_BAD_OPTION;
    }
    if (!ChooseFolder(options)) {
        ShowError("The installation folder is not a usable path.", options.szFolder, 0);
        return EXIT_BAD_OPTION;
    }
    int r = RunInstallation();
    if (r != 0)
        return r;
    if (Setup.data.followUp.cch != 0)
        LeaveFollowUp(pszFollowUp);
    if (Setup.data.dwFlags & SETUP_FLAG_RESTART)
        *pAction = (Setup.data.dwFlags & SETUP_FLAG_LOGOFF) ? (int)ACTION_LOGOFF : (int)RESTART_WINDOWS;
    return EXIT_INSTALLED;
}

// No C runtime: the library needs nothing done when it is loaded.
extern "C" BOOL WINAPI EngineDllEntry(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
