// Byte counts as people write them on a command line or in a definition
// file: a number (decimal or 0x hex), a number with a K, M or G suffix
// (powers of 1024), or the name of a medium.
#pragma once

#include <cstdint>
#include <string>

namespace setupkit {

// The named sizes: the bytes a medium holds for files.
//   floppy  1457664: a 1.44 MB disk (2880 sectors of 512 bytes) less what
//           its FAT12 file system takes (boot sector, two FATs, root folder)
//   cd      681574400 (650M): the data a 74-minute CD holds, rounded down
struct NamedSize {
    const char *name;
    uint64_t bytes;
};
extern const NamedSize NAMED_SIZES[2];

// Throws ToolError naming `what` (an option or key) when the text is none of
// those forms or does not fit in 64 bits.
uint64_t ParseByteSize(const std::string &text, const std::string &what);

}  // namespace setupkit
