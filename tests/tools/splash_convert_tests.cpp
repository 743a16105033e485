// The splash as stored: palette bitmaps turned into 24 bits per pixel with
// the same picture, the size bound, and PNG files read with their
// transparency over the gradient's first colour.
#include <gtest/gtest.h>
#include <png.h>

#include "format/splash_bitmap.h"
#include "format/splash_convert.h"
#include "tools_test_support.h"

using namespace setupkit;

namespace {

// The blue, green, red of the 24-bit bitmap's pixel (x, y), y counted from the bottom row.
std::array<uint8_t, 3> Pixel24(const Bytes &dib, uint32_t x, uint32_t y)
{
    uint32_t stride = (Get32(&dib[4]) * 24 + 31) / 32 * 4;
    const uint8_t *p = &dib[40 + (size_t)y * stride + 3 * x];
    return {p[0], p[1], p[2]};
}

TEST(SplashConvert, PaletteBitmapsKeepTheirPicture)
{
    for (uint16_t bits : {1, 4, 8}) {
        SCOPED_TRACE(bits);
        Bytes dib = testkit::Dib(13, 5, bits);
        Bytes out = DibTo24Bits(dib);
        ASSERT_EQ(DibProblem(out), "");
        EXPECT_EQ(Get16(&out[14]), 24);
        EXPECT_EQ(Get32(&out[4]), 13u);
        EXPECT_EQ(Get32(&out[8]), 5u);
        uint32_t stride = (13 * bits + 31) / 32 * 4;
        const uint8_t *table = &dib[40];
        const uint8_t *pixels = table + 4 * (1u << bits);
        for (uint32_t y = 0; y < 5; y++) {
            for (uint32_t x = 0; x < 13; x++) {
                // The index read the slow way: bit by bit, most significant first.
                uint32_t index = 0;
                for (uint32_t b = 0; b < bits; b++) {
                    uint32_t at = x * bits + b;
                    index = index << 1 | ((pixels[y * stride + at / 8] >> (7 - at % 8)) & 1);
                }
                std::array<uint8_t, 3> want = {table[4 * index], table[4 * index + 1], table[4 * index + 2]};
                EXPECT_EQ(Pixel24(out, x, y), want) << x << "," << y;
            }
        }
    }
}

TEST(SplashConvert, PaletteKeptOnlyWhenAskedAndWithAWarning)
{
    Bytes bmp = testkit::BmpFile(testkit::Dib(20, 10, 8), 14 + 40 + 1024);
    SplashOptions options;
    std::string warned;
    options.warn = [&](const std::string &w) { warned += w; };
    EXPECT_EQ(Get16(&SplashDib(bmp, options)[14]), 24);
    EXPECT_EQ(warned, "");
    options.keepPalette = true;
    EXPECT_EQ(Get16(&SplashDib(bmp, options)[14]), 8);
    EXPECT_NE(warned.find("gradient"), std::string::npos) << warned;
}

TEST(SplashConvert, LargerThan800By600OnlyWhenAsked)
{
    struct Case {
        int32_t cx, cy;
        bool refused;
    } cases[] = {{800, 600, false}, {801, 10, true}, {10, 601, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cx) + " x " + std::to_string(c.cy));
        Bytes bmp = testkit::BmpFile(testkit::Dib(c.cx, c.cy, 24), 14 + 40);
        SplashOptions options;
        if (c.refused) {
            try {
                SplashDib(bmp, options);
                ADD_FAILURE() << "accepted";
            } catch (const ToolError &e) {
                EXPECT_NE(std::string(e.what()).find("--large-splash"), std::string::npos) << e.what();
            }
            options.allowLarge = true;
        }
        EXPECT_NO_THROW(SplashDib(bmp, options));
    }
}

// A PNG is judged by its header's size before its pixels are decoded: the
// fixture's image data is not a zlib stream, so only a PNG let through by
// its size gets as far as failing to decode.
TEST(SplashConvert, PngSizeJudgedByItsHeaderBeforeDecoding)
{
    struct Case {
        uint32_t cx, cy;
        bool allowLarge;
        const char *said;
    } cases[] = {
        {16384, 16384, false, "--large-splash"},
        {801, 1, false, "--large-splash"},
        {1, 601, false, "--large-splash"},
        {800, 600, false, "cannot be read"},
        {801, 1, true, "cannot be read"},
        {16385, 1, true, "at most 16384"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cx) + " x " + std::to_string(c.cy));
        SplashOptions options;
        options.allowLarge = c.allowLarge;
        try {
            SplashDib(testkit::PngHeaderOnly(c.cx, c.cy), options);
            ADD_FAILURE() << "accepted";
        } catch (const ToolError &e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
    }
}

// A 2 x 2 PNG: top row opaque red and half-transparent green, bottom row
// transparent and opaque white.
TEST(SplashConvert, PngIsReadWithItsTransparencyOverTheBackground)
{
    const uint8_t rgba[16] = {255, 0, 0, 255, 0, 255, 0, 128, 9, 9, 9, 0, 255, 255, 255, 255};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 2;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba, 0, nullptr));
    Bytes png(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, rgba, 0, nullptr));
    SplashOptions options;
    options.background = {0, 0, 128};
    Bytes dib = SplashDib(png, options);
    ASSERT_EQ(DibProblem(dib), "");
    EXPECT_EQ(Get16(&dib[14]), 24);
    // Bottom-up: row 0 is the PNG's last row. Blue, green, red.
    EXPECT_EQ(Pixel24(dib, 0, 0), (std::array<uint8_t, 3>{128, 0, 0}));
    EXPECT_EQ(Pixel24(dib, 1, 0), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(Pixel24(dib, 0, 1), (std::array<uint8_t, 3>{0, 0, 255}));
    std::array<uint8_t, 3> blend = Pixel24(dib, 1, 1);
    // Half green over the background: libpng blends in linear light, so a
    // half is 186 of 255 rather than 128 (and 93 of the blue 128).
    EXPECT_NEAR(blend[1], 186, 8);
    EXPECT_NEAR(blend[0], 93, 8);
    EXPECT_EQ(blend[2], 0);
    EXPECT_THROW(SplashDib(Bytes(png.begin(), png.begin() + 40), options), ToolError);
}

}  // namespace
