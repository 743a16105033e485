// A block's compression as the builder does it, decoded by the inspector's
// decoder (liblzma, the calls stage) and its LZMA2 stream by the engine's
// own decoder: every filter, one segment or two (the second with the bytes
// before it as its dictionary, whole or cut to the dictionary), on one
// thread or two, must give the block back, the same bytes either way.
#include <gtest/gtest.h>

#include <lzma.h>

#include <cstring>
#include <string>

#include "format/block_decoder.h"
#include "format/bytes.h"
#include "format/file_io.h"
#include "format/lzma_compress.h"
#include "lzma/lzma_decoder.h"
#include "setup_data.h"

namespace {

using setupkit::Bytes;

// PE files and text, about 1 MB: calls to convert, matches far back.
Bytes Mixed()
{
    Bytes all;
    for (const char *name : {"version.dll", "cabinet.dll", "version.dll"}) {
        Bytes file = setupkit::ReadWholeFile(std::string("/usr/lib/i386-linux-gnu/wine/i386-windows/") + name,
                                             "PE file");
        all.insert(all.end(), file.begin(), file.end());
    }
    for (int i = 0; all.size() < (1u << 20); i++) {
        std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the installed readme\r\n";
        all.insert(all.end(), line.begin(), line.end());
    }
    // The second segment starts at seven ninths: at a position that is not
    // a multiple of 4, where LZMA's position bits (pb 2) must still agree.
    while (all.size() / 9 * 7 % 4 != 2)
        all.push_back('.');
    return all;
}

// The block through the inspector's decoder, whole.
Bytes InspectorDecodes(const setupkit::LzmaBlock &block, uint8_t filter, size_t size)
{
    size_t at = 0;
    setupkit::BlockDecoder decoder(block.dictProperty, filter, (uint32_t)block.packed.size(), (uint32_t)size,
                                   [&](uint8_t *p, size_t n) {
                                       n = std::min(n, block.packed.size() - at);
                                       memcpy(p, block.packed.data() + at, n);
                                       at += n;
                                       return n;
                                   });
    Bytes out(size);
    EXPECT_TRUE(decoder.Read(out.data(), out.size())) << decoder.Problem();
    EXPECT_TRUE(decoder.Finish()) << decoder.Problem();
    return out;
}

struct Packed {
    const uint8_t *p;
    size_t n;
};

uint32_t ReadPacked(void *pv, uint8_t *pb, uint32_t cb)
{
    Packed *in = (Packed *)pv;
    uint32_t n = (uint32_t)std::min<size_t>(cb, in->n);
    memcpy(pb, in->p, n);
    in->p += n;
    in->n -= n;
    return n;
}

// The LZMA2 stream (after the calls' sizes and flags, with them) decoded by
// the engine's decoder to its end byte, every packed byte used.
Bytes EngineDecodesTheStream(const setupkit::LzmaBlock &block, uint8_t filter, size_t size)
{
    size_t skip = 0;
    if (filter == BLOCK_FILTER_X86_CALLS)
        skip = 8 + setupkit::Get32(block.packed.data());
    Packed in{block.packed.data() + skip, block.packed.size() - skip};
    uint32_t window = LzmaWindowSize(block.dictProperty, (uint32_t)size);
    Bytes pbWindow(window), input(4096), out(size + 1);
    auto *d = new LzmaBlockDecoder;
    EXPECT_EQ(LzmaBlockInit(d, block.dictProperty, filter == BLOCK_FILTER_X86, pbWindow.data(), window,
                            input.data(), (uint32_t)input.size(), ReadPacked, &in),
              LZMA_DEC_OK);
    uint32_t got = 0;
    EXPECT_EQ(LzmaBlockRead(d, out.data(), (uint32_t)out.size(), &got), LZMA_DEC_END);
    EXPECT_EQ(LzmaBlockInputUsed(d), block.packed.size() - skip);
    delete d;
    out.resize(got);
    return out;
}

TEST(BlockCompress, SegmentsDecodeAsOneStreamOnEitherSide)
{
    Bytes data = Mixed();
    struct Case {
        const char *name;
        uint8_t filter;
        uint64_t segmentFrom;
        uint64_t dictionary;
    } cases[] = {
        {"plain, one segment", BLOCK_FILTER_NONE, 64u << 20, 4u << 20},
        {"plain, two segments, all before in the dictionary", BLOCK_FILTER_NONE, 1, 4u << 20},
        {"plain, two segments, the dictionary smaller", BLOCK_FILTER_NONE, 1, 96u << 10},
        {"x86 converter (never cut)", BLOCK_FILTER_X86, 1, 4u << 20},
        {"calls apart, one segment", BLOCK_FILTER_X86_CALLS, 64u << 20, 4u << 20},
        {"calls apart, two segments", BLOCK_FILTER_X86_CALLS, 1, 4u << 20},
        {"calls apart, two segments, the dictionary smaller", BLOCK_FILTER_X86_CALLS, 1, 96u << 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setupkit::LzmaSettings settings;
        settings.level = 6;
        settings.dictionary = c.dictionary;
        settings.segmentFrom = c.segmentFrom;
        settings.concurrent = false;
        setupkit::LzmaBlock alone = setupkit::CompressBlock(data.data(), data.size(), c.filter, settings);
        settings.concurrent = true;
        uint64_t heard = 0;
        setupkit::LzmaBlock block = setupkit::CompressBlock(data.data(), data.size(), c.filter, settings,
                                                            [&](uint64_t n) { heard += n; });
        EXPECT_TRUE(block.packed == alone.packed);
        EXPECT_EQ(heard, data.size());
        EXPECT_TRUE(InspectorDecodes(block, c.filter, data.size()) == data);
        Bytes stream = EngineDecodesTheStream(block, c.filter, data.size());
        EXPECT_EQ(stream.size(), data.size());
        if (c.filter != BLOCK_FILTER_X86_CALLS)
            EXPECT_TRUE(stream == data);
    }
}

}  // namespace
