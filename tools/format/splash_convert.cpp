/*
 * Produces the packed bitmap the builder stores, from either a PNG or a BMP file. A PNG is decoded
 * by libpng's simplified API straight into a 24-bit bottom-up bitmap behind a new 40-byte header,
 * with its transparency composited over the chosen background. A BMP goes through BmpFileToDib
 * instead. SplashDib then holds the extent to 800 x 600 unless large splashes are allowed, and
 * expands a bitmap of 8 bits per pixel or fewer to 24 bits through DibTo24Bits unless the palette
 * is to be kept.
 */
#include "splash_convert.h"

#include <png.h>

#include "splash_bitmap.h"

namespace setupkit {

namespace {

uint32_t Stride(uint32_t width, uint32_t bits)
{
    // Bytes per row, padded to a multiple of 4: a width of 5 at 24 bits is 120 bits, and (120 +
    // 31) / 32 * 4 gives 16.
    return (width * bits + 31) / 32 * 4;
}

// A 40-byte header of an uncompressed bottom-up bitmap, no colour table.
Bytes Header24(uint32_t width, uint32_t height)
{
    Bytes d;
    Append32(d, DIB_HEADER_SIZE);
    Append32(d, width);
    Append32(d, height);
    Append16(d, 1);
    Append16(d, 24);
    Append32(d, 0);    // BI_RGB
    // biSizeImage is the padded row size times the height.
    Append32(d, Stride(width, 24) * height);
    Append32(d, 2835);    // 72 dots per inch
    Append32(d, 2835);
    Append32(d, 0);
    Append32(d, 0);
    return d;
}

// Refuses a splash larger than 800 x 600 unless allowed: before a PNG's
// pixels are decoded (a small file may state 16384 x 16384), and after a
// bitmap's header is read.
void CheckExtent(uint32_t width, uint32_t height, const SplashOptions &options)
{
    if (!options.allowLarge && (width > SPLASH_USUAL_WIDTH || height > SPLASH_USUAL_HEIGHT))
        throw ToolError("the splash is " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels, larger than 800 x 600: it would cover the progress on a small screen "
                        "(--large-splash takes it)");
}

Bytes PngToDib(const Bytes &file, const SplashOptions &options)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        throw ToolError(std::string("the splash PNG cannot be read: ") + image.message);
    // The hard limit is checked first, so a PNG over 16384 pixels is refused even when large
    // splashes are allowed, and in both cases before any pixels are decoded.
    if (image.width > SPLASH_LARGEST_EXTENT || image.height > SPLASH_LARGEST_EXTENT) {
        png_image_free(&image);
        throw ToolError("the splash PNG is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                        " pixels; the splash takes at most 16384 either way");
    }
    // The decoder state opened by begin_read is released before the CheckExtent error goes on.
    try {
        CheckExtent(image.width, image.height, options);
    } catch (...) {
        png_image_free(&image);
        throw;
    }
    // Asks libpng for three bytes per pixel in blue, green, red order, which is the order a 24-bit
    // DIB stores.
    image.format = PNG_FORMAT_BGR;
    Bytes dib = Header24(image.width, image.height);
    uint32_t stride = Stride(image.width, 24);
    size_t pixelsAt = dib.size();
    // The resize zero-fills the buffer, so the row padding bytes stay zero.
    dib.resize(pixelsAt + (size_t)stride * image.height);
    png_color under{options.background[0], options.background[1], options.background[2]};
    // A negative row stride writes the rows bottom-up, as a DIB holds them.
    if (!png_image_finish_read(&image, &under, dib.data() + pixelsAt, -(png_int_32)stride, nullptr))
        throw ToolError(std::string("the splash PNG cannot be read: ") + image.message);
    return dib;
}

}  // namespace

bool IsPng(const Bytes &file)
{
    // The fixed 8-byte PNG signature; a shorter file is not PNG.
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return file.size() >= 8 && std::equal(kSignature, kSignature + 8, file.begin());
}

Bytes DibTo24Bits(const Bytes &dib)
{
    uint32_t bits = Get16(&dib[14]);
    // Only a palette bitmap that DibProblem accepts is converted; one with more than 8 bits per
    // pixel, or one DibProblem refuses, comes back unchanged.
    if (bits > 8 || !DibProblem(dib).empty())
        return dib;
    uint32_t width = Get32(&dib[4]), height = Get32(&dib[8]);
    uint32_t cbHeader = Get32(&dib[0]);
    // biClrUsed at offset 32 is read only when the header reaches it, and only its low 16 bits.
    // Zero means a full table, so 8 bits gives 256 entries.
    uint32_t colors = cbHeader >= 36 ? Get32(&dib[32]) & 0xFFFF : 0;
    if (colors == 0)
        colors = 1u << bits;
    // The table follows the header at the size the header states.
    const uint8_t *table = &dib[cbHeader];
    const uint8_t *pixels = table + 4 * colors;
    Bytes out = Header24(width, height);
    uint32_t inStride = Stride(width, bits), outStride = Stride(width, 24);
    size_t at = out.size();
    out.resize(at + (size_t)outStride * height);
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t *row = pixels + (size_t)y * inStride;
        uint8_t *dest = &out[at + (size_t)y * outStride];
        for (uint32_t x = 0; x < width; x++) {
            uint32_t bit = x * bits;
            // Pixels are packed starting at the high bits. At 4 bits and x = 3 the pixel begins at
            // bit 12, which is byte 1, with a shift of 8 - 4 - 4 = 0, so it is the low nibble.
            uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            // An index past the table is drawn as black, as GDI does.
            const uint8_t *entry = index < colors ? table + 4 * index : nullptr;
            for (int c = 0; c < 3; c++)
                dest[3 * x + c] = entry ? entry[c] : 0;
        }
    }
    return out;
}

Bytes SplashDib(const Bytes &file, const SplashOptions &options)
{
    Bytes dib = IsPng(file) ? PngToDib(file, options) : BmpFileToDib(file);
    // A BMP is measured here for the first time; for a PNG this repeats the check on the header
    // written by Header24.
    CheckExtent(Get32(&dib[4]), Get32(&dib[8]), options);
    uint32_t bits = Get16(&dib[14]);
    // Bitmaps with more than 8 bits per pixel are stored as they are.
    if (bits > 8)
        return dib;
    if (options.keepPalette) {
        if (options.warn)
            options.warn("the splash keeps its palette of " + std::to_string(bits) +
                         " bits per pixel: the launcher then paints the gradient with the palette's first "
                         "colours, not the gradient's own");
        return dib;
    }
    return DibTo24Bits(dib);
}

}  // namespace setupkit
