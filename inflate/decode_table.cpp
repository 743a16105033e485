// Decoding tables for canonical Huffman codes, and the pool they are carved
// from.
//
// A table set decodes one code. Its top table is indexed by the next l bits
// of input (l, the lookup width, first bit read in bit 0, so a code's index
// is its bit-reversed value); an entry with bOp above BOP_LINK is a link:
// drop cBits (= l) bits and index its sub-table with the next bOp - 16 bits.
// Each table is a header entry followed by 2^j entries; the header's
// pSubTable (pNextTable) chains the tables of a set in the order they were
// built, for FreeDecodeTable, independently of the links. A set is handed
// around as the address of its top table's first entry. On 32-bit Windows
// the header is the 8 bytes the engine expects: pNextTable, one unused word.
//
// Pool: tables are bump-allocated from chunks of moveable global memory; a
// chunk starts with its handle and the next chunk's address. cPoolUsers
// counts allocations not yet released; when it drops to 0 every chunk goes
// back to the system at once.
#include "deflate_tables.h"
#include "decoder.h"

struct PoolChunk {
    HGLOBAL hChunk;
    PoolChunk *pNextChunk;
};

// 32752 bytes on 32-bit Windows. The host's entries and chunk headers are
// twice as large (8-byte pointers), so its chunks are too: the same tables
// fit in a chunk and the same requests are refused.
enum : int32_t {
    POOL_CHUNK_SIZE = 32752 / 4 * (int32_t)sizeof(void *),
    POOL_CHUNK_PAYLOAD = POOL_CHUNK_SIZE - (int32_t)sizeof(PoolChunk),
};

enum : uint32_t {
    // One count per code length 0 to 16 (DEFLATE uses at most 15).
    LENGTH_COUNTS = 17,
    // Levels of tables: each level takes at least one bit of a code of at
    // most 15 bits.
    MAX_TABLE_LEVELS = 16,
};

// The builder's working arrays live in module storage, not in its frame:
// the decoder is never entered twice at once, and on i386 a frame of more
// than 128 bytes makes every spilled local cost a 32-bit displacement.
DECODER_SCRATCH static uint32_t aCount[LENGTH_COUNTS];              // codes per length
DECODER_SCRATCH static uint32_t aNext[LENGTH_COUNTS];               // next value-list slot per length
DECODER_SCRATCH static uint16_t aValues[FIXED_LIT_SYMBOLS];         // symbols with a code, in code order
DECODER_SCRATCH static DecodeEntry *apTables[MAX_TABLE_LEVELS];     // the open table of each level
DECODER_SCRATCH static uint32_t aPatterns[MAX_TABLE_LEVELS];        // low bits of the codes of each level

uint8_t fDecoderOutOfMemory;

void *PoolAlloc(int32_t cb)
{
    InstallContextRecord &ctx = InstallContext;
    ctx.cPoolUsers++;
    // A request exactly as large as the rest of the chunk goes to a new one.
    if (ctx.pPoolNext && ctx.pPoolLast + POOL_CHUNK_SIZE - ctx.pPoolNext > cb) {
        void *p = ctx.pPoolNext;
        ctx.pPoolNext += cb;
        return p;
    }
    // Only a code too long to be valid asks for more (a top table of 2^12
    // entries or more); refusing it ends the build with INFLATE_NO_MEMORY.
    if (cb > POOL_CHUNK_PAYLOAD)
        return 0;
    HGLOBAL hChunk = GlobalAlloc(GMEM_MOVEABLE, POOL_CHUNK_SIZE);
    PoolChunk *pChunk = hChunk ? (PoolChunk *)GlobalLock(hChunk) : 0;
    if (!pChunk) {
        if (hChunk)
            GlobalFree(hChunk);
        fDecoderOutOfMemory = 1;
        return 0;
    }
    pChunk->hChunk = hChunk;
    pChunk->pNextChunk = 0;
    if (!ctx.pPoolFirst)
        ctx.pPoolFirst = (uint8_t *)pChunk;
    else
        ((PoolChunk *)ctx.pPoolLast)->pNextChunk = pChunk;
    ctx.pPoolLast = (uint8_t *)pChunk;
    uint8_t *p = (uint8_t *)(pChunk + 1);
    ctx.pPoolNext = p + cb;
    return p;
}

