// The range decoder of LZMA chunks: one adaptive bit, bit trees, reverse
// bit trees and direct bits, all inlined into the symbol loop.
//
// State (a working copy, local to DecodeLzmaRun, in registers):
//   range  the width of the interval the encoder's low end lies in;
//          at least 2^24 between bits (normalised after every bit).
//   code   the stream's position inside the interval, minus its low end;
//          below range in a well-formed chunk (a damaged one may break this,
//          which only makes the decoded bits wrong, never unsafe).
//   pIn, pEnd  the input segment; every byte at pIn before pEnd belongs to
//          the current chunk and is in pbInput. At pEnd, NextInputSegment
//          gives the next one (or a zero segment after recording a failure).
// Normalising after each bit, not before the next, makes the last byte of a
// chunk read right after its last bit: a chunk's packed size then counts
// exactly the bytes read, which FinishLzmaChunk checks.
#pragma once

#include "lzma_internal.h"

enum : uint32_t {
    RC_TOP = 1u << 24,
    RC_PROB_BITS = 11,
    RC_PROB_ONE = 1u << RC_PROB_BITS,
    RC_MOVE_BITS = 5,
};

struct RangeDecoder {
    uint32_t range;
    uint32_t code;
    const uint8_t *pIn;
    const uint8_t *pEnd;
    LzmaBlockDecoder *d;
};

__attribute__((noinline)) inline void NextSegment(RangeDecoder &rc)
{
    InputSegment s = NextInputSegment(rc.d, rc.pIn);
    rc.pIn = s.pIn;
    rc.pEnd = s.pEnd;
}

LZMA_INLINE void Normalize(RangeDecoder &rc)
{
    if (rc.range < RC_TOP) {
        if (LZMA_UNLIKELY(rc.pIn == rc.pEnd))
            NextSegment(rc);
        rc.range <<= 8;
        rc.code = (rc.code << 8) | *rc.pIn++;
    }
}

LZMA_INLINE uint32_t DecodeBit(RangeDecoder &rc, uint16_t *pProb)
{
    uint32_t prob = *pProb;
    uint32_t bound = (rc.range >> RC_PROB_BITS) * prob;
    uint32_t bit;
    if (rc.code < bound) {
        rc.range = bound;
        *pProb = (uint16_t)(prob + ((RC_PROB_ONE - prob) >> RC_MOVE_BITS));
        bit = 0;
    } else {
        rc.range -= bound;
        rc.code -= bound;
        *pProb = (uint16_t)(prob - (prob >> RC_MOVE_BITS));
        bit = 1;
    }
    Normalize(rc);
    return bit;
}

// A bit tree of cBits levels, most significant bit first; probs[1] is its root.
LZMA_INLINE uint32_t DecodeTree(RangeDecoder &rc, uint16_t *probs, uint32_t cBits)
{
    uint32_t m = 1;
    for (uint32_t i = 0; i < cBits; i++)
        m = (m << 1) | DecodeBit(rc, probs + m);
    return m - (1u << cBits);
}

// A bit tree whose bits come least significant first.
LZMA_INLINE uint32_t DecodeReverseTree(RangeDecoder &rc, uint16_t *probs, uint32_t cBits)
{
    uint32_t m = 1, symbol = 0;
    for (uint32_t i = 0; i < cBits; i++) {
        uint32_t bit = DecodeBit(rc, probs + m);
        m = (m << 1) | bit;
        symbol |= bit << i;
    }
    return symbol;
}

// Bits of probability one half, most significant first (cBits >= 1).
LZMA_INLINE uint32_t DecodeDirectBits(RangeDecoder &rc, uint32_t cBits)
{
    uint32_t result = 0;
    do {
        rc.range >>= 1;
        rc.code -= rc.range;
        // All ones when code went below 0 (the bit is 0): then undo it.
        uint32_t fZero = 0u - (rc.code >> 31);
        rc.code += rc.range & fZero;
        result = (result << 1) + (fZero + 1);
        Normalize(rc);
    } while (--cBits);
    return result;
}
