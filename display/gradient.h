// The background gradient's arithmetic: where each of its horizontal bands
// lies and which colour it has. Pure integer arithmetic, also built for the
// host tests.
#pragma once

#include <stdint.h>

enum { GRADIENT_BANDS = 96 };

// Top row of band 0: one row above the client area.
enum { GRADIENT_FIRST_TOP = -1 };

// The row below band iBand (0 to 95) of a gradient cy rows high: band 95
// ends at cy. Each band's top is the previous band's bottom, so bands of a
// short client area can be empty.
int32_t GradientBandBottom(int32_t iBand, int32_t cy);

// The RGB colour (red in the low byte) of band iBand for the colour settings
// start red, green, blue, then change of red, green, blue from band 0 to
// band 95.
uint32_t GradientBandColor(const int16_t *colors, int32_t iBand);
