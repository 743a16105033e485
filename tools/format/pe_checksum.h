// The PE image checksum, as the loader of drivers and system libraries
// checks it and as signing tools rewrite it: the file's 16-bit little-endian
// words summed with end-around carry (an odd last byte as a word of its own),
// with the CheckSum field itself counted as 0, folded to 16 bits, plus the
// file's length.
#pragma once

#include "bytes.h"

namespace setupkit {

uint32_t PeChecksum(ByteView file, size_t checksumAt);

// Computes the checksum of the whole file and stores it in its field.
void WritePeChecksum(Bytes &file, size_t checksumAt);

}  // namespace setupkit
