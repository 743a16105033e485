// Block dispatch, stored blocks and Huffman-coded blocks, on streams built by
// hand.
#include "inflate_test_support.h"

#include <random>

namespace {

using BlockTest = InflateTest;

// Fills n bytes from a Mersenne Twister seeded with seed, keeping the low 8 bits of each draw, so
// the same seed always rebuilds the same data for comparison after decoding.
Bytes Pattern(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes data(n);
    for (auto &b : data)
        b = (uint8_t)rng();
    return data;
}

// Emits one stored block: the 3 header bits, padding to the next byte boundary, LEN and NLEN as
// 16-bit fields, then the bytes; data must stay within 65535 bytes for LEN to hold its size. For 3
// bytes LEN is 3 and NLEN 0xFFFC.
void StoredBlock(BitWriter &bw, bool fFinal, const Bytes &data)
{
    bw.Bits(fFinal, 1);                         // BFINAL
    bw.Bits(0, 2);                              // BTYPE stored
    bw.Align();
    bw.Bits((uint32_t)data.size(), 16);         // LEN
    bw.Bits(~(uint32_t)data.size(), 16);        // NLEN
    bw.Raw(data);
}

// ---- Stored blocks and the window rule ----------------------------------------

TEST_F(BlockTest, StoredBlockFlushPoints)
{
    // startIndex is the window position decoding begins at, flushes the sizes each pfnFileWrite
    // call must see in order, and endIndex the window position after the block.
    struct Case {
        const char *what;
        uint32_t startIndex;
        std::vector<uint32_t> flushes;
        uint32_t endIndex;
    } cases[] = {
        {"65535 bytes from index 0", 0, {32768}, 32767},
        // Flushed after its first 32668 bytes and after 32768 more.
        {"65535 bytes from index 100", 100, {32768, 32768}, 99},
    };
    // The stream is built once and shared by both cases; only the start index differs.
    Bytes data = Pattern(65535, 1);
    BitWriter bw;
    StoredBlock(bw, true, data);
    Bytes stream = bw.Data();
    // From index 0 the first 32768 bytes fill the window and are flushed, leaving 32767; from
    // index 100, 32668 bytes fill it, a second full window follows, and 65535 - 32668 - 32768 = 99
    // bytes remain, so iOutPos ends at 99.
    for (const Case &c : cases) {
        // The cases share one test body, so SetUp runs again to give each a fresh InstallContext
        // before the hooks below are installed.
        SetUp();
        WriteLog::Reset();
        // Window flushes go to WriteLog, which keeps each write's size and the bytes written.
        InstallContext.pfnFileWrite = WriteLog::Write;
        TempFile file(stream);
        StartStream(file, stream.size());
        // Set after StartStream, so the first output byte lands at startIndex rather than at the
        // window's start.
        InstallContext.iOutPos = c.startIndex;
        int fLast = 0;
        EXPECT_EQ(DecodeBlock(&fLast), 0) << c.what;
        EXPECT_EQ(fLast, 1) << c.what;
        EXPECT_EQ(WriteLog::sizes, c.flushes) << c.what;
        EXPECT_EQ(InstallContext.iOutPos, c.endIndex) << c.what;
        // The flushed bytes are the block's, in order, after the bytes before it.
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + (WriteLog::data.size() - c.startIndex),
                               WriteLog::data.begin() + c.startIndex))
            << c.what;
    }
}

