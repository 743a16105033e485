// The fast loop of DecodeCodes: literals and length/distance pairs decoded
// with a bit buffer refilled a word at a time and copies made a word at a
// time, while the input buffer and the window have room for a whole symbol.
//
// The slow loop (huffman_blocks.cpp) is the definition; this loop only
// reaches the same states sooner, and hands every case it does not take
// back to the slow loop before consuming any of its bits: the end-of-block
// code, codes that need a second level of sub-table, invalid codes, and
// symbols whose bits the buffer does not hold yet.
//
// 32-bit x86 builds (STUB32.EXE among them) run the symbol loop written out
// in fast_loop_i386.S instead of DecodeSymbol below, by the same rules; the
// 32-bit differential fuzzer holds it to the slow loop and to zlib.
//
// What the engine could see stays that of the slow loop:
//   - No callback runs here: FlushWindow (and so FileWrite) and FillInput
//     (and so DiskPrompt) are only called by the slow loop, which takes the
//     last symbols before the window's end and the input buffer's end (a
//     copy this loop leaves to CopyMatch ends before the window's end, so
//     CopyMatch flushes nothing for it). fAbort and the filler count change
//     only in those calls, so the slow loop's check before it enters this
//     loop holds for every symbol decoded here.
//   - The bit state and iInPos handed back are exactly those of the slow
//     reader at the same point (FastToSlow below).
//
// Fast bit state: bb holds nb valid bits, the next bit of the stream in bit
// 0; pIn is the next byte not yet counted in nb. The bits of bb above nb are
// not 0 as in the slow reader: they are the first bits of the bytes at pIn
// (or 0), so that the next refill can OR those bytes in again unchanged.
#include "bit_reader.h"
#include "window_output.h"
#include "deflate_tables.h"

typedef uintptr_t BitWord;    // 32 bits in STUB32.EXE and -m32, 64 on the host
enum : uint32_t {
    WORD_BYTES = sizeof(BitWord),
    WORD_BITS = 8 * sizeof(BitWord),
    // The longest copy must end before the window's end, so that no symbol
    // of this loop fills the window and needs a flush.
    FAST_WINDOW_LIMIT = WINDOW_SIZE - MAX_MATCH - 1,
    // A symbol starts at least this far from the end of the data in the
    // input buffer: its bits (at most MAX_PAIR_BITS) and the next lookup's
    // then lie within the data.
    FAST_INPUT_MARGIN = 2 * WORD_BYTES,
    // Bits a code's lookup may look at: a sub-table's index may have one
    // bit more than its longest code (15 bits in all).
    MAX_LOOKAHEAD = 16,
};

static_assert(WINDOW_SIZE - FAST_WINDOW_LIMIT > MAX_MATCH, "a copy never fills the window here");

// The bit budget (see DecodeSymbol). A refill leaves at least WORD_BITS - 8
// bits: on 64-bit that holds a whole pair, and after a literal a second
// literal's code; on 32-bit it holds a length code with its extra bits, and
// the refills before the distance hold its lookahead and then its extra
// bits. Every bit a symbol takes, and the next lookup's, lie within the
// margin checked before it.
static_assert(WORD_BITS < 64 || MAX_PAIR_BITS <= WORD_BITS - 8, "64-bit: one refill, one pair");
static_assert(WORD_BITS < 64 || WORD_BITS - 8 - MAX_CODE_LENGTH >= MAX_CODE_LENGTH, "64-bit: two literals");
static_assert(MAX_CODE_LENGTH + MAX_LENGTH_EXTRA <= WORD_BITS - 8, "a length with its extra bits");
static_assert(MAX_LOOKAHEAD <= WORD_BITS - 8 && MAX_DIST_EXTRA <= WORD_BITS - 8, "a distance's two refills");
static_assert(MAX_PAIR_BITS + MAX_LOOKAHEAD <= 8 * FAST_INPUT_MARGIN, "a symbol's bits lie within the margin");

#if !defined(STUB_IMAGE_BUILD)
bool fFastCodesAllowed = true;
#endif

// aLowMask[n] = 2^n - 1, for extra bits (n <= 13) and sub-table indexes
// (n <= 15): one AND with a loaded mask instead of building the mask.
enum : uint32_t { LOW_MASKS = 16 };
// C linkage: fast_loop_i386.S reads it too.
extern "C" {
DECODER_SCRATCH uint32_t aLowMask[LOW_MASKS];
}

void BuildLowMasks()
{
    for (uint32_t n = 1; n < LOW_MASKS; n++)
        aLowMask[n] = 2 * aLowMask[n - 1] + 1;
}

#if !defined(__i386__)
static BitWord LoadWord(const uint8_t *p)
{
    BitWord v;
    __builtin_memcpy(&v, p, sizeof v);    // little-endian: the first byte lowest
    return v;
}

