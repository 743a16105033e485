// MirelMain: reads the tail and the setup data, chooses the installation
// folder, runs the installation and leaves the follow-up command and the
// restart request for the launcher.
#include "engine.h"

enum { RESTART_WINDOWS = 2 };   // any action code but 1 and 66 restarts

// The product's name, cut to the buffer at the start of a UTF-8 character.
static void KeepProduct(const CountedText &product, int fSetupText)
{
    static char szFull[PATH_BYTES];
    szFull[0] = '\0';
    if (fSetupText ? !AppendSetupText(szFull, sizeof szFull, product)
                   : !AppendCounted(szFull, sizeof szFull, product))
        szFull[0] = '\0';
    uint32_t cch = TextLength(szFull);
    if (cch >= sizeof Setup.szProduct) {
        cch = sizeof Setup.szProduct - 1;
        while (cch > 0 && ((uint8_t)szFull[cch] & 0xC0) == 0x80)
            --cch;
    }
    CountedText shown = {szFull, cch};
    Setup.szProduct[0] = '\0';
    AppendCounted(Setup.szProduct, sizeof Setup.szProduct, shown);
}

// The folder of /D= (ANSI, from the command line), or the default one;
// %VARIABLES% expanded, made absolute, without a trailing separator.
static int ChooseFolder(const Options &options)
{
    char szRaw[PATH_BYTES] = "";
    if (options.fFolderGiven) {
        if (!AnsiToUtf8(options.szFolder, szRaw, sizeof szRaw))
            return 0;
    } else if (!AppendSetupText(szRaw, sizeof szRaw, Setup.data.folder)) {
        return 0;
    }
    if (!FsFullFolder(szRaw, Setup.szFolder, sizeof Setup.szFolder))
        return 0;
    uint32_t cch = TextLength(Setup.szFolder);
    while (cch > 0 && Setup.szFolder[cch - 1] == '\\')
        Setup.szFolder[--cch] = '\0';
    return cch > 0;
}

static const char szFolderToken[] = "{folder}";

static int IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Appends cch bytes of the command with every {folder} replaced.
static int AppendExpanded(char *psz, uint32_t cb, const char *p, uint32_t cch)
{
    const uint32_t cchToken = sizeof szFolderToken - 1;
    for (uint32_t i = 0; i < cch;) {
        uint32_t j = 0;
        while (j < cchToken && i + j < cch && p[i + j] == szFolderToken[j])
            ++j;
        CountedText one = {p + i, 1};
        if (j == cchToken ? !AppendText(psz, cb, Setup.szFolder) : !AppendCounted(psz, cb, one))
            return 0;
        i += j == cchToken ? cchToken : 1;
    }
    return 1;
}

static int Contains(const char *p, uint32_t cch, const char *psz)
{
    uint32_t cchFind = TextLength(psz);
    for (uint32_t i = 0; i + cchFind <= cch; ++i) {
        uint32_t j = 0;
        while (j < cchFind && p[i + j] == psz[j])
            ++j;
        if (j == cchFind)
            return 1;
    }
    return 0;
}

// The command with {folder} replaced. A word (up to a blank) that holds
// {folder} and stands outside quotes is put in quotes whole: the
// installation folder may hold spaces ("C:\Program Files\..."), and
// unquoted, Windows would try "C:\Program.exe" first.
static int ExpandFollowUp(const CountedText &t, char *psz, uint32_t cb)
{
    psz[0] = '\0';
    int fInQuotes = 0;
    for (uint32_t i = 0; i < t.cch;) {
        uint32_t iEnd = i;
        while (iEnd < t.cch && IsBlank(t.p[iEnd]) == IsBlank(t.p[i]))
            ++iEnd;
        const char *pWord = t.p + i;
        uint32_t cchWord = iEnd - i;
        int fQuote = !fInQuotes && !IsBlank(pWord[0]) && Contains(pWord, cchWord, szFolderToken) &&
                     !Contains(pWord, cchWord, "\"");
        if ((fQuote && !AppendText(psz, cb, "\"")) || !AppendExpanded(psz, cb, pWord, cchWord) ||
            (fQuote && !AppendText(psz, cb, "\"")))
            return 0;
        for (uint32_t k = 0; k < cchWord; ++k)
            fInQuotes ^= pWord[k] == '"';
        i = iEnd;
    }
    return 1;
}