// LEN 0 with a correct NLEN succeeds even with fAbort raised, since there is nothing to copy; an
// NLEN that is not LEN's complement (0xFFFA for 5) fails; a valid 10-byte block fails once fAbort
// is set.
TEST_F(BlockTest, StoredBlockHeaders)
{
    struct Case {
        const char *what;
        uint32_t len, nlen;
        bool fAbort;
        int rc;
    } cases[] = {
        {"LEN 0: nothing written, no abort check", 0, 0xFFFF, true, 0},
        {"NLEN equal to LEN", 5, 5, false, INFLATE_BAD_DATA},
        {"NLEN off by one bit", 5, 0xFFFB, false, INFLATE_BAD_DATA},
        {"abort before the first byte", 10, 0xFFF5, true, INFLATE_BAD_DATA},
    };
    for (const Case &c : cases) {
        SetUp();
        BitWriter bw;
        // BFINAL 1 and BTYPE 0 take 3 bits; Align pads the byte, so LEN starts at bit 8.
        bw.Bits(1, 1).Bits(0, 2).Align();
        bw.Bits(c.len, 16).Bits(c.nlen, 16);
        // The byte after the payload keeps input available beyond the block.
        bw.Raw(Bytes(c.len, 'x')).Raw({0x5A});
        TempFile file(bw.Data());
        StartStream(file, bw.Data().size());
        FillInput();    // the block is in the input buffer before fAbort rises
        InstallContext.iInPos = 0;
        // Slot 7 is cleared and made the output position, so the checks below show that no case
        // stored any byte of its block.
        InstallContext.iOutPos = 7;
        InstallContext.pWindow[7] = 0;
        InstallContext.fAbort = c.fAbort;
        int fLast;
        EXPECT_EQ(DecodeBlock(&fLast), c.rc) << c.what;
        EXPECT_EQ(InstallContext.pWindow[7], 0) << c.what << ": nothing stored";
        EXPECT_EQ(InstallContext.iOutPos, 7u) << c.what;
        // 3 header bits, 5 padding bits, 16 LEN bits and 16 NLEN bits make the 40.
        if (c.rc == 0)
            EXPECT_EQ(BitsConsumed(), 40u) << c.what << ": reader just after NLEN";
    }
}

// BTYPE 3 is reserved; both BFINAL values are tried because fLast must still come from the header
// before the block is refused.
TEST_F(BlockTest, ReservedBlockType)
{
    for (uint32_t bfinal = 0; bfinal < 2; bfinal++) {
        SetUp();
        BitWriter bw;
        // Five zero bits complete the byte, so once the 3 header bits are taken 5 remain in the
        // bit buffer.
        bw.Bits(bfinal, 1).Bits(3, 2).Bits(0, 5);
        TempFile file(bw.Data());
        StartStream(file, 1);
        // 7 is neither 0 nor 1, so the check below shows DecodeBlock wrote fLast.
        int fLast = 7;
        EXPECT_EQ(DecodeBlock(&fLast), INFLATE_RESERVED_BLOCK);
        EXPECT_EQ(fLast, (int)bfinal);
        EXPECT_EQ(InstallContext.cBitBuf, 5u) << "header bits consumed";
    }
}

// ---- Streams whose result zlib confirms ---------------------------------------

