// LZMA symbols: literals, matches and repeated matches of one chunk, decoded
// into the window.
//
// Format notes:
//   - The state (0..11) remembers the last few symbol kinds: below 7 the
//     last symbol was a literal, from 7 on a match of some kind.
//   - A literal after a match (state >= 7) is coded against the byte at the
//     last distance ("matched literal") until its first differing bit.
//   - Distances are kept minus 1 (rep0 == 0 is the previous byte). All
//     four start at 0 on a state reset; only rep0 is ever checked, since
//     the others become rep0 before they are used.
//   - A distance must be below cbFilled, the bytes written since the last
//     dictionary reset (capped at the window): anything else is damage.
//     liblzma refuses the same distances; it also refuses those past its
//     dictionary size, which a window of the dictionary's size matches.
//   - The end marker (distance 2^32 - 1) has no place in an LZMA2 chunk,
//     whose unpacked size is known: it is damage, as is a match longer
//     than what is left of its chunk.
#include "range_decoder.h"

namespace {

enum : uint32_t {
    LITERAL_STATES = 7,          // states below this follow a literal
    MATCH_MIN_LEN = 2,
    DIST_SLOT_BITS = 6,
    ALIGN_BITS = 4,
    LEN_LOW_BITS = 3,
    LEN_HIGH_BITS = 8,
    END_MARKER_DISTANCE = 0xFFFFFFFF,
};

LZMA_INLINE uint32_t StateAfterLiteral(uint32_t state)
{
    return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}

// The match length minus 2: 0..271.
LZMA_INLINE uint32_t DecodeLength(RangeDecoder &rc, LzmaLengthProbs &p, uint32_t posState)
{
    if (!DecodeBit(rc, &p.choice))
        return DecodeTree(rc, p.low[posState], LEN_LOW_BITS);
    if (!DecodeBit(rc, &p.choice2))
        return LZMA_LEN_LOW_SYMBOLS + DecodeTree(rc, p.mid[posState], LEN_LOW_BITS);
    return 2 * LZMA_LEN_LOW_SYMBOLS + DecodeTree(rc, p.high, LEN_HIGH_BITS);
}

// A new match's distance minus 1, from its length minus 2.
LZMA_INLINE uint32_t DecodeDistance(RangeDecoder &rc, LzmaProbs &p, uint32_t len)
{
    uint32_t lenState = len < LZMA_LEN_TO_POS_STATES - 1 ? len : LZMA_LEN_TO_POS_STATES - 1;
    uint32_t slot = DecodeTree(rc, p.posSlot[lenState], DIST_SLOT_BITS);
    if (slot < 4)
        return slot;
    uint32_t cDirect = (slot >> 1) - 1;
    uint32_t dist = (2 | (slot & 1)) << cDirect;
    if (slot < LZMA_END_POS_MODEL_INDEX)
        return dist + DecodeReverseTree(rc, p.posSpecial + dist - slot, cDirect);
    dist += DecodeDirectBits(rc, cDirect - ALIGN_BITS) << ALIGN_BITS;
    return dist + DecodeReverseTree(rc, p.align, ALIGN_BITS);
}

LZMA_INLINE uint32_t DecodePlainLiteral(RangeDecoder &rc, uint16_t *probs)
{
    uint32_t symbol = 1;
    do
        symbol = (symbol << 1) | DecodeBit(rc, probs + symbol);
    while (symbol < 0x100);
    return symbol & 0xFF;
}

// Bit by bit against matchByte: probabilities 0x100 + ... while the bits
// agree (0x200 + ... where the match bit is 1), the plain ones after.
LZMA_INLINE uint32_t DecodeMatchedLiteral(RangeDecoder &rc, uint16_t *probs, uint32_t matchByte)
{
    uint32_t symbol = 1;
    do {
        uint32_t matchBit = (matchByte >> 7) & 1;
        matchByte <<= 1;
        uint32_t bit = DecodeBit(rc, probs + ((1 + matchBit) << 8) + symbol);
        symbol = (symbol << 1) | bit;
        if (matchBit != bit) {
            while (symbol < 0x100)
                symbol = (symbol << 1) | DecodeBit(rc, probs + symbol);
            break;
        }
    } while (symbol < 0x100);
    return symbol & 0xFF;
}

// Window index of the byte dist + 1 before iWin; dist < cbWindow.
LZMA_INLINE uint32_t BackIndex(uint32_t iWin, uint32_t dist, uint32_t cbWindow)
{
    return iWin > dist ? iWin - dist - 1 : iWin + cbWindow - dist - 1;
}

// Copies cb bytes from dist + 1 back to iWin (iWin + cb <= cbWindow,
// dist < cbWindow); the source may overlap the destination and wrap round
// the window's end.
LZMA_INLINE void CopyMatch(uint8_t *win, uint32_t cbWindow, uint32_t iWin, uint32_t dist, uint32_t cb)
{
    uint32_t iSrc = BackIndex(iWin, dist, cbWindow);
    uint8_t *pDst = win + iWin;
    if (iSrc + cb > cbWindow) {
        uint32_t cbFirst = cbWindow - iSrc;
        const uint8_t *pSrc = win + iSrc;
        for (uint32_t i = 0; i < cbFirst; i++)
            pDst[i] = pSrc[i];
        pDst += cbFirst;
        cb -= cbFirst;
        iSrc = 0;
    }
    const uint8_t *pSrc = win + iSrc;
    if (pSrc + 8 <= pDst && cb >= 8) {
        // The source at least 8 bytes behind in memory: 8 bytes at a time,
        // each group reading only bytes already final, the last group
        // possibly overlapping the one before it. (A source ahead in memory,
        // when the match reaches round the window's end, would be read
        // after the groups had overwritten it.)
        uint32_t i = 0;
        for (; i + 8 <= cb; i += 8)
            __builtin_memcpy(pDst + i, pSrc + i, 8);
        if (i < cb)
            __builtin_memcpy(pDst + cb - 8, pSrc + cb - 8, 8);
        return;
    }
    for (uint32_t i = 0; i < cb; i++)
        pDst[i] = pSrc[i];
}

}  // namespace

