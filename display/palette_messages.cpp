#include "painting.h"

// The engine's palette wins over the splash palette. The palette is realised
// in the foreground to learn how many entries changed, then the previous
// palette is put back in the background. The first count is the result, even
// GDI_ERROR, and any nonzero count repaints the window.
LRESULT RealizeWindowPalette(HWND hwnd)
{
    const InstallContextRecord &c = InstallContext;
    HPALETTE hpal = c.hpalEngine != NULL ? c.hpalEngine : c.hpalSplash;
    if (hpal == NULL)
        return 0;
    HDC hdc = GetDC(hwnd);
    HPALETTE hpalPrevious = SelectPalette(hdc, hpal, FALSE);
    UINT cChanged = RealizePalette(hdc);
    if (cChanged != 0)
        InvalidateRect(hwnd, NULL, TRUE);
    SelectPalette(hdc, hpalPrevious, TRUE);
    RealizePalette(hdc);
    ReleaseDC(hwnd, hdc);
    return cChanged;
}
