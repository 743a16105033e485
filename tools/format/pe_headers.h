// The few fields of a PE executable's headers that the tools read or write:
// the CheckSum field of the optional header and the security directory
// (data directory entry 4), whose "virtual address" is a file offset.
#pragma once

#include <optional>

#include "bytes.h"

namespace setupkit {

struct PeHeaders {
    size_t checksumAt;                       // file offset of the 32-bit CheckSum field
    std::optional<size_t> securityEntryAt;   // file offset of the security directory entry
                                             // (none: the header has fewer than 5 entries)
};

// The headers' positions, or nothing when the file is not a PE32 or PE32+
// executable whose headers lie within it.
std::optional<PeHeaders> FindPeHeaders(ByteView file);

// What the security directory names: the certificate table's file offset and
// size; (0, 0) when the file is not signed.
struct SecurityDirectory {
    uint32_t offset = 0;
    uint32_t size = 0;
    bool Empty() const { return offset == 0 && size == 0; }
};

SecurityDirectory ReadSecurityDirectory(ByteView file, const PeHeaders &pe);

}  // namespace setupkit
