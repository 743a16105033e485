#include "lzma_compress.h"

#include <lzma.h>

#include <algorithm>
#include "lzma/liblzma_chain.h"
#include "lzma/x86_calls.h"
#include "setup_data.h"
#include "x86_calls_split.h"

namespace setupkit {

uint64_t DictionarySize(uint8_t property)
{
    if (property >= 40)
        return 0xFFFFFFFFu;
    return (uint64_t)(2 | (property & 1)) << (property / 2 + 11);
}

uint8_t DictionaryProperty(uint64_t bytes)
{
    uint8_t p = 0;
    while (p < 40 && DictionarySize(p) < bytes)
        p++;
    return p;
}

namespace {

// The window both sides need: the dictionary, or the block's size when that
// is smaller (no distance reaches past the block's start), at least 4 KiB.
uint32_t Window(uint64_t dictionary, uint64_t size)
{
    return (uint32_t)std::clamp<uint64_t>(std::min(dictionary, size), LZMA_DICTIONARY_MIN, 0xFFFFFFFFu);
}

// The x86 converter, then LZMA2, as lzma_raw_encoder and _decoder take them.
struct Filters {
    lzma_options_lzma lzma{};
    lzma_filter chain[3];

    Filters(bool x86) { LiblzmaChain(x86, &lzma, chain); }
};

}  // namespace

LzmaBlock LzmaCompress(const uint8_t *data, size_t size, bool x86, const LzmaSettings &settings,
                       const std::function<void(uint64_t)> &consumed)
{
    Filters f(x86);
    if (lzma_lzma_preset(&f.lzma, std::min<uint32_t>(settings.level, LZMA_HIGHEST_LEVEL) | LZMA_PRESET_EXTREME))
        throw ToolError("liblzma has no preset " + std::to_string(settings.level));
    f.lzma.dict_size = Window(settings.dictionary, size);
    LzmaBlock block;
    block.dictProperty = DictionaryProperty(f.lzma.dict_size);
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&z, f.chain) != LZMA_OK)
        throw ToolError("liblzma cannot make an LZMA2 encoder (out of memory?)");
    // LZMA2 stores what does not compress: a little over the input at most.
    block.packed.resize(size + size / 64 + 4096);
    z.next_out = block.packed.data();
    z.avail_out = block.packed.size();
    // The input is handed over in slices only so that progress is heard of;
    // the output does not depend on them.
    const size_t slice = 1 << 20;
    size_t given = 0;
    lzma_ret r;
    for (;;) {
        if (z.avail_in == 0 && given < size) {
            if (consumed && given != 0)
                consumed(slice);    // only the last slice is shorter
            size_t more = std::min(size - given, slice);
            z.next_in = data + given;
            z.avail_in = more;
            given += more;
        }
        if (z.avail_out == 0) {
            block.packed.resize(block.packed.size() + (block.packed.size() >> 3) + 65536);
            z.next_out = block.packed.data() + z.total_out;
            z.avail_out = block.packed.size() - z.total_out;
        }
        r = lzma_code(&z, given < size ? LZMA_RUN : LZMA_FINISH);
        if (r != LZMA_OK)
            break;
    }
    block.packed.resize(z.total_out);
    lzma_end(&z);
    if (r != LZMA_STREAM_END)
        throw ToolError("liblzma failed to compress a block (error " + std::to_string((int)r) + ")");
    if (consumed && size != 0)
        consumed(size - (size - 1) / slice * slice);
    return block;
}

LzmaBlock CompressBlock(const uint8_t *data, size_t size, uint8_t filter, const LzmaSettings &settings,
                        const std::function<void(uint64_t)> &consumed)
{
    if (filter != BLOCK_FILTER_X86_CALLS)
        return LzmaCompress(data, size, filter == BLOCK_FILTER_X86, settings, consumed);
    X86CallsSplit split = SplitX86Calls(data, size);
    size_t calls = split.calls.size();
    Bytes stream = std::move(split.calls);
    stream.insert(stream.end(), split.code.begin(), split.code.end());
    split.code = Bytes();
    LzmaBlock lzma = LzmaCompress(stream.data(), stream.size(), false, settings, consumed);
    LzmaBlock block;
    block.dictProperty = lzma.dictProperty;
    block.packed.resize(X86_CALLS_HEADER_SIZE);
    Put32(&block.packed[0], (uint32_t)split.flags.size());
    Put32(&block.packed[4], (uint32_t)calls);
    block.packed.insert(block.packed.end(), split.flags.begin(), split.flags.end());
    block.packed.insert(block.packed.end(), lzma.packed.begin(), lzma.packed.end());
    return block;
}

uint64_t BlockDecoderMemory(uint8_t dictProperty, uint8_t filter, uint32_t packed, uint32_t unpacked)
{
    if (dictProperty > 40)
        return UINT64_MAX;
    Filters f(filter == BLOCK_FILTER_X86);
    f.lzma.dict_size = Window(DictionarySize(dictProperty), unpacked);
    uint64_t side = filter == BLOCK_FILTER_X86_CALLS
                        ? std::min<uint64_t>(X86_CALLS_SIDE_MAX, (uint64_t)packed + unpacked)
                        : 0;
    return lzma_raw_decoder_memusage(f.chain) + side;
}

}  // namespace setupkit
