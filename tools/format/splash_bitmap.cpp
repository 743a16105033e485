/*
 * Converts between a .bmp file and the packed bitmap the archive stores, and turns the launcher's
 * drawability check into a reason a person can read. BmpFileToDib drops the 14-byte file header,
 * cuts a larger uncompressed header to 40 bytes, copies the colour table and as many pixel bytes
 * as the header asks for, and then runs DibProblem on the result. DibToBmpFile puts a file header
 * back in front, with the pixel offset worked out from the header size and the colour count.
 * DibProblem leaves the decision to SplashDibIsDrawable and only maps the fault it reports to a
 * message, reading header fields to fill in the numbers.
 */
#include "splash_bitmap.h"

#include <algorithm>

namespace setupkit {

enum : uint32_t { BI_RGB_VALUE = 0 };

static uint32_t BitCount(const Bytes &dib) { return SplashDibBitCount(dib.data()); }

// Colour-table entries as drawing counts them; the bitmap holds at least its
// 40-byte header.
static uint32_t ColorCount(const Bytes &dib) { return SplashDibColorCount(dib.data()); }

static uint64_t PixelBytes(const Bytes &dib)
{
    // Each row is rounded up to whole 32-bit words: a width of 3 at 24 bits is 72 bits, so (72 +
    // 31) / 32 * 4 = 12 bytes, and that is multiplied by the height field at offset 8.
    uint64_t row = ((uint64_t)Get32(&dib[4]) * BitCount(dib) + 31) / 32 * 4;
    return row * Get32(&dib[8]);
}

static std::string Size(int32_t cx, int32_t cy)
{
    return std::to_string(cx) + " x " + std::to_string(cy) + " pixels";
}

// A header of the wrong size, or one that promises data the launcher cannot size.
static std::string HeaderProblem(const Bytes &dib)
{
    uint32_t cbHeader = Get32(&dib[0]);
    if (cbHeader < DIB_HEADER_SIZE)
        return "its header is " + std::to_string(cbHeader) + " bytes (an OS/2 bitmap); 40 are needed";
    // Only the 40-, 108- and 124-byte header sizes get past this step; every other size is named
    // in the message.
    if (cbHeader != DIB_HEADER_SIZE && cbHeader != 108 && cbHeader != 124)
        return "its header is " + std::to_string(cbHeader) +
               " bytes; headers of 40, 108 or 124 bytes are drawn";
    if (cbHeader > dib.size())
        return "its header claims " + std::to_string(cbHeader) + " bytes, more than the bitmap holds";
    // Any other header fault is put down to the compression field at offset 16.
    return "it is compressed or has colour masks (biCompression " + std::to_string(Get32(&dib[16])) +
           "); only uncompressed bitmaps are drawn";
}

// Bits per pixel the launcher does not draw, or a width or height outside 1 to 16384.
static std::string FormatProblem(const Bytes &dib)
{
    uint32_t bits = BitCount(dib);
    int32_t cx = SplashDibWidth(dib.data()), cy = SplashDibHeight(dib.data());
    if (!SplashDibBitCountIsDrawable(bits))
        return "it has " + std::to_string(bits) + " bits per pixel; 1, 4, 8, 16, 24 or 32 are drawn";
    // Negative height is tested before emptiness, so a top-down bitmap gets its own reason and is
    // not called empty.
    if (cy < 0)
        return "it is stored top-down (negative height); save it bottom-up";
    if (cx <= 0 || cy <= 0)
        return "it is " + Size(cx, cy) + "; it must not be empty";
    // With a drawable bit count and positive extents, the only fault left is an extent over the
    // limit.
    return "it is " + Size(cx, cy) + "; the splash takes at most 16384 either way";
}

std::string DibProblem(const Bytes &dib)
{
    SplashDibFault fault;
    // The check takes a 32-bit length, so a larger bitmap is clamped and checked as if it were
    // UINT32_MAX bytes long.
    uint32_t cb = dib.size() > UINT32_MAX ? UINT32_MAX : (uint32_t)dib.size();
    if (SplashDibIsDrawable(dib.data(), cb, &fault))
        return "";
    switch (fault) {
    case SPLASH_DIB_SHORT:
        return "it is shorter than a 40-byte bitmap header";
    case SPLASH_DIB_HEADER:
        return HeaderProblem(dib);
    case SPLASH_DIB_FORMAT:
        return FormatProblem(dib);
    case SPLASH_DIB_COLOR_COUNT:
        return "it names " + std::to_string(Get32(&dib[32])) + " colours used (biClrUsed); " +
               std::to_string(BitCount(dib)) + " bits per pixel allow at most " +
               std::to_string(SplashDibLargestColorCount(BitCount(dib)));
    case SPLASH_DIB_PALETTE:
        return "its palette of " + std::to_string(1u << BitCount(dib)) + " colours does not fit in the bitmap";
    case SPLASH_DIB_COLOR_TABLE:
        return "its colour table of " + std::to_string(ColorCount(dib)) +
               " entries runs past the end of the bitmap";
    case SPLASH_DIB_PIXELS:
        break;
    }
    // SPLASH_DIB_PIXELS falls through to here. The pixels start after the header and the colour
    // table, at 4 bytes per entry: a 40-byte header with 256 entries puts them at 1064.
    uint64_t prefix = (uint64_t)Get32(&dib[0]) + 4ull * ColorCount(dib);
    return "its pixels need " + std::to_string(PixelBytes(dib)) + " bytes but only " +
           std::to_string(dib.size() - prefix) + " follow the colour table";
}

Bytes BmpFileToDib(const Bytes &bmp)
{
    // At least a 14-byte file header plus a 40-byte bitmap header must be present, and the file
    // must start with "BM".
    if (bmp.size() < BMP_FILE_HEADER_SIZE + DIB_HEADER_SIZE || bmp[0] != 'B' || bmp[1] != 'M')
        throw ToolError("the splash is not a BMP file (no \"BM\" file header with a bitmap header)");
    uint32_t pixelsAt = Get32(&bmp[10]);
    uint32_t cbHeader = Get32(&bmp[BMP_FILE_HEADER_SIZE]);
    // A header that is too small, or that runs past the file's end, is explained by DibProblem on
    // the bytes after the file header.
    if (cbHeader < DIB_HEADER_SIZE || cbHeader > bmp.size() - BMP_FILE_HEADER_SIZE) {
        Bytes probe(bmp.begin() + BMP_FILE_HEADER_SIZE, bmp.end());
        throw ToolError("the splash bitmap cannot be used: " + DibProblem(probe));
    }
    // Colour table and pixels keep their place after a 40-byte header.
    Bytes dib(bmp.begin() + BMP_FILE_HEADER_SIZE, bmp.begin() + BMP_FILE_HEADER_SIZE + DIB_HEADER_SIZE);
    uint32_t compression = Get32(&dib[16]);
    // Only an uncompressed larger header is trimmed. Its first 40 bytes were already copied, and
    // the size field is rewritten so the table is read right after them. A compressed header, or
    // one of exactly 40 bytes, is copied whole.
    if (cbHeader > DIB_HEADER_SIZE && compression == BI_RGB_VALUE)
        Put32(&dib[0], DIB_HEADER_SIZE);
    else
        dib.assign(bmp.begin() + BMP_FILE_HEADER_SIZE, bmp.begin() + BMP_FILE_HEADER_SIZE + cbHeader);
    uint64_t tableAt = (uint64_t)BMP_FILE_HEADER_SIZE + cbHeader;
    // ColorCount reads the header as it now stands in dib, after any trimming.
    uint64_t cbTable = 4ull * ColorCount(dib);
    // The colour table must end at or before the pixel offset, and the offset must lie within the
    // file.
    if (tableAt + cbTable > pixelsAt || pixelsAt > bmp.size())
        throw ToolError("the splash BMP file is damaged: its pixel offset " + std::to_string(pixelsAt) +
                        " does not lie after its colour table and within its " +
                        std::to_string(bmp.size()) + " bytes");
    dib.insert(dib.end(), bmp.begin() + tableAt, bmp.begin() + tableAt + cbTable);
    // In the packed form the pixels follow the table directly: a gap that
    // some writers leave before the pixels is dropped.
    uint64_t cbPixels = dib.size() >= DIB_HEADER_SIZE ? PixelBytes(dib) : 0;
    // No pixel bytes are read past the file's end; a bitmap left short by this is then judged by
    // DibProblem.
    uint64_t cbTaken = std::min<uint64_t>(cbPixels, bmp.size() - pixelsAt);
    dib.insert(dib.end(), bmp.begin() + pixelsAt, bmp.begin() + pixelsAt + cbTaken);
    std::string problem = DibProblem(dib);
    if (!problem.empty())
        throw ToolError("the splash bitmap cannot be used: " + problem);
    return dib;
}

Bytes DibToBmpFile(const Bytes &dib)
{
    Bytes bmp = {'B', 'M'};
    // The file-size field is 14 plus the packed bitmap's length, truncated to 32 bits.
    Append32(bmp, (uint32_t)(BMP_FILE_HEADER_SIZE + dib.size()));
    Append32(bmp, 0);    // reserved
    uint64_t pixelsAt = BMP_FILE_HEADER_SIZE;
    // A bitmap shorter than a 40-byte header gets its pixel offset right after the file header.
    if (dib.size() >= DIB_HEADER_SIZE)
        pixelsAt += (uint64_t)Get32(&dib[0]) + 4ull * ColorCount(dib);
    Append32(bmp, (uint32_t)pixelsAt);
    bmp.insert(bmp.end(), dib.begin(), dib.end());
    return bmp;
}

}  // namespace setupkit