TEST_F(BlockTest, HandBuiltStreamsMatchZlib)
{
    // window is a full 32768 bytes of history; head's 100 bytes shift later data off window index
    // 0.
    Bytes window = Pattern(32768, 2);
    Bytes head = Pattern(100, 3);
    struct Case {
        const char *what;
        Bytes stream;
    };
    std::vector<Case> cases;
    {
        BitWriter bw;    // fixed block ending mid-byte, then a stored block
        // BFINAL 0, fixed code, literal 'x' (8 bits) and end of block (7 bits): 18 bits, so the
        // stored block that follows must skip 6 bits of padding.
        bw.Bits(0, 1).Bits(1, 2).FixedSymbol('x').FixedSymbol(256);
        StoredBlock(bw, true, {'y', 'z'});
        cases.push_back({"stored block after a block ending mid-byte", bw.Data()});
    }
    {
        BitWriter bw;
        // One 'z', then a copy of 258 at distance 1 that repeats it: 259 'z's in all.
        bw.Bits(1, 1).Bits(1, 2).FixedSymbol('z').FixedLength(258).FixedDistance(1).FixedSymbol(256);
        cases.push_back({"length 258 at distance 1 (symbol 285)", bw.Data()});
    }
    {
        BitWriter bw;    // 284 with 5 extra bits 31 also means 258
        // Symbol 284 has base length 227 and 5 extra bits, so extra value 31 gives 227 + 31 = 258.
        bw.Bits(1, 1).Bits(1, 2).FixedSymbol('z').FixedSymbol(284).Bits(31, 5).FixedDistance(1);
        bw.FixedSymbol(256);
        cases.push_back({"length 258 as symbol 284 plus 31", bw.Data()});
    }
    {
        // 100 head bytes and 32768 window bytes precede the copy, so distance 32768 reaches back
        // to output byte 100, the first window byte.
        BitWriter bw;
        StoredBlock(bw, false, head);
        StoredBlock(bw, false, window);
        bw.Bits(1, 1).Bits(1, 2).FixedLength(258).FixedDistance(32768).FixedSymbol(256);
        cases.push_back({"distance 32768", bw.Data()});
    }
    {
        BitWriter bw;
        // After 32700 bytes a 258-byte copy writes positions 32700 to 32957, past 32767, while
        // reading from 1000 bytes back.
        StoredBlock(bw, false, Bytes(window.begin(), window.begin() + 32700));
        bw.Bits(1, 1).Bits(1, 2).FixedLength(258).FixedDistance(1000).FixedSymbol(256);
        cases.push_back({"copy whose write side crosses the window's end", bw.Data()});
    }
    {
        BitWriter bw;
        // After 32768 + 10 bytes the write position is 10, so distance 20 starts reading at 32758
        // and wraps after 10 bytes; length 30 above distance 20 also makes the copy read its own
        // output.
        StoredBlock(bw, false, window);
        StoredBlock(bw, false, Bytes(head.begin(), head.begin() + 10));
        bw.Bits(1, 1).Bits(1, 2).FixedLength(30).FixedDistance(20).FixedSymbol(256);
        cases.push_back({"copy whose source crosses index 32767", bw.Data()});
    }
    {
        BitWriter bw;    // a Huffman block ends at any bit; the next header follows
        bw.Bits(0, 1).Bits(1, 2).FixedSymbol('a').FixedSymbol(256);
        // 'b' after 'a', then a copy of 3 at distance 2 that overlaps itself: "ab" becomes
        // "ababa".
        bw.Bits(0, 1).Bits(1, 2).FixedSymbol('b').FixedLength(3).FixedDistance(2).FixedSymbol(256);
        bw.Bits(1, 1).Bits(1, 2).FixedSymbol(256);
        cases.push_back({"three fixed blocks back to back", bw.Data()});
    }
    for (const Case &c : cases) {
        SetUp();
        Bytes expected;
        // zlib must accept each stream, so a failure here means the stream was built wrong.
        ASSERT_TRUE(ZlibInflate(c.stream, &expected)) << c.what;
        // The trailer carries the CRC of zlib's output, so any difference in the decoder's output
        // also shows in bError.
        Result res = ExtractToMemory(PlainRecord(c.stream, Crc32Of(expected)));
        EXPECT_EQ(res.rc, 0) << c.what;
        EXPECT_TRUE(res.out == expected) << c.what;
        EXPECT_EQ(InstallContext.bError, 0) << c.what;
    }
}

// Only the fixed block's tables are built here; the test pins cTableEntries to 658 after it.
TEST_F(BlockTest, FixedBlockTableEntries)
{
    BitWriter bw;
    bw.Bits(1, 1).Bits(1, 2).FixedSymbol('q').FixedSymbol(256);
    Result res = ExtractToMemory(PlainRecord(bw.Data(), Crc32Of({'q'})));
    EXPECT_EQ(res.rc, 0);
    EXPECT_EQ(InstallContext.cTableEntries, 658u);
}

// The fixed code gives 286 and 287 8-bit patterns like other length symbols, but each must fail as
// a data error with bError 2.
TEST_F(BlockTest, ReservedLengthSymbolsOfTheFixedCode)
{
    for (uint32_t sym : {286u, 287u}) {
        SetUp();
        BitWriter bw;
        // The 16 zero bits keep input available, so the failure comes from the symbol, not from
        // running out of data.
        bw.Bits(1, 1).Bits(1, 2).FixedSymbol('a').FixedSymbol(sym).Bits(0, 16);
        Result res = ExtractToMemory(PlainRecord(bw.Data(), 0));
        EXPECT_EQ(res.rc, INFLATE_BAD_DATA) << sym;
        EXPECT_EQ(InstallContext.bError, 2) << sym;
    }
}

// ---- Dynamic block headers -------------------------------------------------