void ResetLzmaState(LzmaBlockDecoder *d)
{
    uint16_t *p = (uint16_t *)&d->probs;
    uint32_t c = sizeof d->probs / sizeof(uint16_t);
    for (uint32_t i = 0; i < c; i++)
        p[i] = RC_PROB_ONE / 2;
    d->state = 0;
    d->rep0 = d->rep1 = d->rep2 = d->rep3 = 0;
    d->cbMatchLeft = 0;
}

uint32_t DecodeLzmaRun(LzmaBlockDecoder *d, uint32_t cbRoom)
{
    uint8_t *const win = d->pbWindow;
    const uint32_t cbWindow = d->cbWindow;
    const uint32_t iStart = d->iWin;
    const uint32_t iEnd = iStart + cbRoom;
    // Bytes of the chunk left after iWin: iChunkEnd - iWin (may pass the window's end).
    const uint32_t iChunkEnd = iStart + d->cbChunkUnpacked;
    uint32_t iWin = iStart;
    uint32_t cbFilled = d->cbFilled;
    uint32_t dwPos = d->dwPos;

    uint32_t cbPending = d->cbMatchLeft;
    if (cbPending) {
        uint32_t cb = cbPending < cbRoom ? cbPending : cbRoom;
        CopyMatch(win, cbWindow, iWin, d->rep0, cb);
        iWin += cb;
        d->cbMatchLeft = cbPending - cb;
    }

    LzmaProbs &p = d->probs;
    const uint32_t lc = d->lc, lpMask = d->lpMask, pbMask = d->pbMask;
    uint32_t state = d->state;
    uint32_t rep0 = d->rep0, rep1 = d->rep1, rep2 = d->rep2, rep3 = d->rep3;
    RangeDecoder rc = {d->dwRange, d->dwCode, d->pbRcIn, d->pbRcEnd, d};

    while (iWin < iEnd && d->status == LZMA_DEC_OK) {
        // Bytes written this run count once they are in cbFilled and dwPos.
        uint32_t cbNew = iWin - iStart;
        uint32_t dwHere = dwPos + cbNew;
        uint32_t cbHave = cbFilled + cbNew < cbWindow ? cbFilled + cbNew : cbWindow;
        uint32_t posState = dwHere & pbMask;

        if (!DecodeBit(rc, &p.isMatch[state][posState])) {
            uint32_t prevByte = cbHave ? win[iWin ? iWin - 1 : cbWindow - 1] : 0;
            uint16_t *probs = p.literal[((dwHere & lpMask) << lc) + (prevByte >> (8 - lc))];
            uint32_t byte;
            if (state < LITERAL_STATES)
                byte = DecodePlainLiteral(rc, probs);
            else
                byte = DecodeMatchedLiteral(rc, probs, win[BackIndex(iWin, rep0, cbWindow)]);
            win[iWin++] = (uint8_t)byte;
            state = StateAfterLiteral(state);
            continue;
        }

        uint32_t len;
        if (DecodeBit(rc, &p.isRep[state])) {
            if (!DecodeBit(rc, &p.isRepG0[state])) {
                if (!DecodeBit(rc, &p.isRep0Long[state][posState])) {
                    state = state < LITERAL_STATES ? 9 : 11;
                    if (rep0 >= cbHave) {
                        d->status = LZMA_DEC_DAMAGED;
                        break;
                    }
                    win[iWin] = win[BackIndex(iWin, rep0, cbWindow)];
                    iWin++;
                    continue;
                }
            } else {
                uint32_t dist;
                if (!DecodeBit(rc, &p.isRepG1[state])) {
                    dist = rep1;
                } else {
                    if (!DecodeBit(rc, &p.isRepG2[state])) {
                        dist = rep2;
                    } else {
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
            }
            len = DecodeLength(rc, p.repLen, posState);
            state = state < LITERAL_STATES ? 8 : 11;
        } else {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            len = DecodeLength(rc, p.matchLen, posState);
            state = state < LITERAL_STATES ? 7 : 10;
            rep0 = DecodeDistance(rc, p, len);
            if (rep0 == END_MARKER_DISTANCE) {
                d->status = LZMA_DEC_DAMAGED;    // an end marker
                break;
            }
        }
        len += MATCH_MIN_LEN;
        if (rep0 >= cbHave || len > iChunkEnd - iWin) {
            d->status = LZMA_DEC_DAMAGED;    // too far back, or past the chunk
            break;
        }
        uint32_t cb = iEnd - iWin < len ? iEnd - iWin : len;
        CopyMatch(win, cbWindow, iWin, rep0, cb);
        iWin += cb;
        d->cbMatchLeft = len - cb;
    }

    uint32_t cbWritten = iWin - iStart;
    d->iWin = iWin;
    d->cbFilled = cbFilled + cbWritten < cbWindow ? cbFilled + cbWritten : cbWindow;
    d->dwPos = dwPos + cbWritten;
    d->state = state;
    d->rep0 = rep0, d->rep1 = rep1, d->rep2 = rep2, d->rep3 = rep3;
    d->dwRange = rc.range;
    d->dwCode = rc.code;
    d->pbRcIn = rc.pIn;
    d->pbRcEnd = rc.pEnd;
    if (d->status == LZMA_DEC_OK)
        d->iIn = (uint32_t)(rc.pIn - d->pbInput);
    return cbWritten;
}

int FinishLzmaChunk(LzmaBlockDecoder *d)
{
    if (d->pbRcIn != d->pbRcEnd || d->cbChunkPackedLeft != 0)
        return LZMA_DEC_DAMAGED;    // packed bytes left over
    // Format note: the encoder's flush leaves the decoder's code at 0 after
    // the last bit; anything else means the chunk's bits ran out early.
    if (d->dwCode != 0)
        return LZMA_DEC_DAMAGED;
    return LZMA_DEC_OK;
}
