// Reading the splash bitmap: a packed device-independent bitmap (a
// BITMAPINFOHEADER, its colour table, then the pixels) in the block of
// cbSplash + 1 bytes that start-up inflated it into.
#pragma once

#include "../include/install_context.h"

// Largest width or height accepted for the splash window.
enum { SPLASH_MAX_EXTENT = 16384 };

int32_t SplashDibWidth(const uint8_t *pDib);
int32_t SplashDibHeight(const uint8_t *pDib);
uint32_t SplashDibBitCount(const uint8_t *pDib);
// Entries of the colour table as drawing counts them (from biSize, biClrUsed
// and biBitCount).
uint32_t SplashDibColorCount(const uint8_t *pDib);
const uint8_t *SplashDibPixels(const uint8_t *pDib);

// 1 when pSplashDib holds, within the bytes of its block, an uncompressed
// bitmap of positive size whose header, colour table (as the palette and as
// drawing read it) and pixels all lie inside the block. Everything that
// reads the bitmap asks this first, so a damaged archive cannot make the
// launcher read outside the block.
int SplashDibIsUsable();
