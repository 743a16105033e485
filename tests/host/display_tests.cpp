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

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

struct DibFields {
    uint32_t headerSize = 40;
    int32_t width = 4;
    int32_t height = 4;
    uint16_t bits = 8;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
};

// A packed bitmap of exactly `size` bytes (0 = header, the colour table that
// drawing counts and the pixels, nothing more).
std::vector<uint8_t> MakeDib(const DibFields &f, size_t size = 0) {
    size_t n = f.clrUsed & 0xFFFF;
    if (f.headerSize < 36)
        n = 0;
    if (n == 0 && f.bits < 16)
        n = size_t{1} << f.bits;
    size_t row = ((size_t)(f.width > 0 ? f.width : 0) * f.bits + 31) / 32 * 4;
    size_t whole = f.headerSize + 4 * n + row * (size_t)(f.height > 0 ? f.height : 0);
    std::vector<uint8_t> b(size ? size : whole, 0);
    size_t headerBytes = b.size() < 40 ? b.size() : 40;
    std::vector<uint8_t> h(40, 0);
    Put32(h, 0, f.headerSize);
    Put32(h, 4, (uint32_t)f.width);
    Put32(h, 8, (uint32_t)f.height);
    h[12] = 1;
    h[14] = (uint8_t)f.bits;
    h[15] = (uint8_t)(f.bits >> 8);
    Put32(h, 16, f.compression);
    Put32(h, 32, f.clrUsed);
    std::memcpy(b.data(), h.data(), headerBytes);
    return b;
}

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
    {"only the low 16 bits of biClrUsed", Fields(40, 8, 0x10005), 5},
    {"a 36-byte header still has biClrUsed", Fields(36, 8, 7), 7},
    {"a 35-byte header is not asked for biClrUsed", Fields(35, 8, 7), 256},
    {"a 12-byte header is not asked for biClrUsed", Fields(12, 4, 7), 16},
    {"a larger header: biClrUsed still at byte 32", Fields(124, 8, 3), 3},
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
struct UsableCase {
    const char *what;
    DibFields f;
    int sizeDelta;   // added to the exact size of header, table and pixels
    int usable;
};
void PrintTo(const UsableCase &t, std::ostream *os) { *os << t.what; }


DibFields Dib(int32_t width, int32_t height, uint16_t bits, uint32_t clrUsed = 0,
              uint32_t headerSize = 40, uint32_t compression = 0) {
    DibFields f;
    f.width = width;
    f.height = height;
    f.bits = bits;
    f.clrUsed = clrUsed;
    f.headerSize = headerSize;
    f.compression = compression;
    return f;
}

const UsableCase kUsable[] = {
    {"8 bits, full table, exact size", Dib(64, 48, 8), 0, 1},
    {"8 bits, one pixel byte short", Dib(64, 48, 8), -1, 0},
    {"8 bits, 236 colours, pixels beyond the palette's 256 entries", Dib(64, 64, 8, 236), 0, 1},
    {"8 bits, 236 colours, block ends inside the palette's 256 entries", Dib(4, 4, 8, 236), 0,
     0},
    {"24 bits, exact size", Dib(33, 7, 24), 0, 1},
    {"24 bits, rows padded to 32 bits, one byte short", Dib(33, 7, 24), -1, 0},
    {"1 bit, odd width", Dib(31, 3, 1), 0, 1},
    {"4 bits", Dib(9, 9, 4), 0, 1},
    {"16 bits", Dib(5, 5, 16), 0, 1},
    {"32 bits", Dib(5, 5, 32), 0, 1},
    {"width 0", Dib(0, 10, 24), 0, 0},
    {"height 0", Dib(10, 0, 24), 0, 0},
    {"negative width", Dib(-10, 10, 24), 64, 0},
    {"negative height (top-down)", Dib(10, -10, 24), 400, 0},
    {"width above 16384", Dib(16385, 1, 8), 0, 0},
    {"height above 16384", Dib(1, 16385, 8), 0, 0},
    {"width 16384 accepted", Dib(16384, 1, 8), 0, 1},
    {"0 bits per pixel", Dib(4, 4, 0), 0, 0},
    {"2 bits per pixel", Dib(4, 4, 2), 0, 0},
    {"compressed (BI_RLE8)", Dib(4, 4, 8, 0, 40, 1), 0, 0},
    {"bit fields", Dib(4, 4, 16, 0, 40, 3), 0, 0},
    {"header shorter than 40 bytes", Dib(4, 4, 24, 0, 12), 28, 0},
    {"header size beyond the block", Dib(4, 4, 24, 0, 4000), -3900, 0},
    {"colours used beyond the block", Dib(4, 4, 24, 5000), -19000, 0},
};

class Usable : public ::testing::TestWithParam<UsableCase> {};

TEST_P(Usable, AcceptsOnlyBitmapsInsideTheirBlock) {
    const UsableCase &t = GetParam();
    std::vector<uint8_t> whole = MakeDib(t.f);
    size_t size = (size_t)((long)whole.size() + t.sizeDelta);
    std::vector<uint8_t> shaped = MakeDib(t.f, size);
    // A heap block of exactly `size` bytes, as far as ASan is concerned.
    uint8_t *block = new uint8_t[size];
    std::memcpy(block, shaped.data(), size);
    InstallContext.pSplashDib = block;
    InstallContext.dwSizes[SIZE_SPLASH] = (uint32_t)size;

    int usable = SplashDibIsUsable();
    EXPECT_EQ(usable, t.usable) << t.what;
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

INSTANTIATE_TEST_SUITE_P(SplashDib, Usable, ::testing::ValuesIn(kUsable));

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