void PoolRelease()
{
    InstallContextRecord &ctx = InstallContext;
    if (--ctx.cPoolUsers != 0 || !ctx.pPoolFirst)
        return;
    PoolChunk *pChunk = (PoolChunk *)ctx.pPoolFirst;
    while (pChunk) {
        PoolChunk *pNext = pChunk->pNextChunk;
        HGLOBAL hChunk = pChunk->hChunk;
        GlobalUnlock(hChunk);
        GlobalFree(hChunk);
        pChunk = pNext;
    }
    ctx.pPoolNext = 0;
    ctx.pPoolLast = 0;
    ctx.pPoolFirst = 0;
}

void FreeDecodeTable(DecodeEntry *pTable)
{
    while (pTable) {
        DecodeEntry *pNext = pTable[-1].pSubTable;
        PoolRelease();
        pTable = pNext;
    }
}

// Index bits for a table opened at code length k, w bits below the top,
// with bound zb: the fewest bits whose patterns the codes of length k and
// longer starting here fill, at most zb. cLeft is the number of codes of
// length k not yet entered. The bound is compared after the increment, so a
// table whose first code already reaches it gets zb + 1 bits (the fixed
// literal/length code's top table has 256 entries); tables keep that size
// because the engine sees cTableEntries. Looks at aCount[] up to w + zb - 1 < g.
static uint32_t TableBits(uint32_t k, int32_t w, uint32_t zb, uint32_t cLeft)
{
    uint32_t j = k - w;
    uint32_t f = 1u << j;
    if (f <= cLeft)
        return j;
    f -= cLeft;
    for (uint32_t len = k; ++j < zb;) {
        f <<= 1;
        if (f <= aCount[++len])
            break;
        f -= aCount[len];
    }
    return j;
}

// Allocates a table of cEntries entries after its header, counts it in
// cTableEntries and chains it where *pppLink points (the previous table's
// header, or the caller's set pointer); *pppLink then points to this
// table's header. Returns the first entry, or null when the pool refuses.
static DecodeEntry *OpenTable(uint32_t cEntries, DecodeEntry ***pppLink)
{
    DecodeEntry *pHeader = (DecodeEntry *)PoolAlloc((int32_t)((cEntries + 1) * sizeof(DecodeEntry)));
    if (!pHeader)
        return 0;
    InstallContext.cTableEntries += cEntries + 1;
    DecodeEntry *pTable = pHeader + 1;
    **pppLink = pTable;
    pHeader->pSubTable = 0;
    *pppLink = &pHeader->pSubTable;
    return pTable;
}

