#include "display.h"
#include "gradient.h"
#include "painting.h"

// A palette index refers to the entry of the palette selected in the device
// context, here the splash palette.
static COLORREF BandBrushColor(int32_t iBand)
{
    const InstallContextRecord &c = InstallContext;
    if (c.hpalSplash != NULL)
        return PALETTEINDEX(iBand);
    return GradientBandColor(c.colors, iBand);
}

// One solid brush per band, created and deleted around its PatBlt: nothing
// is kept between paints.
static void PaintGradient(HDC hdc)
{
    const InstallContextRecord &c = InstallContext;
    int32_t yTop = GRADIENT_FIRST_TOP;
    for (int32_t iBand = 0; iBand < GRADIENT_BANDS; ++iBand) {
        int32_t yBottom = GradientBandBottom(iBand, c.cyScreen);
        HBRUSH hbr = CreateSolidBrush(BandBrushColor(iBand));
        HGDIOBJ hbrPrevious = SelectObject(hdc, hbr);
        PatBlt(hdc, 0, yTop, c.cxScreen, yBottom - yTop, PATCOPY);
        SelectObject(hdc, hbrPrevious);
        DeleteObject(hbr);
        yTop = yBottom;
    }
}

// The layout size follows the main window's client area at every paint,
// whichever window of the class is painted.
void PaintBackground(HDC hdc)
{
    UpdateClientSize();
    if ((InstallContext.bDisplayFlags & DISPLAY_NO_GRADIENT_BITS) == 0)
        PaintGradient(hdc);
}
