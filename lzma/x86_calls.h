// The x86 calls stage: a block whose filter takes the targets of x86 call
// instructions (E8 and a 32-bit relative operand) out of the code. Many
// calls in a program go to the same few functions; as absolute addresses,
// kept apart in a stream of their own, they repeat, and the code around
// them, without them, matches better too.
//
// The conversion, over the block's unpacked stream S of U bytes: at every
// position i with S[i] = E8 and i + 5 <= U, one flag says whether the call
// was converted. A converted call keeps its E8 in the code; its operand
// leaves it: the target (i + 5 + operand) mod 2^32 goes, big-endian, to the
// calls, and the code goes on at i + 5. Otherwise the code goes on at
// i + 1 (the operand's bytes are examined in turn). The flags are coded with
// LZMA's binary range coder, one probability for each value of the byte
// before the E8 in S (0 before the first byte).
//
// The packed stream of such a block: a uint32 flags size F, a uint32 calls
// size C (a multiple of 4), F bytes of coded flags, then an LZMA2 stream
// of U bytes: the C bytes of calls, then the U - C bytes of code.
//
// Freestanding, as the rest of this library: the caller owns the flags and
// the calls, which stay in place while the stage reads them.
#pragma once

#include <stdint.h>

enum : uint32_t {
    X86_CALLS_HEADER_SIZE = 8,
    X86_CALL_BYTES = 4,
    // The flags and calls a decoder keeps in memory at most, together.
    X86_CALLS_SIDE_MAX = 64u << 20,
};

struct X86CallsStage {
    // The flags' range decoder; pbFlags[iFlag, cbFlags) not yet read.
    // fOverrun: it needed a byte past cbFlags (the flags are damaged).
    const uint8_t *pbFlags;
    uint32_t cbFlags;
    uint32_t iFlag;
    uint32_t range;
    uint32_t code;
    int fOverrun;
    // pbCalls[iCall, cbCalls) are the targets not yet used.
    const uint8_t *pbCalls;
    uint32_t cbCalls;
    uint32_t iCall;
    // dwPos: bytes of S restored so far, of cbTotal; bPrev: S[dwPos - 1].
    uint32_t dwPos;
    uint32_t cbTotal;
    uint8_t bPrev;
    // A restored operand not yet given: abOperand[iOperand, 4).
    uint8_t abOperand[4];
    uint32_t iOperand;
    uint16_t probs[256];
};

// 0, or -1 when the flags cannot start (fewer than 5 bytes, or a first
// byte that is not 0) or the calls are not whole targets.
int X86CallsInit(X86CallsStage *s, const uint8_t *pbFlags, uint32_t cbFlags, const uint8_t *pbCalls,
                 uint32_t cbCalls, uint32_t cbTotal);
// Restores S from the code bytes pbCode[0, cbCode) into pbOut (room for
// cbOut): returns the bytes written, *pcbUsed the code bytes taken. Stops
// when either runs out, at S's end, or at damage (a flag needing a target
// after the last one, or the flags read past their end): then
// X86CallsDamaged is true.
uint32_t X86CallsRestore(X86CallsStage *s, const uint8_t *pbCode, uint32_t cbCode, uint8_t *pbOut,
                         uint32_t cbOut, uint32_t *pcbUsed);
int X86CallsDamaged(const X86CallsStage *s);
// S restored whole, every target used and every flag byte read.
int X86CallsComplete(const X86CallsStage *s);
