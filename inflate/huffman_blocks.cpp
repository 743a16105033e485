// Huffman-coded blocks: fixed (type 1) and dynamic (type 2) codes, and the
// loop that decodes literals and length/distance pairs into the window.
#include "bit_reader.h"
#include "window_output.h"
#include "deflate_tables.h"

enum : uint32_t {
    // Lookup widths asked of the table builder, which may change them.
    FIXED_LIT_WIDTH = 7,
    FIXED_DIST_WIDTH = 5,
    CODE_LENGTH_WIDTH = 7,
    DYNAMIC_LIT_WIDTH = 9,
    DYNAMIC_DIST_WIDTH = 6,
    // Code-length symbols that repeat instead of giving a length.
    REPEAT_PREVIOUS = 16,     // 3 to 6 times, 2 extra bits
    REPEAT_ZERO_SHORT = 17,   // 3 to 10 zeros, 3 extra bits
    REPEAT_ZERO_LONG = 18,    // 11 to 138 zeros, 7 extra bits
};

// Shortest count and extra bits of the three repeat symbols, 16 to 18.
static constexpr uint8_t REPEAT_MIN[] = {3, 3, 11};
static constexpr uint8_t REPEAT_EXTRA[] = {2, 3, 7};

// The code lengths of the block being decoded, literal/length then distance:
// 288 + 30 for the fixed codes, up to 286 + 30 sent in a dynamic block, whose
// first 19 entries also serve for the code-length code. Module storage, not
// the frame, for the reason given in decode_table.cpp.
DECODER_SCRATCH static uint32_t aCodeLengths[FIXED_LIT_SYMBOLS + FIXED_DIST_SYMBOLS];

DECODER_SCRATCH uint16_t aLengthBase[31];
DECODER_SCRATCH uint16_t aDistBase[30];

// Each base is the one before it plus the count of values that the extra
// bits of the symbol before it cover.
static void FillBases(uint16_t *pBase, const uint8_t *pExtra, uint32_t n, uint32_t base)
{
    for (uint32_t i = 0; i < n; i++) {
        pBase[i] = (uint16_t)base;
        base += 1u << pExtra[i];
    }
}

// Format notes: symbol 285 breaks the pattern, with length 258 (the symbol
// before it would make it 259); the reserved symbols 286 and 287 keep the
// base 0 of module storage.
void BuildBaseTables()
{
    enum : uint32_t { PATTERNED_LENGTHS = 28 };
    FillBases(aLengthBase, LENGTH_EXTRA, PATTERNED_LENGTHS, 3);
    aLengthBase[PATTERNED_LENGTHS] = MAX_MATCH;
    FillBases(aDistBase, DIST_EXTRA, MAX_DIST_SYMBOLS, 1);
}

// Looks up the next code of a table set. Returns its entry with the code's
// last bits still in the buffer (the caller drops cBits), or null for a
// pattern that has no symbol or names a reserved symbol.
static const DecodeEntry *LookUpCode(const DecodeEntry *pTable, uint32_t cBits)
{
    NeedBits(cBits);
    const DecodeEntry *t = pTable + LowBits(WorkBits.dwBitBuf, cBits);
    uint32_t e;
    while ((e = t->bOp) > BOP_LINK) {
        if (e >= BOP_INVALID)
            return 0;    // BOP_INVALID or BOP_NO_SYMBOL: links stay below both
        DumpBits(t->cBits);
        e -= BOP_LINK;
        NeedBits(e);
        t = t->pSubTable + LowBits(WorkBits.dwBitBuf, e);
    }
    return t;
}

// Takes n extra bits (n <= 13) as an unsigned number.
static uint32_t TakeBits(uint32_t n)
{
    NeedBits(n);
    uint32_t v = LowBits(WorkBits.dwBitBuf, n);
    DumpBits(n);
    return v;
}

// Copies len bytes from window index d (taken modulo the window) to index w,
// one at a time so that a distance shorter than the length repeats the bytes
// just written. Each piece stops at the window's end on both sides, so no
// copy leaves the window. Returns the new w.
uint32_t CopyMatch(uint32_t w, uint32_t d, uint32_t len)
{
    uint8_t *pWindow = InstallContext.pWindow;
    while (len) {
        d &= WINDOW_SIZE - 1;
        uint32_t cPiece = WINDOW_SIZE - (d > w ? d : w);
        if (cPiece > len)
            cPiece = len;
        len -= cPiece;
        do
            pWindow[w++] = pWindow[d++];
        while (--cPiece);
        w = WrapWindow(w);
    }
    return w;
}

