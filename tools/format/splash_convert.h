// The splash as the builder stores it. A palette splash (8 bits per pixel or
// fewer) makes the launcher paint its gradient with palette entries, which
// turns the gradient's colours into the splash's; so it is stored with 24
// bits per pixel unless the palette is asked for. A PNG file is read with
// libpng, its transparency composited over a given colour.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "bytes.h"

namespace setupkit {

enum : uint32_t { SPLASH_USUAL_WIDTH = 800, SPLASH_USUAL_HEIGHT = 600 };

struct SplashOptions {
    bool keepPalette = false;      // store a palette splash as it is
    bool allowLarge = false;       // accept a splash larger than 800 x 600
    std::array<uint8_t, 3> background{};    // red, green, blue under a PNG's transparency
    std::function<void(const std::string &)> warn;    // may be empty
};

// The packed bitmap to store, from a .bmp or .png file; throws ToolError
// saying why a file cannot be used.
Bytes SplashDib(const Bytes &file, const SplashOptions &options);

// A packed bitmap of 1, 4 or 8 bits per pixel as 24 bits per pixel, the
// same picture. Anything else is returned as it is.
Bytes DibTo24Bits(const Bytes &dib);

bool IsPng(const Bytes &file);

}  // namespace setupkit
