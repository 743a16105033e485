// Where this decoder accepts what zlib refuses, by design (the list is kept
// beside the differential fuzzer): each case shows zlib's refusal and our
// result.
#include "inflate_test_support.h"

namespace {

using ZlibDifferenceTest = InflateTest;

TEST_F(ZlibDifferenceTest, DistanceBeforeTheStreamStartReadsTheWindow)
{
    // The previous stream left "xyz" at the window's start.
    BitWriter first;
    first.Bits(1, 1).Bits(1, 2).FixedSymbol('x').FixedSymbol('y').FixedSymbol('z').FixedSymbol(256);
    Bytes xyz{'x', 'y', 'z'};
    ASSERT_EQ(ExtractToMemory(PlainRecord(first.Data(), Crc32Of(xyz))).out, xyz);

    BitWriter bw;
    bw.Bits(1, 1).Bits(1, 2).FixedSymbol('a').FixedLength(3).FixedDistance(32768).FixedSymbol(256);
    Bytes zout;
    EXPECT_FALSE(ZlibInflate(bw.Data(), &zout)) << "zlib: invalid distance too far back";
    Bytes expected{'a', 'y', 'z', 0};
    // Distance 32768 from index 1 reads indexes 1, 2, 3 of the window.
    expected[3] = InstallContext.pWindow[3];
    Result res = ExtractToMemory(PlainRecord(bw.Data(), Crc32Of(expected)));
    EXPECT_EQ(res.rc, 0);
    EXPECT_EQ(res.out, expected);
    EXPECT_EQ(InstallContext.bError, 0);
}

// Literal/length code: 'A' 1 bit, end of block and length 3 two bits each;
// distance code: one code of 1 bit.
std::vector<uint32_t> SmallLengths()
{
    std::vector<uint32_t> lengths(259);
    lengths['A'] = 1;
    lengths[256] = lengths[257] = 2;
    lengths[258] = 1;    // distance symbol 0
    return lengths;
}

TEST_F(ZlibDifferenceTest, CodeLengthCodeOfOneSymbol)
{
    // The code-length code has only symbol 18 (1 bit); its unused pattern 1
    // decodes as 18 too. zlib refuses the header; we read all 258 lengths
    // with it (the bit state is written back only then) and fail only for
    // want of a literal/length code, since such a code can give no other
    // length than 0.
    std::vector<uint32_t> cl(19);
    cl[18] = 1;
    struct Case {
        const char *what;
        uint32_t firstRunCode;    // the pattern sent for the first run
    } cases[] = {{"the used pattern", 0}, {"the unused pattern", 1}};
    for (const Case &c : cases) {
        SetUp();
        BitWriter bw;
        bw.Bits(1, 1).Bits(2, 2);
        bw.Bits(0, 5).Bits(0, 5).Bits(0, 4);                    // HLIT 0, HDIST 0, HCLEN 0
        bw.Bits(0, 3).Bits(0, 3).Bits(1, 3).Bits(0, 3);         // 16, 17 absent; 18: 1 bit; 0 absent
        bw.Code(c.firstRunCode, 1).Bits(127, 7);                // 138 zeros
        bw.Code(0, 1).Bits(109, 7);                             // 120 zeros: 258 in all
        bw.Bits(0, 16);
        Bytes zout;
        EXPECT_FALSE(ZlibInflate(bw.Data(), &zout)) << c.what << ": zlib: invalid code lengths set";
        TempFile file(bw.Data());
        StartStream(file, bw.Data().size());
        int fLast;
        EXPECT_EQ(DecodeBlock(&fLast), INFLATE_BAD_DATA) << c.what << ": no literal/length code";
        EXPECT_EQ(BitsConsumed(), 3u + 14 + 12 + 16) << c.what << ": all 258 lengths were read";
    }
}

TEST_F(ZlibDifferenceTest, RepeatAtTheStartRepeatsZero)
{
    std::vector<uint32_t> lengths = SmallLengths();
    // 16 (3 zeros) first, then the lengths from symbol 3 on, one by one.
    std::vector<LengthCode> sequence{{16, 0}};
    for (size_t s = 3; s < lengths.size(); s++)
        sequence.push_back({lengths[s], 0});
    BitWriter bw;
    bw.Bits(1, 1).Bits(2, 2);
    WriteDynamicHeader(bw, 258, 1, sequence);
    std::vector<uint32_t> lit(lengths.begin(), lengths.begin() + 258);
    std::vector<uint32_t> codes = CanonicalCodes(lit);
    bw.Code(codes['A'], 1).Code(codes[257], 2).Code(0, 1).Code(codes[256], 2);
    Bytes zout;
    EXPECT_FALSE(ZlibInflate(bw.Data(), &zout)) << "zlib: invalid bit length repeat";
    Bytes expected(4, 'A');
    Result res = ExtractToMemory(PlainRecord(bw.Data(), Crc32Of(expected)));
    EXPECT_EQ(res.rc, 0);
    EXPECT_EQ(res.out, expected);
}

TEST_F(ZlibDifferenceTest, TrailerIsReadWhereTheDataStopped)
{
    // Two bytes after the final block: zlib stops at the block too, but our
    // trailer read starts where the reading stopped, which is the record's
    // end only when the decoder used all of the data.
    BitWriter bw;
    bw.Bits(1, 1).Bits(1, 2).FixedSymbol('k').FixedSymbol(256);
    Bytes stream = bw.Data();
    stream.push_back(0x11);
    stream.push_back(0x22);
    Bytes zout;
    ASSERT_TRUE(ZlibInflate(stream, &zout));
    Bytes record = PlainRecord(stream, Crc32Of({'k'}));
    Result res = ExtractToMemory(record);
    EXPECT_EQ(res.rc, 0);
    EXPECT_EQ(res.out, zout);
    // The data was read in one piece, so the file stood at the trailer.
    EXPECT_EQ(res.crcOut, Crc32Of({'k'}));
    EXPECT_EQ(InstallContext.bError, 0);
}

}  // namespace
