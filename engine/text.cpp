// Text and byte helpers: the engine links no C runtime.
#include "engine.h"

uint32_t TextLength(const char *psz)
{
    uint32_t n = 0;
    while (psz[n] != '\0')
        ++n;
    return n;
}

static int AppendBytes(char *pszBuffer, uint32_t cchBuffer, const char *p, uint32_t cch)
{
    uint32_t cchHave = TextLength(pszBuffer);
    // The held text, the cch new bytes and the terminator must all fit. With cchBuffer 8 and 5
    // bytes held, 3 more bytes need 9, so they are refused and the buffer stays as it was.
    if (cchHave + cch + 1 > cchBuffer)
        return 0;
    for (uint32_t i = 0; i < cch; ++i)
        pszBuffer[cchHave + i] = p[i];
    pszBuffer[cchHave + cch] = '\0';
    return 1;
}

int AppendText(char *pszBuffer, uint32_t cchBuffer, const char *pszMore)
{
    return AppendBytes(pszBuffer, cchBuffer, pszMore, TextLength(pszMore));
}

int AppendCounted(char *pszBuffer, uint32_t cchBuffer, const CountedText &text)
{
    return AppendBytes(pszBuffer, cchBuffer, text.p, text.cch);
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

int EqualsIgnoreCase(const char *a, const char *b)
{
    // Stops at the first unequal byte or at the end of a. Only A to Z are folded, so any other
    // byte must match exactly.
    for (; *a != '\0' && LowerAscii(*a) == LowerAscii(*b); ++a, ++b) {
    }
    return *a == '\0' && *b == '\0';
}

int EqualsBytes(const char *a, const char *b)
{
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == '\0' && *b == '\0';
}

void FillBytes(void *p, uint8_t b, uint32_t cb)
{
    uint8_t *q = (uint8_t *)p;
    for (uint32_t i = 0; i < cb; ++i)
        q[i] = b;
}

void FormatNumber(char *pszOut, uint32_t n)
{
    char szReversed[12];
    int c = 0;
    // A do loop, so that 0 still gives "0". Digits come out last first: 120 is stored as "021",
    // then reversed. The largest uint32 has 10 digits, so pszOut needs 11 bytes.
    do {
        szReversed[c++] = (char)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    for (int i = 0; i < c; ++i)
        pszOut[i] = szReversed[c - 1 - i];
    pszOut[c] = '\0';
}

// GCC may call these for structure copies and clearing even in freestanding
// code; without a C runtime the engine brings its own.
extern "C" void *memset(void *p, int b, size_t cb)
{
    // cb is narrowed to 32 bits for FillBytes.
    FillBytes(p, (uint8_t)b, (uint32_t)cb);
    return p;
}

extern "C" void *memcpy(void *pTo, const void *pFrom, size_t cb)
{
    uint8_t *q = (uint8_t *)pTo;
    const uint8_t *r = (const uint8_t *)pFrom;
    for (size_t i = 0; i < cb; ++i)
        q[i] = r[i];
    return pTo;
}