// Format notes: a length symbol is followed by its extra bits, then the
// distance code and its extra bits. The distance is not compared with the
// output produced so far: a copy reaching before the stream's first byte
// takes whatever the window holds there (zlib reports "distance too far
// back"); well-formed streams never do it.
int DecodeCodes(const DecodeEntry *pLitTable, uint32_t cLitBits,
                const DecodeEntry *pDistTable, uint32_t cDistBits)
{
    InstallContextRecord &ctx = InstallContext;
    uint32_t w = ctx.iOutPos;
    LoadWorkBits();
    for (;;) {
        if (StreamStopped())
            return INFLATE_BAD_DATA;
        if (!pLitTable)
            return INFLATE_BAD_DATA;    // the code has no symbol at all
        if (fFastCodesAllowed && pDistTable && FastCodesPossible(cLitBits, cDistBits))
            DecodeCodesFast(pLitTable, cLitBits, pDistTable, cDistBits, &w);
        const DecodeEntry *t = LookUpCode(pLitTable, cLitBits);
        if (!t)
            return INFLATE_BAD_DATA;
        DumpBits(t->cBits);
        uint32_t e = t->bOp;
        if (e == BOP_LITERAL) {
            ctx.pWindow[w++] = (uint8_t)t->wValue;
            w = WrapWindow(w);
            continue;
        }
        if (e == BOP_END_OF_BLOCK) {
            StoreWorkBits();
            ctx.iOutPos = w;
            return INFLATE_OK;
        }
        uint32_t len = t->wValue + TakeBits(e);
        if (!pDistTable)
            return INFLATE_BAD_DATA;    // a length, but no distance code
        t = LookUpCode(pDistTable, cDistBits);
        if (!t)
            return INFLATE_BAD_DATA;
        DumpBits(t->cBits);
        uint32_t dist = t->wValue;
        dist += TakeBits(t->bOp);
        w = CopyMatch(w, w - dist, len);
    }
}

// Builds the literal/length set from the first nl lengths of aCodeLengths
// and the distance set from the nd that follow, decodes the block's codes
// with them and releases them. An incomplete literal/length code is refused
// (a single one-bit code is not incomplete to the builder); an incomplete
// distance code only when fIncompleteDistOk is 0 (the fixed distance code
// uses 30 of its 32 patterns). When DecodeCodes fails, the sets stay
// counted until the stream's end.
static int DecodeWithLengths(uint32_t nl, uint32_t nd, uint32_t cLitBits, uint32_t cDistBits,
                             int fIncompleteDistOk)
{
    DecodeEntry *pLit, *pDist;
    int r = BuildDecodeTable(nl, FIRST_LENGTH_SYMBOL, aCodeLengths, aLengthBase, LENGTH_EXTRA,
                             &pLit, &cLitBits);
    if (r) {
        if (r == INFLATE_BAD_DATA)
            FreeDecodeTable(pLit);
        return r;    // otherwise the builder released what it built
    }
    r = BuildDecodeTable(nd, 0, aCodeLengths + nl, aDistBase, DIST_EXTRA, &pDist, &cDistBits);
    if (r && !(r == INFLATE_BAD_DATA && fIncompleteDistOk)) {
        FreeDecodeTable(pLit);
        if (r == INFLATE_BAD_DATA)
            FreeDecodeTable(pDist);
        return r;
    }
    if (DecodeCodes(pLit, cLitBits, pDist, cDistBits))
        return INFLATE_BAD_DATA;
    FreeDecodeTable(pLit);
    FreeDecodeTable(pDist);
    return INFLATE_OK;
}

// Fixed code lengths (RFC 1951, 3.2.6), as runs: literal/length symbols
// 0-143 get 8 bits, 144-255 9, 256-279 7, 280-287 8; the 30 distance symbols
// 5 bits. The tables are built anew for every fixed block.
static constexpr uint8_t FIXED_RUN_COUNT[] = {144, 112, 24, 8, FIXED_DIST_SYMBOLS};
static constexpr uint8_t FIXED_RUN_LENGTH[] = {8, 9, 7, 8, 5};

