/*
 * Reads and writes the numeric file and product versions in an executable's VS_FIXEDFILEINFO, and
 * parses dotted decimal text into the four 16-bit parts. FindFixedFileInfo locates the structure
 * by scanning the raw bytes for its signature and structure version. The setter and the reader
 * both go through it and then touch the same two 8-byte fields.
 */
#include "fixed_version.h"

#include <algorithm>
#include <cctype>

namespace setupkit {

namespace {

// VS_FIXEDFILEINFO: dwSignature, dwStrucVersion, then the file version
// (most significant dword a.b, least c.d) and the product version alike.
enum : size_t { FFI_STRUC_VERSION = 4, FFI_FILE_VERSION = 8, FFI_PRODUCT_VERSION = 16, FFI_SIZE = 52 };
const uint8_t kSignature[4] = {0xBD, 0x04, 0xEF, 0xFE};
enum : uint32_t { STRUC_VERSION_1_0 = 0x00010000 };

void PutVersion(uint8_t *p, const FixedVersion &v)
{
    Put32(p, (uint32_t)v[0] << 16 | v[1]);
    Put32(p + 4, (uint32_t)v[2] << 16 | v[3]);
}

FixedVersion GetVersion(const uint8_t *p)
{
    uint32_t ms = Get32(p), ls = Get32(p + 4);
    return {(uint16_t)(ms >> 16), (uint16_t)ms, (uint16_t)(ls >> 16), (uint16_t)ls};
}

}  // namespace

std::optional<FixedVersion> ParseFixedVersion(const std::string &text)
{
    FixedVersion v{};
    size_t part = 0, i = 0;
    for (;;) {
        size_t start = i;
        while (i < text.size() && isdigit((unsigned char)text[i]))
            i++;
        // An empty part (as in "", "1." or "1..2") or a fifth part gives nothing; "1.2" gives
        // 1.2.0.0.
        if (i == start || part == 4)
            return std::nullopt;
        std::string digits = text.substr(start, i - start);
        // The nine-digit limit keeps stoul from overflowing, so an overlong part gets this message
        // rather than a library exception.
        if (digits.size() > 9 || std::stoul(digits) > 0xFFFF)
            throw ToolError("--version-string \"" + text + "\": the fixed file version holds parts of 0 to 65535, not " +
                            digits);
        v[part++] = (uint16_t)std::stoul(digits);
        if (i == text.size())
            return v;
        if (text[i++] != '.')
            return std::nullopt;
    }
}

std::optional<size_t> FindFixedFileInfo(ByteView exe)
{
    std::optional<size_t> found;
    // The search resumes one byte past each hit. A hit too near the end, or one without structure
    // version 1.0, is skipped; a second good hit means nothing is returned.
    for (auto it = exe.begin();; ++it) {
        it = std::search(it, exe.end(), kSignature, kSignature + 4);
        if (it == exe.end())
            break;
        size_t at = (size_t)(it - exe.begin());
        if (at + FFI_SIZE > exe.size() || Get32(&exe[at + FFI_STRUC_VERSION]) != STRUC_VERSION_1_0)
            continue;
        if (found)
            return std::nullopt;
        found = at;
    }
    return found;
}

void SetFixedVersion(Bytes &exe, const FixedVersion &version)
{
    std::optional<size_t> at = FindFixedFileInfo(exe);
    if (!at)
        throw ToolError("the launcher's version block has no single fixed file information (signature 0xFEEF04BD) "
                        "for the numeric --version-string");
    PutVersion(&exe[*at + FFI_FILE_VERSION], version);
    PutVersion(&exe[*at + FFI_PRODUCT_VERSION], version);
}

std::optional<FixedVersions> ReadFixedVersions(ByteView exe)
{
    std::optional<size_t> at = FindFixedFileInfo(exe);
    if (!at)
        return std::nullopt;
    return FixedVersions{GetVersion(&exe[*at + FFI_FILE_VERSION]), GetVersion(&exe[*at + FFI_PRODUCT_VERSION])};
}

std::string VersionText(const FixedVersion &v)
{
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

}  // namespace setupkit