// Adds whole bytes until at least WORD_BITS - 8 bits are held. Reads
// WORD_BYTES bytes at pIn: within the input buffer, which is larger than
// the largest read by more than a word.
DECODER_FAST_INLINE static void Refill(BitWord *pbb, uint32_t *pnb, const uint8_t **ppIn)
{
    *pbb |= LoadWord(*ppIn) << *pnb;
    *ppIn += (WORD_BITS - 1 - *pnb) / 8;
    *pnb |= WORD_BITS - 8;
}
#endif

// The widths keep FastToSlow exact (see there); every well-formed block but
// one with a tiny literal/length code meets them. The input margin keeps the
// first refill's bytes within the data that the slow reader would take
// without FillInput. Near the window's end the loop stops before its first
// symbol, having done no more than the slow loop's next NeedBits.
bool FastCodesPossible(uint32_t cLitBits, uint32_t cDistBits)
{
    InstallContextRecord &ctx = InstallContext;
    return cLitBits >= 6 && cDistBits <= cLitBits + 1
        && ctx.iInPos + FAST_INPUT_MARGIN <= ctx.cbInData;
}

// The slow reader's state just before a symbol's first lookup, NeedBits of
// the literal/length width l, included (the slow loop makes that request
// next, so handing it over done changes nothing).
//
// The slow reader adds a byte only when a request needs it, so the bytes it
// has taken are those that reach the furthest request made so far: the end
// of the bits it held when this loop began (iEntry), or a request of a
// symbol decoded here. Such a request reaches at most this lookup's end,
// cStart + l, when l >= 6 and the distance width is at most l + 1: a lookup
// of width j at bit c is followed by at least one consumed bit before the
// next symbol, and every width met (top tables: l and the distance width;
// sub-tables: at most their table's width + 1 <= 7) is at most l + 1.
static void FastToSlow(BitWord bb, uint32_t nb, const uint8_t *pIn, uint32_t iEntry,
                       uint32_t cLitBits)
{
    InstallContextRecord &ctx = InstallContext;
    int32_t cStart = 8 * (int32_t)(pIn - ctx.pInBuf) - (int32_t)nb;    // bits consumed
    int32_t iSlow = (cStart + (int32_t)cLitBits + 7) >> 3;
    if (iSlow < (int32_t)iEntry)
        iSlow = (int32_t)iEntry;
    uint32_t k = 8 * (uint32_t)iSlow - cStart;
    ctx.iInPos = (uint32_t)iSlow;
    WorkBits.cBitBuf = k;
    WorkBits.dwBitBuf = LowBits((uint32_t)bb, k);
}

#if !defined(__i386__)
// Copies are short (a few bytes mostly): the host's compiler is kept from
// vectorising or unrolling their loops, whose set-up costs more than it saves.
#if defined(__clang__)
#define SHORT_LOOP _Pragma("clang loop vectorize(disable) interleave(disable) unroll(disable)")
#else
#define SHORT_LOOP
#endif

static void CopyBytes(uint8_t *pDst, const uint8_t *pSrc, uint32_t len)
{
    SHORT_LOOP
    for (uint32_t i = 0; i < len; i++)
        pDst[i] = pSrc[i];
}

// Copies len bytes (at least cChunk) in chunks of cChunk bytes. Where the
// source lies behind the destination, cChunk is at most the distance, so
// that each chunk reads only bytes already final. The last chunk may
// overlap the one before; it rewrites bytes with the values they already
// hold.
template <uint32_t cChunk>
static void CopyChunks(uint8_t *pDst, const uint8_t *pSrc, uint32_t len)
{
    SHORT_LOOP
    for (uint32_t i = 0; i + cChunk < len; i += cChunk)
        __builtin_memcpy(pDst + i, pSrc + i, cChunk);
    __builtin_memcpy(pDst + len - cChunk, pSrc + len - cChunk, cChunk);
}