// The follow-up command for the launcher, which runs it with the ANSI
// functions: not run when it does not fit the launcher's buffer, or holds a
// character the ANSI code page cannot represent.
static void LeaveFollowUp(char *pszFollowUp)
{
    static char szTemplate[PATH_BYTES * 2], sz[PATH_BYTES * 2];
    char szAnsi[ENGINE_COMMAND_BUFFER_SIZE];
    szTemplate[0] = '\0';
    int fFits = AppendSetupText(szTemplate, sizeof szTemplate, Setup.data.followUp);
    CountedText t = {szTemplate, TextLength(szTemplate)};
    fFits = fFits && ExpandFollowUp(t, sz, sizeof sz) && TextLength(sz) < ENGINE_COMMAND_BUFFER_SIZE;
    if (!fFits) {
        ShowError("The command to run after the installation is too long; it was not started.",
                  NULL, 0);
        return;
    }
    if (!Utf8ToAnsi(sz, szAnsi, sizeof szAnsi, 1)) {
        ShowError("The command to run after the installation holds characters this system "
                  "cannot pass on; it was not started.",
                  sz, 0);
        return;
    }
    pszFollowUp[0] = '\0';
    AppendText(pszFollowUp, ENGINE_COMMAND_BUFFER_SIZE, szAnsi);
}

extern "C" int WINAPI MirelMain(InstallContextRecord *pContext, const char *pszTail, int *pAction,
                                char *pszFollowUp, char *)
{
    Setup.pContext = pContext;
    Options options;
    int nOption = ParseTail(pszTail != NULL ? pszTail : "", &options);
    // The launcher's reading of /S, the only one: a run it shows boxes for
    // is never silent here, nor the other way round.
    Setup.fSilent = pContext->fSilent;
    KeepProduct(CountedText{"Setup", 5}, 0);
    if (ParseSetupData(pContext->pSetupData, pContext->dwSizes[0], &Setup.data) != SETUP_OK) {
        ShowError("The setup is damaged: its setup data cannot be read.", NULL, 0);
        return EXIT_DAMAGED;
    }
    KeepProduct(Setup.data.product, 1);
    if (nOption != 0) {
        ShowError("The command line holds an option this setup does not know:",
                  options.szUnknown, 0);
        return EXIT_BAD_OPTION;
    }
    if (Setup.data.dwFlags & SETUP_FLAG_UNINSTALLER) {
        Setup.szFolder[0] = '\0';
        if (!AppendSetupText(Setup.szFolder, sizeof Setup.szFolder, Setup.data.folder))
            return EXIT_DAMAGED;
        return RunUninstaller(options);
    }
    if (options.fHelp) {
        ShowInfo("Options of this setup:\n\n"
                 "/S\tsilent: no window, no question, no message; the exit code tells the result. "
                 "It must come first, before any other option\n"
                 "/D=FOLDER\tinstall in FOLDER (the rest of the line, spaces allowed) without asking\n"
                 "/M4\tno splash window\n"
                 "/?\tthis list\n\n"
                 "Exit codes: 0 installed, 2 cancelled, 3 damaged, 4 could not write, "
                 "5 a volume file is missing, 6 a bad option or folder.");
        return EXIT_INSTALLED;
    }
    if (!ChooseFolder(options)) {
        ShowError("The installation folder is not a usable path.", options.szFolder, 0);
        return EXIT_BAD_OPTION;
    }
    if (!options.fFolderGiven)
        PreferInstalledFolder();
    RecoverInterrupted();
    if (!Setup.fSilent && !options.fFolderGiven) {
        int r = AskForFolder();
        if (r != 0)
            return r;
    }
    int r = RefuseSecondFolder();
    if (r == 0)
        r = RunInstallation();
    if (r != 0)
        return r;
    if (Setup.data.followUp.cch != 0)
        LeaveFollowUp(pszFollowUp);
    if (Setup.data.dwFlags & SETUP_FLAG_RESTART)
        *pAction = (Setup.data.dwFlags & SETUP_FLAG_LOGOFF) ? (int)ACTION_LOGOFF : (int)RESTART_WINDOWS;
    return EXIT_INSTALLED;
}

// No C runtime: the library only keeps its module, for its own file.
extern "C" BOOL WINAPI EngineDllEntry(HINSTANCE hModule, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_ATTACH)
        KeepEngineModule(hModule);
    return TRUE;
}