// Lengths of the small codes used below: literal 'A' (1 bit), end of block and
// length symbol 257 (2 bits each); distance code: symbol distSym with 1 bit.
struct SmallCodes {
    // nl and nd are the counts of literal/length and distance lengths the header sends; distSym is
    // the one distance symbol given length 1.
    uint32_t nl, nd, distSym;
    std::vector<uint32_t> lit, dist;
    // nl_ must exceed 257 for lit[257] to exist; lengths 1, 2 and 2 form a complete code (1/2 +
    // 1/4 + 1/4). When distSym is not below nd, every distance length stays 0.
    SmallCodes(uint32_t nl_, uint32_t nd_, uint32_t distSym_ = 0)
        : nl(nl_), nd(nd_), distSym(distSym_), lit(nl_), dist(nd_)
    {
        lit['A'] = 1;
        lit[256] = 2;
        lit[257] = 2;
        if (distSym < nd)
            dist[distSym] = 1;
    }
    // Literal/length lengths, then distance lengths, the order a dynamic header sends them in.
    std::vector<uint32_t> All() const
    {
        std::vector<uint32_t> all = lit;
        all.insert(all.end(), dist.begin(), dist.end());
        return all;
    }
    // Literal 'A' cA times, then the copy (length 3) when asked, then the end.
    void Body(BitWriter &bw, int cA, bool fCopy, uint32_t distExtraBits = 0) const
    {
        // Canonically 'A' gets 0, 256 gets 10 and 257 gets 11.
        std::vector<uint32_t> litCodes = CanonicalCodes(lit);
        for (int i = 0; i < cA; i++)
            bw.Code(litCodes['A'], 1);
        if (fCopy) {
            bw.Code(litCodes[257], 2);                       // length 3
            // A distance code with a single length-1 symbol gives it the pattern 0, whatever
            // distSym is.
            bw.Code(0, 1);                                   // the distance code
            // Zero extra bits select the symbol's base distance.
            bw.Bits(0, distExtraBits);                       // its extra bits, 0
        }
        bw.Code(litCodes[256], 2);
    }
};

// HLIT and HDIST of 29 give 286 and 30 lengths, the largest accepted; 30 or 31 in either must be
// refused.
TEST_F(BlockTest, DynamicHeaderBounds)
{
    struct Case {
        const char *what;
        uint32_t hlit, hdist;
        int rc;
    } cases[] = {
        {"HLIT 29, HDIST 29 accepted", 29, 29, 0},
        {"HLIT 30", 30, 0, INFLATE_BAD_DATA},
        {"HLIT 31", 31, 0, INFLATE_BAD_DATA},
        {"HDIST 30", 0, 30, INFLATE_BAD_DATA},
        {"HDIST 31", 0, 31, INFLATE_BAD_DATA},
    };
    for (const Case &c : cases) {
        SetUp();
        BitWriter bw;
        bw.Bits(1, 1).Bits(2, 2);
        uint32_t nl = c.hlit + 257, nd = c.hdist + 1;
        if (c.rc == 0) {
            SmallCodes codes(nl, nd);
            WriteDynamicHeader(bw, nl, nd, PlainLengthCodes(codes.All()));
            // Two 'A's, then length 3 at distance 1 (symbol 0): five 'A's, as checked below.
            codes.Body(bw, 2, true);
        } else {
            // Rejected cases send HCLEN 15 and 60 zero bits; the counts are refused before any
            // code is built, so cPoolUsers must stay 0.
            bw.Bits(c.hlit, 5).Bits(c.hdist, 5).Bits(15, 4).Bits(0, 30).Bits(0, 30);
        }
        Result res = ExtractToMemory(PlainRecord(bw.Data(), Crc32Of(Bytes(5, 'A'))));
        EXPECT_EQ(res.rc, c.rc) << c.what;
        if (c.rc == 0)
            EXPECT_EQ(res.out, Bytes(5, 'A')) << c.what;
        else
            EXPECT_EQ(InstallContext.cPoolUsers, 0) << c.what;
        EXPECT_EQ(InstallContext.bError, c.rc ? 2 : 0) << c.what;
    }
}