// Copies len bytes from distance dist, as CopyMatch would, the write side
// staying below the window's end. Chunks are words, or 4 bytes when the
// distance or the length is shorter; a length below 4 goes byte by byte. A
// source behind the window's start (older output, at the window's end) is
// copied the same way when it lies whole before the window's end and apart
// from the bytes being written (no chunk then reads a byte it or another
// chunk wrote); otherwise CopyMatch takes it, byte by byte.
static uint32_t FastCopy(uint8_t *pWindow, uint32_t w, uint32_t dist, uint32_t len)
{
    enum : uint32_t { SHORT_CHUNK = 4 };
    uint8_t *pDst = pWindow + w;
    const uint8_t *pSrc = pDst - dist;
    if (dist > w) {
        // Older output, at the window's end: taken here when it neither
        // reaches past the window's end nor meets the bytes being written.
        if (dist - w < len || dist + len > WINDOW_SIZE)
            return CopyMatch(w, w - dist, len);
        pSrc += WINDOW_SIZE;
    }
    if (dist < SHORT_CHUNK && len >= SHORT_CHUNK) {
        // A repeat shorter than a chunk: its first chunk byte by byte; the
        // rest is copied in chunks from a multiple of the period that is at
        // least a chunk (4, or 6 for a period of 3), which those bytes reach.
        for (uint32_t i = 0; i < SHORT_CHUNK; i++)
            pDst[i] = pSrc[i];
        pDst += SHORT_CHUNK;
        len -= SHORT_CHUNK;
        dist = dist == 3 ? 6 : (uint32_t)SHORT_CHUNK;
        pSrc = pDst - dist;
    }
    if (len < SHORT_CHUNK)
        CopyBytes(pDst, pSrc, len);
    else if (WORD_BYTES > (uint32_t)SHORT_CHUNK && dist >= WORD_BYTES && len >= WORD_BYTES)
        CopyChunks<WORD_BYTES>(pDst, pSrc, len);
    else
        CopyChunks<SHORT_CHUNK>(pDst, pSrc, len);
    return (uint32_t)(pDst + len - pWindow);
}

// The fast bit state of one symbol: it is consumed as the symbol is
// decoded, and put back as it was at the symbol's start when the symbol is
// left to the slow loop.
struct FastBits {
    BitWord bb;
    uint32_t nb;
    const uint8_t *pIn;
};

// The sub-table entry that a link entry leads to, for the bits bb that start
// with the link's own; null when the link is an invalid code or a pattern
// without a symbol (BOP_INVALID, BOP_NO_SYMBOL) or leads to a second link.
// Called, not inlined, in STUB32.EXE: only codes longer than their table's
// width take it, and its one copy serves both lookups of a symbol.
DECODER_RARE static const DecodeEntry *FollowLink(const DecodeEntry *pLink, uint32_t bb)
{
    if (pLink->bOp >= BOP_INVALID)
        return 0;
    const DecodeEntry *t =
        pLink->pSubTable + ((bb >> pLink->cBits) & aLowMask[pLink->bOp - BOP_LINK]);
    return t->bOp > BOP_LINK ? 0 : t;
}

// Takes the next code of a table set, following one link. Returns its entry
// with the code's bits dropped, or null (no bits dropped) when the entry
// is a second link, an invalid code or a pattern without a symbol. The bits
// are held: see DecodeSymbol.
DECODER_FAST_INLINE static const DecodeEntry *TakeCode(const DecodeEntry *pTable, uint32_t cBits,
                                                    FastBits *pfb)
{
    const DecodeEntry *t = pTable + LowBits((uint32_t)pfb->bb, cBits);
    uint32_t n = t->cBits;
    if (t->bOp > BOP_LINK) {
        t = FollowLink(t, (uint32_t)pfb->bb);
        if (!t)
            return 0;
        n += t->cBits;
    }
    pfb->bb >>= n;
    pfb->nb -= n;
    return t;
}

static uint32_t TakeExtraBits(FastBits *pfb, uint32_t n)
{
    uint32_t v = (uint32_t)pfb->bb & aLowMask[n];
    pfb->bb >>= n;
    pfb->nb -= n;
    return v;
}

// Decodes one literal or length/distance pair into the window; false, with
// bits partly consumed, for a symbol left to the slow loop. Bits held: the
// refill before the symbol leaves at least WORD_BITS - 8 (56 or 24). A
// symbol takes at most 15 + 5 bits of length code and extra bits, looking
// at most 16 ahead (a sub-table index may have one bit more than the code),
// and 15 + 13 bits of distance: 48 in all, held on 64-bit; on 32-bit the
// buffer is refilled after the length and before extra bits it lacks.
static bool DecodeSymbol(const DecodeEntry *pLitTable, uint32_t cLitBits,
                         const DecodeEntry *pDistTable, uint32_t cDistBits,
                         uint8_t *pWindow, uint32_t *pw, FastBits *pfb)
{
    const DecodeEntry *t = TakeCode(pLitTable, cLitBits, pfb);
    if (!t)
        return false;
    uint32_t e = t->bOp;
    if (e == BOP_LITERAL) {
        pWindow[(*pw)++] = (uint8_t)t->wValue;
        if (WORD_BITS >= 64) {
            // A second literal from the same refill: at least 41 bits are
            // left, and the window's limit leaves room for it. (On 32-bit
            // the test whether its bits are held costs more than it saves.)
            t = pLitTable + LowBits((uint32_t)pfb->bb, cLitBits);
            if (t->bOp == BOP_LITERAL) {
                pfb->bb >>= t->cBits;
                pfb->nb -= t->cBits;
                pWindow[(*pw)++] = (uint8_t)t->wValue;
            }
        }
        return true;
    }
    if (e > 13)
        return false;    // end of block: the slow loop ends the block
    uint32_t len = t->wValue + TakeExtraBits(pfb, e);
    if (WORD_BITS < 64 && pfb->nb < MAX_LOOKAHEAD)
        Refill(&pfb->bb, &pfb->nb, &pfb->pIn);
    t = TakeCode(pDistTable, cDistBits, pfb);
    if (!t)
        return false;
    e = t->bOp;
    if (WORD_BITS < 64 && pfb->nb < e)
        Refill(&pfb->bb, &pfb->nb, &pfb->pIn);
    uint32_t dist = t->wValue + TakeExtraBits(pfb, e);
    *pw = FastCopy(pWindow, *pw, dist, len);
    return true;
}

