// LZMA2 chunks: the control bytes, the uncompressed chunks, the resets, and
// the block decoder's entry points.
//
// Format notes (control byte, then its fields, sizes big-endian, minus 1):
//   0x00         the end of the stream
//   0x01         uncompressed chunk, dictionary reset; 2 bytes size
//   0x02         uncompressed chunk, no reset; 2 bytes size
//   0x03..0x7F   invalid
//   0x80..0xFF   LZMA chunk: bits 0-4 are bits 16-20 of the unpacked size
//                (minus 1), then 2 more bytes of it, then 2 bytes packed
//                size (minus 1); bits 5-6 the reset level: 0 none, 1 state
//                reset, 2 state reset and a properties byte, 3 all that and
//                a dictionary reset.
// The first chunk must reset the dictionary (0x01 or 0xE0..0xFF). An LZMA
// chunk needs properties set since the last dictionary reset: 0x01 resets
// the dictionary without setting them, so the next LZMA chunk must be
// 0xC0 or above. The state of the model (probabilities, state, distances)
// carries over uncompressed chunks; the range decoder starts afresh in
// every LZMA chunk.
#include "lzma_internal.h"

namespace {

enum : uint8_t {
    CONTROL_END = 0x00,
    CONTROL_COPY_RESET_DICT = 0x01,
    CONTROL_COPY = 0x02,
    CONTROL_LZMA = 0x80,
    CONTROL_LZMA_RESET_DICT = 0xE0,
};

enum : uint8_t {
    CHUNK_NONE = 0,
    CHUNK_COPY = 1,
    CHUNK_LZMA = 2,
};

enum : uint32_t {
    RESET_STATE = 1,
    RESET_PROPERTIES = 2,
    MAX_LC_PLUS_LP = 4,
    MAX_PB = 4,
    PROPERTIES_LIMIT = 9 * 5 * 5,
    DICT_PROP_MAX = 40,
    WINDOW_MIN = 4096,
};

// Reads cb header bytes into pb; false when the input has ended.
bool ReadHeaderBytes(LzmaBlockDecoder *d, uint8_t *pb, uint32_t cb)
{
    for (uint32_t i = 0; i < cb; i++)
        if (!ReadHeaderByte(d, pb + i))
            return false;
    return true;
}

// The properties byte: (pb * 5 + lp) * 9 + lc.
int SetProperties(LzmaBlockDecoder *d, uint8_t bProps)
{
    if (bProps >= PROPERTIES_LIMIT)
        return LZMA_DEC_BAD_PROPERTIES;
    uint32_t lc = bProps % 9, lp = bProps / 9 % 5, pb = bProps / 45;
    if (lc + lp > MAX_LC_PLUS_LP || pb > MAX_PB)
        return LZMA_DEC_BAD_PROPERTIES;
    d->lc = lc;
    d->lpMask = (1u << lp) - 1;
    d->pbMask = (1u << pb) - 1;
    return LZMA_DEC_OK;
}

void ResetDictionary(LzmaBlockDecoder *d)
{
    d->cbFilled = 0;
    d->dwPos = 0;
    d->fNeedDictReset = 0;
}

int StartLzmaChunk(LzmaBlockDecoder *d, uint8_t bControl)
{
    uint8_t ab[5];
    uint32_t resetLevel = (bControl >> 5) & 3;
    uint32_t cbFields = resetLevel >= RESET_PROPERTIES ? 5 : 4;
    if (!ReadHeaderBytes(d, ab, cbFields))
        return LZMA_DEC_INPUT_ENDED;
    d->cbChunkUnpacked = ((uint32_t)(bControl & 0x1F) << 16 | (uint32_t)ab[0] << 8 | ab[1]) + 1;
    d->cbChunkPackedLeft = ((uint32_t)ab[2] << 8 | ab[3]) + 1;
    if (resetLevel >= RESET_PROPERTIES) {
        int rc = SetProperties(d, ab[4]);
        if (rc != LZMA_DEC_OK)
            return rc;
        d->fNeedProperties = 0;
    } else if (d->fNeedProperties) {
        return LZMA_DEC_DAMAGED;
    }
    if (resetLevel >= RESET_STATE)
        ResetLzmaState(d);
    d->bChunkKind = CHUNK_LZMA;
    return StartRangeDecoder(d);
}

// Reads the next control byte and its chunk's header. LZMA_DEC_END at the
// end byte.
int StartNextChunk(LzmaBlockDecoder *d)
{
    uint8_t bControl;
    if (!ReadHeaderByte(d, &bControl))
        return LZMA_DEC_INPUT_ENDED;
    if (bControl == CONTROL_END)
        return LZMA_DEC_END;
    if (bControl > CONTROL_COPY && bControl < CONTROL_LZMA)
        return LZMA_DEC_DAMAGED;
    if (bControl == CONTROL_COPY_RESET_DICT || bControl >= CONTROL_LZMA_RESET_DICT) {
        ResetDictionary(d);
        if (bControl == CONTROL_COPY_RESET_DICT)
            d->fNeedProperties = 1;
    } else if (d->fNeedDictReset) {
        return LZMA_DEC_DAMAGED;
    }
    if (bControl >= CONTROL_LZMA)
        return StartLzmaChunk(d, bControl);
    uint8_t ab[2];
    if (!ReadHeaderBytes(d, ab, 2))
        return LZMA_DEC_INPUT_ENDED;
    d->cbChunkUnpacked = ((uint32_t)ab[0] << 8 | ab[1]) + 1;
    d->bChunkKind = CHUNK_COPY;
    return LZMA_DEC_OK;
}

// Copies up to cbRoom bytes of an uncompressed chunk into the window at iWin.
uint32_t CopyUncompressed(LzmaBlockDecoder *d, uint32_t cbRoom)
{
    uint8_t *pDst = d->pbWindow + d->iWin;
    uint32_t cbDone = 0;
    while (cbDone < cbRoom) {
        if (d->iIn == d->cbIn && !FillInput(d)) {
            d->status = LZMA_DEC_INPUT_ENDED;
            break;
        }
        uint32_t cb = d->cbIn - d->iIn;
        if (cb > cbRoom - cbDone)
            cb = cbRoom - cbDone;
        const uint8_t *pSrc = d->pbInput + d->iIn;
        for (uint32_t i = 0; i < cb; i++)
            pDst[cbDone + i] = pSrc[i];
        d->iIn += cb;
        cbDone += cb;
    }
    d->iWin += cbDone;
    uint32_t cbFilled = d->cbFilled + cbDone;
    d->cbFilled = cbFilled < d->cbWindow ? cbFilled : d->cbWindow;
    d->dwPos += cbDone;
    return cbDone;
}

uint32_t MinOf(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

}  // namespace

int ReadUnfiltered(LzmaBlockDecoder *d, uint8_t *pbOut, uint32_t cbWant, uint32_t *pcbOut)
{
    uint32_t cbDone = 0;
    while (cbDone < cbWant && d->status == LZMA_DEC_OK) {
        if (d->bChunkKind == CHUNK_NONE) {
            d->status = StartNextChunk(d);
            continue;
        }
        uint32_t iFirst = d->iWin;
        uint32_t cbRoom = MinOf(MinOf(cbWant - cbDone, d->cbWindow - iFirst), d->cbChunkUnpacked);
        uint32_t cb = d->bChunkKind == CHUNK_LZMA ? DecodeLzmaRun(d, cbRoom) : CopyUncompressed(d, cbRoom);
        if (d->status != LZMA_DEC_OK)
            break;    // what a failed run wrote is not given
        const uint8_t *pSrc = d->pbWindow + iFirst;
        for (uint32_t i = 0; i < cb; i++)
            pbOut[cbDone + i] = pSrc[i];
        cbDone += cb;
        if (d->iWin == d->cbWindow)
            d->iWin = 0;
        d->cbChunkUnpacked -= cb;
        if (d->cbChunkUnpacked == 0) {
            if (d->bChunkKind == CHUNK_LZMA)
                d->status = FinishLzmaChunk(d);
            d->bChunkKind = CHUNK_NONE;
        }
    }
    *pcbOut = cbDone;
    return d->status;
}

uint32_t LzmaWindowSize(uint8_t bDictProp, uint32_t cbUnpacked)
{
    if (bDictProp > DICT_PROP_MAX)
        return 0;
    uint32_t cbDict = bDictProp == DICT_PROP_MAX ? 0xFFFFFFFF
                                                  : (2u | (bDictProp & 1)) << (bDictProp / 2 + 11);
    uint32_t cb = MinOf(cbDict, cbUnpacked);
    return cb < WINDOW_MIN ? WINDOW_MIN : cb;
}

int LzmaBlockInit(LzmaBlockDecoder *d, uint8_t bDictProp, int fX86, uint8_t *pbWindow, uint32_t cbWindow,
                  uint8_t *pbInput, uint32_t cbInput, LzmaReadInput pfnRead, void *pvRead)
{
    // Every field, so that no state of an earlier block survives.
    uint8_t *p = (uint8_t *)d;
    for (uint32_t i = 0; i < (uint32_t)sizeof *d - (uint32_t)sizeof d->probs; i++)
        p[i] = 0;
    d->status = LZMA_DEC_BAD_PROPERTIES;
    if (bDictProp > DICT_PROP_MAX || !pbWindow || cbWindow == 0 || !pbInput || cbInput == 0 || !pfnRead)
        return LZMA_DEC_BAD_PROPERTIES;
    d->pfnRead = pfnRead;
    d->pvRead = pvRead;
    d->pbInput = pbInput;
    d->cbInput = cbInput;
    d->pbWindow = pbWindow;
    d->cbWindow = cbWindow;
    d->fNeedDictReset = 1;
    d->fNeedProperties = 1;
    d->fX86 = fX86 != 0;
    ResetX86Stage(d);
    d->status = LZMA_DEC_OK;
    return LZMA_DEC_OK;
}

int LzmaBlockRead(LzmaBlockDecoder *d, uint8_t *pbOut, uint32_t cbWant, uint32_t *pcbOut)
{
    if (d->fX86)
        return ReadThroughX86(d, pbOut, cbWant, pcbOut);
    *pcbOut = 0;
    if (d->status != LZMA_DEC_OK)
        return d->status;
    return ReadUnfiltered(d, pbOut, cbWant, pcbOut);
}

uint32_t LzmaBlockInputUsed(const LzmaBlockDecoder *d)
{
    return d->dwTaken - (d->cbIn - d->iIn);
}
