#include "painting.h"

// The splash palette is selected for the whole paint, so that the bitmap and
// the gradient's palette-index brushes both draw in it; it is put back
// before the engine draws, which never sees it selected.
// Kept out of the window procedure: inlined there, it cost more in spills
// and long jumps than the call saves.
__attribute__((noinline)) void PaintWindow(HWND hwnd)
{
    const InstallContextRecord &c = InstallContext;
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    HPALETTE hpal = c.hpalSplash;
    HPALETTE hpalPrevious = NULL;
    if (hpal != NULL) {
        hpalPrevious = SelectPalette(hdc, hpal, FALSE);
        RealizePalette(hdc);
    }
    int fSplash = hwnd == c.hwndSplash;
    if (fSplash)
        PaintSplash(hdc);
    else
        PaintBackground(hdc);
    if (hpal != NULL)
        SelectPalette(hdc, hpalPrevious, TRUE);
    if (!fSplash && c.pfnDisplayGraphics != NULL)
        c.pfnDisplayGraphics(hwnd, hdc);
    EndPaint(hwnd, &ps);
}
