#include "lzma_compress.h"

#include <lzma.h>

#include <algorithm>
#include <exception>
#include <thread>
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

// Feeds data[0, size) to the encoder, then `action` to its end (LZMA_FINISH,
// or LZMA_SYNC_FLUSH to end a part); the output grows as needed.
void EncodePart(lzma_stream &z, Bytes &packed, const uint8_t *data, size_t size, lzma_action action,
                const std::function<void(uint64_t)> &consumed)
{
    // The input is handed over in slices only so that progress is heard of;
    // the output does not depend on them.
    const size_t slice = 1 << 20;
    size_t given = 0;
    for (;;) {
        if (z.avail_in == 0 && given < size) {
            size_t more = std::min(size - given, slice);
            z.next_in = data + given;
            z.avail_in = more;
            given += more;
            if (consumed)
                consumed(more);
        }
        if (z.avail_out == 0) {
            packed.resize(packed.size() + (packed.size() >> 3) + 65536);
            z.next_out = packed.data() + z.total_out;
            z.avail_out = packed.size() - z.total_out;
        }
        lzma_ret r = lzma_code(&z, given < size || z.avail_in > 0 ? LZMA_RUN : action);
        if (r == LZMA_STREAM_END)
            return;
        if (r != LZMA_OK)
            throw ToolError("liblzma failed to compress a block (error " + std::to_string((int)r) + ")");
    }
}

// How a block's stream is coded: from `split` on (when there is one) with
// the `rest` literal bits, before it with `first` (an x86 program's calls,
// then its code).
struct StreamParts {
    size_t split = SIZE_MAX;
    LiteralBits first{}, rest{};
};

// data[from, to) of the block's stream of `size` bytes as LZMA2 chunks
// ending with the end byte; a segment after the first starts with the
// bytes before it in its dictionary and no dictionary reset.
Bytes EncodeSegment(const uint8_t *data, size_t size, size_t from, size_t to, bool x86,
                    const LzmaSettings &settings, const StreamParts &parts,
                    const std::function<void(uint64_t)> &consumed)
{
    Filters f(x86);
    if (lzma_lzma_preset(&f.lzma, std::min<uint32_t>(settings.level, LZMA_HIGHEST_LEVEL) | LZMA_PRESET_EXTREME))
        throw ToolError("liblzma has no preset " + std::to_string(settings.level));
    f.lzma.dict_size = Window(settings.dictionary, size);
    auto setBits = [&f](LiteralBits bits) {
        f.lzma.lc = bits.lc;
        f.lzma.lp = bits.lp;
        f.lzma.pb = bits.pb;
    };
    bool twoParts = parts.split != SIZE_MAX;
    if (twoParts) {
        f.lzma.nice_len = std::min<uint32_t>(f.lzma.nice_len, X86_CODE_NICE_LENGTH);
        setBits(from < parts.split ? parts.first : parts.rest);
    }
    if (from > 0) {
        size_t preset = std::min<size_t>(from, f.lzma.dict_size);
        f.lzma.preset_dict = data + from - preset;
        f.lzma.preset_dict_size = (uint32_t)preset;
    }
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&z, f.chain) != LZMA_OK)
        throw ToolError("liblzma cannot make an LZMA2 encoder (out of memory?)");
    // LZMA2 stores what does not compress: a little over the input at most.
    Bytes packed(to - from + (to - from) / 64 + 4096);
    z.next_out = packed.data();
    z.avail_out = packed.size();
    try {
        size_t at = from;
        if (twoParts && from < parts.split && parts.split < to) {
            EncodePart(z, packed, data + from, parts.split - from, LZMA_SYNC_FLUSH, consumed);
            setBits(parts.rest);
            if (lzma_filters_update(&z, f.chain) != LZMA_OK)
                throw ToolError("liblzma cannot change lc, lp and pb inside a block");
            at = parts.split;
        }
        EncodePart(z, packed, data + at, to - at, LZMA_FINISH, consumed);
    } catch (...) {
        lzma_end(&z);
        throw;
    }
    packed.resize(z.total_out);
    lzma_end(&z);
    return packed;
}

