// Splash bitmaps that the launcher draws or refuses, one table for the
// launcher's check (display tests) and the tools' judgement of the same
// bitmaps (tools tests): both must take exactly the bitmaps the launcher
// draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "display/splash_dib.h"

namespace splash_cases {

// The defaults describe a 4 by 4, 8-bit bitmap with a 40-byte header and no compression.
struct DibFields {
    uint32_t headerSize = 40;
    int32_t width = 4;
    int32_t height = 4;
    uint16_t bits = 8;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
};

inline DibFields Dib(int32_t width, int32_t height, uint16_t bits, uint32_t clrUsed = 0,
                     uint32_t headerSize = 40, uint32_t compression = 0)
{
    DibFields f;
    f.width = width;
    f.height = height;
    f.bits = bits;
    f.clrUsed = clrUsed;
    f.headerSize = headerSize;
    f.compression = compression;
    return f;
}

// Writes v little-endian into four bytes starting at at; b must already hold at + 4 bytes.
inline void PutLe32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

// A packed bitmap of exactly `size` bytes (0 = header, the colour table that
// drawing counts and the pixels, nothing more); the table and pixels are 0.
inline std::vector<uint8_t> MakeDib(const DibFields &f, size_t size = 0)
{
    // clrUsed sits at offset 32, so a header under 36 bytes cannot hold it and counts no table. A
    // zero count below 16 bits means the full 2^bits table, which is 256 entries at 8 bits.
    size_t n = f.clrUsed;
    if (f.headerSize < 36)
        n = 0;
    if (n == 0 && f.bits < 16)
        n = size_t{1} << f.bits;
    // Rows are padded to 32 bits. Width 33 at 24 bits is 792 bits, rounded up to 800, so a row is
    // 100 bytes and 7 rows take 700. Negative sizes count as 0.
    size_t row = ((size_t)(f.width > 0 ? f.width : 0) * f.bits + 31) / 32 * 4;
    size_t whole = f.headerSize + 4 * n + row * (size_t)(f.height > 0 ? f.height : 0);
    std::vector<uint8_t> b(size ? size : whole, 0);
    // A block under 40 bytes gets only its leading header bytes, as in the 39-byte case.
    size_t headerBytes = b.size() < 40 ? b.size() : 40;
    // Only the first 40 header bytes are filled, with planes set to 1; larger header sizes leave
    // the rest zero.
    std::vector<uint8_t> h(40, 0);
    PutLe32(h, 0, f.headerSize);
    PutLe32(h, 4, (uint32_t)f.width);
    PutLe32(h, 8, (uint32_t)f.height);
    h[12] = 1;
    h[14] = (uint8_t)f.bits;
    h[15] = (uint8_t)(f.bits >> 8);
    PutLe32(h, 16, f.compression);
    PutLe32(h, 32, f.clrUsed);
    std::memcpy(b.data(), h.data(), headerBytes);
    return b;
}

struct SplashCase {
    const char *what;
    DibFields f;
    long sizeDelta;          // added to the exact size of header, table and pixels
    bool drawn;
    SplashDibFault fault;    // the first rule broken, when not drawn
    const char *words;       // what the tools' explanation says, when not drawn
};
// GoogleTest uses this to print a case by its description in failure messages.
inline void PrintTo(const SplashCase &t, std::ostream *os) { *os << t.what; }

inline std::vector<uint8_t> MakeDib(const SplashCase &t)
{
    // Builds the exact block and then adds sizeDelta. For the 39-byte case, Dib(4, 4, 8) needs 40
    // + 1024 + 16 = 1080 bytes, and -1041 leaves 39.
    size_t whole = MakeDib(t.f).size();
    return MakeDib(t.f, (size_t)((long)whole + t.sizeDelta));
}

constexpr SplashDibFault DRAWN = SPLASH_DIB_SHORT;    // the fault column is not read

// Dib(4, 4, 8, 236) is exactly 40 + 944 + 16 = 1000 bytes, short of the 40 + 1024 that 256 palette
// entries take, so it is refused. At 64 by 64 the pixels bring it to 5080 bytes and it is drawn.
inline const SplashCase kSplashCases[] = {
    {"8 bits, full table, exact size", Dib(64, 48, 8), 0, true, DRAWN, ""},
    {"8 bits, one pixel byte short", Dib(64, 48, 8), -1, false, SPLASH_DIB_PIXELS, "pixels need"},
    {"8 bits, 236 colours, pixels beyond the palette's 256 entries", Dib(64, 64, 8, 236), 0, true,
     DRAWN, ""},
    {"8 bits, 236 colours, block ends inside the palette's 256 entries", Dib(4, 4, 8, 236), 0,
     false, SPLASH_DIB_PALETTE, "palette of 256 colours"},
    {"24 bits, exact size", Dib(33, 7, 24), 0, true, DRAWN, ""},
    {"24 bits, rows padded to 32 bits, one byte short", Dib(33, 7, 24), -1, false,
     SPLASH_DIB_PIXELS, "pixels need 700 bytes"},
    {"1 bit, odd width", Dib(31, 3, 1), 0, true, DRAWN, ""},
    {"4 bits", Dib(9, 9, 4), 0, true, DRAWN, ""},
    {"16 bits", Dib(5, 5, 16), 0, true, DRAWN, ""},
    {"32 bits", Dib(5, 5, 32), 0, true, DRAWN, ""},
    {"width 0", Dib(0, 10, 24), 0, false, SPLASH_DIB_FORMAT, "must not be empty"},
    {"height 0", Dib(10, 0, 24), 0, false, SPLASH_DIB_FORMAT, "must not be empty"},
    {"negative width", Dib(-10, 10, 24), 64, false, SPLASH_DIB_FORMAT, "must not be empty"},
    {"negative height (top-down)", Dib(10, -10, 24), 400, false, SPLASH_DIB_FORMAT, "top-down"},
    {"width above 16384", Dib(16385, 1, 8), 0, false, SPLASH_DIB_FORMAT, "at most 16384"},
    {"height above 16384", Dib(1, 16385, 8), 0, false, SPLASH_DIB_FORMAT, "at most 16384"},
    {"width 16384 accepted", Dib(16384, 1, 8), 0, true, DRAWN, ""},
    {"0 bits per pixel", Dib(4, 4, 0), 0, false, SPLASH_DIB_FORMAT, "0 bits per pixel"},
    {"2 bits per pixel", Dib(4, 4, 2), 0, false, SPLASH_DIB_FORMAT, "2 bits per pixel"},
    {"compressed (BI_RLE8)", Dib(4, 4, 8, 0, 40, 1), 0, false, SPLASH_DIB_HEADER, "compressed"},
    {"bit fields", Dib(4, 4, 16, 0, 40, 3), 0, false, SPLASH_DIB_HEADER, "colour masks"},
    {"header shorter than 40 bytes", Dib(4, 4, 24, 0, 12), 28, false, SPLASH_DIB_HEADER,
     "OS/2"},
    {"header size beyond the block", Dib(4, 4, 24, 0, 124), -72, false, SPLASH_DIB_HEADER,
     "claims 124 bytes"},
    {"colours used beyond the block", Dib(4, 4, 24, 256), -49, false, SPLASH_DIB_COLOR_TABLE,
     "colour table of 256 entries"},
    {"V4 header (108 bytes)", Dib(4, 4, 24, 0, 108), 0, true, DRAWN, ""},
    {"V5 header (124 bytes)", Dib(4, 4, 8, 0, 124), 0, true, DRAWN, ""},
    {"OS/2 2.x header (64 bytes)", Dib(4, 4, 24, 0, 64), 0, false, SPLASH_DIB_HEADER,
     "headers of 40, 108 or 124"},
    {"V3 header (56 bytes)", Dib(4, 4, 24, 0, 56), 0, false, SPLASH_DIB_HEADER, "56 bytes"},
    {"8 bits, 257 colours used", Dib(4, 4, 8, 257), 0, false, SPLASH_DIB_COLOR_COUNT,
     "at most 256"},
    {"1 bit, 3 colours used", Dib(4, 4, 1, 3), 0, false, SPLASH_DIB_COLOR_COUNT, "at most 2"},
    // Drawing reads all 32 bits: a count whose low half is small is still 65537.
    {"8 bits, 65537 colours used", Dib(4, 4, 8, 0x10001), 0, false, SPLASH_DIB_COLOR_COUNT,
     "65537 colours used"},
    {"24 bits, 256 colours used", Dib(4, 4, 24, 256), 0, true, DRAWN, ""},
    {"24 bits, 257 colours used", Dib(4, 4, 24, 257), 0, false, SPLASH_DIB_COLOR_COUNT,
     "allow at most 256"},
    {"39 bytes: shorter than a header", Dib(4, 4, 8), -1041, false, SPLASH_DIB_SHORT,
     "shorter than a 40-byte"},
};

}  // namespace splash_cases
