// Reading the splash bitmap: a packed device-independent bitmap (a
// BITMAPINFOHEADER, its colour table, then the pixels) in the block of
// cbSplash + 1 bytes that start-up inflated it into.
#pragma once

#include "../include/install_context.h"

// The BITMAPINFOHEADER the bitmap starts with, and the largest width or
// height accepted for the splash window.
enum { DIB_INFO_HEADER_SIZE = 40, SPLASH_MAX_EXTENT = 16384 };

int32_t SplashDibWidth(const uint8_t *pDib);
int32_t SplashDibHeight(const uint8_t *pDib);
uint32_t SplashDibBitCount(const uint8_t *pDib);
// Entries of the colour table as drawing counts them (from biSize, biClrUsed
// and biBitCount).
uint32_t SplashDibColorCount(const uint8_t *pDib);
const uint8_t *SplashDibPixels(const uint8_t *pDib);
// The most colour-table entries biClrUsed may name at a depth: 2^bits up to
// 8 bits per pixel, 256 above.
uint32_t SplashDibLargestColorCount(uint32_t cBits);
// 1 for the bits per pixel drawing takes: 1, 4, 8, 16, 24 and 32.
int SplashDibBitCountIsDrawable(uint32_t cBits);

// What keeps a packed bitmap from being drawn, in the order checked.
enum SplashDibFault {
    SPLASH_DIB_SHORT,          // no bitmap, or fewer bytes than a 40-byte header
    SPLASH_DIB_HEADER,         // biSize other than 40, 108 or 124, or beyond the bytes there
                               // are, or biCompression other than BI_RGB (compressed or bit
                               // fields)
    SPLASH_DIB_FORMAT,         // bits per pixel other than 1, 4, 8, 16, 24 or 32, or a width
                               // or height outside 1 to SPLASH_MAX_EXTENT (top-down included)
    SPLASH_DIB_COLOR_COUNT,    // biClrUsed above SplashDibLargestColorCount of the depth
    SPLASH_DIB_PALETTE,        // the palette's 2^bits entries from byte 40 run past the end
    SPLASH_DIB_COLOR_TABLE,    // the colour table as drawing counts it runs past the end
    SPLASH_DIB_PIXELS,         // the pixels run past the end
};

// The rules for a splash bitmap the launcher draws, over the cb bytes at pDib
// (null: no bitmap) alone: 1 when the bitmap keeps them all; else 0, and the
// first rule it breaks in *pFault unless pFault is null. The builder and the
// inspector judge bitmaps by the same call.
int SplashDibIsDrawable(const uint8_t *pDib, uint32_t cb, SplashDibFault *pFault);

// 1 when pSplashDib holds, within the bytes of its block, an uncompressed
// bitmap of positive size whose header, colour table (as the palette and as
// drawing read it) and pixels all lie inside the block. Everything that
// reads the bitmap asks this first, so a damaged archive cannot make the
// launcher read outside the block.
int SplashDibIsUsable();