// Format notes (RFC 1951, 3.2.2): codes are assigned in canonical order, by
// increasing length and by increasing symbol within a length. Zero-length
// symbols have no code. The unused patterns of an incomplete code are
// enumerated as extra codes of the longest length with no symbol (bOp
// BOP_NO_SYMBOL) so that every pattern a lookup can meet has an entry.
//
// Returns 0; -1 for an incomplete code (the set is complete and returned,
// the caller decides); -2 when no memory (the tables built so far are
// released); -3 for an over-subscribed code (nothing allocated). A code
// whose longest length is 1 is accepted even with one of its two patterns
// unused, as zlib does for literal/length and distance codes; zlib refuses
// any incomplete code-length code, we accept that one case there too.
//
// The variables:
//   aCount[len]  codes of each length; after the check, aCount[g] also
//                counts the unused patterns, entered as codes without symbol
//   jmin, g      the shortest and the longest code length present
//   l            the lookup width: the top table's index bits, and the bits
//                each level of sub-tables starts below its parent (*pWidth
//                asks for it, clamped to jmin..g)
//   y            patterns not yet taken at the current length (2^jmin at
//                jmin, doubling with each length); below 0 the code is
//                over-subscribed; at the end, the unused patterns at g
//   aValues      the symbols with a code in canonical order (aNext: the next
//                slot of each length); cListed of them, p the next one
//   k, cLeft     the length of the codes being entered, and how many of
//                that length are left
//   i            the current code's bits in reading order (bit-reversed),
//                which is its index in the tables
//   h, w         the level of the open table (-1: none yet; 0: the top) and
//                the code bits the levels above it decode (h * l; the top
//                table starts at w = 0)
//   pCurrent     the open table, cEntries entries; apTables[h] the open
//                table of each level, aPatterns[h] the low w bits that the
//                codes in it share (when i leaves them, the level is closed)
//   ppLink       where the next table opened is chained
//   entry        the entry being written, symbol or link
int BuildDecodeTable(uint32_t cSymbols, uint32_t cSimple, const uint32_t *pLengths,
                     const uint16_t *pBase, const uint8_t *pExtra,
                     DecodeEntry **ppTable, uint32_t *pWidth)
{
    for (uint32_t len = 0; len < LENGTH_COUNTS; len++)
        aCount[len] = 0;
    for (uint32_t s = 0; s < cSymbols; s++)
        aCount[pLengths[s]]++;
    if (aCount[0] == cSymbols) {
        *ppTable = 0;
        *pWidth = 0;
        return INFLATE_OK;
    }

    uint32_t jmin = 1, g = LENGTH_COUNTS - 1;
    while (!aCount[jmin])
        jmin++;
    while (!aCount[g])
        g--;
    uint32_t l = *pWidth;
    if (l < jmin)
        l = jmin;
    if (l > g)
        l = g;
    *pWidth = l;

    int32_t y = 1 << jmin;
    for (uint32_t len = jmin; len < g; len++, y <<= 1) {
        if ((y -= aCount[len]) < 0)
            return INFLATE_OVERSUBSCRIBED;
    }
    if ((y -= aCount[g]) < 0)
        return INFLATE_OVERSUBSCRIBED;

    // Symbols with a code, by length, then by symbol.
    aNext[1] = 0;
    for (uint32_t len = 1; len < g; len++)
        aNext[len + 1] = aNext[len] + aCount[len];
    for (uint32_t s = 0; s < cSymbols; s++) {
        if (pLengths[s])
            aValues[aNext[pLengths[s]]++] = (uint16_t)s;
    }
    uint32_t cListed = cSymbols - aCount[0];
    aCount[g] += y;

    aPatterns[0] = 0;
    DecodeEntry entry = {0, 0, 0, 0};
    DecodeEntry *pCurrent = 0;          // most recently opened table
    uint32_t cEntries = 0;              // its size
    DecodeEntry **ppLink = ppTable;     // where the next table is chained
    uint32_t i = 0, p = 0;
    int32_t h = -1, w = -(int32_t)l;
    for (uint32_t k = jmin; k <= g; k++) {
        for (uint32_t cLeft = aCount[k]; cLeft; cLeft--) {
            while ((int32_t)k > w + (int32_t)l) {
                h++;
                w += l;
                uint32_t zb = (int32_t)l < (int32_t)g - w ? l : g - w;
                uint32_t j = TableBits(k, w, zb, cLeft);
                cEntries = 1u << j;
                pCurrent = OpenTable(cEntries, &ppLink);
                if (!pCurrent) {
                    if (h > 0)
                        FreeDecodeTable(apTables[0]);
                    return INFLATE_NO_MEMORY;
                }
                apTables[h] = pCurrent;
                if (h > 0) {
                    // The first code of a new sub-table has only zeros past
                    // the parent's l bits, so the link's index is below 2^l.
                    aPatterns[h] = i;
                    entry.pSubTable = pCurrent;
                    entry.cBits = (uint8_t)l;
                    entry.bOp = (uint8_t)(BOP_LINK + j);
                    apTables[h - 1][i >> (w - l)] = entry;
                }
            }

            entry.cBits = (uint8_t)(k - w);
            if (p == cListed) {
                entry.bOp = BOP_NO_SYMBOL;    // wValue stays that of the last symbol
            } else {
                uint32_t v = aValues[p++];
                if (v < cSimple) {
                    entry.wValue = (uint16_t)v;
                    entry.bOp = v < 256 ? BOP_LITERAL : BOP_END_OF_BLOCK;
                } else {
                    entry.wValue = pBase[v - cSimple];
                    entry.bOp = pExtra[v - cSimple];
                }
            }
            for (uint32_t idx = i >> w; idx < cEntries; idx += 1u << (k - w))
                pCurrent[idx] = entry;

            // Next code: increment i in bit-reversed order.
            uint32_t m = 1u << (k - 1);
            while (i & m) {
                i ^= m;
                m >>= 1;
            }
            i ^= m;
            while ((i & ((1u << w) - 1)) != aPatterns[h]) {
                h--;
                w -= l;
            }
        }
    }
    return (g != 1 && y != 0) ? INFLATE_BAD_DATA : INFLATE_OK;
}