// HCLEN 0 means four code length lengths, for 16, 17, 18 and 0 in the header's order.
TEST_F(BlockTest, HclenZeroReadsFourCodeLengthLengths)
{
    // Code-length code over 16, 17, 18 and 0 only, two bits each; every
    // length 0 (two runs of 18): the block has no literal/length code.
    std::vector<uint32_t> cl(19);
    cl[16] = cl[17] = cl[18] = cl[0] = 2;
    BitWriter bw;
    bw.Bits(1, 1).Bits(2, 2);
    // 18 with extra 127 repeats zero 138 times and with 109 120 times: 258 zeros, exactly nl + nd.
    WriteDynamicHeader(bw, 257, 1, {{18, 127}, {18, 109}}, cl, 4);
    // Padding so the failure is the empty code, not exhausted input.
    bw.Bits(0, 16);
    TempFile file(bw.Data());
    StartStream(file, bw.Data().size());
    int fLast;
    EXPECT_EQ(DecodeBlock(&fLast), INFLATE_BAD_DATA);
    // 3 block header bits, 14 bits of HLIT, HDIST and HCLEN, four 3-bit lengths, and two 2-bit 18
    // codes with 7 extra bits each: 3 + 14 + 12 + 18 = 47.
    EXPECT_EQ(BitsConsumed(), 3u + 14 + 4 * 3 + 2 * (2 + 7)) << "lengths read, bit state written back";
    EXPECT_EQ(InstallContext.cPoolUsers, 0);
}

