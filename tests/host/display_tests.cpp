// The painting arithmetic of the launcher on the host: the gradient's band
// rows and colours, the splash bitmap's colour-table length and pixel offset,
// and the checks that keep painting inside the splash bitmap's block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "display/gradient.h"
#include "display/splash_dib.h"
#include "include/archive_header.h"
#include "include/install_context.h"
#include "splash_dib_cases.h"

namespace {

// ---- band rows ------------------------------------------------------------

struct BandRowsCase {
    const char *what;
    int32_t cy;
    int32_t band;
    int32_t bottom;
};
void PrintTo(const BandRowsCase &t, std::ostream *os) { *os << t.what; }


const BandRowsCase kBandRows[] = {
    {"480 rows: band 0 ends at 5, six rows from -1", 480, 0, 5},
    {"480 rows: band 1 covers rows 5 to 9", 480, 1, 10},
    {"480 rows: band 94 ends where band 95 starts", 480, 94, 475},
    {"480 rows: band 95 ends at the height", 480, 95, 480},
    {"50 rows: truncation gives band 0 no row of its own", 50, 0, 0},
    {"50 rows: band 1 reaches row 1", 50, 1, 1},
    {"50 rows: band 95 ends at the height", 50, 95, 50},
    {"767 rows: (i + 1) * cy before the division", 767, 47, 383},
    {"no client area: every band ends at 0", 0, 95, 0},
};

class BandRows : public ::testing::TestWithParam<BandRowsCase> {};

TEST_P(BandRows, BottomRow) {
    const BandRowsCase &t = GetParam();
    EXPECT_EQ(GradientBandBottom(t.band, t.cy), t.bottom) << t.what;
}

INSTANTIATE_TEST_SUITE_P(Gradient, BandRows, ::testing::ValuesIn(kBandRows));

TEST(Gradient, FiftyRowsLeaveFortyFiveBandsEmpty) {
    int32_t top = GRADIENT_FIRST_TOP;
    int empty = 0;
    for (int32_t band = 0; band < GRADIENT_BANDS; ++band) {
        int32_t bottom = GradientBandBottom(band, 50);
        ASSERT_GE(bottom, top) << "band " << band;
        empty += bottom == top;
        top = bottom;
    }
    EXPECT_EQ(empty, 45);
}

// ---- band colours -----------------------------------------------------------

uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

struct BandColorCase {
    const char *what;
    int16_t colors[6];
    int32_t band;
    uint32_t rgb;
};
void PrintTo(const BandColorCase &t, std::ostream *os) { *os << t.what; }


// One setting per component, so that each case also shows which byte holds
// which component: red 128 falling by 128, green 0 rising by 255, blue 200
// rising by 100 (clamped from band 53 on).
const BandColorCase kBandColors[] = {
    {"band 0 is the start colour", {128, 0, 200, -128, 255, 100}, 0, Rgb(128, 0, 200)},
    {"-128 / 95 truncates to -1; 255 / 95 to 2", {128, 0, 200, -128, 255, 100}, 1,
     Rgb(127, 2, 201)},
    {"band 52: blue 254 still below the clamp", {128, 0, 200, -128, 255, 100}, 52,
     Rgb(58, 139, 254)},
    {"band 53: blue reaches 255", {128, 0, 200, -128, 255, 100}, 53, Rgb(57, 142, 255)},
    {"band 94: red 2, green 252, blue clamped", {128, 0, 200, -128, 255, 100}, 94,
     Rgb(2, 252, 255)},
    {"band 95: start plus the whole change, blue 300 clamped", {128, 0, 200, -128, 255, 100},
     95, Rgb(0, 255, 255)},
    {"general case without clamping", {10, 40, 90, 60, -30, 100}, 37, Rgb(33, 29, 128)},
    {"a negative start is clamped to 0", {-20, 0, 0, 40, 0, 0}, 23, Rgb(0, 0, 0)},
    {"a negative start climbs out of the clamp", {-20, 0, 0, 40, 0, 0}, 95, Rgb(20, 0, 0)},
    {"16-bit extremes: the product stays within 32 bits", {32767, -32768, 0, -32768, 32767, 0},
     95, Rgb(0, 0, 0)},
    {"16-bit extremes at band 0", {32767, -32768, 0, -32768, 32767, 0}, 0, Rgb(255, 0, 0)},
};

class BandColors : public ::testing::TestWithParam<BandColorCase> {};

TEST_P(BandColors, Rgb) {
    const BandColorCase &t = GetParam();
    EXPECT_EQ(GradientBandColor(t.colors, t.band), t.rgb) << t.what;
}

INSTANTIATE_TEST_SUITE_P(Gradient, BandColors, ::testing::ValuesIn(kBandColors));

// ---- splash bitmaps ---------------------------------------------------------

using splash_cases::DibFields;
using splash_cases::MakeDib;

struct ColorCountCase {
    const char *what;
    DibFields f;
    uint32_t count;
};
void PrintTo(const ColorCountCase &t, std::ostream *os) { *os << t.what; }


DibFields Fields(uint32_t headerSize, uint16_t bits, uint32_t clrUsed) {
    DibFields f;
    f.headerSize = headerSize;
    f.bits = bits;
    f.clrUsed = clrUsed;
    return f;
}

const ColorCountCase kColorCounts[] = {
    {"8 bits, 236 colours used", Fields(40, 8, 236), 236},
    {"8 bits, 0 colours used: 256", Fields(40, 8, 0), 256},
    {"1 bit, 0 used: 2", Fields(40, 1, 0), 2},
    {"4 bits, 0 used: 16", Fields(40, 4, 0), 16},
    {"16 bits: no table", Fields(40, 16, 0), 0},
    {"24 bits: no table", Fields(40, 24, 0), 0},
    {"32 bits: no table", Fields(40, 32, 0), 0},
    {"24 bits with 10 colours used", Fields(40, 24, 10), 10},
    // Counted whole, as drawing counts it: the check refuses a count above
    // what the depth allows (0x10005 included), so none is ever cut.
    {"24 bits with 256 colours used", Fields(40, 24, 256), 256},
    {"a V4 header: biClrUsed still at byte 32", Fields(108, 4, 5), 5},
    {"a V5 header: biClrUsed still at byte 32", Fields(124, 8, 3), 3},
};

class ColorCount : public ::testing::TestWithParam<ColorCountCase> {};

TEST_P(ColorCount, EntriesAndPixelOffset) {
    const ColorCountCase &t = GetParam();
    std::vector<uint8_t> dib = MakeDib(t.f, 2048);
    EXPECT_EQ(SplashDibColorCount(dib.data()), t.count) << t.what;
    EXPECT_EQ(SplashDibPixels(dib.data()) - dib.data(), (ptrdiff_t)(t.f.headerSize + 4 * t.count))
        << t.what;
}

INSTANTIATE_TEST_SUITE_P(SplashDib, ColorCount, ::testing::ValuesIn(kColorCounts));

// Painting draws a bitmap only when the checks accept it, and then reads its
// header, its colour table (from byte 40 for the palette, from biSize for
// drawing) and its pixels. Each case puts the bitmap in a block of exactly
// its size, so that under ASan a read past the block by the checks, or by the
// reading that an accepted bitmap implies, fails the test.
class Usable : public ::testing::TestWithParam<splash_cases::SplashCase> {};

TEST_P(Usable, AcceptsOnlyBitmapsInsideTheirBlock) {
    const splash_cases::SplashCase &t = GetParam();
    std::vector<uint8_t> shaped = MakeDib(t);
    size_t size = shaped.size();
    // A heap block of exactly `size` bytes, as far as ASan is concerned.
    uint8_t *block = new uint8_t[size];
    std::memcpy(block, shaped.data(), size);
    InstallContext.pSplashDib = block;
    InstallContext.dwSizes[SIZE_SPLASH] = (uint32_t)size;

    int usable = SplashDibIsUsable();
    EXPECT_EQ(usable, t.drawn ? 1 : 0) << t.what;
    SplashDibFault fault = (SplashDibFault)-1;
    EXPECT_EQ(SplashDibIsDrawable(block, (uint32_t)size, &fault), usable) << t.what;
    if (!t.drawn)
        EXPECT_EQ(fault, t.fault) << t.what;
    if (usable) {
        const uint8_t *end = SplashDibPixels(block) +
                             ((size_t)SplashDibWidth(block) * SplashDibBitCount(block) + 31) / 32 *
                                 4 * (size_t)SplashDibHeight(block);
        EXPECT_LE(end, block + size) << t.what;
        // What the palette and drawing read; ASan stops the test on any byte
        // outside the block.
        volatile uint8_t sink = 0;
        for (const uint8_t *p = block; p < end; ++p)
            sink = sink ^ *p;
        if (SplashDibBitCount(block) <= 8) {
            const uint8_t *tableEnd = block + 40 + 4 * (1u << SplashDibBitCount(block));
            EXPECT_LE(tableEnd, block + size) << t.what;
            for (const uint8_t *p = block + 40; p < tableEnd; ++p)
                sink = sink ^ *p;
        }
    }
    InstallContext.pSplashDib = nullptr;
    InstallContext.dwSizes[SIZE_SPLASH] = 0;
    delete[] block;
}

INSTANTIATE_TEST_SUITE_P(SplashDib, Usable, ::testing::ValuesIn(splash_cases::kSplashCases));

TEST(SplashDib, MissingBitmapIsNotUsable) {
    InstallContext.pSplashDib = nullptr;
    InstallContext.dwSizes[SIZE_SPLASH] = 1000;
    EXPECT_EQ(SplashDibIsUsable(), 0);
    InstallContext.dwSizes[SIZE_SPLASH] = 0;
}

TEST(SplashDib, BlockShorterThanAHeaderIsNotUsable) {
    for (uint32_t size : {0u, 1u, 16u, 39u}) {
        uint8_t *block = new uint8_t[size + 1];
        std::memset(block, 0, size + 1);
        InstallContext.pSplashDib = block;
        InstallContext.dwSizes[SIZE_SPLASH] = size;
        EXPECT_EQ(SplashDibIsUsable(), 0) << size << " bytes";
        delete[] block;
    }
    InstallContext.pSplashDib = nullptr;
    InstallContext.dwSizes[SIZE_SPLASH] = 0;
}

}  // namespace
