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

// lc, lp and pb of a part of a block's stream (LZMA2 may change them
// between chunks).
struct LiteralBits {
    uint32_t lc, lp, pb;
};

// How an x86 program's block with its calls apart is coded: the calls are
// 4-byte big-endian targets (no literal context, their position in 4); the
// code takes 2 bits of literal context, 1 of position, and matches whole
// from 112 bytes on (measured on the benchmark folder's programs, 40 MB of
// them: about 1 % smaller than liblzma's preset 9 extreme).
constexpr LiteralBits X86_CALLS_BITS = {0, 2, 2};
constexpr LiteralBits X86_CODE_BITS = {2, 0, 1};
constexpr uint32_t X86_CODE_NICE_LENGTH = 112;

struct LzmaSettings {
    uint32_t level = LZMA_DEFAULT_LEVEL;   // liblzma's presets 0 to 9, taken in their extreme form
    uint64_t dictionary = 48u << 20;       // bytes; the block's own size when that is smaller
    // A block's stream of at least this many bytes is coded in two segments
    // (lzma_compress.cpp): two cores for one block.
    uint64_t segmentFrom = 64u << 20;
    // Whether the second segment may run on a thread of its own.
    bool concurrent = true;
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

// Compresses the block's bytes with its filter (BLOCK_FILTER_NONE, _X86 or
// _X86_CALLS) into what its packed stream holds: with the calls apart, their
// sizes, the coded flags and one LZMA2 stream of the calls and the code.
// Throws ToolError when liblzma fails (memory). `consumed`, when given,
// hears of each slice of input taken (for progress).
LzmaBlock CompressBlock(const uint8_t *data, size_t size, uint8_t filter, const LzmaSettings &settings,
                        const std::function<void(uint64_t)> &consumed = {});

// The memory a block's decoder takes: liblzma's, its window the smaller of
// the dictionary and the unpacked size (as the engine's), and with the calls
// apart the most their flags and calls may take; UINT64_MAX for a property
// above 40.
uint64_t BlockDecoderMemory(uint8_t dictProperty, uint8_t filter, uint32_t packed, uint32_t unpacked);
// The most any block the engine accepts takes to decode: a 256 MiB window
// and 64 MiB of flags and calls, with liblzma's own.
uint64_t EngineBlockMemory();

}  // namespace setupkit
