// The options of the argument tail, which keeps the launcher's own switches:
//   /S          silent: no window, no question, no message. The launcher
//               alone decides it (only a tail that starts with /S is
//               silent) and hands it over in the context's fSilent, so the
//               launcher and the engine never disagree about an unattended
//               run; here the word is only accepted, wherever it stands
//   /?          lists the options
//   /M4         the launcher's "no splash" switch, accepted and ignored here
//   /D=FOLDER   the installation folder; it runs to the end of the tail, so
//               it may hold spaces, and may be enclosed in double quotes
//   /_U=P,W     the uninstaller's second run (uninstall.cpp): the handle
//               values of the first run's process and of the report pipe
// Words are separated by spaces or tabs; the switches are case-insensitive.
#include "engine.h"

static int IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The rest of the tail as the folder, without its quotes and trailing blanks.
static int TakeFolder(const char *p, Options *pOptions)
{
    uint32_t cch = TextLength(p);
    while (cch > 0 && IsBlank(p[cch - 1]))
        --cch;
    if (cch >= 2 && p[0] == '"' && p[cch - 1] == '"') {
        ++p;
        cch -= 2;
    }
    if (cch == 0 || cch >= sizeof pOptions->szFolder)
        return 0;
    for (uint32_t i = 0; i < cch; ++i)
        pOptions->szFolder[i] = p[i];
    pOptions->szFolder[cch] = '\0';
    pOptions->fFolderGiven = 1;
    return 1;
}

static int ReadNumber(const char **pp, uint32_t *pdw)
{
    const char *p = *pp;
    uint32_t n = 0;
    if (*p < '0' || *p > '9')
        return 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (n > 0xFFFFFFFF / 10 - 1)
            return 0;
        n = n * 10 + (uint32_t)(*p - '0');
    }
    *pp = p;
    *pdw = n;
    return 1;
}

// "/_U=P,W" up to a blank or the end.
static int TakeSecondRun(const char *p, uint32_t cch, Options *pOptions)
{
    const char *pEnd = p + cch;
    p += 4;
    if (!ReadNumber(&p, &pOptions->dwOriginalProcess) || *p++ != ',' ||
        !ReadNumber(&p, &pOptions->dwReportPipe) || p != pEnd)
        return 0;
    pOptions->fSecondRun = 1;
    return 1;
}

static void KeepUnknown(const char *p, uint32_t cch, Options *pOptions)
{
    if (cch >= sizeof pOptions->szUnknown)
        cch = sizeof pOptions->szUnknown - 1;
    for (uint32_t i = 0; i < cch; ++i)
        pOptions->szUnknown[i] = p[i];
    pOptions->szUnknown[cch] = '\0';
}

enum { SWITCH_BYTES = 8 };   // a switch's word and its terminator fit

// szWord holds the word's first bytes; cch is its whole length.
static int IsLaunchersSwitch(const char *szWord, uint32_t cch)
{
    return cch < SWITCH_BYTES && (EqualsIgnoreCase(szWord, "/S") || EqualsIgnoreCase(szWord, "/M4"));
}

int ParseTail(const char *p, Options *pOptions)
{
    FillBytes(pOptions, 0, sizeof *pOptions);
    for (;;) {
        while (IsBlank(*p))
            ++p;
        if (*p == '\0')
            return 0;
        if (p[0] == '/' && (p[1] == 'D' || p[1] == 'd') && p[2] == '=') {
            if (TakeFolder(p + 3, pOptions))
                return 0;
            KeepUnknown(p, TextLength(p), pOptions);
            return EXIT_BAD_OPTION;
        }
        uint32_t cch = 0;
        while (p[cch] != '\0' && !IsBlank(p[cch]))
            ++cch;
        char szWord[SWITCH_BYTES];
        FillBytes(szWord, 0, sizeof szWord);
        for (uint32_t i = 0; i < cch && i < sizeof szWord - 1; ++i)
            szWord[i] = p[i];
        if (cch == 2 && p[0] == '/' && p[1] == '?') {
            pOptions->fHelp = 1;
        } else if (cch > 4 && p[0] == '/' && p[1] == '_' && p[2] == 'U' && p[3] == '=') {
            if (!TakeSecondRun(p, cch, pOptions)) {
                KeepUnknown(p, cch, pOptions);
                return EXIT_BAD_OPTION;
            }
        } else if (!IsLaunchersSwitch(szWord, cch)) {
            KeepUnknown(p, cch, pOptions);
            return EXIT_BAD_OPTION;
        }
        p += cch;
    }
}
