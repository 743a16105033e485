// Text encodings. The engine holds every text as UTF-8: the setup data's
// (version 2 stores UTF-8; version 1's ANSI texts are converted as they are
// read), the command line's folder and the setup's own path (ANSI, from the
// launcher). It converts at the system's boundary: to UTF-16 on NT, to the
// ANSI code page on Windows 9x, whose wide-character functions are stubs.
#include "engine.h"

int IsWideSystem()
{
    // The high bit of GetVersion is set on Windows 9x.
    return (GetVersion() & 0x80000000) == 0;
}

int Utf8ToWide(const char *psz, WCHAR *pwsz, uint32_t cchOut)
{
    uint32_t cch = TextLength(psz), i = 0, o = 0, dwChar;
    while (i < cch) {
        if (!DecodeUtf8(psz, cch, &i, &dwChar))
            return 0;
        uint32_t cUnits = dwChar >= 0x10000 ? 2 : 1;
        if (o + cUnits >= cchOut)
            return 0;
        if (cUnits == 2) {
            dwChar -= 0x10000;
            pwsz[o++] = (WCHAR)(0xD800 + (dwChar >> 10));
            pwsz[o++] = (WCHAR)(0xDC00 + (dwChar & 0x3FF));
        } else {
            pwsz[o++] = (WCHAR)dwChar;
        }
    }
    pwsz[o] = 0;
    return 1;
}

// A lone surrogate, which no UTF-8 text can hold, becomes U+FFFD.
static uint32_t NextWideChar(const WCHAR *pwsz, uint32_t cch, uint32_t *pi)
{
    uint32_t w = pwsz[(*pi)++];
    if (w >= 0xD800 && w <= 0xDBFF && *pi < cch && pwsz[*pi] >= 0xDC00 && pwsz[*pi] <= 0xDFFF)
        return 0x10000 + ((w - 0xD800) << 10) + (pwsz[(*pi)++] - 0xDC00);
    return w >= 0xD800 && w <= 0xDFFF ? 0xFFFD : w;
}

// Appends cch UTF-16 units to a UTF-8 text in a buffer of cbOut bytes; 0
// when they do not fit (the buffer then holds what it held before).
static int AppendWideAsUtf8(char *psz, uint32_t cbOut, const WCHAR *pwsz, uint32_t cch)
{
    uint32_t o = TextLength(psz), i = 0;
    const uint32_t oStart = o;
    while (i < cch) {
        uint32_t c = NextWideChar(pwsz, cch, &i);
        uint32_t cb = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (o + cb >= cbOut) {
            psz[oStart] = '\0';
            return 0;
        }
        if (cb == 1) {
            psz[o++] = (char)c;
            continue;
        }
        static const uint8_t abLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
        for (uint32_t k = cb; k-- > 1;) {
            psz[o + k] = (char)(0x80 | (c & 0x3F));
            c >>= 6;
        }
        psz[o] = (char)(abLead[cb] | c);
        o += cb;
    }
    psz[o] = '\0';
    return 1;
}

int WideToUtf8(const WCHAR *pwsz, char *psz, uint32_t cbOut)
{
    uint32_t cch = 0;
    while (pwsz[cch] != 0)
        ++cch;
    psz[0] = '\0';
    return AppendWideAsUtf8(psz, cbOut, pwsz, cch);
}

// ANSI bytes of the system's code page, appended as UTF-8.
static int AppendAnsiAsUtf8(char *psz, uint32_t cbOut, const char *pAnsi, uint32_t cch)
{
    if (cch == 0)
        return 1;
    WCHAR awsz[TEXT_UNITS];
    int cUnits = MultiByteToWideChar(CP_ACP, 0, pAnsi, (int)cch, awsz, TEXT_UNITS);
    return cUnits > 0 && AppendWideAsUtf8(psz, cbOut, awsz, (uint32_t)cUnits);
}

int AnsiToUtf8(const char *pszAnsi, char *psz, uint32_t cbOut)
{
    psz[0] = '\0';
    return AppendAnsiAsUtf8(psz, cbOut, pszAnsi, TextLength(pszAnsi));
}

int AppendSetupText(char *psz, uint32_t cbOut, const CountedText &text)
{
    if (Setup.data.nVersion == SETUP_DATA_VERSION_1)
        return AppendAnsiAsUtf8(psz, cbOut, text.p, text.cch);
    return AppendCounted(psz, cbOut, text);
}

int Utf8ToAnsi(const char *psz, char *pszAnsi, uint32_t cbOut, int fExact)
{
    WCHAR awsz[TEXT_UNITS];
    if (!Utf8ToWide(psz, awsz, TEXT_UNITS))
        return 0;
    BOOL fDefaultUsed = FALSE;
    int cb = WideCharToMultiByte(CP_ACP, 0, awsz, -1, pszAnsi, (int)cbOut, NULL,
                                 fExact ? &fDefaultUsed : NULL);
    if (cb <= 0 || fDefaultUsed)
        return 0;
    if (!fExact)
        return 1;
    // A best-fit mapping ("é" to "e" where the code page lacks it) leaves
    // no default character behind; only the way back shows it.
    static WCHAR awszBack[TEXT_UNITS];   // static: the stack is not probed past a page
    if (MultiByteToWideChar(CP_ACP, 0, pszAnsi, -1, awszBack, TEXT_UNITS) <= 0)
        return 0;
    for (uint32_t i = 0;; ++i) {
        if (awsz[i] != awszBack[i])
            return 0;
        if (awsz[i] == 0)
            return 1;
    }
}
