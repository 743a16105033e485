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
#if defined(_WIN32)
#define DECODER_RARE __attribute__((noinline)) DECODER_CALL
#else
#define DECODER_RARE DECODER_FAST_INLINE
#endif

// Zero-initialised module arrays of the decoder. With -fdata-sections,
// mingw's GCC gives each of them a .data$ section that takes room in the
// file; placed in .bss explicitly they take none.
#if defined(_WIN32)
#define DECODER_SCRATCH __attribute__((section(".bss")))
#else
#define DECODER_SCRATCH
#endif

// Copies n bytes of output to memory. In STUB32.EXE one `rep movsb`: the
// launcher's own memcpy compiles to a single movsb, a compare and a branch
// per byte, while rep movsb moves whole cache lines at a time on every x86
// of the last twenty years, in 2 bytes of code (forwards: the direction
// flag is clear at every call, as the Win32 calling convention requires).
// On the host, the C library's.
inline void CopyToOutput(uint8_t *pDst, const uint8_t *pSrc, uint32_t n)
{
#if defined(_WIN32) && defined(__i386__)
    __asm__ volatile("rep movsb" : "+D"(pDst), "+S"(pSrc), "+c"(n) : : "memory");
#else
    __builtin_memcpy(pDst, pSrc, n);
#endif
}

// The sliding window: the first 32768 bytes of pWindow. Decoded bytes are
// staged here and leave it through FlushWindow in whole windows.
enum : uint32_t { WINDOW_SIZE = 0x8000 };

// Largest read into the input buffer (the buffer holds 32832 bytes).
enum : int32_t { MAX_READ = 0x8000 };

// Filler bytes a well-formed stream can draw: the lookup of its final
// end-of-block code reads at most 8 bits past that code (the widest lookup
// that a complete code can be decoded with is 9 bits, and the code has at
// least 1), which is one byte. A sub-table lookup of a final code longer
// than the top width reads at most 6 bits past it (sub-tables of a 9-bit
// top table index at most 15 - 9 + 1 bits). So one byte, no margin needed.
enum : uint32_t { MAX_FILLER_BYTES = 1 };

// extract.cpp
DECODER_CALL int FillInput();
DECODER_CALL void FlushWindow();

// Filler bytes (0xFF, from a failed FillInput) drawn during the current
// stream; reset with the rest of the per-stream state.
extern uint32_t cFillerBytes;

// The decoder's abort check: the user or a failed write raised fAbort, or the
// stream ran out of input and has drawn more filler than any well-formed
// stream needs. Either way the block stops with INFLATE_BAD_DATA; only the
// first leaves bError alone (ExtractStream records a data error otherwise).
inline bool StreamStopped()
{
    return InstallContext.fAbort || cFillerBytes > MAX_FILLER_BYTES;
}

// The window rule: when the write index w reaches the window's end, the full
// window is flushed (FlushWindow expects iOutPos = WINDOW_SIZE and leaves it
// 0) and writing goes on at index 0. Returns the index to write at next.
DECODER_CALL inline uint32_t WrapWindow(uint32_t w)
{
    if (w != WINDOW_SIZE)
        return w;
    InstallContext.iOutPos = WINDOW_SIZE;
    FlushWindow();
    return 0;
}

// One entry of a decoding table (see decode_table.cpp for the layout).
struct DecodeEntry {
    DecodeEntry *pSubTable;   // link entries: first entry of the sub-table
    uint16_t wValue;          // literal or symbol, or base length or distance
    uint8_t cBits;            // bits to drop when the entry is taken
    uint8_t bOp;              // BOP_* or the count of extra bits (0 to 13)
};
#if defined(_WIN32) || (UINTPTR_MAX == 0xFFFFFFFFu)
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
#if defined(_WIN32)
inline constexpr bool fFastCodesAllowed = true;
#else
extern bool fFastCodesAllowed;
#endif
