// Decoding tables and the table pool.
#include "inflate_test_support.h"
#include "inflate/deflate_tables.h"

#include <algorithm>
#include <map>
#include <random>

namespace {

using TableTest = InflateTest;

std::vector<uint32_t> FixedLitLengths()
{
    std::vector<uint32_t> lengths(288);
    // Lengths of the fixed literal/length code of RFC 1951, 3.2.6: symbols 0 to 143 take 8 bits,
    // 144 to 255 take 9, 256 to 279 take 7 and 280 to 287 take 8.
    for (uint32_t s = 0; s < 288; s++)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return lengths;
}

// Sizes of the tables of a set, in the order built: all tables of a small
// set lie back to back in one chunk, header then entries.
std::vector<size_t> TableSizes(DecodeEntry *pTable)
{
    std::vector<size_t> sizes;
    while (pTable) {
        // Each table is preceded by a header entry at index -1 whose pSubTable links to the next
        // table of the set. A table's size therefore runs up to that next table's header.
        DecodeEntry *pNext = pTable[-1].pSubTable;
        if (pNext)
            sizes.push_back((size_t)(pNext - 1 - pTable));
        else
            sizes.push_back((size_t)((DecodeEntry *)InstallContext.pPoolNext - pTable));
        pTable = pNext;
    }
    return sizes;
}

// Decodes one code (given as its bits in the order read) through a set the
// way the block decoder does; returns the entry reached and the bits used.
const DecodeEntry *Decode(const DecodeEntry *pTable, uint32_t width, uint32_t bits, uint32_t *pcUsed)
{
    // The lowest bits come first in the order read, so the low width bits index the top table.
    const DecodeEntry *t = pTable + (bits & ((1u << width) - 1));
    *pcUsed = 0;
    // Entries above BOP_LINK are links, except the invalid and no-symbol markers, which end the
    // walk like a symbol entry. A link's cBits is consumed, and bOp - BOP_LINK gives the index
    // width of the sub-table it points to.
    while (t->bOp > BOP_LINK && t->bOp != BOP_INVALID && t->bOp != BOP_NO_SYMBOL) {
        *pcUsed += t->cBits;
        bits >>= t->cBits;
        uint32_t e = t->bOp - BOP_LINK;
        t = t->pSubTable + (bits & ((1u << e) - 1));
    }
    *pcUsed += t->cBits;
    return t;
}

uint32_t Reverse(uint32_t code, uint32_t length)
{
    uint32_t r = 0;
    for (uint32_t i = 0; i < length; i++)
        r |= ((code >> i) & 1) << (length - 1 - i);
    return r;
}

TEST_F(TableTest, BuildResults)
{
    // Thirty 5-bit codes use 30 of the 32 patterns, so the code is incomplete. It is still built,
    // with 32 entries plus a header, and is then refused.
    std::vector<uint32_t> fixedDist(30, 5);
    std::vector<uint32_t> oneOfLength1(19), oneOfLength2(19), threeOfLength1(19), longest6(19);
    oneOfLength1[4] = 1;
    oneOfLength2[4] = 2;
    threeOfLength1[0] = threeOfLength1[1] = threeOfLength1[2] = 1;
    // The Kraft sum is 1/2+1/4+1/8+1/16+1/32+2/64 = 1.
    for (int s = 0; s < 19; s++)    // 1, 2, 3, 4, 5, 6, 6: complete
        longest6[s] = s < 5 ? s + 1 : s < 7 ? 6 : 0;
    struct Case {
        const char *what;
        std::vector<uint32_t> lengths;
        // Symbols below cSimple get entries holding the symbol itself. The others get the base
        // from the chosen base table, with the extra-bit count as bOp.
        uint32_t cSimple;
        bool fLengthTables;
        uint32_t widthAsked;
        int rc;
        uint32_t width;
        std::map<size_t, size_t> tableSizes;    // entries -> tables
        // Headers are counted too. For the fixed code, 256 + 76*2 + 28*4 table entries plus
        // 1+76+28 headers give 625.
        uint32_t cEntries;                      // cTableEntries added
    } cases[] = {
        {"fixed literal/length code", FixedLitLengths(), 257, true, 7, 0, 7,
         {{256, 1}, {2, 76}, {4, 28}}, 625},
        {"fixed distance code: 30 of 32 patterns", fixedDist, 0, false, 5, INFLATE_BAD_DATA, 5,
         {{32, 1}}, 33},
        {"no symbol at all", std::vector<uint32_t>(19), 19, false, 7, 0, 0, {}, 0},
        {"one symbol of length 1", oneOfLength1, 19, false, 7, 0, 1, {{2, 1}}, 3},
        {"one symbol of length 2: incomplete", oneOfLength2, 19, false, 7, INFLATE_BAD_DATA, 2,
         {{4, 1}}, 5},
        {"three symbols of length 1", threeOfLength1, 19, false, 7, INFLATE_OVERSUBSCRIBED, 1, {}, 0},
        {"width asked 9, longest code 6", longest6, 19, false, 9, 0, 6, {{64, 1}}, 65},
    };
    for (const Case &c : cases) {
        SetUp();
        // Starting at 1000 shows that the build adds to the count rather than resetting it.
        InstallContext.cTableEntries = 1000;
        // A sentinel that lets the oversubscribed case check that pTable is left unwritten.
        DecodeEntry *pTable = (DecodeEntry *)1;
        uint32_t width = c.widthAsked;
        int rc = BuildDecodeTable((uint32_t)c.lengths.size(), c.cSimple, c.lengths.data(),
                                  c.fLengthTables ? aLengthBase : aDistBase,
                                  c.fLengthTables ? LENGTH_EXTRA : DIST_EXTRA, &pTable, &width);
        EXPECT_EQ(rc, c.rc) << c.what;
        EXPECT_EQ(width, c.width) << c.what;
        EXPECT_EQ(InstallContext.cTableEntries, 1000 + c.cEntries) << c.what;
        // Three codes of length 1 have a Kraft sum of 3/2. This is refused before any table is
        // allocated.
        if (c.rc == INFLATE_OVERSUBSCRIBED) {
            EXPECT_EQ(pTable, (DecodeEntry *)1) << c.what << ": not set";
            EXPECT_EQ(InstallContext.cPoolUsers, 0) << c.what << ": nothing allocated";
            continue;
        }
        std::map<size_t, size_t> sizes;
        // An empty set leaves no chain to walk, so nullptr is passed instead of reading a header.
        for (size_t n : TableSizes(c.tableSizes.empty() ? nullptr : pTable))
            sizes[n]++;
        EXPECT_EQ(sizes, c.tableSizes) << c.what;
        if (c.tableSizes.empty())
            EXPECT_EQ(pTable, nullptr) << c.what;
        size_t cTables = 0;
        for (auto &kv : c.tableSizes)
            cTables += kv.second;
        // Each table of a set is one pool user.
        EXPECT_EQ(InstallContext.cPoolUsers, (int32_t)cTables) << c.what;
        // Freeing the top table releases its whole chain. When the user count drops to zero, the
        // chunk list is emptied.
        FreeDecodeTable(c.tableSizes.empty() ? nullptr : pTable);
        EXPECT_EQ(InstallContext.cPoolUsers, 0) << c.what;
        EXPECT_EQ(InstallContext.pPoolFirst, nullptr) << c.what;
    }
}

TEST_F(TableTest, UnusedPatternsHaveNoSymbol)
{
    // The expected wValue is the base of the highest used symbol. 24577 is aDistBase[29], and 1 is
    // aDistBase[0].
    struct Case {
        const char *what;
        std::vector<uint32_t> lengths;
        uint32_t width;
        std::vector<uint32_t> emptyIndexes;
        uint32_t wValue;    // carried over from the last symbol entry
    } cases[] = {
        // Codes 30 and 31 (11110, 11111) read in reverse: 01111 = 15, 11111 = 31.
        {"fixed distance code", std::vector<uint32_t>(30, 5), 5, {15, 31}, 24577},
        {"one distance code of length 1", {1}, 6, {1}, 1},
    };
    for (const Case &c : cases) {
        SetUp();
        DecodeEntry *pTable;
        uint32_t width = c.width;
        BuildDecodeTable((uint32_t)c.lengths.size(), 0, c.lengths.data(), aDistBase, DIST_EXTRA,
                         &pTable, &width);
        // Every entry of the top table is checked, at the width the build returned rather than the
        // width asked.
        uint32_t cEntries = 1u << width;
        for (uint32_t i = 0; i < cEntries; i++) {
            bool fEmpty = std::count(c.emptyIndexes.begin(), c.emptyIndexes.end(), i) != 0;
            EXPECT_EQ(pTable[i].bOp == BOP_NO_SYMBOL, fEmpty) << c.what << " index " << i;
            if (fEmpty)
                EXPECT_EQ(pTable[i].wValue, c.wValue) << c.what;
        }
        FreeDecodeTable(pTable);
    }
}

// The base lengths and distances are computed at start-up from the extra
// bits; they must be those of RFC 1951, 3.2.5, with 258 for symbol 285 and
// 0 for the reserved symbols 286 and 287.
TEST_F(TableTest, BaseTablesAreThoseOfTheFormat)
{
    // kLengthBase is indexed by length symbol - 257, and kDistBase by distance symbol.
    static constexpr uint16_t kLengthBase[31] = {
        3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
        35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
    static constexpr uint16_t kDistBase[30] = {
        1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
        257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
        8193, 12289, 16385, 24577};
    for (uint32_t i = 0; i < 31; i++)
        EXPECT_EQ(aLengthBase[i], kLengthBase[i]) << "length symbol " << 257 + i;
    for (uint32_t i = 0; i < 30; i++)
        EXPECT_EQ(aDistBase[i], kDistBase[i]) << "distance symbol " << i;
}

TEST_F(TableTest, ReservedSymbolsOfTheFixedCodeAreInvalid)
{
    std::vector<uint32_t> lengths = FixedLitLengths();
    DecodeEntry *pTable;
    uint32_t width = 7;
    ASSERT_EQ(BuildDecodeTable(288, 257, lengths.data(), aLengthBase, LENGTH_EXTRA, &pTable, &width), 0);
    std::vector<uint32_t> codes = CanonicalCodes(lengths);
    // These are the first and last symbols of each length range of the fixed code, plus
    // end-of-block, the last length symbol 285 and the reserved symbols 286 and 287.
    for (uint32_t sym : {0u, 143u, 144u, 255u, 256u, 257u, 279u, 284u, 285u, 286u, 287u}) {
        uint32_t cUsed;
        // Codes are given reversed, so that their first bit is the lowest, as the decoder reads
        // them.
        const DecodeEntry *t = Decode(pTable, width, Reverse(codes[sym], lengths[sym]), &cUsed);
        EXPECT_EQ(cUsed, lengths[sym]) << sym;
        if (sym < 256)
            EXPECT_TRUE(t->bOp == BOP_LITERAL && t->wValue == sym) << sym;
        else if (sym == 256)
            EXPECT_EQ(t->bOp, BOP_END_OF_BLOCK);
        else if (sym < 286)
            EXPECT_TRUE(t->bOp == LENGTH_EXTRA[sym - 257] && t->wValue == aLengthBase[sym - 257]) << sym;
        else
            EXPECT_EQ(t->bOp, BOP_INVALID) << sym;
    }
    FreeDecodeTable(pTable);
}

// Random complete codes of up to 15 bits: every symbol's canonical code must
// lead to its own entry, using exactly its length in bits.
TEST_F(TableTest, EveryCodeOfRandomCompleteCodesDecodes)
{
    std::mt19937 rng(12345);
    struct Shape {
        uint32_t cSymbols, widthAsked;
    } shapes[] = {{286, 9}, {30, 6}, {19, 7}, {288, 7}, {286, 3}};
    for (const Shape &shape : shapes) {
        for (int round = 0; round < 200; round++) {
            SetUp();
            // Split code space at random: start with one code of length 0 and
            // split a random leaf until enough leaves exist.
            std::vector<uint32_t> leaves{0};
            // Between 2 and cSymbols symbols are used.
            uint32_t cUsed = 2 + rng() % (shape.cSymbols - 1);
            while (leaves.size() < cUsed) {
                size_t i = rng() % leaves.size();
                // Deflate limits codes to 15 bits, so a leaf already at 15 is never split, and
                // another index is drawn.
                if (leaves[i] >= 15)
                    continue;
                uint32_t len = ++leaves[i];
                leaves.push_back(len);
            }
            std::vector<uint32_t> lengths(shape.cSymbols);
            std::vector<uint32_t> symbols(shape.cSymbols);
            for (uint32_t s = 0; s < shape.cSymbols; s++)
                symbols[s] = s;
            // The leaf lengths go to random symbols. The symbols left over keep length 0 and are
            // unused.
            std::shuffle(symbols.begin(), symbols.end(), rng);
            for (size_t i = 0; i < leaves.size(); i++)
                lengths[symbols[i]] = leaves[i];
            // Sets of 257 or more symbols are built as literal/length codes with 257 literal-like
            // symbols. The smaller sets are built as distance codes with none.
            bool fLengths = shape.cSymbols >= 257;
            uint32_t cSimple = fLengths ? 257 : 0;
            DecodeEntry *pTable;
            uint32_t width = shape.widthAsked;
            ASSERT_EQ(BuildDecodeTable(shape.cSymbols, cSimple, lengths.data(),
                                       fLengths ? aLengthBase : aDistBase,
                                       fLengths ? LENGTH_EXTRA : DIST_EXTRA, &pTable, &width),
                      0);
            // Codes are only decoded at the larger widths. The width-3 shape checks only that the
            // build succeeds and that all of its tables are released.
            if (shape.widthAsked >= 6) {
                std::vector<uint32_t> codes = CanonicalCodes(lengths);
                for (uint32_t s = 0; s < shape.cSymbols; s++) {
                    if (!lengths[s])
                        continue;
                    // Bits after the code are arbitrary.
                    uint32_t bits = Reverse(codes[s], lengths[s]) | (rng() << lengths[s] & 0xFFFF);
                    uint32_t cBits;
                    const DecodeEntry *t = Decode(pTable, width, bits, &cBits);
                    ASSERT_EQ(cBits, lengths[s]) << "symbol " << s;
                    if (s < cSimple)
                        ASSERT_EQ(t->wValue, s);
                    else if (fLengths)
                        ASSERT_EQ(t->wValue, aLengthBase[s - 257]);
                    else
                        ASSERT_EQ(t->wValue, aDistBase[s]);
                }
            }
            // A width far below the longest code still builds within the pool.
            FreeDecodeTable(pTable);
            ASSERT_EQ(InstallContext.cPoolUsers, 0);
        }
    }
}

// Random incomplete codes are built in full and refused; the chain of their
// tables must come out intact (a table write past its end would break the
// next table's header), holding exactly the tables counted.
TEST_F(TableTest, RandomIncompleteCodesKeepTheirChainIntact)
{
    std::mt19937 rng(777);
    for (int round = 0; round < 3000; round++) {
        SetUp();
        // A random index may be drawn twice, in which case the later length wins. The result may
        // be incomplete, complete or oversubscribed.
        uint32_t cSymbols = 1 + rng() % 286;
        std::vector<uint32_t> lengths(cSymbols);
        uint32_t cUsed = 1 + rng() % cSymbols;
        for (uint32_t i = 0; i < cUsed; i++)
            lengths[rng() % cSymbols] = 1 + rng() % 15;
        uint32_t width = 1 + rng() % 9;
        DecodeEntry *pTable = nullptr;
        InstallContext.cTableEntries = 0;
        // With every symbol below cSimple, no entry needs a base or extra bits, so both tables are
        // passed as nullptr.
        int rc = BuildDecodeTable(cSymbols, cSymbols, lengths.data(), nullptr, nullptr, &pTable, &width);
        // These results leave no chain to walk.
        if (rc == INFLATE_OVERSUBSCRIBED || rc == INFLATE_NO_MEMORY) {
            ResetCallerState();
            continue;
        }
        int32_t cTables = 0;
        // A write past a table's end would corrupt the next header's link, and the count taken
        // from the chain would then differ from the pool's user count.
        for (DecodeEntry *p = pTable; p; p = p[-1].pSubTable)
            cTables++;
        ASSERT_EQ(cTables, InstallContext.cPoolUsers) << "round " << round;
        FreeDecodeTable(pTable);
        ASSERT_EQ(InstallContext.cPoolUsers, 0);
        ASSERT_EQ(InstallContext.pPoolFirst, nullptr);
    }
}

// ---- The pool ----------------------------------------------------------------

TEST_F(TableTest, RequestOfExactlyTheRestStartsANewChunk)
{
    int cBlocks = HostLiveGlobalBlocks();
    uint8_t *p1 = (uint8_t *)PoolAlloc(1000);
    ASSERT_NE(p1, nullptr);
    uint8_t *pFirst = InstallContext.pPoolFirst;
    EXPECT_EQ(HostLiveGlobalBlocks(), cBlocks + 1);
    // A chunk spans 32752/4 pointers counted from its start (65504 bytes with 8-byte pointers).
    // What is left is the space from the free pointer to its end.
    int32_t cbLeft = (int32_t)(InstallContext.pPoolLast + 32752 / 4 * sizeof(void *) - InstallContext.pPoolNext);
    uint8_t *p2 = (uint8_t *)PoolAlloc(cbLeft - 8);    // fits, leaves 8
    EXPECT_EQ(p2, p1 + 1000);
    EXPECT_EQ(InstallContext.pPoolLast, pFirst);
    // A request for exactly the bytes left does not fill the current chunk. It opens a new one.
    uint8_t *p3 = (uint8_t *)PoolAlloc(8);             // exactly the rest
    EXPECT_NE(InstallContext.pPoolLast, pFirst);
    // The payload of a new chunk begins after a two-pointer header. The second slot of the old
    // chunk's header links to the new chunk.
    EXPECT_EQ(p3, InstallContext.pPoolLast + 2 * sizeof(void *));
    EXPECT_EQ(((void **)pFirst)[1], InstallContext.pPoolLast) << "chained as pNextChunk";
    EXPECT_EQ(HostLiveGlobalBlocks(), cBlocks + 2);
    // Each request counts as one user, whichever chunk it lands in.
    EXPECT_EQ(InstallContext.cPoolUsers, 3);
    PoolRelease();
    // Chunks stay allocated while any user remains. The last release frees both chunks and clears
    // all three pool pointers.
    PoolRelease();
    EXPECT_EQ(HostLiveGlobalBlocks(), cBlocks + 2);
    PoolRelease();
    EXPECT_EQ(HostLiveGlobalBlocks(), cBlocks);
    EXPECT_EQ(InstallContext.pPoolFirst, nullptr);
    EXPECT_EQ(InstallContext.pPoolLast, nullptr);
    EXPECT_EQ(InstallContext.pPoolNext, nullptr);
}

TEST_F(TableTest, ChunksAreFreedAtTheLastReleaseInEitherOrder)
{
    std::vector<uint32_t> lengths = FixedLitLengths();
    for (int fReversed = 0; fReversed < 2; fReversed++) {
        int cBlocks = HostLiveGlobalBlocks();
        DecodeEntry *pA, *pB;
        uint32_t wA = 7, wB = 7;
        // Both sets draw from the same pool, so no chunk may be freed until both sets are.
        BuildDecodeTable(288, 257, lengths.data(), aLengthBase, LENGTH_EXTRA, &pA, &wA);
        BuildDecodeTable(288, 257, lengths.data(), aLengthBase, LENGTH_EXTRA, &pB, &wB);
        EXPECT_GT(HostLiveGlobalBlocks(), cBlocks);
        FreeDecodeTable(fReversed ? pB : pA);
        EXPECT_GT(HostLiveGlobalBlocks(), cBlocks) << fReversed;
        FreeDecodeTable(fReversed ? pA : pB);
        EXPECT_EQ(HostLiveGlobalBlocks(), cBlocks) << fReversed;
    }
}

TEST_F(TableTest, OversizedRequestIsRefused)
{
    // This is the largest payload a chunk can hold: its size minus the two-pointer header, which
    // is 65488 bytes with 8-byte pointers.
    int32_t cbPayload = (int32_t)(32752 / 4 * sizeof(void *) - 2 * sizeof(void *));
    fDecoderOutOfMemory = 0;
    EXPECT_NE(PoolAlloc(cbPayload), nullptr);
    EXPECT_EQ(PoolAlloc(cbPayload + 1), nullptr);
    // A code that asks for that much is bad data, not a lack of memory.
    EXPECT_EQ(fDecoderOutOfMemory, 0);
    EXPECT_EQ(InstallContext.cPoolUsers, 2) << "a failed request counts as a user";
    EXPECT_EQ(InstallContext.pPoolFirst, InstallContext.pPoolLast) << "chunk list unchanged";
    // A code whose shortest length is 12 asks for a top table of 2^12 entries.
    std::vector<uint32_t> lengths(30);
    lengths[0] = 12;
    DecodeEntry *pTable;
    uint32_t width = 6;
    // The top-table request exceeds a chunk's payload and fails as INFLATE_NO_MEMORY. Even so,
    // width reports the 12 bits the table would have needed.
    EXPECT_EQ(BuildDecodeTable(30, 0, lengths.data(), aDistBase, DIST_EXTRA, &pTable, &width),
              INFLATE_NO_MEMORY);
    EXPECT_EQ(width, 12u);
}

TEST_F(TableTest, NoMemoryReleasesWhatWasBuilt)
{
    std::vector<uint32_t> lengths = FixedLitLengths();
    struct Case {
        const char *what;
        int cAllocsAllowed;
        int32_t cUsersLeft;    // the failed request stays counted
    } cases[] = {
        {"no chunk for the top table", 0, 1},
        // Fill the first chunk so that a sub-table needs a second one.
        {"no second chunk", 1, 2},
        // (room is left for the top table and a few sub-tables)
    };
    for (const Case &c : cases) {
        SetUp();
        int cBlocks = HostLiveGlobalBlocks();
        if (c.cAllocsAllowed) {
            // Filling the chunk up to 300 entries leaves room for the 256-entry top table and some
            // sub-tables, so a later sub-table is forced into a second chunk.
            int32_t cbPayload = (int32_t)(32752 / 4 * sizeof(void *) - 2 * sizeof(void *));
            ASSERT_NE(PoolAlloc(cbPayload - 300 * (int32_t)sizeof(DecodeEntry)), nullptr);
        }
        HostFailAllocationsAfter(0);
        fDecoderOutOfMemory = 0;
        DecodeEntry *pTable = nullptr;
        uint32_t width = 7;
        EXPECT_EQ(BuildDecodeTable(288, 257, lengths.data(), aLengthBase, LENGTH_EXTRA, &pTable, &width),
                  INFLATE_NO_MEMORY)
            << c.what;
        HostFailAllocationsAfter(-1);
        // What the launcher reports as "not enough memory", not as damage.
        EXPECT_EQ(fDecoderOutOfMemory, 1) << c.what;
        // In the first case only the failed request is left counted. In the second, the filler
        // allocation is counted too, while the tables already built are released.
        EXPECT_EQ(InstallContext.cPoolUsers, c.cUsersLeft) << c.what;
        // The filler's chunk survives, because its user is never released.
        EXPECT_EQ(HostLiveGlobalBlocks(), cBlocks + (c.cAllocsAllowed ? 1 : 0)) << c.what;
    }
}

}  // namespace
