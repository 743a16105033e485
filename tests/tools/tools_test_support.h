// Inputs for the tools' tests: a small launcher stand-in with the offset
// marker and the real version block, bitmaps, and settings whose every
// field differs from its default.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "format/bytes.h"
#include "format/deflate_compress.h"
#include "format/setup_builder.h"

namespace testkit {

using setupkit::Bytes;

inline Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Bytes VersionBlock()
{
    return ReadFile(VERSION_BLOCK_PATH);
}

// Where the stand-in launcher keeps what the tools look for.
enum : size_t {
    FAKE_PE_AT = 0x80,
    FAKE_CHECKSUM_AT = FAKE_PE_AT + 24 + 64,
    FAKE_SECURITY_ENTRY_AT = FAKE_PE_AT + 24 + 96 + 4 * 8,
    FAKE_MARKER_AT = 0x201,
    FAKE_VERSION_BLOCK_AT = 0x400,
    FAKE_MANIFEST_AT = 0xC00,
};

const char kFakeManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
    "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
    "<requestedExecutionLevel level=\"requireAdministrator\"/>"
    "</requestedPrivileges></security></trustInfo></assembly>";

// An executable-looking file of `size` bytes: MZ, the PE headers of a PE32
// image without sections (a stale checksum, 16 data directories, none
// signed), the marker record with the offset 0x3A00 and options 0, the
// version block at a 4-byte boundary, the manifest's text; filler between.
inline Bytes FakeLauncher(size_t size = 4000)
{
    Bytes exe(size, 0xCC);
    std::fill(exe.begin(), exe.begin() + FAKE_MARKER_AT, 0);
    exe[0] = 'M';
    exe[1] = 'Z';
    setupkit::Put32(&exe[0x3C], FAKE_PE_AT);
    const uint8_t pe[] = {'P', 'E', 0, 0, 0x4C, 0x01, 0, 0};    // i386, no sections
    std::copy(pe, pe + sizeof pe, exe.begin() + FAKE_PE_AT);
    setupkit::Put16(&exe[FAKE_PE_AT + 20], 0xE0);               // SizeOfOptionalHeader
    setupkit::Put16(&exe[FAKE_PE_AT + 22], 0x0102);
    setupkit::Put16(&exe[FAKE_PE_AT + 24], 0x10B);              // PE32
    setupkit::Put32(&exe[FAKE_CHECKSUM_AT], 0x5EA1ED);          // the launcher's own, stale in a setup
    setupkit::Put32(&exe[FAKE_PE_AT + 24 + 92], 16);
    const uint8_t marker[12] = {0xA4, 0xE7, 0x9D, 0x72, 0x00, 0x3A, 0x00, 0x00, 0, 0, 0, 0};
    std::copy(marker, marker + 12, exe.begin() + FAKE_MARKER_AT);
    Bytes block = VersionBlock();
    EXPECT_LT(FAKE_VERSION_BLOCK_AT + block.size(), (size_t)FAKE_MANIFEST_AT);
    std::copy(block.begin(), block.end(), exe.begin() + FAKE_VERSION_BLOCK_AT);
    EXPECT_LT(FAKE_MANIFEST_AT + sizeof kFakeManifest, size);
    std::copy(kFakeManifest, kFakeManifest + sizeof kFakeManifest - 1, exe.begin() + FAKE_MANIFEST_AT);
    return exe;
}

// The file as a signing tool leaves it: padded with zeros to a multiple of
// 8, a certificate table of `tableSize` bytes appended and named by the
// security directory.
inline Bytes Signed(Bytes exe, size_t tableSize = 1500)
{
    exe.resize((exe.size() + 7) & ~(size_t)7, 0);
    setupkit::Put32(&exe[FAKE_SECURITY_ENTRY_AT], (uint32_t)exe.size());
    setupkit::Put32(&exe[FAKE_SECURITY_ENTRY_AT + 4], (uint32_t)tableSize);
    for (size_t i = 0; i < tableSize; i++)
        exe.push_back((uint8_t)(i * 31 + 7));
    return exe;
}

// A packed bitmap: 40-byte header, colour table, pixels.
inline Bytes Dib(int32_t cx, int32_t cy, uint16_t bits, uint32_t clrUsed = 0, uint32_t compression = 0)
{
    Bytes d;
    setupkit::Append32(d, 40);
    setupkit::Append32(d, (uint32_t)cx);
    setupkit::Append32(d, (uint32_t)cy);
    setupkit::Append16(d, 1);
    setupkit::Append16(d, bits);
    setupkit::Append32(d, compression);
    uint32_t stride = ((uint32_t)std::abs(cx) * bits + 31) / 32 * 4;
    uint32_t cbPixels = stride * (uint32_t)std::abs(cy);
    setupkit::Append32(d, cbPixels);
    setupkit::Append32(d, 2835);
    setupkit::Append32(d, 2835);
    setupkit::Append32(d, clrUsed);
    setupkit::Append32(d, 0);
    uint32_t colors = clrUsed ? clrUsed : bits <= 8 ? 1u << bits : 0;
    for (uint32_t i = 0; i < colors; i++)
        setupkit::Append32(d, i * 0x010203);
    for (uint32_t i = 0; i < cbPixels; i++)
        d.push_back((uint8_t)(i * 7 + 3));
    return d;
}

// The .bmp file of a packed bitmap, pixels right after the colour table.
inline Bytes BmpFile(const Bytes &dib, uint32_t pixelsAt)
{
    Bytes f = {'B', 'M'};
    setupkit::Append32(f, (uint32_t)(14 + dib.size()));
    setupkit::Append32(f, 0);
    setupkit::Append32(f, pixelsAt);
    f.insert(f.end(), dib.begin(), dib.end());
    return f;
}

inline Bytes Pattern(size_t n, uint32_t salt)
{
    Bytes b(n);
    uint32_t x = salt;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        // Half repetitive, half noise: something for the compressor to find.
        b[i] = (i / 64) % 2 ? (uint8_t)(x >> 24) : (uint8_t)(i % 13);
    }
    return b;
}

