#include "gradient.h"

int32_t GradientBandBottom(int32_t iBand, int32_t cy)
{
    return (iBand + 1) * cy / GRADIENT_BANDS;
}

// Band 0 has the start value and band 95 the start plus the whole change.
// The product is formed before the division, which truncates toward zero:
// with a change of -128, band 1 is one below the start, not two.
static uint32_t BandComponent(int32_t start, int32_t change, int32_t iBand)
{
    int32_t value = start + change * iBand / (GRADIENT_BANDS - 1);
    if (value < 0)
        return 0;
    if (value > 255)
        return 255;
    return (uint32_t)value;
}

uint32_t GradientBandColor(const int16_t *colors, int32_t iBand)
{
    uint32_t rgb = 0;
    for (int k = 2; k >= 0; --k)
        rgb = rgb << 8 | BandComponent(colors[k], colors[k + 3], iBand);
    return rgb;
}
