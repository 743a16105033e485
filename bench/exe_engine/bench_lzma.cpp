// The LZMA2 runs: a corpus compressed here as one block by liblzma's raw
// encoder (the setup builder's settings), then decoded by the engine's own
// decoder as the engine reads a block and by liblzma's raw decoder, in
// turns; each run's output is compared with the corpus, so that a figure is
// never that of a wrong result. A block with its calls apart is packed and
// run by bench_calls_pack.cpp and bench_calls.cpp.
#include "bench_engine.h"

#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "lzma/liblzma_chain.h"
#include "setupdata/setup_data.h"

enum : uint32_t { INPUT_CHUNK = LZMA_BENCH_PIECE, OUTPUT_CHUNK = LZMA_BENCH_PIECE, DICT_PROP_MAX = 40 };

static uint64_t DictionarySize(uint8_t bProp)
{
    return bProp >= DICT_PROP_MAX ? 0xFFFFFFFFu : (uint64_t)(2 | (bProp & 1)) << (bProp / 2 + 11);
}

// The smallest dictionary byte that states at least cb bytes, as the
// builder writes it.
static uint8_t DictionaryProperty(uint32_t cb)
{
    uint8_t p = 0;
    while (p < DICT_PROP_MAX && DictionarySize(p) < cb)
        p++;
    return p;
}


const char *LiblzmaVersion()
{
    return lzma_version_string();
}

// The whole corpus through the filters of the block filter (none or x86).
static int PackWhole(const Reference &ref, lzma_options_lzma *pOptions, LzmaStream *pStream, char *pszError,
                     uint32_t cchError)
{
    lzma_filter chain[3];
    LiblzmaChain(pStream->bFilter == BLOCK_FILTER_X86, pOptions, chain);
    // LZMA2 stores what does not compress with 3 bytes a 64 KiB chunk.
    size_t cbRoom = (size_t)ref.cb + ref.cb / 32 + 65536;
    uint8_t *pPacked = (uint8_t *)malloc(cbRoom);
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret r = pPacked ? lzma_raw_encoder(&strm, chain) : LZMA_MEM_ERROR;
    if (r == LZMA_OK) {
        strm.next_in = ref.pData;
        strm.avail_in = ref.cb;
        strm.next_out = pPacked;
        strm.avail_out = cbRoom;
        r = lzma_code(&strm, LZMA_FINISH);
    }
    uint32_t cbPacked = (uint32_t)strm.total_out;
    lzma_end(&strm);
    if (r != LZMA_STREAM_END) {
        snprintf(pszError, cchError, "liblzma could not compress %u bytes (error %d)", ref.cb, (int)r);
        free(pPacked);
        return -1;
    }
    pStream->pPacked = pPacked;
    pStream->cbPacked = cbPacked;
    return 0;
}

int CompressLzma(const Reference &ref, uint8_t bFilter, LzmaStream *pStream, char *pszError,
                 uint32_t cchError)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, LZMA_BENCH_PRESET | LZMA_PRESET_EXTREME)) {
        snprintf(pszError, cchError, "liblzma has no preset %u", LZMA_BENCH_PRESET);
        return -1;
    }
    uint32_t cbDict = ref.cb < LZMA_BENCH_DICTIONARY ? ref.cb : LZMA_BENCH_DICTIONARY;
    options.dict_size = cbDict < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : cbDict;
    pStream->bDictProp = DictionaryProperty(options.dict_size);
    pStream->bFilter = bFilter;
    pStream->cbFlags = pStream->cbCalls = 0;
    return bFilter == BLOCK_FILTER_X86_CALLS ? PackCallsApart(ref, &options, pStream, pszError, cchError)
                                             : PackWhole(ref, &options, pStream, pszError, cchError);
}

// --- the engine's decoder -----------------------------------------------------
uint32_t ReadFromMemory(void *pv, uint8_t *pb, uint32_t cb)
{
    MemoryReader *r = (MemoryReader *)pv;
    if (cb > r->cbLeft)
        cb = r->cbLeft;
    memcpy(pb, r->p, cb);
    r->p += cb;
    r->cbLeft -= cb;
    return cb;
}

