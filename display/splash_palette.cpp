#include "display.h"
#include "splash_dib.h"

enum { DIB_COLOR_TABLE = 40 };

// The palette always has 2^bits entries, read from directly after a 40-byte
// header: the gradient paints its 96 bands with entries 0 to 95 of it. Kept
// out of the entry routine, whose large frame would give its locals
// four-byte displacements.
__attribute__((noinline)) void CreateSplashPalette(const void *pDib)
{
    const uint8_t *pb = (const uint8_t *)pDib;
    uint32_t cBits = SplashDibBitCount(pb);
    if (cBits > 8)
        return;
    uint32_t n = 1u << cBits;
    HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8 + 4 * n);
    LOGPALETTE *pPal = (LOGPALETTE *)GlobalLock(hMem);
    // Without working memory there is no palette; painting copes with none.
    if (pPal == NULL) {
        GlobalFree(hMem);
        return;
    }
    pPal->palVersion = 0x300;
    pPal->palNumEntries = (WORD)n;
    // The block was zeroed, which leaves every peFlags 0.
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *pQuad = pb + DIB_COLOR_TABLE + 4 * i;
        pPal->palPalEntry[i].peRed = pQuad[2];
        pPal->palPalEntry[i].peGreen = pQuad[1];
        pPal->palPalEntry[i].peBlue = pQuad[0];
    }
    InstallContext.hpalSplash = CreatePalette(pPal);
    GlobalUnlock(hMem);
    GlobalFree(hMem);
}
