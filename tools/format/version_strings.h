// The four string values of the launcher's version block, reserved at fixed
// widths in 16-bit characters (terminating NUL included) so that they can be
// overwritten in place: CompanyName 44, FileDescription 44, FileVersion 16,
// LegalCopyright 44.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "bytes.h"

namespace setupkit {

enum VersionString { COMPANY, DESCRIPTION, VERSION, COPYRIGHT, VERSION_STRING_COUNT };

struct VersionSlot {
    const char *key;       // the value's name in the block
    const char *option;    // the builder's option for it
    uint32_t width;        // 16-bit characters, terminating NUL included
};
extern const std::array<VersionSlot, VERSION_STRING_COUNT> VERSION_SLOTS;

// File offset of a value's first character, or nothing when the executable
// holds no such value of the reserved width (or several).
std::optional<size_t> FindVersionValue(ByteView exe, VersionString which);

// Writes the UTF-8 text as UTF-16 with its NUL and clears the rest of the
// width. Refuses a text that does not fit or is not UTF-8, and an executable
// without the value.
void FillVersionString(Bytes &exe, VersionString which, const std::string &utf8);

// The value as readers see it: up to its first NUL, as UTF-8.
std::optional<std::string> ReadVersionString(ByteView exe, VersionString which);

}  // namespace setupkit
