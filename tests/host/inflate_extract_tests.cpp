// Stream records: both forms, the CRC-32 judgement, the destinations and
// their counters, volume changes, and the records and inputs the decoder
// must refuse or bound.
#include "inflate_test_support.h"

#include <random>

namespace {

// The bytes of s without its terminating NUL.
Bytes Text(const char *s)
{
    return Bytes(s, s + strlen(s));
}

// One final stored block holding data.
Bytes StoredStream(const Bytes &data)
{
    BitWriter bw;
    bw.Bits(1, 1);                              // BFINAL
    bw.Bits(0, 2);                              // BTYPE stored
    bw.Align();
    bw.Bits((uint32_t)data.size(), 16);         // LEN
    // Only 16 bits of the complement are sent: for 3 bytes NLEN is 0xFFFC.
    bw.Bits(~(uint32_t)data.size(), 16);        // NLEN
    bw.Raw(data);
    return bw.Data();
}

// Values are reduced modulo alphabet, so small alphabets give data zlib compresses well and 256
// gives data close to incompressible.
Bytes RandomBytes(size_t n, uint32_t seed, int alphabet = 256)
{
    std::mt19937 rng(seed);
    Bytes data(n);
    for (auto &b : data)
        b = (uint8_t)(rng() % alphabet);
    return data;
}

using ExtractTest = InflateTest;

// ---- CRC-32 ---------------------------------------------------------------

TEST_F(ExtractTest, CrcVectors)
{
    struct Case {
        const char *what;
        const char *text;
        uint32_t crc;
    } cases[] = {
        {"check value of CRC-32", "123456789", 0xCBF43926},
        {"three letters", "abc", 0x352441C2},
        {"one byte", "a", 0xE8B7BE43},
    };
    // Entries 0, 1 and 255 match the standard reflected CRC-32 table.
    EXPECT_EQ(InstallContext.pCrcTable[0], 0u);
    EXPECT_EQ(InstallContext.pCrcTable[1], 0x77073096u);
    EXPECT_EQ(InstallContext.pCrcTable[255], 0x2D02EF8Du);
    for (const Case &c : cases) {
        // A call with no data serves as the reset and returns 0, so each vector starts from a
        // fresh register.
        EXPECT_EQ(UpdateCrc(nullptr, 0), 0u) << c.what;
        EXPECT_EQ(UpdateCrc(c.text, (uint32_t)strlen(c.text)), c.crc) << c.what;
    }
    // The register runs on across calls until the next reset.
    UpdateCrc(nullptr, 0);
    UpdateCrc("1234", 4);
    // "1234" then "56789" gives the check value of "123456789".
    EXPECT_EQ(UpdateCrc("56789", 5), 0xCBF43926u);
}

// A stored block holding "abc" with its correct CRC in the trailer; crcOut receives the trailer's
// value.
TEST_F(ExtractTest, StoredAbcRecord)
{
    Bytes record = PlainRecord(StoredStream(Text("abc")), 0x352441C2);
    Result res = ExtractToMemory(record);
    EXPECT_EQ(res.rc, 0);
    EXPECT_EQ(res.out, Text("abc"));
    EXPECT_EQ(InstallContext.dwCrc, 0x352441C2u);
    EXPECT_EQ(InstallContext.bError, 0);
    EXPECT_EQ(res.crcOut, 0x352441C2u);
}

// ---- Empty records ----------------------------------------------------------

TEST_F(ExtractTest, ZeroLengthRecordDoesNothing)
{
    // Only a lambda without captures converts to the callback's function pointer type, so the
    // count lives in a static.
    static int cScreenCalls;
    cScreenCalls = 0;
    InstallContext.pfnUpdateScreen = [](int) WINAPI -> int { return ++cScreenCalls; };
    InstallContext.dwCrc = 0x12345678;
    TempFile file(Text("whatever"));
    uint32_t crc = 0xDEADBEEF;
    // cbStream 0: the call must return 0 with no screen update, no CRC change, nothing read and
    // cbStreamLeft 0.
    EXPECT_EQ(ExtractStream(file.fd(), -1, 0, &crc), 0);
    EXPECT_EQ(cScreenCalls, 0);
    EXPECT_EQ(InstallContext.dwCrc, 0x12345678u);
    EXPECT_EQ(crc, 0xDEADBEEFu);
    EXPECT_EQ(InstallContext.cbStreamLeft, 0);
    EXPECT_EQ(file.Position(), 0);
}

// A 4-byte record is only the CRC trailer; it must succeed without reading it, so crc keeps its
// sentinel.
TEST_F(ExtractTest, RecordOfOnlyATrailerLeavesItUnread)
{
    TempFile file(Bytes{1, 2, 3, 4});
    uint32_t crc = 0xDEADBEEF;
    EXPECT_EQ(ExtractStream(file.fd(), -1, 4, &crc), 0);
    EXPECT_EQ(file.Position(), 0);
    EXPECT_EQ(crc, 0xDEADBEEFu);
    EXPECT_EQ(InstallContext.bError, 0);
}

// ---- CRC judgement ---------------------------------------------------------

TEST_F(ExtractTest, TrailerMismatch)
{
    // bError 1 marks a short write and 2 a data error; a mismatching trailer raises 0 to 2 but
    // leaves an earlier 1 or 2 as it was, and a match clears neither.
    struct Case {
        const char *what;
        uint8_t bErrorBefore;
        uint32_t trailer;
        uint8_t bErrorAfter;
    } cases[] = {
        {"matching trailer", 0, 0x352441C2, 0},
        {"mismatch is a data error", 0, 0x352441C3, 2},
        {"an earlier short write stays recorded", 1, 0x352441C3, 1},
        {"an earlier data error stays", 2, 0x352441C2, 2},
    };
    for (const Case &c : cases) {
        InstallContext.bError = c.bErrorBefore;
        Result res = ExtractToMemory(PlainRecord(StoredStream(Text("abc")), c.trailer));
        EXPECT_EQ(res.rc, 0) << c.what;
        EXPECT_EQ(InstallContext.bError, c.bErrorAfter) << c.what;
        EXPECT_EQ(res.crcOut, c.trailer) << c.what << ": the record's value, not the computed one";
    }
}

// ---- Local-header form -----------------------------------------------------

TEST_F(ExtractTest, LocalHeaderForm)
{
    // Each case wraps the same zlib stream in a local-header record with a different name and
    // header CRC.
    Bytes data = Text("local header form, name skipped unread");
    Bytes stream = ZlibDeflate(data);
    struct Case {
        const char *what;
        std::string name;
        uint32_t crc;
        uint8_t bError;
    } cases[] = {
        {"no name", "", Crc32Of(data), 0},
        // A name that is not DEFLATE data: decoding it would fail.
        {"name of 7 bytes", std::string(7, '\xFF'), Crc32Of(data), 0},
        {"wrong CRC in the header", "x", Crc32Of(data) ^ 1, 2},
    };
    for (const Case &c : cases) {
        SetUp();
        // Selects the local-header form; set after SetUp, which resets InstallContext.
        InstallContext.dwFlags = ARCHIVE_FLAG_LOCAL_HEADERS;
        Bytes record = LocalHeaderRecord(stream, c.crc, c.name);
        // cbStream below excludes this byte, so the file position must stop just before it.
        record.push_back(0x77);    // the next record: must stay unread
        TempFile file(record);
        uint32_t crc = 0;
        Bytes dest(1000);
        InstallContext.pOutCursor = dest.data();
        EXPECT_EQ(ExtractStream(file.fd(), -1, (uint32_t)record.size() - 1, &crc), 0) << c.what;
        EXPECT_EQ(Bytes(dest.data(), InstallContext.pOutCursor), data) << c.what;
        EXPECT_EQ(InstallContext.bError, c.bError) << c.what;
        // crc receives the header's CRC, even when it does not match the data.
        EXPECT_EQ(crc, c.crc) << c.what;
        EXPECT_EQ(InstallContext.dwReadPos, stream.size()) << c.what << ": only the data is counted";
        EXPECT_EQ(file.Position(), (off_t)record.size() - 1) << c.what;
    }
}

// With hfIn -1 the decoder calls DiskPrompt with (0, 0); answer 1 declines and the record is
// skipped with return 0 and bError 0, while answer 0 follows a switch of hfArchive and
// dwVolumeBase, so decoding goes on in the new file.
TEST_F(ExtractTest, LocalHeaderOnAnotherVolume)
{
    struct Case {
        const char *what;
        int answer;
        int rc;
        bool fDecoded;
    } cases[] = {
        {"DiskPrompt declines: skipped without status", 1, 0, false},
        {"DiskPrompt opens the volume", 0, 0, true},
    };
    Bytes data = Text("on the next volume");
    Bytes record = LocalHeaderRecord(ZlibDeflate(data), Crc32Of(data), "n");
    Bytes volume(5, 0xEE);    // the record starts 5 bytes into the volume
    volume.insert(volume.end(), record.begin(), record.end());
    for (const Case &c : cases) {
        SetUp();
        TempFile file(volume);
        // Statics, because the prompt lambda has no captures.
        static int answer, cCalls;
        static int fd;
        answer = c.answer, cCalls = 0, fd = file.fd();
        pfnDiskPrompt = [](int32_t cbLeft, int32_t cbWant) WINAPI -> int {
            EXPECT_EQ(cbLeft, 0);
            EXPECT_EQ(cbWant, 0);
            cCalls++;
            InstallContext.hfArchive = fd;
            // With dwReadPos 1000 and base 995, logical position 1000 maps to file offset 5, where
            // the record starts.
            InstallContext.dwVolumeBase = 1000 - 5;
            return answer;
        };
        InstallContext.dwFlags = ARCHIVE_FLAG_LOCAL_HEADERS;
        InstallContext.dwReadPos = 1000;
        Bytes dest(100);
        InstallContext.pOutCursor = dest.data();
        // No input or output handle: the data comes through DiskPrompt's file and goes to dest
        // through pOutCursor.
        EXPECT_EQ(ExtractStream(-1, -1, (uint32_t)record.size(), nullptr), c.rc) << c.what;
        EXPECT_EQ(cCalls, 1) << c.what;
        EXPECT_EQ(InstallContext.bError, 0) << c.what;
        EXPECT_EQ(Bytes(dest.data(), InstallContext.pOutCursor), c.fDecoded ? data : Bytes()) << c.what;
    }
}

// ---- Destinations and counters ---------------------------------------------

TEST_F(ExtractTest, CountersFollowTheDestinationAndFlagBit16)
{
    // 70000 bytes over 16 values; file output flushes 32768, 32768 and 70000 - 65536 = 4464 bytes.
    Bytes data = RandomBytes(70000, 1, 16);
    Bytes record = PlainRecord(ZlibDeflate(data), Crc32Of(data));
    struct Case {
        const char *what;
        bool fMemory;
        uint32_t dwFlags;
        // dCounted and dWritten are how much dwCountedBytes and dWrittenBytes must grow.
        uint32_t dCounted, dWritten;
    } cases[] = {
        {"memory output counts in neither", true, ARCHIVE_FLAG_COUNT_BYTES, 0, 0},
        {"file output, bit 16 clear", false, 0, 0, 70000},
        {"file output, bit 16 set", false, ARCHIVE_FLAG_COUNT_BYTES, 70000, 70000},
    };
    for (const Case &c : cases) {
        SetUp();
        WriteLog::Reset();
        InstallContext.pfnFileWrite = WriteLog::Write;
        InstallContext.dwFlags = c.dwFlags;
        InstallContext.dwCountedBytes = 10;    // never reset by the decoder
        InstallContext.dwWrittenBytes = 20;
        Bytes out;
        if (c.fMemory) {
            Result res = ExtractToMemory(record);
            out = res.out;
        } else {
            TempFile file(record);
            // Output handle 7 with pfnFileWrite replaced: writes go to WriteLog; dwWrittenBytes
            // grows for file output, dwCountedBytes only with ARCHIVE_FLAG_COUNT_BYTES, and memory
            // output grows neither.
            EXPECT_EQ(ExtractStream(file.fd(), 7, (uint32_t)record.size(), nullptr), 0);
            out = WriteLog::data;
            EXPECT_EQ(WriteLog::sizes, (std::vector<uint32_t>{32768, 32768, 70000 - 65536})) << c.what;
        }
        EXPECT_EQ(out, data) << c.what;
        EXPECT_EQ(InstallContext.bError, 0) << c.what;
        EXPECT_EQ(InstallContext.dwCountedBytes, 10 + c.dCounted) << c.what;
        EXPECT_EQ(InstallContext.dwWrittenBytes, 20 + c.dWritten) << c.what;
    }
}

// Exactly 32768 bytes fill the window once; one write of 32768 must be made, with no second, empty
// flush.
TEST_F(ExtractTest, ExactlyOneWindowIsFlushedOnce)
{
    Bytes data = RandomBytes(32768, 2);
    Bytes record = PlainRecord(ZlibDeflate(data), Crc32Of(data));
    WriteLog::Reset();
    InstallContext.pfnFileWrite = WriteLog::Write;
    TempFile file(record);
    EXPECT_EQ(ExtractStream(file.fd(), 7, (uint32_t)record.size(), nullptr), 0);
    EXPECT_EQ(WriteLog::sizes, std::vector<uint32_t>{32768});
    EXPECT_EQ(InstallContext.bError, 0);
}

// 100000 bytes flush as 32768 three times and then 1696, four writes; cbShortAt picks by index the
// write that comes up short.
TEST_F(ExtractTest, ShortWrite)
{
    Bytes data = RandomBytes(100000, 3, 8);
    Bytes record = PlainRecord(ZlibDeflate(data), Crc32Of(data));
    struct Case {
        const char *what;
        int64_t shortAt;
        int rc;
        size_t cWrites;
    } cases[] = {
        // Inside a block the decoder stops at its next check.
        {"first flush", 0, INFLATE_BAD_DATA, 1},
        // The last flush comes after the loop: the stream returns 0.
        {"final flush", 3, 0, 4},
    };
    for (const Case &c : cases) {
        SetUp();
        WriteLog::Reset();
        WriteLog::cbShortAt = c.shortAt;
        InstallContext.pfnFileWrite = WriteLog::Write;
        InstallContext.dwFlags = ARCHIVE_FLAG_COUNT_BYTES;
        TempFile file(record);
        EXPECT_EQ(ExtractStream(file.fd(), 7, (uint32_t)record.size(), nullptr), c.rc) << c.what;
        // Either short write raises fAbort and sets bError 1.
        EXPECT_EQ(InstallContext.fAbort, 1) << c.what;
        EXPECT_EQ(InstallContext.bError, 1) << c.what;
        ASSERT_EQ(WriteLog::sizes.size(), c.cWrites) << c.what;
        uint32_t total = 0;
        for (uint32_t n : WriteLog::sizes)
            total += n;
        // Both counters grow by the size asked of each write, not by what was written.
        EXPECT_EQ(InstallContext.dwWrittenBytes, total) << c.what << ": includes the unwritten bytes";
        EXPECT_EQ(InstallContext.dwCountedBytes, total) << c.what;
    }
}

// Level 0 makes stored blocks, so 200000 random bytes take several input refills, none of which
// may read more than 32768 bytes.
TEST_F(ExtractTest, ReadPositionAndReadMark)
{
    Bytes data = RandomBytes(200000, 4);    // incompressible: several refills
    Bytes stream = ZlibDeflate(data, 0);
    Bytes record = PlainRecord(stream, Crc32Of(data));
    InstallContext.dwReadPos = 0x3A00;
    InstallContext.dwReadMark = 0xDEAD;
    HostResetLargestRead();
    Result res = ExtractToMemory(record, data.size() + 1);
    EXPECT_EQ(res.out, data);
    // dwReadPos advances by the record less its 4-byte trailer.
    EXPECT_EQ(InstallContext.dwReadPos, 0x3A00 + record.size() - 4);
    EXPECT_EQ(InstallContext.dwReadMark, 0u);
    EXPECT_LE(HostLargestRead(), 32768u);
}

// With fAbort set FillInput returns -1 without touching the file, dwReadMark or cbStreamLeft.
TEST_F(ExtractTest, FillInputWithAbortSetReadsNothing)
{
    TempFile file(Bytes(100, 0x55));
    StartStream(file, 100);
    InstallContext.fAbort = 1;
    InstallContext.dwReadMark = 0xDEAD;
    EXPECT_EQ(FillInput(), -1);
    EXPECT_EQ(InstallContext.dwReadMark, 0xDEADu);
    EXPECT_EQ(file.Position(), 0);
    EXPECT_EQ(InstallContext.cbStreamLeft, 100);
}

// ---- Volume changes --------------------------------------------------------

struct VolumeSet {
    // calls logs each prompt's arguments; with answer 0 the first prompt switches hfArchive to
    // fdNext and dwVolumeBase to dwNextBase, then clears fdNext so later prompts switch nothing;
    // answer is what the decoder receives.
    static std::vector<std::pair<int32_t, int32_t>> calls;
    static int fdNext;
    static uint32_t dwNextBase;
    static int answer;
    static int WINAPI DiskPrompt(int32_t cbLeft, int32_t cbWant)
    {
        calls.push_back({cbLeft, cbWant});
        if (answer == 0 && fdNext >= 0) {
            InstallContext.hfArchive = fdNext;
            InstallContext.dwVolumeBase = dwNextBase;
            fdNext = -1;
        }
        return answer;
    }
};
std::vector<std::pair<int32_t, int32_t>> VolumeSet::calls;
int VolumeSet::fdNext;
uint32_t VolumeSet::dwNextBase;
int VolumeSet::answer;

// The record is cut at a third, so the first file ends inside the compressed data and the decoder
// must prompt once for the rest.
TEST_F(ExtractTest, VolumeChangeThroughDiskPrompt)
{
    Bytes data = RandomBytes(50000, 5, 4);
    Bytes record = PlainRecord(ZlibDeflate(data), Crc32Of(data));
    size_t split = record.size() / 3;
    // The first file ends inside the data; the second holds the rest behind
    // a 9-byte volume label.
    Bytes second(9, 0x99);
    second.insert(second.end(), record.begin() + split, record.end());
    TempFile first(Bytes(record.begin(), record.begin() + split));
    TempFile next(second);
    VolumeSet::calls.clear();
    VolumeSet::fdNext = next.fd();
    VolumeSet::answer = 0;
    InstallContext.dwReadPos = 500;
    // The second file begins (at its label) 9 bytes before the logical position of byte `split`.
    VolumeSet::dwNextBase = 500 + (uint32_t)split - 9;
    pfnDiskPrompt = VolumeSet::DiskPrompt;
    Bytes dest(data.size() + 1);
    InstallContext.pOutCursor = dest.data();
    uint32_t crc = 0;
    EXPECT_EQ(ExtractStream(first.fd(), -1, (uint32_t)record.size(), &crc), 0);
    EXPECT_EQ(Bytes(dest.data(), InstallContext.pOutCursor), data);
    EXPECT_EQ(InstallContext.bError, 0);
    EXPECT_EQ(crc, Crc32Of(data));
    // Input continues from the second file after the prompt.
    EXPECT_EQ(InstallContext.hfInput, next.fd());
    ASSERT_EQ(VolumeSet::calls.size(), 1u);
    // Compressed bytes still unread when the first file ends: the record less its trailer and the
    // part already read; both prompt arguments carry it.
    int32_t cbLeft = (int32_t)(record.size() - 4 - split);
    EXPECT_EQ(VolumeSet::calls[0], std::make_pair(cbLeft, cbLeft));
}

// A dynamic block whose final end-of-block code (1 bit, lookup width 2) ends
// on the last bit of the data: its lookup reads one filler byte. The number
// of literals and one run (a zero repeated by 16 instead of four zeros, 5
// bits shorter) are varied until the block ends on a byte boundary.
Bytes StreamEndingInShortEndOfBlock(Bytes *pOut)
{
    // End of block is 1 bit, 'a' and 'b' 2 bits each: a complete code. Each 'a' moves the end 2
    // bits and the run 5 bits back, so the eight combinations reach every bit position mod 8; the
    // first that ends on a byte boundary is returned.
    for (int fRun = 0; fRun < 2; fRun++) {
        for (int cA = 1; cA <= 4; cA++) {
            std::vector<uint32_t> lit(257), dist(1);
            lit[256] = 1, lit['a'] = 2, lit['b'] = 2;
            std::vector<uint32_t> all = lit;
            all.insert(all.end(), dist.begin(), dist.end());
            std::vector<LengthCode> sequence = PlainLengthCodes(all);
            if (fRun) {
                // The first four entries are the zero lengths of symbols 0 to 3; they become one
                // zero and a 16 repeating it three times.
                sequence.erase(sequence.begin(), sequence.begin() + 4);
                sequence.insert(sequence.begin(), {{0, 0}, {16, 0}});
            }
            BitWriter bw;
            bw.Bits(1, 1).Bits(2, 2);                            // BFINAL, dynamic
            WriteDynamicHeader(bw, 257, 1, sequence);
            std::vector<uint32_t> codes = CanonicalCodes(lit);
            for (int i = 0; i < cA; i++)
                bw.Code(codes['a'], 2);
            bw.Code(codes[256], 1);                              // end of block
            if (bw.BitCount() % 8 == 0) {
                *pOut = Bytes(cA, 'a');
                return bw.Data();
            }
        }
    }
    // Empty only if no combination ends on a byte boundary; the test asserts it does not.
    return {};
}

// After zlib confirms the stream, the decoder must finish it without error, reading one filler
// byte for the final lookup, with or without a DiskPrompt.
TEST_F(ExtractTest, EndOfDataWithDiskPrompt)
{
    Bytes expected;
    Bytes stream = StreamEndingInShortEndOfBlock(&expected);
    ASSERT_FALSE(stream.empty());
    Bytes zout;
    ASSERT_TRUE(ZlibInflate(stream, &zout));
    ASSERT_EQ(zout, expected);
    struct Case {
        const char *what;
        bool fEngine;
    } cases[] = {{"no engine", false}, {"engine's DiskPrompt declines", true}};
    for (const Case &c : cases) {
        SetUp();
        VolumeSet::calls.clear();
        // answer 1 makes the prompt decline and switch nothing.
        VolumeSet::answer = 1;
        if (c.fEngine)
            pfnDiskPrompt = VolumeSet::DiskPrompt;
        Result res = ExtractToMemory(PlainRecord(stream, Crc32Of(expected)));
        EXPECT_EQ(res.rc, 0) << c.what;
        EXPECT_EQ(res.out, expected) << c.what;
        EXPECT_EQ(InstallContext.bError, 0) << c.what;
        EXPECT_EQ(cFillerBytes, 1u) << c.what;
        std::vector<std::pair<int32_t, int32_t>> expectedCalls;
        // When installed, DiskPrompt is called once, with (0, 0), for the filler byte.
        if (c.fEngine)
            expectedCalls.push_back({0, 0});
        EXPECT_EQ(VolumeSet::calls, expectedCalls) << c.what;
    }
}

// ---- Memory output capacity ------------------------------------------------

TEST_F(ExtractTest, MemoryOutputNeverPassesItsLimit)
{
    // 40000 bytes flush as one 32768-byte window and a final 7232 bytes.
    Bytes data = RandomBytes(40000, 6, 32);
    Bytes record = PlainRecord(ZlibDeflate(data), Crc32Of(data));
    struct Case {
        const char *what;
        size_t capacity;
        bool fFits;
        size_t cbWritten;
    } cases[] = {
        {"declared size plus one", 40001, true, 40000},
        {"exactly the output", 40000, true, 40000},
        {"one byte short: the final flush copies nothing", 39999, false, 32768},
        {"smaller than a window: nothing at all", 1000, false, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        // The 64 bytes past capacity must keep 0xCC, showing nothing was written beyond pOutLimit.
        Bytes dest(c.capacity + 64, 0xCC);    // guard bytes after the block
        InstallContext.pOutCursor = dest.data();
        // A flush that does not fit below pOutLimit copies nothing and sets bError 2: 39999 keeps
        // only the first window, 1000 nothing.
        pOutLimit = dest.data() + c.capacity;
        TempFile file(record);
        ExtractStream(file.fd(), -1, (uint32_t)record.size(), nullptr);
        EXPECT_EQ(InstallContext.pOutCursor - dest.data(), (ptrdiff_t)c.cbWritten) << c.what;
        EXPECT_EQ(InstallContext.bError, c.fFits ? 0 : 2) << c.what;
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.cbWritten, dest.begin())) << c.what;
        for (size_t i = c.cbWritten; i < dest.size(); i++)
            ASSERT_EQ(dest[i], 0xCC) << c.what << " at " << i;
    }
}