// One block decoded as the engine decodes it: OUTPUT_CHUNK bytes at a time,
// then the end byte with nothing after it, every packed byte used. True
// when all of that held and ref.cb bytes were written.
static bool RunOurs(const LzmaBuffers &b, const LzmaStream &s, const Reference &ref, uint8_t *pOut)
{
    MemoryReader reader = {s.pPacked, s.cbPacked};
    if (LzmaBlockInit(b.pDecoder, s.bDictProp, s.bFilter == BLOCK_FILTER_X86, b.pbWindow, b.cbWindow,
                      b.pbInput, INPUT_CHUNK, ReadFromMemory, &reader) != LZMA_DEC_OK)
        return false;
    uint32_t cbDone = 0;
    while (cbDone < ref.cb) {
        uint32_t cbWant = ref.cb - cbDone < OUTPUT_CHUNK ? ref.cb - cbDone : OUTPUT_CHUNK;
        uint32_t cbGot = 0;
        int status = LzmaBlockRead(b.pDecoder, pOut + cbDone, cbWant, &cbGot);
        if (status < 0 || cbGot != cbWant)
            return false;
        cbDone += cbGot;
    }
    uint32_t cbGot = 0;
    uint8_t bSpare;
    return LzmaBlockRead(b.pDecoder, &bSpare, 1, &cbGot) == LZMA_DEC_END && cbGot == 0 &&
           LzmaBlockInputUsed(b.pDecoder) == s.cbPacked;
}

// --- liblzma's decoder --------------------------------------------------------
// One block decoded by liblzma's raw decoder from memory, OUTPUT_CHUNK bytes
// at a time. pStrm is the same stream for every run, so that liblzma keeps
// its dictionary's memory between runs as the engine's decoder keeps its
// window. True when it ended at the end byte with every packed byte used
// and ref.cb bytes written.
static bool RunLiblzma(lzma_stream *pStrm, const lzma_filter *pChain, const LzmaStream &s,
                       const Reference &ref, uint8_t *pOut)
{
    if (lzma_raw_decoder(pStrm, pChain) != LZMA_OK)
        return false;
    pStrm->next_in = s.pPacked;
    pStrm->avail_in = s.cbPacked;
    uint32_t cbDone = 0;
    lzma_ret r;
    for (;;) {
        uint32_t cbLeft = ref.cb - cbDone;
        uint32_t cbPiece = cbLeft < OUTPUT_CHUNK ? cbLeft : OUTPUT_CHUNK;
        pStrm->next_out = pOut + cbDone;
        pStrm->avail_out = cbPiece;
        r = lzma_code(pStrm, LZMA_RUN);
        cbDone += cbPiece - (uint32_t)pStrm->avail_out;
        // With the output full, one more call may read the end byte; no more.
        if (r != LZMA_OK || cbLeft == 0)
            break;
    }
    return r == LZMA_STREAM_END && cbDone == ref.cb && pStrm->total_out == ref.cb &&
           pStrm->total_in == s.cbPacked;
}

// --- the measurement ----------------------------------------------------------
enum Decoder { OURS, LIBLZMA, DECODERS };
static const char *const kDecoderNames[DECODERS] = {"ours", "liblzma"};
// By block filter: BLOCK_FILTER_NONE, _X86, _X86_CALLS.
static const char *const kFilterNames[] = {"plain", "x86", "calls-apart"};
// A run that did not end as it should, without and with the calls apart.
static const char *const kNotEnded[] = {
    "did not end at the end byte at its packed size",
    "did not end at the end byte at its packed size with every flag and call used"};

// One run of the decoder d on the block.
static bool RunDecoder(Decoder d, const LzmaBuffers &b, lzma_stream *pStrm, const lzma_filter *pChain,
                       const LzmaStream &s, const Reference &ref, uint8_t *pOut)
{
    if (s.bFilter == BLOCK_FILTER_X86_CALLS)
        return d == OURS ? RunOursCallsApart(b, s, ref, pOut)
                         : RunLiblzmaCallsApart(b, pStrm, pChain, s, ref, pOut);
    return d == OURS ? RunOurs(b, s, ref, pOut) : RunLiblzma(pStrm, pChain, s, ref, pOut);
}

