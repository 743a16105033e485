#include "splash_dib.h"

#include "../include/archive_header.h"

// The info headers drawing takes: BITMAPINFOHEADER, BITMAPV4HEADER and
// BITMAPV5HEADER. All of them hold biClrUsed.
enum { DIB_V4_HEADER_SIZE = 108, DIB_V5_HEADER_SIZE = 124 };

// Both builds are little-endian. A fixed-size copy compiles to one load,
// which the compiler then inlines; the same read written as four bytes and
// shifts stayed a called function in STUB32.EXE.
static uint32_t ReadU32(const uint8_t *p)
{
    uint32_t v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

int32_t SplashDibWidth(const uint8_t *pDib) { return (int32_t)ReadU32(pDib + 4); }
int32_t SplashDibHeight(const uint8_t *pDib) { return (int32_t)ReadU32(pDib + 8); }
uint32_t SplashDibBitCount(const uint8_t *pDib) { return pDib[14] | (uint32_t)pDib[15] << 8; }

static uint32_t SplashDibColorsUsed(const uint8_t *pDib) { return ReadU32(pDib + 32); }

uint32_t SplashDibColorCount(const uint8_t *pDib)
{
    uint32_t n = SplashDibColorsUsed(pDib);
    uint32_t cBits = SplashDibBitCount(pDib);
    if (n == 0 && cBits < 16)
        n = 1u << cBits;
    return n;
}

uint32_t SplashDibLargestColorCount(uint32_t cBits) { return cBits <= 8 ? 1u << cBits : 256; }

const uint8_t *SplashDibPixels(const uint8_t *pDib)
{
    return pDib + ReadU32(pDib) + 4 * SplashDibColorCount(pDib);
}

int SplashDibBitCountIsDrawable(uint32_t cBits)
{
    return cBits == 1 || cBits == 4 || cBits == 8 || cBits == 16 || cBits == 24 || cBits == 32;
}

// The launcher passes no pFault: once the check is inlined there, every
// refusal is a plain return of 0.
static int Refuse(SplashDibFault *pFault, SplashDibFault fault)
{
    if (pFault != NULL)
        *pFault = fault;
    return 0;
}

int SplashDibIsDrawable(const uint8_t *pDib, uint32_t cb, SplashDibFault *pFault)
{
    if (pDib == NULL || cb < DIB_INFO_HEADER_SIZE)
        return Refuse(pFault, SPLASH_DIB_SHORT);
    uint32_t cbHeader = ReadU32(pDib);
    uint32_t cBits = SplashDibBitCount(pDib);
    int32_t cx = SplashDibWidth(pDib);
    int32_t cy = SplashDibHeight(pDib);
    // Compressed or bit-field bitmaps carry data the checks below cannot size.
    if ((cbHeader != DIB_INFO_HEADER_SIZE && cbHeader != DIB_V4_HEADER_SIZE &&
         cbHeader != DIB_V5_HEADER_SIZE) ||
        cbHeader > cb || ReadU32(pDib + 16) != BI_RGB)
        return Refuse(pFault, SPLASH_DIB_HEADER);
    if (!SplashDibBitCountIsDrawable(cBits) || cx <= 0 || cy <= 0 || cx > SPLASH_MAX_EXTENT ||
        cy > SPLASH_MAX_EXTENT)
        return Refuse(pFault, SPLASH_DIB_FORMAT);
    // Drawing reads biClrUsed whole: a count above what the depth allows
    // would have it read a colour table this check never sized.
    if (SplashDibColorsUsed(pDib) > SplashDibLargestColorCount(cBits))
        return Refuse(pFault, SPLASH_DIB_COLOR_COUNT);
    // The palette reads 2^bits entries from byte 40 whatever biSize says.
    if (cBits <= 8 && DIB_INFO_HEADER_SIZE + 4 * (1u << cBits) > cb)
        return Refuse(pFault, SPLASH_DIB_PALETTE);
    uint32_t cbPrefix = cbHeader + 4 * SplashDibColorCount(pDib);
    if (cbPrefix > cb)
        return Refuse(pFault, SPLASH_DIB_COLOR_TABLE);
    // Rows are padded to 32 bits; the extents bound the product below 2^31.
    uint32_t cbRow = ((uint32_t)cx * cBits + 31) / 32 * 4;
    if (cbRow * (uint32_t)cy > cb - cbPrefix)
        return Refuse(pFault, SPLASH_DIB_PIXELS);
    return 1;
}

int SplashDibIsUsable()
{
    return SplashDibIsDrawable(InstallContext.pSplashDib, InstallContext.dwSizes[SIZE_SPLASH], NULL);
}
