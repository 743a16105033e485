#include "command_line.h"

char *SkipProgramName(char *p)
{
    if (*p == '"') {
        // An unclosed quote makes the rest of the line the program name.
        ++p;
        while (*p != '\0' && *p != '"')
            ++p;
        if (*p == '"')
            ++p;
    } else {
        while (*p != '\0' && *p != ' ')
            ++p;
    }
    // Only the space separates; a tab is part of the name or of the tail.
    while (*p == ' ')
        ++p;
    return p;
}

static int IsLetter(char c, char upper)
{
    return c == upper || c == upper + ('a' - 'A');
}

void ReadSwitches(const char *pszTail, int32_t *pfSilent, int32_t *pfNoSplash)
{
    if (pszTail[0] != '/')
        return;
    if (IsLetter(pszTail[1], 'S'))
        *pfSilent = 1;
    else if (IsLetter(pszTail[1], 'M') && pszTail[2] == '4')
        *pfNoSplash = 1;
}

// The number is read without a digit check, each character's code taken as
// a signed byte, in wrapping 32-bit arithmetic: what the redirection's
// writers rely on for their offsets.
static uint32_t ReadOffsetNumber(const char **pp)
{
    const char *p = *pp;
    uint32_t n = 0;
    while (*p != '\0' && *p != ' ') {
        n = n * 10u + (uint32_t)((int32_t)(signed char)*p - '0');
        ++p;
    }
    *pp = p;
    return n;
}

RedirectResult ApplyRedirection(char *pszTail, uint32_t *pdwOffset, char *pszPath)
{
    char *pMark = pszTail;
    while (*pMark != '\0' && (unsigned char)*pMark != REDIRECT_MARK)
        ++pMark;
    if (*pMark == '\0')
        return REDIRECT_NONE;

    *pMark = '\0';
    const char *p = pMark + 1;
    *pdwOffset += ReadOffsetNumber(&p);
    if (*p == '\0') {
        // No space and no path after the number: there is no archive to name.
        pszPath[0] = '\0';
        return REDIRECT_NO_PATH;
    }
    ++p;
    uint32_t i = 0;
    while (p[i] != '\0' && i < PATH_BUFFER_SIZE - 1) {
        pszPath[i] = p[i];
        ++i;
    }
    pszPath[i] = '\0';
    return p[i] == '\0' ? REDIRECT_APPLIED : REDIRECT_TOO_LONG;
}
