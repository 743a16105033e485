// Differential fuzzer of the LZMA2 block decoder: arbitrary bytes as a raw
// LZMA2 stream (optionally with the x86 converter), decoded by ours and by
// liblzma's raw decoder with the same dictionary.
//
// Input: byte 0 the dictionary property (mod 16: 4 KiB to 768 KiB), byte 1
// the mode (bit 0 x86; bits 1-2 the piece size asked of LzmaBlockRead: 1,
// 7, 4096, 65536; bits 3-4 the reader's largest count: 1, 3, 100,
// unlimited; bit 5 a window larger than the dictionary; bit 6 an input
// buffer of 7 bytes instead of 64 KiB), then the stream.
//
// What must hold, and why only that:
//  1. Where liblzma reaches LZMA_STREAM_END within the cap, ours gives
//     LZMA_DEC_END with the same bytes and has used as many input bytes
//     (both stop right after the end byte; bytes after it are left).
//  2. With the window exactly the dictionary, ours refuses exactly the
//     distances liblzma refuses (past the bytes since the last dictionary
//     reset, capped at the dictionary), so where liblzma refuses the
//     stream or runs out of input, ours does not report LZMA_DEC_END. With
//     a larger window, ours accepts distances liblzma refuses (up to the
//     window), so only 1 is asked.
//  3. Up to where either stops, the two outputs agree: one is a prefix of
//     the other. They may stop at different points on bad data: ours
//     refuses a match running past its chunk when it is read, liblzma at
//     the chunk's end; ours does not give what a failed run wrote.
//  4. Where liblzma fills the cap, so does ours unless it stopped earlier
//     on damage (3 covers the bytes).
// The outputs are capped at 1 MiB (a 6-byte chunk decodes to 2 MiB).
#include "lzma_fuzz_support.h"

using namespace lzma_fuzz;

namespace {

const size_t OUTPUT_CAP = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    uint8_t bDictProp = data[0] % 16;
    uint8_t bMode = data[1];
    bool fX86 = bMode & 1;
    static const uint32_t kWants[] = {1, 7, 4096, 65536};
    static const uint32_t kReaderChunks[] = {1, 3, 100, 0xFFFFFFFF};
    uint32_t cbWant = kWants[(bMode >> 1) & 3];
    uint32_t cbReaderChunk = kReaderChunks[(bMode >> 3) & 3];
    bool fLargeWindow = bMode & 0x20;
    uint32_t cbInputBuffer = bMode & 0x40 ? 7 : 65536;
    uint32_t cbDict = LzmaWindowSize(bDictProp, 0xFFFFFFFF);
    uint32_t cbWindow = fLargeWindow ? cbDict * 2 + 1000 : cbDict;
    const uint8_t *pStream = data + 2;
    size_t cbStream = size - 2;

    OursResult ours = DecodeOurs(pStream, cbStream, bDictProp, fX86, cbWindow, cbWant, cbReaderChunk,
                                 cbInputBuffer, OUTPUT_CAP);
    LiblzmaResult ref = DecodeLiblzma(pStream, cbStream, cbDict, fX86, OUTPUT_CAP);

    FUZZ_CHECK(IsPrefixOf(ours.output, ref.output) || IsPrefixOf(ref.output, ours.output));
    switch (ref.verdict) {
    case Verdict::End:
        FUZZ_CHECK(ours.status == LZMA_DEC_END);
        FUZZ_CHECK(ours.output == ref.output);
        FUZZ_CHECK(ours.cbUsed == ref.cbUsed);
        break;
    case Verdict::Refused:
    case Verdict::Truncated:
        if (!fLargeWindow)
            FUZZ_CHECK(ours.status != LZMA_DEC_END);
        if (ref.verdict == Verdict::Truncated && !fLargeWindow)
            FUZZ_CHECK(ours.status != LZMA_DEC_OK);
        break;
    case Verdict::Filled:
        FUZZ_CHECK(ours.status == LZMA_DEC_OK || ours.status == LZMA_DEC_DAMAGED);
        break;
    }
    return 0;
}
