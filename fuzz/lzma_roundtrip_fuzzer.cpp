// Round-trip fuzzer of the LZMA2 block decoder: the input compressed by
// liblzma's raw encoder (LZMA2, optionally after the x86 converter) must
// decode to itself, with the end byte, using every input byte.
//
// Input: byte 0 chooses lc/lp/pb (lc + lp <= 4), byte 1 the rest (bit 0
// x86; bits 1-2 the piece size: 1, 7, 4096, 65536; bits 3-4 the reader's
// largest count: 1, 3, 100, unlimited; bit 5 window = the unpacked size
// instead of the dictionary; bits 6-7 the dictionary: 4 KiB, 8 KiB,
// 64 KiB, 1 MiB; a 4 KiB dictionary with a longer input wraps the window),
// byte 2 the preset level (mod 10) and extreme (bit 7), byte 3 how many
// times the rest is repeated (varied), then the data.
#include "lzma_fuzz_support.h"
#include "lzma/liblzma_chain.h"

using namespace lzma_fuzz;

namespace {

Bytes Encode(const Bytes &data, uint32_t preset, uint32_t lc, uint32_t lp, uint32_t pb, uint32_t cbDict,
             bool fX86, uint8_t *pbDictProp)
{
    lzma_options_lzma opt;
    FUZZ_CHECK(!lzma_lzma_preset(&opt, preset));
    opt.lc = lc;
    opt.lp = lp;
    opt.pb = pb;
    opt.dict_size = cbDict;
    lzma_filter filters[3];
    FUZZ_CHECK(lzma_properties_encode(&filters[LiblzmaChain(fX86, &opt, filters)], pbDictProp) == LZMA_OK);
    lzma_stream strm = LZMA_STREAM_INIT;
    FUZZ_CHECK(lzma_raw_encoder(&strm, filters) == LZMA_OK);
    Bytes out(data.size() + data.size() / 4 + 1024);
    strm.next_in = data.data();
    strm.avail_in = data.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    FUZZ_CHECK(lzma_code(&strm, LZMA_FINISH) == LZMA_STREAM_END);
    out.resize(strm.total_out);
    lzma_end(&strm);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t lc = data[0] % 5, lp = (data[0] / 5) % (5 - lc), pb = (data[0] / 25) % 5;
    uint8_t bMode = data[1];
    bool fX86 = bMode & 1;
    static const uint32_t kWants[] = {1, 7, 4096, 65536};
    static const uint32_t kReaderChunks[] = {1, 3, 100, 0xFFFFFFFF};
    static const uint32_t kDicts[] = {4096, 8192, 65536, 1 << 20};
    uint32_t cbWant = kWants[(bMode >> 1) & 3];
    uint32_t cbReaderChunk = kReaderChunks[(bMode >> 3) & 3];
    uint32_t cbDict = kDicts[bMode >> 6];
    uint32_t preset = (data[2] & 0x7F) % 10 | (data[2] & 0x80 ? LZMA_PRESET_EXTREME : 0);
    uint32_t cRepeats = 1 + data[3] % 8;
    Bytes plain;
    for (uint32_t i = 0; i < cRepeats; i++) {
        size_t iStart = plain.size();
        plain.insert(plain.end(), data + 4, data + size);
        if (i % 2 && plain.size() > iStart)
            plain[iStart] ^= (uint8_t)i;
    }
    uint8_t bDictProp;
    Bytes stream = Encode(plain, preset, lc, lp, pb, cbDict, fX86, &bDictProp);
    uint32_t cbWindow = bMode & 0x20 ? LzmaWindowSize(bDictProp, (uint32_t)plain.size())
                                     : LzmaWindowSize(bDictProp, 0xFFFFFFFF);
    OursResult ours = DecodeOurs(stream.data(), stream.size(), bDictProp, fX86, cbWindow, cbWant,
                                 cbReaderChunk, 65536, plain.size() + 65536);
    FUZZ_CHECK(ours.status == LZMA_DEC_END);
    FUZZ_CHECK(ours.output == plain);
    FUZZ_CHECK(ours.cbUsed == stream.size());
    return 0;
}