// The stage's buffers, when the block has its calls apart; true when
// they are there or not needed.
static bool MakeStageBuffers(const LzmaStream &s, LzmaBuffers *b)
{
    if (s.bFilter != BLOCK_FILTER_X86_CALLS)
        return true;
    b->pStage = (X86CallsStage *)malloc(sizeof(X86CallsStage));
    b->pbSide = (uint8_t *)malloc(s.cbFlags + s.cbCalls);
    b->pbCode = (uint8_t *)malloc(LZMA_BENCH_PIECE);
    return b->pStage && b->pbSide && b->pbCode;
}

static bool OutputIsRight(const uint8_t *pOut, const Reference &ref)
{
    return (uint32_t)crc32(0, pOut, ref.cb) == ref.dwCrc && memcmp(pOut, ref.pData, ref.cb) == 0;
}

int MeasureLzma(const LzmaStream &s, const Reference &ref, int cReps, LzmaResult *pResult,
                char *pszError, uint32_t cchError)
{
    LzmaBuffers b = {};
    b.cbWindow = LzmaWindowSize(s.bDictProp, ref.cb);
    b.pDecoder = (LzmaBlockDecoder *)malloc(sizeof(LzmaBlockDecoder));
    b.pbWindow = (uint8_t *)malloc(b.cbWindow ? b.cbWindow : 1);
    b.pbInput = (uint8_t *)malloc(INPUT_CHUNK);
    uint8_t *pOut = (uint8_t *)malloc(ref.cb ? ref.cb : 1);
    double *pTimes = (double *)malloc(sizeof(double) * DECODERS * cReps);
    // liblzma's window as the engine's: the dictionary, or the block when
    // smaller. The rest of the options is the stream's own (LZMA2 chunks
    // carry lc, lp and pb), set here only so that none is left undefined.
    lzma_options_lzma options;
    lzma_lzma_preset(&options, LZMA_BENCH_PRESET | LZMA_PRESET_EXTREME);
    options.dict_size = b.cbWindow;
    lzma_filter chain[3];
    LiblzmaChain(s.bFilter == BLOCK_FILTER_X86, &options, chain);
    lzma_stream strm = LZMA_STREAM_INIT;
    int r = -1;
    if (!b.pDecoder || !b.pbWindow || !b.pbInput || !pOut || !pTimes || !MakeStageBuffers(s, &b)) {
        snprintf(pszError, cchError, "no memory for a window of %u bytes and %u output bytes",
                 b.cbWindow, ref.cb);
        goto done;
    }
    pResult->cChecked = 0;
    // Turns taken, so that a change in the machine's load touches both alike.
    for (int rep = 0; rep < cReps; rep++) {
        for (int d = 0; d < DECODERS; d++) {
            memset(pOut, 0, ref.cb);    // a run that writes nothing cannot pass
            double t0 = Seconds();
            bool fEnded = RunDecoder((Decoder)d, b, &strm, chain, s, ref, pOut);
            pTimes[d * cReps + rep] = Seconds() - t0;
            if (!fEnded || !OutputIsRight(pOut, ref)) {
                snprintf(pszError, cchError, "%s decoded the %s LZMA2 stream wrongly (%s, CRC-32 %08x, "
                         "expected %08x)", kDecoderNames[d], kFilterNames[s.bFilter],
                         fEnded ? "ended as it should" : kNotEnded[s.bFilter == BLOCK_FILTER_X86_CALLS],
                         (uint32_t)crc32(0, pOut, ref.cb), ref.dwCrc);
                goto done;
            }
            pResult->cChecked++;
        }
    }
    pResult->mbpsOurs = ref.cb / Median(pTimes + OURS * cReps, cReps) / 1e6;
    pResult->mbpsLiblzma = ref.cb / Median(pTimes + LIBLZMA * cReps, cReps) / 1e6;
    r = 0;
done:
    lzma_end(&strm);
    free(pTimes);
    free(pOut);
    free(b.pbCode);
    free(b.pbSide);
    free(b.pStage);
    free(b.pbInput);
    free(b.pbWindow);
    free(b.pDecoder);
    return r;
}