// ---- Exhausted input -------------------------------------------------------

TEST_F(ExtractTest, TruncatedStreamsEndAsDataErrors)
{
    Bytes text;
    for (int i = 0; i < 3000; i++)
        text.push_back("the quick brown fox "[i % 20] ^ (i / 200));
    // Level 9, Z_FIXED and level 0 give dynamic, fixed and stored blocks of the same text, whose
    // XOR with i / 200 changes every 200 bytes.
    Bytes dynamic = ZlibDeflate(text, 9);
    Bytes fixed = ZlibDeflate(text, 9, Z_FIXED);
    Bytes stored = ZlibDeflate(text, 0);
    BitWriter ones;                    // endless 9-bit literals 255 of the fixed code
    // BFINAL 0 and fixed code, then four literals 255 and no end of block.
    ones.Bits(0, 1).Bits(1, 2);
    for (int i = 0; i < 4; i++)
        ones.FixedSymbol(255);
    struct Case {
        const char *what;
        Bytes data;
    } cases[] = {
        {"dynamic block cut in half", Bytes(dynamic.begin(), dynamic.begin() + dynamic.size() / 2)},
        {"fixed block cut in half", Bytes(fixed.begin(), fixed.begin() + fixed.size() / 2)},
        {"stored block cut after its header", Bytes(stored.begin(), stored.begin() + 5)},
        {"stored block cut in half", Bytes(stored.begin(), stored.begin() + stored.size() / 2)},
        {"fixed block that never ends", ones.Data()},
        {"a single byte", Bytes{0x02}},
    };
    for (const Case &c : cases) {
        SetUp();
        WriteLog::Reset();
        InstallContext.pfnFileWrite = WriteLog::Write;
        // Trailer 0; cbStream counts the cut data and the trailer, so the cut data is the record's
        // whole stream.
        TempFile file(PlainRecord(c.data, 0));
        int rc = ExtractStream(file.fd(), 7, (uint32_t)c.data.size() + 4, nullptr);
        // Running out of input is a data error with a negative return, not an abort.
        EXPECT_LT(rc, 0) << c.what;
        EXPECT_EQ(InstallContext.bError, 2) << c.what;
        EXPECT_EQ(InstallContext.fAbort, 0) << c.what;
        // Nothing beyond what the data held: at most a window of filler output.
        EXPECT_LE(WriteLog::data.size() + InstallContext.iOutPos, text.size() + 32768) << c.what;
    }
}

