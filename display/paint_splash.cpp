#include "painting.h"
#include "splash_dib.h"

#include "../include/strings_block.h"

// Texts inside the bitmap: the title's origin, and the side margins of the
// text, which fills the bitmap's lower half.
enum { SPLASH_TITLE_X = 8, SPLASH_TITLE_Y = 6, SPLASH_TEXT_MARGIN = 8 };
enum { POINTS_PER_INCH = 72 };
static const COLORREF SPLASH_TEXT_COLOR = RGB(255, 255, 255);

// The bold font named by the first string, bPointSize points high on this
// device (a negative height asks for the character height, not the cell's).
static HFONT CreateSplashFont(HDC hdc, const char *pszFace)
{
    const InstallContextRecord &c = InstallContext;
    int cyChar = MulDiv(c.bPointSize, GetDeviceCaps(hdc, LOGPIXELSY), POINTS_PER_INCH);
    return CreateFontA(-cyChar, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, c.bCharSet, 0, 0, 0, 0,
                       pszFace);
}

// The colour table's length, and so where the pixels start, follows biSize,
// biClrUsed and biBitCount; BITMAPINFO finds the table itself at biSize.
static void DrawSplashBitmap(HDC hdc, const uint8_t *pDib, int32_t cx, int32_t cy)
{
    StretchDIBits(hdc, 0, 0, cx, cy, 0, 0, cx, cy, SplashDibPixels(pDib),
                  (const BITMAPINFO *)pDib, DIB_RGB_COLORS, SRCCOPY);
}

// The bitmap is drawn before the font is selected. A font that cannot be
// created leaves the current font in use for both texts. A bitmap that fails
// the checks is drawn no more than a missing one: reading its header could
// already leave its block.
void PaintSplash(HDC hdc)
{
    const InstallContextRecord &c = InstallContext;
    if (!SplashDibIsUsable())
        return;
    const uint8_t *pDib = c.pSplashDib;
    int32_t cx = SplashDibWidth(pDib);
    int32_t cy = SplashDibHeight(pDib);
    const char *pszFace = c.pszStrings;
    const char *pszTitle = NextString(pszFace);
    const char *pszText = NextString(pszTitle);
    HFONT hFont = CreateSplashFont(hdc, pszFace);
    DrawSplashBitmap(hdc, pDib, cx, cy);
    HGDIOBJ hFontPrevious = SelectObject(hdc, hFont);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, SPLASH_TEXT_COLOR);
    TextOutA(hdc, SPLASH_TITLE_X, SPLASH_TITLE_Y, pszTitle, lstrlenA(pszTitle));
    RECT rcText = {SPLASH_TEXT_MARGIN, cy / 2, cx - SPLASH_TEXT_MARGIN, cy};
    DrawTextA(hdc, pszText, -1, &rcText, DT_CENTER | DT_WORDBREAK);
    SelectObject(hdc, hFontPrevious);
    DeleteObject(hFont);
}