// Settings with every field away from its default.
inline setupkit::BuildSettings FullSettings()
{
    setupkit::BuildSettings s;
    s.launcher = FakeLauncher();
    s.engine = Pattern(70000, 1);
    s.setupData = Pattern(5000, 2);
    s.splashBmp = BmpFile(Dib(33, 17, 8), 14 + 40 + 1024);
    s.keepPalette = true;    // the splash's bytes come back as they went in
    s.records = {{"first.bin", Pattern(40000, 3)}, {"empty.bin", {}}, {"third.dat", Pattern(1, 4)}};
    s.fontFace = "Tahoma";
    s.title = "Title \xE9";
    s.text = "Some splash text";
    s.pointSize = 17;
    s.charSet = 238;
    s.colors = {10, -20, 300, -128, 127, 5};
    s.placement = 2;
    s.framed = true;
    s.noGradient = true;
    s.countBytes = true;
    s.engineFlags = 0x08800004;
    for (int i = 0; i < 10; i++)
        s.engineSizes[i] = 0x11111111u * (uint32_t)(i + 1) + (uint32_t)i;
    s.headerExtra = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    s.level = 9;
    s.versionStrings = {std::string("Company"), std::string("Description"), std::string("2.5.1"),
                        std::string("(c) nobody")};
    return s;
}

inline void PngChunk(Bytes &png, const char type[4], const Bytes &data)
{
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    for (int i = 3; i >= 0; i--)
        png.push_back((uint8_t)(data.size() >> (8 * i)));
    png.insert(png.end(), body.begin(), body.end());
    uint32_t crc = setupkit::Crc32(body);
    for (int i = 3; i >= 0; i--)
        png.push_back((uint8_t)(crc >> (8 * i)));
}

// A PNG whose header states width x height, 8-bit grey, followed by image
// data that is not a zlib stream: decoding it at all fails, so a refusal
// for its size shows that it was judged by its header alone.
inline Bytes PngHeaderOnly(uint32_t width, uint32_t height)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    for (uint32_t v : {width, height})
        for (int i = 3; i >= 0; i--)
            ihdr.push_back((uint8_t)(v >> (8 * i)));
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", Bytes(64, 0xEE));
    PngChunk(png, "IEND", {});
    return png;
}

}  // namespace testkit
