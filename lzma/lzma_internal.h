// The decoder's internal interface: what its files call among themselves.
#pragma once

#include "lzma_decoder.h"

#define LZMA_INLINE __attribute__((always_inline)) inline
#define LZMA_LIKELY(x) __builtin_expect(!!(x), 1)
#define LZMA_UNLIKELY(x) __builtin_expect(!!(x), 0)

// lzma_input.cpp
// Reads into pbInput once its bytes are all used; false when the reader has
// nothing more (or misbehaved), which it then records.
bool FillInput(LzmaBlockDecoder *d);
// The next header byte of the stream; false when the input has ended.
bool ReadHeaderByte(LzmaBlockDecoder *d, uint8_t *pb);

// A stretch of input the range decoder may read without a check beyond
// pIn != pEnd.
struct InputSegment {
    const uint8_t *pIn;
    const uint8_t *pEnd;
};
// The segment after the used-up one that ends at pUsed: the next buffered
// bytes of the chunk, refilling pbInput as needed. When the chunk's packed
// bytes are used up or the reader has ended, records DAMAGED or INPUT_ENDED
// in d->status and returns a segment of zero bytes, so that the symbol
// being decoded finishes harmlessly before the decoder stops.
InputSegment NextInputSegment(LzmaBlockDecoder *d, const uint8_t *pUsed);
// Starts the range decoder of an LZMA chunk on its first 5 packed bytes.
int StartRangeDecoder(LzmaBlockDecoder *d);

// lzma_symbols.cpp
// Sets every probability to one half and the state and distances to their
// start (a state reset).
void ResetLzmaState(LzmaBlockDecoder *d);
// Writes up to cbRoom bytes of the current LZMA chunk into the window at
// iWin (cbRoom never reaches past the window's end nor the chunk's unpacked
// end); the count written. d->status records a failure.
uint32_t DecodeLzmaRun(LzmaBlockDecoder *d, uint32_t cbRoom);
// After the chunk's last unpacked byte: its packed bytes must be exactly
// used and the range decoder's code back to 0.
int FinishLzmaChunk(LzmaBlockDecoder *d);

// lzma2_chunks.cpp
// Up to cbWant unpacked bytes, before the x86 stage; *pcbOut of them.
int ReadUnfiltered(LzmaBlockDecoder *d, uint8_t *pbOut, uint32_t cbWant, uint32_t *pcbOut);

// x86_filter.cpp
void ResetX86Stage(LzmaBlockDecoder *d);
int ReadThroughX86(LzmaBlockDecoder *d, uint8_t *pbOut, uint32_t cbWant, uint32_t *pcbOut);
