// A block with the x86 calls apart (setup data block filter 2) packed as
// the builder packs one (tools/format/lzma_compress.cpp, CompressBlock): the
// builder's own split (tools/format/x86_calls_split.cpp, compiled in here),
// the flags and calls sizes, the flags, then one LZMA2 stream of the calls
// followed by the code, each part with the builder's lc, lp and pb and its
// 112-byte matches. CompressBlock itself is not compiled in: the i686
// toolchain's C++ library (GCC 12, win32 threads) has no std::thread, which
// it uses for a block's second segment, and it throws; a block of the
// corpora's size (under the 64 MiB where the builder cuts a stream in two)
// is one segment, which is what is coded here.
#include "bench_engine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lzma/liblzma_chain.h"
#include "tools/format/lzma_compress.h"
#include "tools/format/x86_calls_split.h"

namespace {

using setupkit::LiteralBits;
using setupkit::X86_CALLS_BITS;
using setupkit::X86_CODE_BITS;

void SetLiteralBits(lzma_options_lzma *pOptions, LiteralBits bits)
{
    pOptions->lc = bits.lc;
    pOptions->lp = bits.lp;
    pOptions->pb = bits.pb;
}

void PutLittleEndian32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Codes pb[0, cb) then ends the part with action (LZMA_SYNC_FLUSH between
// the calls and the code, LZMA_FINISH at the stream's end); true when the
// part ended within the output's room.
bool EncodePart(lzma_stream *pStrm, const uint8_t *pb, size_t cb, lzma_action action)
{
    pStrm->next_in = pb;
    pStrm->avail_in = cb;
    lzma_ret r;
    do
        r = lzma_code(pStrm, action);
    while (r == LZMA_OK && pStrm->avail_out > 0);
    return r == LZMA_STREAM_END;
}

// The LZMA2 stream of the calls, then the code, into pbOut (room for
// cbRoom); its size, or 0 with the reason in pszError.
uint32_t EncodeCallsAndCode(const setupkit::X86CallsSplit &split, lzma_options_lzma *pOptions, uint8_t *pbOut,
                            size_t cbRoom, char *pszError, uint32_t cchError)
{
    lzma_filter chain[3];
    LiblzmaChain(false, pOptions, chain);
    if (pOptions->nice_len > setupkit::X86_CODE_NICE_LENGTH)
        pOptions->nice_len = setupkit::X86_CODE_NICE_LENGTH;
    // As the builder: a part that is the whole stream keeps its own bits.
    bool fTwoParts = !split.calls.empty() && !split.code.empty();
    SetLiteralBits(pOptions, split.calls.empty() ? X86_CODE_BITS : X86_CALLS_BITS);
    lzma_stream strm = LZMA_STREAM_INIT;
    bool fCoded = lzma_raw_encoder(&strm, chain) == LZMA_OK;
    strm.next_out = pbOut;
    strm.avail_out = cbRoom;
    if (fCoded && fTwoParts) {
        fCoded = EncodePart(&strm, split.calls.data(), split.calls.size(), LZMA_SYNC_FLUSH);
        SetLiteralBits(pOptions, X86_CODE_BITS);
        fCoded = fCoded && lzma_filters_update(&strm, chain) == LZMA_OK;
    }
    const setupkit::Bytes &last = fTwoParts || split.calls.empty() ? split.code : split.calls;
    fCoded = fCoded && EncodePart(&strm, last.data(), last.size(), LZMA_FINISH);
    uint32_t cbPacked = (uint32_t)strm.total_out;
    lzma_end(&strm);
    if (!fCoded) {
        snprintf(pszError, cchError, "liblzma could not compress %u bytes of calls and %u of code",
                 (uint32_t)split.calls.size(), (uint32_t)split.code.size());
        return 0;
    }
    return cbPacked;
}

}  // namespace

int PackCallsApart(const Reference &ref, lzma_options_lzma *pOptions, LzmaStream *pStream, char *pszError,
                   uint32_t cchError)
{
    setupkit::X86CallsSplit split = setupkit::SplitX86Calls(ref.pData, ref.cb);
    uint32_t cbFlags = (uint32_t)split.flags.size(), cbCalls = (uint32_t)split.calls.size();
    uint32_t cbPrefix = X86_CALLS_HEADER_SIZE + cbFlags;
    // LZMA2 stores what does not compress with 3 bytes a 64 KiB chunk; the
    // flush between the parts may end a chunk early.
    size_t cbRoom = (size_t)cbPrefix + ref.cb + ref.cb / 32 + 65536;
    uint8_t *pPacked = (uint8_t *)malloc(cbRoom);
    if (!pPacked) {
        snprintf(pszError, cchError, "no memory for the packed calls-apart block of %u bytes", ref.cb);
        return -1;
    }
    PutLittleEndian32(pPacked, cbFlags);
    PutLittleEndian32(pPacked + 4, cbCalls);
    memcpy(pPacked + X86_CALLS_HEADER_SIZE, split.flags.data(), cbFlags);
    uint32_t cbLzma =
        EncodeCallsAndCode(split, pOptions, pPacked + cbPrefix, cbRoom - cbPrefix, pszError, cchError);
    if (cbLzma == 0) {
        free(pPacked);
        return -1;
    }
    pStream->pPacked = pPacked;
    pStream->cbPacked = cbPrefix + cbLzma;
    pStream->cbFlags = cbFlags;
    pStream->cbCalls = cbCalls;
    return 0;
}
