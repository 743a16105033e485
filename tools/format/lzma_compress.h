// Compression of a block of files (setup data version 5) as raw LZMA2, by
// liblzma's raw encoder, single-threaded: the output is a pure function of
// the input and the settings, whatever thread compresses it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bytes.h"

namespace setupkit {

enum : uint32_t {
    LZMA_LOWEST_LEVEL = 0,
    LZMA_HIGHEST_LEVEL = 9,
    LZMA_DEFAULT_LEVEL = 9,
    // The largest dictionary the builder asks for: the engine refuses a
    // block whose window would pass 256 MiB.
    LZMA_DICTIONARY_MAX = 256u << 20,
    LZMA_DICTIONARY_MIN = 4096,
};

struct LzmaSettings {
    uint32_t level = LZMA_DEFAULT_LEVEL;   // liblzma's presets 0 to 9, taken in their extreme form
    uint64_t dictionary = 48u << 20;       // bytes; the block's own size when that is smaller
};

// LZMA2's dictionary byte p (0 to 40) states (2 | (p & 1)) << (p / 2 + 11)
// bytes; 40 states 4 GiB - 1.
uint64_t DictionarySize(uint8_t property);
// The byte of the smallest size it states that is at least `bytes` (at
// least 4 KiB, at most 40).
uint8_t DictionaryProperty(uint64_t bytes);

struct LzmaBlock {
    Bytes packed;            // raw LZMA2 chunks, the end byte included
    uint8_t dictProperty;    // the dictionary the encoder used, as LZMA2's byte
};

// Compresses the block's bytes, through the x86 branch converter first when
// x86 is set; throws ToolError when liblzma fails (memory). `consumed`, when
// given, hears of each slice of input taken (for progress).
LzmaBlock LzmaCompress(const uint8_t *data, size_t size, bool x86, const LzmaSettings &settings,
                       const std::function<void(uint64_t)> &consumed = {});

// The memory liblzma's decoder takes for a block, its window the smaller of
// the dictionary and the unpacked size (as the engine's); UINT64_MAX for a
// property above 40.
uint64_t LzmaDecoderMemory(uint8_t dictProperty, bool x86, uint32_t unpacked);

}  // namespace setupkit
