// The decoder's internal interface: the routines the stream extractor, the
// block decoders and the table builder call among themselves, and the
// decoding-table entry. Nothing here is visible to the engine.
#pragma once

#include "inflate.h"

// The decoder's internal routines take their first three arguments in
// registers on i386: the calls between the decoder's files are then much
// shorter in STUB32.EXE (GCC does this by itself only within one file).
#if defined(__i386__)
#define DECODER_CALL __attribute__((regparm(3)))
#else
#define DECODER_CALL
#endif

// The fast loop's bit helpers, inlined even at -Oz: as calls, they took the
// address of the bit state and so kept it in memory, and a literal cost
// about 60 instructions in STUB32.EXE. Inlined, the state lives in
// registers (or in spill slots that no call forces).
#define DECODER_FAST_INLINE __attribute__((always_inline)) inline

// A rarer path of the fast loop: one called copy in STUB32.EXE, for size;
// inlined on the host, where a call cost 1 to 2 instructions an output byte.
#if defined(STUB_IMAGE_BUILD)
#define DECODER_RARE __attribute__((noinline)) DECODER_CALL
#else
#define DECODER_RARE DECODER_FAST_INLINE
#endif

// Zero-initialised module arrays of the decoder. With -fdata-sections,
// mingw's GCC gives each of them a .data$ section that takes room in the
// file; placed in .bss explicitly they take none.
#if defined(STUB_IMAGE_BUILD)
#define DECODER_SCRATCH __attribute__((section(".bss")))
#else
#define DECODER_SCRATCH
#endif

// extract.cpp
// The per-stream state ExtractStream starts every stream with: the CRC-32,
// the files, the bit reader, the input buffer, the window position and the
// filler count. The host's block tests call it to run a block decoder alone.
DECODER_CALL void ResetStream(HFILE hfIn, HFILE hfOut);
// The state a caller owns between streams, as a new caller has it: no status
// or abort, plain records, file output without a memory limit, no screen
// callback, no disk prompt, nothing read or written, and the table pool
// empty (tables a failed stream left counted are released, as the next good
// stream would). The launcher and the engine set these fields themselves;
// the host's tests, fuzzers, benchmark and tools call this before a stream.
void ResetCallerState();

// One entry of a decoding table (see decode_table.cpp for the layout).
struct DecodeEntry {
    DecodeEntry *pSubTable;   // link entries: first entry of the sub-table
    uint16_t wValue;          // literal or symbol, or base length or distance
    uint8_t cBits;            // bits to drop when the entry is taken
    uint8_t bOp;              // BOP_* or the count of extra bits (0 to 13)
};
#if defined(STUB_IMAGE_BUILD) || (UINTPTR_MAX == 0xFFFFFFFFu)
static_assert(sizeof(DecodeEntry) == 8, "a decoding-table entry is 8 bytes");
#endif

// bOp values other than an extra-bit count.
enum : uint8_t {
    BOP_END_OF_BLOCK = 15,    // symbol 256 of a literal/length code
    BOP_LITERAL = 16,         // a literal, or a symbol of the code-length code
    BOP_LINK = 16,            // above this: link, bOp - 16 sub-table index bits
    BOP_INVALID = 99,         // reserved length symbols 286 and 287
    BOP_NO_SYMBOL = 255,      // unused pattern of an incomplete code
};

// blocks.cpp
DECODER_CALL int DecodeBlock(int *pfLast);
DECODER_CALL int CopyStoredBlock();

// decode_table.cpp
DECODER_CALL int BuildDecodeTable(uint32_t cSymbols, uint32_t cSimple, const uint32_t *pLengths,
                     const uint16_t *pBase, const uint8_t *pExtra,
                     DecodeEntry **ppTable, uint32_t *pWidth);
DECODER_CALL void FreeDecodeTable(DecodeEntry *pTable);
DECODER_CALL void *PoolAlloc(int32_t cb);
DECODER_CALL void PoolRelease();

// huffman_blocks.cpp
DECODER_CALL int DecodeFixedBlock();
DECODER_CALL int DecodeDynamicBlock();
DECODER_CALL int DecodeCodes(const DecodeEntry *pLitTable, uint32_t cLitBits,
                const DecodeEntry *pDistTable, uint32_t cDistBits);
DECODER_CALL uint32_t CopyMatch(uint32_t w, uint32_t d, uint32_t len);

// fast_codes.cpp: the fast loop of DecodeCodes, for blocks with both codes.
// It starts and ends in the slow loop's state (w, WorkBits and iInPos) just
// before a symbol, and leaves that symbol to the slow loop.
DECODER_CALL bool FastCodesPossible(uint32_t cLitBits, uint32_t cDistBits);
DECODER_CALL void DecodeCodesFast(const DecodeEntry *pLitTable, uint32_t cLitBits,
                                  const DecodeEntry *pDistTable, uint32_t cDistBits,
                                  uint32_t *pw);

// The host's tests and fuzzers turn the fast loop off to check that it
// changes nothing the engine can see; STUB32.EXE always takes it.
#if defined(STUB_IMAGE_BUILD)
inline constexpr bool fFastCodesAllowed = true;
#else
extern bool fFastCodesAllowed;
#endif