// The bytes a symbol's refills count beyond the check at its start stay
// within the input buffer, which is larger than the largest read by more
// than a word, and a symbol consumes only bits of the data read (at most
// 48 from a start at least FAST_INPUT_MARGIN bytes before the data's end).
void DecodeCodesFast(const DecodeEntry *pLitTable, uint32_t cLitBits,
                     const DecodeEntry *pDistTable, uint32_t cDistBits, uint32_t *pw)
{
    InstallContextRecord &ctx = InstallContext;
    uint8_t *pWindow = ctx.pWindow;
    uint32_t iEntry = ctx.iInPos;
    const uint8_t *pInLimit = ctx.pInBuf + ctx.cbInData - FAST_INPUT_MARGIN;
    FastBits fb = {WorkBits.dwBitBuf, WorkBits.cBitBuf, ctx.pInBuf + iEntry};
    uint32_t w = *pw;
    for (;;) {
        Refill(&fb.bb, &fb.nb, &fb.pIn);
        if (fb.pIn > pInLimit || w > FAST_WINDOW_LIMIT)
            break;
        FastBits fbSymbol = fb;
        if (!DecodeSymbol(pLitTable, cLitBits, pDistTable, cDistBits, pWindow, &w, &fb)) {
            fb = fbSymbol;
            break;
        }
    }
    *pw = w;
    FastToSlow(fb.bb, fb.nb, fb.pIn, iEntry, cLitBits);
}
#else

// On 32-bit x86 the loop is fast_loop_i386.S, by the rules of DecodeSymbol
// and FastCopy above (which 64-bit builds run): the state it takes and
// gives back. Its offsets are restated there.
struct FastLoopState {
    uint32_t bb;                  // the fast bit state, as in FastBits
    uint32_t nb;
    const uint8_t *pIn;
    uint8_t *pOut;                // pWindow + w
    const uint8_t *pInLimit;      // no symbol starts with pIn beyond it
    const uint8_t *pOutLimit;     // nor with pOut beyond it
    const DecodeEntry *pLitTable;
    uint32_t dwLitMask;           // 2^cLitBits - 1
    const DecodeEntry *pDistTable;
    uint32_t dwDistMask;
    uint8_t *pWindow;
    uint32_t len;                 // out: a copy left to CopyMatch
    uint32_t dist;
};
static_assert(__builtin_offsetof(FastLoopState, pOut) == 12
              && __builtin_offsetof(FastLoopState, pLitTable) == 24
              && __builtin_offsetof(FastLoopState, pWindow) == 40
              && __builtin_offsetof(FastLoopState, dist) == 48,
              "the layout fast_loop_i386.S reads");

// 0: stopped before a symbol (the state is that after its refill); 1: a
// pair was decoded whose copy is CopyMatch's (the state is after it).
extern "C" int FastLoop(FastLoopState *pState);

void DecodeCodesFast(const DecodeEntry *pLitTable, uint32_t cLitBits,
                     const DecodeEntry *pDistTable, uint32_t cDistBits, uint32_t *pw)
{
    InstallContextRecord &ctx = InstallContext;
    uint8_t *pWindow = ctx.pWindow;
    uint32_t iEntry = ctx.iInPos;
    FastLoopState s = {WorkBits.dwBitBuf, WorkBits.cBitBuf, ctx.pInBuf + iEntry, pWindow + *pw,
                       ctx.pInBuf + ctx.cbInData - FAST_INPUT_MARGIN, pWindow + FAST_WINDOW_LIMIT,
                       pLitTable, (1u << cLitBits) - 1, pDistTable, (1u << cDistBits) - 1,
                       pWindow, 0, 0};
    while (FastLoop(&s)) {
        uint32_t w = (uint32_t)(s.pOut - pWindow);
        s.pOut = pWindow + CopyMatch(w, w - s.dist, s.len);
    }
    *pw = (uint32_t)(s.pOut - pWindow);
    FastToSlow(s.bb, s.nb, s.pIn, iEntry, cLitBits);
}
#endif