// ---- Records that are refused ----------------------------------------------

TEST_F(ExtractTest, UndersizedRecordsAreRefused)
{
    // A plain record needs its 4-byte trailer, a local one its 30-byte fixed part plus the 5-byte
    // name; data beyond 2^31 - 1 bytes is refused too, e.g. 0x80000004 less the trailer is
    // 0x80000000.
    Bytes stream = StoredStream(Text("abc"));
    Bytes plain = PlainRecord(stream, 0x352441C2);
    Bytes local = LocalHeaderRecord(stream, 0x352441C2, "name5");
    struct Case {
        const char *what;
        bool fLocal;
        uint32_t cbStream;
        off_t posAfter;     // nothing read past the fixed part
    } cases[] = {
        {"plain, 1 byte", false, 1, 0},
        {"plain, 3 bytes", false, 3, 0},
        {"plain, data beyond 2^31 - 1", false, 0x80000004u, 0},
        {"plain, cbStream 2^32 - 1", false, 0xFFFFFFFFu, 0},
        {"local, 29 bytes", true, 29, 0},
        {"local, below 30 + N", true, 34, 30 + 5},
        {"local, data beyond 2^31 - 1", true, 0x80000000u + 35, 30 + 5},
    };
    for (const Case &c : cases) {
        // Each case runs with fAbort clear and set; refusal sets bError 2 only when fAbort is
        // clear.
        for (int fAbort = 0; fAbort < 2; fAbort++) {
            SetUp();
            InstallContext.fAbort = fAbort;
            InstallContext.dwFlags = c.fLocal ? ARCHIVE_FLAG_LOCAL_HEADERS : 0;
            HostResetLargestRead();
            TempFile file(c.fLocal ? local : plain);
            uint32_t crc = 0xDEADBEEF;
            EXPECT_EQ(ExtractStream(file.fd(), -1, c.cbStream, &crc), INFLATE_BAD_DATA) << c.what;
            EXPECT_EQ(InstallContext.bError, fAbort ? 0 : 2) << c.what;
            EXPECT_EQ(file.Position(), c.posAfter) << c.what;
            EXPECT_EQ(crc, 0xDEADBEEFu) << c.what;
            EXPECT_LE(HostLargestRead(), 16u) << c.what;
            EXPECT_EQ(InstallContext.dwReadPos, 0u) << c.what;
        }
    }
}