// In the first case 16 with extra 0 gives 3 zeros and 18 with 51 gives 62, so 65 zeros precede
// 'A'; 138 and 52 zeros reach 256, and 2, 2, 1 set 256, 257 and distance symbol 0. A closing 17
// with extra 0 adds 3 zeros, with 1 four, one past nd 4.
TEST_F(BlockTest, CodeLengthRuns)
{
    // 'A' is symbol 65, end of block 256, length 257: zeros fill the rest.
    struct Case {
        const char *what;
        uint32_t nl, nd, distSym;
        std::vector<LengthCode> sequence;
        int rc;
    } cases[] = {
        {"16 at the very start repeats 0", 258, 1, 0,
         {{16, 0}, {18, 51}, {1, 0}, {18, 127}, {18, 41}, {2, 0}, {2, 0}, {1, 0}}, 0},
        {"16 after 17 repeats 0", 258, 1, 0,
         {{17, 0}, {16, 3}, {18, 45}, {1, 0}, {18, 127}, {18, 41}, {2, 0}, {2, 0}, {1, 0}}, 0},
        {"run ending exactly at nl + nd", 258, 4, 0,
         {{18, 54}, {1, 0}, {18, 127}, {18, 41}, {2, 0}, {2, 0}, {1, 0}, {17, 0}}, 0},
        {"run ending one past nl + nd", 258, 4, 0,
         {{18, 54}, {1, 0}, {18, 127}, {18, 41}, {2, 0}, {2, 0}, {1, 0}, {17, 1}}, INFLATE_BAD_DATA},
        {"16 repeating past nl + nd", 258, 1, 0,
         {{18, 54}, {1, 0}, {18, 127}, {18, 41}, {2, 0}, {2, 0}, {16, 0}}, INFLATE_BAD_DATA},
        // Literal/length positions 258 to 269 and distance 0 to 3: 16 zeros.
        {"18 from the literal/length lengths into the distance lengths", 270, 5, 4,
         {{18, 54}, {1, 0}, {18, 127}, {18, 41}, {2, 0}, {2, 0}, {18, 5}, {1, 0}}, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        SmallCodes codes(c.nl, c.nd, c.distSym);
        BitWriter bw;
        bw.Bits(1, 1).Bits(2, 2);
        WriteDynamicHeader(bw, c.nl, c.nd, c.sequence);
        // Distance symbols from 4 on carry sym / 2 - 1 extra bits; symbol 4 has one, and with it 0
        // the distance is 5.
        uint32_t distExtra = c.distSym < 4 ? 0 : c.distSym / 2 - 1;
        // Symbol 4 needs five 'A's before its distance-5 copy; symbol 0, the only one below 4
        // used, needs one.
        uint32_t cA = c.distSym < 4 ? 1 : c.distSym + 1;    // enough history for the copy
        codes.Body(bw, (int)cA, true, distExtra);
        bw.Bits(0, 16);
        // The cA literals plus the 3 copied bytes.
        Bytes expected(cA + 3, 'A');
        Result res = ExtractToMemory(PlainRecord(bw.Data(), Crc32Of(expected)));
        EXPECT_EQ(res.rc, c.rc) << c.what;
        if (c.rc == 0)
            EXPECT_EQ(res.out, expected) << c.what;
    }
}

// No distance code is allowed while only literals appear; a lone length-1 code decodes pattern 0
// but not 1; a lone length-2 code is incomplete; lengths 1, 1, 2 over-subscribe. cUsersLeft is the
// count of tables still held when DecodeBlock returns at each failure point.
TEST_F(BlockTest, SmallDistanceCodes)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> dist;    // distance code lengths
        bool fCopy;                    // the block holds a length code
        uint32_t distCode;             // the distance pattern sent (1 bit)
        int rc;
        int32_t cUsersLeft;            // tables still counted after the block
    } cases[] = {
        {"HDIST 0, length 0, literals only", {0}, false, 0, 0, 0},
        {"HDIST 0, length 0, with a length code", {0}, true, 0, INFLATE_BAD_DATA, 1},
        {"one code of length 1", {1}, true, 0, 0, 0},
        {"one code of length 1, its unused pattern", {1}, true, 1, INFLATE_BAD_DATA, 2},
        {"one code of length 2: incomplete", {2}, true, 0, INFLATE_BAD_DATA, 0},
        {"two codes of length 1 and one of 2: over-subscribed", {1, 1, 2}, true, 0,
         INFLATE_OVERSUBSCRIBED, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        SmallCodes codes(258, (uint32_t)c.dist.size());
        // Replaces the lengths the constructor set; nd already equals dist.size().
        codes.dist = c.dist;
        BitWriter bw;
        bw.Bits(1, 1).Bits(2, 2);
        WriteDynamicHeader(bw, 258, (uint32_t)c.dist.size(), PlainLengthCodes(codes.All()));
        std::vector<uint32_t> litCodes = CanonicalCodes(codes.lit);
        bw.Code(litCodes['A'], 1);
        if (c.fCopy)
            bw.Code(litCodes[257], 2).Code(c.distCode, 1);
        bw.Code(litCodes[256], 2).Bits(0, 16);
        TempFile file(bw.Data());
        StartStream(file, bw.Data().size());
        int fLast;
        EXPECT_EQ(DecodeBlock(&fLast), c.rc) << c.what;
        EXPECT_EQ(InstallContext.cPoolUsers, c.cUsersLeft) << c.what;
        // One literal, plus 3 copied bytes when a copy is present.
        if (c.rc == 0)
            EXPECT_EQ(InstallContext.iOutPos, c.fCopy ? 4u : 1u) << c.what;
    }
}

// 40000 literals exceed one 32768-byte window, so the block flushes in its middle; WriteLog raises
// fAbort during that write and DecodeBlock must stop with a data error after exactly one write.
TEST_F(BlockTest, AbortDuringABlock)
{
    // One fixed block of 40000 literals: the flush in its middle raises fAbort.
    Bytes data = Pattern(40000, 4);
    BitWriter bw;
    bw.Bits(1, 1).Bits(1, 2);
    for (uint8_t b : data)
        bw.FixedSymbol(b);
    bw.FixedSymbol(256);
    WriteLog::Reset();
    WriteLog::fAbortOnWrite = true;
    InstallContext.pfnFileWrite = WriteLog::Write;
    TempFile file(bw.Data());
    StartStream(file, bw.Data().size());
    int fLast;
    EXPECT_EQ(DecodeBlock(&fLast), INFLATE_BAD_DATA);
    EXPECT_EQ(WriteLog::sizes, std::vector<uint32_t>{32768});
    EXPECT_EQ(InstallContext.iOutPos, 0u) << "not written back after the flush";
    EXPECT_EQ(InstallContext.cPoolUsers, 106) << "the block's 106 tables stay counted";
}

}  // namespace
