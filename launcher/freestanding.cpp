// The compiler may emit calls to memset and memcpy for structure
// initialisation and copies; without a C runtime the launcher provides them.
#include <stddef.h>

extern "C" void *memset(void *p, int c, size_t n)
{
    unsigned char *pb = (unsigned char *)p;
    while (n-- != 0)
        *pb++ = (unsigned char)c;
    return p;
}

extern "C" void *memcpy(void *pDst, const void *pSrc, size_t n)
{
    unsigned char *pd = (unsigned char *)pDst;
    const unsigned char *ps = (const unsigned char *)pSrc;
    while (n-- != 0)
        *pd++ = *ps++;
    return pDst;
}
