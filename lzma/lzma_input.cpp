// The packed input: pbInput refilled through the caller's reader, header
// bytes taken one at a time, and the segments the range decoder reads.
//
// Invariant: pbInput[iIn, cbIn) are bytes the reader gave and the decoder
// has not used; dwTaken - (cbIn - iIn) is what LzmaBlockInputUsed reports.
// While an LZMA chunk is decoded, the range decoder's own pointer
// (pbRcIn, then its working copy) runs ahead of iIn; iIn catches up when a
// run ends (DecodeLzmaRun) or a segment is used up (NextInputSegment).
#include "lzma_internal.h"

namespace {

// What the range decoder reads once the input has failed: the symbol it is
// in finishes on these (a corrupt but bounded decode) and the decoder then
// stops on the status already recorded. Read only, never written.
const uint8_t kZeroInput[16] = {};

const InputSegment kFailedSegment = {kZeroInput, kZeroInput + sizeof kZeroInput};

}  // namespace

bool FillInput(LzmaBlockDecoder *d)
{
    if (d->fReaderDone)
        return false;
    uint32_t cb = d->pfnRead(d->pvRead, d->pbInput, d->cbInput);
    // A count above what was asked cannot be trusted as far as the buffer:
    // the reader is treated as having failed.
    if (cb == 0 || cb > d->cbInput) {
        d->fReaderDone = 1;
        d->iIn = d->cbIn = 0;
        return false;
    }
    d->iIn = 0;
    d->cbIn = cb;
    d->dwTaken += cb;
    return true;
}

bool ReadHeaderByte(LzmaBlockDecoder *d, uint8_t *pb)
{
    if (d->iIn == d->cbIn && !FillInput(d))
        return false;
    *pb = d->pbInput[d->iIn++];
    return true;
}

InputSegment NextInputSegment(LzmaBlockDecoder *d, const uint8_t *pUsed)
{
    if (d->status != LZMA_DEC_OK)
        return kFailedSegment;
    d->iIn = (uint32_t)(pUsed - d->pbInput);
    // Format note: a chunk's packed size counts every byte its range decoder
    // reads, the 5 start bytes included; reading one more is damage.
    if (d->cbChunkPackedLeft == 0) {
        d->status = LZMA_DEC_DAMAGED;
        return kFailedSegment;
    }
    if (d->iIn == d->cbIn && !FillInput(d)) {
        d->status = LZMA_DEC_INPUT_ENDED;
        return kFailedSegment;
    }
    uint32_t cb = d->cbIn - d->iIn;
    if (cb > d->cbChunkPackedLeft)
        cb = d->cbChunkPackedLeft;
    d->cbChunkPackedLeft -= cb;
    const uint8_t *p = d->pbInput + d->iIn;
    return InputSegment{p, p + cb};
}

int StartRangeDecoder(LzmaBlockDecoder *d)
{
    InputSegment s = {d->pbInput + d->iIn, d->pbInput + d->iIn};
    uint8_t ab[5];
    for (int i = 0; i < 5; i++) {
        if (s.pIn == s.pEnd)
            s = NextInputSegment(d, s.pIn);
        ab[i] = *s.pIn++;
    }
    if (d->status != LZMA_DEC_OK)
        return d->status;
    // Format note: the encoder's first output byte is always 0 (its low
    // register starts below 2^32); anything else is not an LZMA chunk.
    if (ab[0] != 0)
        return LZMA_DEC_DAMAGED;
    d->dwCode = (uint32_t)ab[1] << 24 | (uint32_t)ab[2] << 16 | (uint32_t)ab[3] << 8 | ab[4];
    d->dwRange = 0xFFFFFFFF;
    d->pbRcIn = s.pIn;
    d->pbRcEnd = s.pEnd;
    return LZMA_DEC_OK;
}