// Whether the raw LZMA2 stream decodes to exactly data[0, size).
bool DecodesTo(const Bytes &packed, uint64_t dictionary, const uint8_t *data, size_t size)
{
    Filters f(false);
    f.lzma.dict_size = Window(dictionary, size);
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&z, f.chain) != LZMA_OK)
        throw ToolError("liblzma cannot make an LZMA2 decoder (out of memory?)");
    Bytes piece(1 << 20);
    z.next_in = packed.data();
    z.avail_in = packed.size();
    size_t at = 0;
    lzma_ret r = LZMA_OK;
    bool same = true;
    while (same && r == LZMA_OK) {
        z.next_out = piece.data();
        z.avail_out = piece.size();
        r = lzma_code(&z, LZMA_FINISH);
        size_t got = piece.size() - z.avail_out;
        same = got <= size - at && std::equal(piece.begin(), piece.begin() + got, data + at);
        at += got;
    }
    lzma_end(&z);
    return same && r == LZMA_STREAM_END && at == size && z.avail_in == 0;
}

// The block's stream as one LZMA2 stream. From settings.segmentFrom bytes
// on (and without the x86 converter, which runs over the whole stream) it
// is coded as two segments, the second starting at seven ninths with the
// bytes before it as its dictionary, on a thread of its own when
// settings.concurrent: one stream still, where the second segment's first
// chunk resets the state but not the dictionary. Seven ninths: taking in a
// byte of dictionary costs liblzma about 0.7 of what coding one does (on
// the benchmark folder), so both segments then take about as long. The cut does not depend
// on the threads, so neither does the output.
LzmaBlock Compress(const uint8_t *data, size_t size, bool x86, const LzmaSettings &settings,
                   const std::function<void(uint64_t)> &consumed, const StreamParts &parts = {})
{
    LzmaBlock block;
    block.dictProperty = DictionaryProperty(Window(settings.dictionary, size));
    size_t cut = std::max(size / 9 * 7, parts.split == SIZE_MAX ? 0 : parts.split);
    if (x86 || size < settings.segmentFrom || cut >= size) {
        block.packed = EncodeSegment(data, size, 0, size, x86, settings, parts, consumed);
        return block;
    }
    Bytes second;
    std::exception_ptr failed;
    auto encodeSecond = [&] {
        try {
            second = EncodeSegment(data, size, cut, size, false, settings, parts, consumed);
        } catch (...) {
            failed = std::current_exception();
        }
    };
    std::thread thread;
    if (settings.concurrent)
        thread = std::thread(encodeSecond);
    try {
        block.packed = EncodeSegment(data, size, 0, cut, false, settings, parts, consumed);
    } catch (...) {
        if (thread.joinable())
            thread.join();
        throw;
    }
    if (thread.joinable())
        thread.join();
    else
        encodeSecond();
    if (failed)
        std::rethrow_exception(failed);
    // The first segment's end byte goes: the stream runs on.
    if (block.packed.empty() || block.packed.back() != 0)
        throw ToolError("liblzma's LZMA2 stream does not end with its end byte");
    block.packed.pop_back();
    block.packed.insert(block.packed.end(), second.begin(), second.end());
    // The joined stream is decoded once before it is written: a setup never
    // holds a stream that does not give its bytes back.
    if (!DecodesTo(block.packed, DictionarySize(block.dictProperty), data, size))
        throw ToolError("the two segments of a block's LZMA2 stream do not decode as one (liblzma)");
    return block;
}

}  // namespace

LzmaBlock CompressBlock(const uint8_t *data, size_t size, uint8_t filter, const LzmaSettings &settings,
                        const std::function<void(uint64_t)> &consumed)
{
    if (filter != BLOCK_FILTER_X86_CALLS)
        return Compress(data, size, filter == BLOCK_FILTER_X86, settings, consumed);
    X86CallsSplit split = SplitX86Calls(data, size);
    size_t calls = split.calls.size();
    Bytes stream = std::move(split.calls);
    stream.insert(stream.end(), split.code.begin(), split.code.end());
    split.code = Bytes();
    StreamParts parts;
    parts.split = calls;
    parts.first = X86_CALLS_BITS;
    parts.rest = X86_CODE_BITS;
    LzmaBlock lzma = Compress(stream.data(), stream.size(), false, settings, consumed, parts);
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

uint64_t EngineBlockMemory()
{
    return BlockDecoderMemory(DictionaryProperty(LZMA_DICTIONARY_MAX), BLOCK_FILTER_X86_CALLS, UINT32_MAX,
                              LZMA_DICTIONARY_MAX);
}

}  // namespace setupkit
