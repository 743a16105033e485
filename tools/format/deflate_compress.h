// Compression of the streams: raw DEFLATE by libdeflate, whose near-optimal
// parser at its top levels gives the smallest output among the well-kept
// libraries tried (smaller than zlib at level 9 and, on PE files, than zopfli
// too) at a fraction of zopfli's time. Output is a pure function of the input
// and the level.
#pragma once

#include "bytes.h"

namespace setupkit {

enum { LOWEST_LEVEL = 0, HIGHEST_LEVEL = 12, DEFAULT_LEVEL = 12 };

// Level 0 gives stored blocks only; 1 to 12 libdeflate's levels.
Bytes Deflate(const Bytes &data, int level);
uint32_t Crc32(const Bytes &data);

}  // namespace setupkit
