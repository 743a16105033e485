// The runs of a block with the x86 calls apart (setup data block filter 2),
// as the engine reads one (engine/blocks.cpp): its sizes, then its flags
// kept, the calls decoded first as the LZMA2 stream's first bytes, then
// the code restored by the engine's stage (X86CallsRestore) from pieces of
// LZMA_BENCH_PIECE bytes into output pieces of as many. liblzma has no such
// filter: the stage is the same for both decoders, and only what decodes
// the LZMA2 stream differs.
#include "bench_engine.h"

#include <string.h>

namespace {

// The block's parts as its sizes state them: the flags, then the LZMA2 stream.
struct CallsBlock {
    const uint8_t *pbFlags;
    uint32_t cbFlags;
    uint32_t cbCalls;
    const uint8_t *pbLzma;
    uint32_t cbLzma;
};

uint32_t ReadLittleEndian32(const uint8_t *p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// False when the sizes do not fit the block or the stage's buffer.
bool ReadCallsBlock(const LzmaStream &s, CallsBlock *p)
{
    if (s.cbPacked < X86_CALLS_HEADER_SIZE)
        return false;
    p->cbFlags = ReadLittleEndian32(s.pPacked);
    p->cbCalls = ReadLittleEndian32(s.pPacked + 4);
    if (p->cbFlags > s.cbPacked - X86_CALLS_HEADER_SIZE || p->cbFlags != s.cbFlags || p->cbCalls != s.cbCalls)
        return false;
    p->pbFlags = s.pPacked + X86_CALLS_HEADER_SIZE;
    p->pbLzma = p->pbFlags + p->cbFlags;
    p->cbLzma = s.cbPacked - X86_CALLS_HEADER_SIZE - p->cbFlags;
    return true;
}

// What decodes the LZMA2 stream: up to cb of its next bytes into pb; the
// count, 0 when it gives none (its end, or a failure).
typedef uint32_t (*StreamSource)(void *pv, uint8_t *pb, uint32_t cb);

uint32_t FromOurs(void *pv, uint8_t *pb, uint32_t cb)
{
    uint32_t cbGot = 0;
    return LzmaBlockRead((LzmaBlockDecoder *)pv, pb, cb, &cbGot) < 0 ? 0 : cbGot;
}

// liblzma's decoder and what it last returned.
struct LiblzmaSource {
    lzma_stream *pStrm;
    lzma_ret r;
};

uint32_t FromLiblzma(void *pv, uint8_t *pb, uint32_t cb)
{
    LiblzmaSource *p = (LiblzmaSource *)pv;
    if (p->r != LZMA_OK)
        return 0;
    p->pStrm->next_out = pb;
    p->pStrm->avail_out = cb;
    p->r = lzma_code(p->pStrm, LZMA_RUN);
    return p->r == LZMA_OK || p->r == LZMA_STREAM_END ? cb - (uint32_t)p->pStrm->avail_out : 0;
}

bool Fill(StreamSource pfnSource, void *pv, uint8_t *pb, uint32_t cb)
{
    uint32_t cbDone = 0, cbGot = 1;
    while (cbDone < cb && cbGot != 0) {
        cbGot = pfnSource(pv, pb + cbDone, cb - cbDone);
        cbDone += cbGot;
    }
    return cbDone == cb;
}

// The block's cbOut bytes into pOut, each output piece asked of the stage
// until it is whole, as the engine's RestoreCalls asks, the code refilled a
// piece at a time into pbCode. True when the stage gave them all undamaged,
// used every flag and call, and took all the code it was given.
bool Restore(X86CallsStage *pStage, StreamSource pfnSource, void *pv, uint8_t *pbCode, uint8_t *pOut,
             uint32_t cbOut)
{
    uint32_t iCode = 0, cbCode = 0, cbDone = 0;
    while (cbDone < cbOut) {
        if (iCode == cbCode) {
            iCode = 0;
            cbCode = pfnSource(pv, pbCode, LZMA_BENCH_PIECE);
            if (cbCode == 0)
                return false;
        }
        uint32_t cbWant = LZMA_BENCH_PIECE - cbDone % LZMA_BENCH_PIECE;
        if (cbWant > cbOut - cbDone)
            cbWant = cbOut - cbDone;
        uint32_t cbUsed = 0;
        uint32_t cbGot =
            X86CallsRestore(pStage, pbCode + iCode, cbCode - iCode, pOut + cbDone, cbWant, &cbUsed);
        cbDone += cbGot;
        iCode += cbUsed;
        if (X86CallsDamaged(pStage) || (cbGot == 0 && cbUsed == 0))
            return false;
    }
    return iCode == cbCode && X86CallsComplete(pStage);
}

// The flags kept and the calls decoded into the stage's buffer, then the
// code restored: every byte of the block but the LZMA2 stream's end.
bool RunStage(const LzmaBuffers &b, const CallsBlock &block, StreamSource pfnSource, void *pv,
              const Reference &ref, uint8_t *pOut)
{
    memcpy(b.pbSide, block.pbFlags, block.cbFlags);
    uint8_t *pbCalls = b.pbSide + block.cbFlags;
    return Fill(pfnSource, pv, pbCalls, block.cbCalls) &&
           X86CallsInit(b.pStage, b.pbSide, block.cbFlags, pbCalls, block.cbCalls, ref.cb) == 0 &&
           Restore(b.pStage, pfnSource, pv, b.pbCode, pOut, ref.cb);
}

}  // namespace

bool RunOursCallsApart(const LzmaBuffers &b, const LzmaStream &s, const Reference &ref, uint8_t *pOut)
{
    CallsBlock block;
    if (!ReadCallsBlock(s, &block))
        return false;
    MemoryReader reader = {block.pbLzma, block.cbLzma};
    if (LzmaBlockInit(b.pDecoder, s.bDictProp, 0, b.pbWindow, b.cbWindow, b.pbInput, LZMA_BENCH_PIECE,
                      ReadFromMemory, &reader) != LZMA_DEC_OK ||
        !RunStage(b, block, FromOurs, b.pDecoder, ref, pOut))
        return false;
    uint32_t cbGot = 0;
    uint8_t bSpare;
    return LzmaBlockRead(b.pDecoder, &bSpare, 1, &cbGot) == LZMA_DEC_END && cbGot == 0 &&
           LzmaBlockInputUsed(b.pDecoder) == block.cbLzma;
}

bool RunLiblzmaCallsApart(const LzmaBuffers &b, lzma_stream *pStrm, const lzma_filter *pChain,
                          const LzmaStream &s, const Reference &ref, uint8_t *pOut)
{
    CallsBlock block;
    if (!ReadCallsBlock(s, &block) || lzma_raw_decoder(pStrm, pChain) != LZMA_OK)
        return false;
    pStrm->next_in = block.pbLzma;
    pStrm->avail_in = block.cbLzma;
    LiblzmaSource source = {pStrm, LZMA_OK};
    if (!RunStage(b, block, FromLiblzma, &source, ref, pOut))
        return false;
    // With the last code piece full, one more call may read the end byte; no more.
    uint8_t bSpare;
    if (source.r == LZMA_OK && FromLiblzma(&source, &bSpare, 1) != 0)
        return false;
    return source.r == LZMA_STREAM_END && pStrm->total_out == ref.cb && pStrm->total_in == block.cbLzma;
}
