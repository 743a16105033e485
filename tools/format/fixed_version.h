// The fixed part of the launcher's version block (VS_FIXEDFILEINFO, found by
// its signature 0xFEEF04BD): the file and product versions as four 16-bit
// numbers, which Windows shows beside the FileVersion string.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "bytes.h"

namespace setupkit {

using FixedVersion = std::array<uint16_t, 4>;    // a.b.c.d

// "a", "a.b", "a.b.c" or "a.b.c.d" in decimal, missing parts 0; nothing for
// any other text (a version string such as "2.0 beta" stays text only).
// Refuses a part above 65535, which the fixed version cannot hold.
std::optional<FixedVersion> ParseFixedVersion(const std::string &text);

// File offset of the one VS_FIXEDFILEINFO, or nothing (none, or several).
std::optional<size_t> FindFixedFileInfo(ByteView exe);

// Sets both the file and the product version; refuses an executable without
// the structure.
void SetFixedVersion(Bytes &exe, const FixedVersion &version);

struct FixedVersions {
    FixedVersion file;
    FixedVersion product;
};
std::optional<FixedVersions> ReadFixedVersions(ByteView exe);

std::string VersionText(const FixedVersion &v);

}  // namespace setupkit
