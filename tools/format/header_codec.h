// The archive header and the strings block as bytes: the 92-byte header in
// file order, little-endian and packed, then cbStrings bytes of strings.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "include/archive_header.h"

namespace setupkit {

enum : uint32_t { HEADER_SIZE = sizeof(ArchiveHeader), STRINGS_BLOCK_LIMIT = STRINGS_BLOCK_MAX };

// The launcher's own bits of dwFlags; every other bit is the engine's.
constexpr uint32_t LAUNCHER_FLAG_BITS = ARCHIVE_FLAG_PLACEMENT_MASK | ARCHIVE_FLAG_FRAMED |
                                        ARCHIVE_FLAG_LOCAL_HEADERS | ARCHIVE_FLAG_NO_GRADIENT |
                                        ARCHIVE_FLAG_COUNT_BYTES | ARCHIVE_FLAG_NO_SPLASH;

struct HeaderFields {
    uint8_t reserved = 0;
    uint32_t flags = 0;
    std::array<int16_t, 6> colors{};
    std::array<uint8_t, 8> extra{};
    std::array<uint32_t, 16> sizes{};
    uint8_t charSet = 0;
    uint8_t pointSize = 0;
    Bytes strings;    // the strings block; its length is cbStrings
};
static_assert(sizeof(HeaderFields::colors) == sizeof(ArchiveHeader::colors) &&
                  sizeof(HeaderFields::extra) == sizeof(ArchiveHeader::abHeaderExtra) &&
                  sizeof(HeaderFields::sizes) == sizeof(ArchiveHeader::dwSizes),
              "the fields hold what the header holds");

// The header followed by the strings block. The block must not exceed 255 bytes.
Bytes EncodeHeader(const HeaderFields &h);

// Reads the header at p (at least HEADER_SIZE bytes) and takes up to
// cbStrings bytes of strings from the `available` bytes there. Returns
// false when the strings block is cut short (the fields are still filled).
bool DecodeHeader(const uint8_t *p, size_t available, HeaderFields *h);

// The three strings as one block: each with its NUL. Refuses a string with
// a NUL inside and a block longer than 255 bytes.
Bytes MakeStringsBlock(const std::string &face, const std::string &title, const std::string &text);

// The three strings of a block, or nothing when the block lacks its three NULs.
std::optional<std::array<std::string, 3>> SplitStringsBlock(const Bytes &block);

// Names of the set flag bits ("placement=2", "framed", ...), the engine's
// bits as one "engine-bits=0x..." entry.
std::vector<std::string> FlagNames(uint32_t flags);

// Name of a dwSizes entry ("cbSetupData", ..., "engine3" for 3 to 12).
std::string SizeName(int index);

}  // namespace setupkit
