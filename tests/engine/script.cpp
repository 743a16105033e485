// The script interpreter: the setup data is a text of lines, one command
// each, run in order by MirelMain (and single lines by the hooks of the
// callbacks). README.md lists the commands.
#include "engine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Zero until a "return" line sets it, so a script that ends without one makes MirelMain return 0.
int nReturnValue;

enum { LINE_MAX_CHARS = 1024, WORD_MAX_CHARS = 64 };

static int IsSpace(char c) { return c == ' ' || c == '\t'; }

// Skips spaces and tabs and copies at most cchWord - 1 characters, but always advances past the
// whole word, so an overlong word is cut rather than split. Returns 0 at the end of the line.
int NextWord(const char **pp, char *pszWord, uint32_t cchWord)
{
    const char *p = *pp;
    while (IsSpace(*p))
        ++p;
    uint32_t n = 0;
    while (*p != '\0' && !IsSpace(*p)) {
        if (n + 1 < cchWord)
            pszWord[n++] = *p;
        ++p;
    }
    pszWord[n] = '\0';
    *pp = p;
    return n != 0;
}

// Decimal, 0x-hex, or negative; the caller takes the low 32 bits.
int NextNumber(const char **pp, long long *pn)
{
    char szWord[WORD_MAX_CHARS];
    if (!NextWord(pp, szWord, sizeof szWord))
        return 0;
    char *pEnd;
    *pn = strtoll(szWord, &pEnd, 0);
    if (*pEnd != '\0')
        *pn = (long long)strtoull(szWord, &pEnd, 0);
    return *pEnd == '\0';
}

int NextWindow(const char **pp, HWND *phwnd)
{
    const char *pStart = *pp;
    char szWord[WORD_MAX_CHARS];
    if (!NextWord(pp, szWord, sizeof szWord))
        return 0;
    if (strcmp(szWord, "main") == 0) {
        *phwnd = Call.pContext->hwndMain;
        return 1;
    }
    if (strcmp(szWord, "splash") == 0) {
        *phwnd = Call.pContext->hwndSplash;
        return 1;
    }
    *pp = pStart;
    long long n;
    if (!NextNumber(pp, &n))
        return 0;
    *phwnd = (HWND)(uintptr_t)(uint32_t)n;
    return 1;
}

// Only leading blanks are skipped; trailing ones stay part of the text.
const char *RestOfLine(const char *p)
{
    while (IsSpace(*p))
        ++p;
    return p;
}

static void ReportScriptError(const char *pszLine)
{
    ReportBegin("error");
    ReportText("line", pszLine);
    ReportEnd();
}

static int FlowCommand(const char *pszWord, const char *pArgs, int *pfReturn)
{
    long long n;
    if (strcmp(pszWord, "report") == 0) {
        if (ReportOpen(RestOfLine(pArgs))) {
            ReportBegin("report");
            ReportWord("opened", "1");
            ReportEnd();
        }
        return 1;
    }
    if (strcmp(pszWord, "note") == 0) {
        ReportBegin("note");
        ReportText("text", RestOfLine(pArgs));
        ReportEnd();
        return 1;
    }
    // With a missing or bad number this test fails, so the line falls through to the other
    // handlers and ends reported as an error.
    if (strcmp(pszWord, "action") == 0 && NextNumber(&pArgs, &n)) {
        *Call.pAction = (int)n;
        return 1;
    }
    if (strcmp(pszWord, "followup") == 0) {
        // The launcher's buffer holds 127 characters and a NUL.
        const char *psz = RestOfLine(pArgs);
        uint32_t i = 0;
        for (; psz[i] != '\0' && i + 1 < ENGINE_COMMAND_BUFFER_SIZE; ++i)
            Call.pszFollowUp[i] = psz[i];
        Call.pszFollowUp[i] = '\0';
        return 1;
    }
    if (strcmp(pszWord, "sleep") == 0 && NextNumber(&pArgs, &n)) {
        Sleep((DWORD)n);
        return 1;
    }
    if (strcmp(pszWord, "return") == 0 && NextNumber(&pArgs, &n)) {
        nReturnValue = (int)(uint32_t)n;
        *pfReturn = 1;
        return 1;
    }
    return 0;
}

int ExecuteLine(const char *pszLine)
{
    const char *p = pszLine;
    char szWord[WORD_MAX_CHARS];
    // Blank lines, and lines whose first word starts with '#', do nothing.
    if (!NextWord(&p, szWord, sizeof szWord) || szWord[0] == '#')
        return 0;
    int fReturn = 0;
    // Handlers are tried in this order and the first to claim the word wins, so each word must
    // belong to one handler only.
    if (FlowCommand(szWord, p, &fReturn) || InspectCommand(szWord, p) ||
        ExtractCommand(szWord, p) || WindowCommand(szWord, p) || CallbackCommand(szWord, p) ||
        SecurityCommand(szWord, p))
        return fReturn;
    ReportScriptError(pszLine);
    return 0;
}

void RunScript(const uint8_t *p, uint32_t cb)
{
    char szLine[LINE_MAX_CHARS];
    uint32_t i = 0;
    while (i < cb) {
        uint32_t n = 0;
        while (i < cb && p[i] != '\n') {
            // Each \r is dropped, so CRLF lines work. Characters past 1023 are discarded while the
            // rest of the line is still skipped.
            if (p[i] != '\r' && n + 1 < sizeof szLine)
                szLine[n++] = (char)p[i];
            ++i;
        }
        // Steps over the newline; a last line without one still runs.
        ++i;
        szLine[n] = '\0';
        // A "return" line stops the script there, leaving later lines unrun.
        if (ExecuteLine(szLine))
            return;
    }
}
