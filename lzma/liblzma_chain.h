// What a block's filter byte means to liblzma: the x86 branch converter
// when the block has it, then LZMA2. For the host code that uses liblzma
// beside the engine's decoder (the builder, the inspector, the tests, the
// fuzzers, the benchmarks); the decoder itself never includes it.
#pragma once

#include <lzma.h>

// Fills chain (3 entries) for lzma_raw_encoder and lzma_raw_decoder;
// options must outlive it. The LZMA2 entry's index.
inline int LiblzmaChain(bool x86, lzma_options_lzma *options, lzma_filter *chain)
{
    int n = 0;
    if (x86)
        chain[n++] = {LZMA_FILTER_X86, nullptr};
    chain[n] = {LZMA_FILTER_LZMA2, options};
    chain[n + 1] = {LZMA_VLI_UNKNOWN, nullptr};
    return n;
}