// The file holds less than cbStream claims: a local header cut to 20 bytes, no file and no
// DiskPrompt, or a trailer 2 bytes short. The first two are refused with crc untouched; the third
// decodes, reports the unknown CRC as 0 and judges it a mismatch, so bError is 2 in all three.
TEST_F(ExtractTest, UnreadableHeaderOrTrailer)
{
    Bytes stream = StoredStream(Text("abc"));
    Bytes local = LocalHeaderRecord(stream, 0x352441C2, "");
    Bytes plain = PlainRecord(stream, 0x352441C2);
    struct Case {
        const char *what;
        bool fLocal;
        Bytes file;         // what the file holds
        bool fNoFile;       // hfIn = -1, no DiskPrompt
        int rc;
        uint32_t crcOut;
    } cases[] = {
        {"local header cut short", true, Bytes(local.begin(), local.begin() + 20), false,
         INFLATE_BAD_DATA, 0xDEADBEEF},
        {"local header, hfIn -1 and no DiskPrompt", true, local, true, INFLATE_BAD_DATA, 0xDEADBEEF},
        {"trailer cut short: unknown CRC, judged a mismatch", false,
         Bytes(plain.begin(), plain.end() - 2), false, 0, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        InstallContext.dwFlags = c.fLocal ? ARCHIVE_FLAG_LOCAL_HEADERS : 0;
        TempFile file(c.file);
        uint32_t crc = 0xDEADBEEF;
        // Room for the 3 decoded bytes of the third case.
        Bytes dest(16);
        InstallContext.pOutCursor = dest.data();
        uint32_t cbStream = (uint32_t)(c.fLocal ? local.size() : plain.size());
        EXPECT_EQ(ExtractStream(c.fNoFile ? -1 : file.fd(), -1, cbStream, &crc), c.rc) << c.what;
        EXPECT_EQ(InstallContext.bError, 2) << c.what;
        EXPECT_EQ(crc, c.crcOut) << c.what;
    }
}

// ---- Abort -----------------------------------------------------------------

TEST_F(ExtractTest, AbortStopsTheStreamWithoutAStatus)
{
    Bytes data = RandomBytes(100000, 7, 8);
    Bytes record = PlainRecord(ZlibDeflate(data), Crc32Of(data));
    struct Case {
        const char *what;
        bool fFromScreen;    // UpdateScreen raises it before the first block
        int rc;
    } cases[] = {
        // No input while fAbort is set: the header is read from filler bits,
        // BFINAL 1 and the reserved type 3.
        {"abort from UpdateScreen", true, INFLATE_RESERVED_BLOCK},
        {"abort during a write", false, INFLATE_BAD_DATA},
    };
    for (const Case &c : cases) {
        SetUp();
        WriteLog::Reset();
        WriteLog::fAbortOnWrite = !c.fFromScreen;
        InstallContext.pfnFileWrite = WriteLog::Write;
        if (c.fFromScreen)
            InstallContext.pfnUpdateScreen = [](int) WINAPI -> int { return InstallContext.fAbort = 1; };
        TempFile file(record);
        EXPECT_EQ(ExtractStream(file.fd(), 7, (uint32_t)record.size(), nullptr), c.rc) << c.what;
        // An abort never sets bError.
        EXPECT_EQ(InstallContext.bError, 0) << c.what;
        // The screen update's abort comes before any output, so nothing is written; an abort
        // during a write stops after that one write.
        EXPECT_EQ(WriteLog::sizes.size(), c.fFromScreen ? 0u : 1u) << c.what;
    }
}

// ---- zlib as the control ---------------------------------------------------

TEST_F(ExtractTest, ZlibRoundTrips)
{
    // Level 0 yields stored blocks, Z_FIXED fixed blocks, Z_HUFFMAN_ONLY literals only, Z_RLE
    // matches at distance 1 only, and windowBits 9 a 512-byte window.
    struct Case {
        const char *what;
        size_t size;
        int alphabet;
        int level, strategy, windowBits;
    } cases[] = {
        {"empty", 0, 256, 6, Z_DEFAULT_STRATEGY, 15},
        {"one byte", 1, 256, 6, Z_DEFAULT_STRATEGY, 15},
        {"stored", 100000, 256, 0, Z_DEFAULT_STRATEGY, 15},
        {"fast", 300000, 4, 1, Z_DEFAULT_STRATEGY, 15},
        {"best", 300000, 16, 9, Z_DEFAULT_STRATEGY, 15},
        {"fixed codes", 100000, 8, 6, Z_FIXED, 15},
        {"huffman only", 100000, 64, 6, Z_HUFFMAN_ONLY, 15},
        {"runs", 200000, 2, 9, Z_RLE, 15},
        {"small window", 100000, 16, 9, Z_DEFAULT_STRATEGY, 9},
    };
    for (const Case &c : cases) {
        SetUp();
        // The seed depends on size, so each case draws different data.
        Bytes data = RandomBytes(c.size, 100 + (uint32_t)c.size, c.alphabet);
        Bytes record = PlainRecord(ZlibDeflate(data, c.level, c.strategy, c.windowBits), Crc32Of(data));
        Result res = ExtractToMemory(record, data.size() + 1);
        EXPECT_EQ(res.rc, 0) << c.what;
        EXPECT_TRUE(res.out == data) << c.what;
        EXPECT_EQ(InstallContext.bError, 0) << c.what;
        EXPECT_EQ(InstallContext.dwCrc, Crc32Of(data)) << c.what;
        // After a complete stream no table stays counted and the pool list is empty.
        EXPECT_EQ(InstallContext.cPoolUsers, 0) << c.what;
        EXPECT_EQ(InstallContext.pPoolFirst, nullptr) << c.what;
    }
}

}  // namespace