int DecodeFixedBlock()
{
    uint32_t *pLength = aCodeLengths;
    for (uint32_t run = 0; run < sizeof FIXED_RUN_COUNT; run++) {
        for (uint32_t c = FIXED_RUN_COUNT[run]; c; c--)
            *pLength++ = FIXED_RUN_LENGTH[run];
    }
    return DecodeWithLengths(FIXED_LIT_SYMBOLS, FIXED_DIST_SYMBOLS, FIXED_LIT_WIDTH,
                             FIXED_DIST_WIDTH, 1);
}

// Reads the nl + nd code lengths that follow the code-length code, into one
// list, so that a run may cross from the literal/length lengths into the
// distance lengths. Format notes: a repeat of the previous length (16) at
// the very start, or after a run of zeros, repeats 0 (zlib refuses the
// first case). The entry's bOp is not examined: the unused pattern of a
// one-symbol code of length 1 decodes as that symbol.
static int ReadCodeLengths(const DecodeEntry *pTable, uint32_t cBits, uint32_t *pLengths,
                           uint32_t n)
{
    uint32_t prev = 0;
    for (uint32_t i = 0; i < n;) {
        NeedBits(cBits);
        const DecodeEntry *t = pTable + LowBits(WorkBits.dwBitBuf, cBits);
        DumpBits(t->cBits);
        uint32_t sym = t->wValue;
        if (sym < REPEAT_PREVIOUS) {
            pLengths[i++] = prev = sym;
            continue;
        }
        // The code has 19 symbols, so sym is 16, 17 or 18 here.
        uint32_t repeat = sym - REPEAT_PREVIOUS;
        uint32_t count = REPEAT_MIN[repeat] + TakeBits(REPEAT_EXTRA[repeat]);
        uint32_t len = sym == REPEAT_PREVIOUS ? prev : 0;
        if (i + count > n)
            return INFLATE_BAD_DATA;    // run past the last length
        prev = len;
        while (count--)
            pLengths[i++] = len;
    }
    return INFLATE_OK;
}

// Builds the code-length code, reads the literal/length and distance code
// lengths with it, and releases it. The bit state is written back once the
// lengths have been read.
static int ReadDynamicHeader(uint32_t *pLengths, uint32_t *pnl, uint32_t *pnd)
{
    LoadWorkBits();
    uint32_t nl = TakeBits(5) + FIRST_LENGTH_SYMBOL;
    uint32_t nd = TakeBits(5) + 1;
    uint32_t nb = TakeBits(4) + 4;
    if (nl > MAX_LIT_SYMBOLS || nd > MAX_DIST_SYMBOLS)
        return INFLATE_BAD_DATA;
    for (uint32_t i = 0; i < CODE_LENGTH_SYMBOLS; i++)
        pLengths[CODE_LENGTH_ORDER[i]] = i < nb ? TakeBits(3) : 0;

    DecodeEntry *pTable;
    uint32_t cBits = CODE_LENGTH_WIDTH;
    int r = BuildDecodeTable(CODE_LENGTH_SYMBOLS, CODE_LENGTH_SYMBOLS, pLengths, 0, 0,
                             &pTable, &cBits);
    if (r) {
        if (r == INFLATE_BAD_DATA)
            FreeDecodeTable(pTable);
        return r;
    }
    if (!pTable)
        return INFLATE_BAD_DATA;    // no code-length symbol at all
    r = ReadCodeLengths(pTable, cBits, pLengths, nl + nd);
    if (r)
        return r;    // the code-length set stays counted until the stream's end
    FreeDecodeTable(pTable);
    StoreWorkBits();
    *pnl = nl;
    *pnd = nd;
    return INFLATE_OK;
}

// Incomplete literal/length and distance codes are refused, except a single
// code of one bit. A distance code without any symbol is valid as long as
// the block holds no length code.
int DecodeDynamicBlock()
{
    uint32_t nl, nd;
    int r = ReadDynamicHeader(aCodeLengths, &nl, &nd);
    if (r)
        return r;
    return DecodeWithLengths(nl, nd, DYNAMIC_LIT_WIDTH, DYNAMIC_DIST_WIDTH, 0);
}
