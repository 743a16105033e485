// The LZMA2 block decoder against liblzma: streams of liblzma's raw encoder
// (LZMA2, optionally after the x86 converter) decoded in pieces of several
// sizes through readers of several sizes, compared byte for byte; then
// damaged streams, some built by hand with a small range encoder.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lzma/lzma_decoder.h"
#include "random_bytes.h"
#include "lzma/liblzma_chain.h"

namespace {

using Bytes = std::vector<uint8_t>;

// liblzma's raw encoding of data; *pbDictProp receives the LZMA2 dictionary byte.
Bytes Encode(const Bytes &data, uint32_t preset, int lc, int lp, int pb, bool fX86, uint8_t *pbDictProp)
{
    // lzma_lzma_preset returns false on success; when lc < 0, the preset's lc, lp and pb are kept.
    lzma_options_lzma opt;
    EXPECT_FALSE(lzma_lzma_preset(&opt, preset));
    if (lc >= 0) {
        opt.lc = (uint32_t)lc;
        opt.lp = (uint32_t)lp;
        opt.pb = (uint32_t)pb;
    }
    lzma_filter filters[3];
    // LiblzmaChain fills filters and returns an index; the properties of the filter at that index
    // are encoded into the one byte at pbDictProp.
    EXPECT_EQ(lzma_properties_encode(&filters[LiblzmaChain(fX86, &opt, filters)], pbDictProp), LZMA_OK);
    lzma_stream strm = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&strm, filters), LZMA_OK);
    // Room for the input, an eighth more and 4096 bytes, for the single LZMA_FINISH call below;
    // too little room would fail its LZMA_STREAM_END check.
    Bytes out(data.size() + data.size() / 8 + 4096);
    strm.next_in = data.data();
    strm.avail_in = data.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(strm.total_out);
    lzma_end(&strm);
    return out;
}

// A reader over a byte vector that gives at most cbChunk bytes a call.
struct VectorReader {
    const Bytes *pData;
    size_t iPos;
    uint32_t cbChunk;
};

// Returns the smallest of cb, cbChunk and the bytes left, and advances iPos; it returns 0 once the
// data is used up. For example, cb 4096, cbChunk 1000 and 300 bytes left give 300.
uint32_t ReadVector(void *pv, uint8_t *pb, uint32_t cb)
{
    VectorReader *r = (VectorReader *)pv;
    size_t left = r->pData->size() - r->iPos;
    uint32_t n = cb < r->cbChunk ? cb : r->cbChunk;
    if (n > left)
        n = (uint32_t)left;
    if (n)
        memcpy(pb, r->pData->data() + r->iPos, n);
    r->iPos += n;
    return n;
}

// status is the last LzmaBlockRead result, or LzmaBlockInit's when that fails. output holds every
// byte read, and cbInputUsed is LzmaBlockInputUsed at the end.
struct DecodeResult {
    int status;
    Bytes output;
    uint32_t cbInputUsed;
};

// Decodes stream with pieces of cbWant; checks the read contract on the way:
// LZMA_DEC_OK gives exactly cbWant, and after LZMA_DEC_END (or a failure)
// a further read gives the same status and 0 bytes.
DecodeResult Decode(const Bytes &stream, uint8_t bDictProp, bool fX86, uint32_t cbWindow, uint32_t cbWant,
                    uint32_t cbReaderChunk, uint32_t cbInputBuffer = 65536)
{
    // d is static, so one decoder object serves every call; LzmaBlockInit prepares it afresh each
    // time, over window and input buffers sized for this call.
    static LzmaBlockDecoder d;
    Bytes window(cbWindow), input(cbInputBuffer), piece(cbWant);
    VectorReader reader = {&stream, 0, cbReaderChunk};
    DecodeResult r = {};
    r.status = LzmaBlockInit(&d, bDictProp, fX86, window.data(), cbWindow, input.data(), cbInputBuffer, ReadVector,
                             &reader);
    if (r.status != LZMA_DEC_OK)
        return r;
    for (;;) {
        uint32_t cb = 0xDEAD;
        r.status = LzmaBlockRead(&d, piece.data(), cbWant, &cb);
        EXPECT_LE(cb, cbWant);
        if (r.status == LZMA_DEC_OK)
            EXPECT_EQ(cb, cbWant);
        // Only the cb bytes the read reported are kept; on END or a failure, this is the last and
        // possibly short piece.
        r.output.insert(r.output.end(), piece.begin(), piece.begin() + cb);
        if (r.status != LZMA_DEC_OK)
            break;
        // No stream decodes to this much: a decoder that never ends.
        if (r.output.size() > (64u << 20)) {
            ADD_FAILURE() << "no end after 64 MiB";
            break;
        }
    }
    uint32_t cbAfter = 0xDEAD;
    EXPECT_EQ(LzmaBlockRead(&d, piece.data(), cbWant, &cbAfter), r.status);
    EXPECT_EQ(cbAfter, 0u);
    r.cbInputUsed = LzmaBlockInputUsed(&d);
    return r;
}

Bytes ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes Text()
{
    // A plain-text license file from the host system; the check fails the test when the file is
    // missing or short.
    Bytes b = ReadFile("/usr/share/common-licenses/GPL-3");
    EXPECT_GT(b.size(), 10000u);
    return b;
}

// Text, random stretches and long runs, over 2 MiB: many chunks of both kinds.
Bytes Mixed()
{
    Bytes text = Text(), out;
    // Each round appends the text, 70000 + 1000 * i random bytes seeded by i, and 5000 + i copies
    // of byte i. Rounds go on until at least 2 MiB + 300000 bytes are built; round 0 alone adds
    // the text plus 75000 bytes.
    for (int i = 0; out.size() < (2u << 20) + 300000; i++) {
        out.insert(out.end(), text.begin(), text.end());
        Bytes r = RandomBytes(70000 + 1000 * i, (uint32_t)i);
        out.insert(out.end(), r.begin(), r.end());
        out.insert(out.end(), 5000 + i, (uint8_t)i);
    }
    return out;
}

Bytes PeFile()
{
    // A real PE image, so the x86 converter sees a real program's instruction stream.
    Bytes b = ReadFile("/usr/lib/i386-linux-gnu/wine/i386-windows/sechost.dll");
    EXPECT_GT(b.size(), 100000u) << "the wine32 package's sechost.dll is missing";
    return b;
}

// Random bytes dense with E8/E9 opcodes and 00/FF operand bytes: every path
// of the x86 converter, runs of opcodes among them.
Bytes BranchSoup()
{
    // Seed 7 gives the same bytes on every run. One byte in three is fully random and the rest
    // come from kBytes, where 0xE8 appears twice and so is drawn twice as often as each other
    // entry.
    std::mt19937 rng(7);
    const uint8_t kBytes[] = {0xE8, 0xE9, 0x00, 0xFF, 0x12, 0xE8, 0x80};
    Bytes b(200000);
    for (auto &x : b)
        x = rng() % 3 == 0 ? (uint8_t)rng() : kBytes[rng() % sizeof kBytes];
    return b;
}

// One encoder input and the liblzma settings for it; make builds the data afresh for each test.
struct StreamCase {
    const char *name;
    Bytes (*make)();
    uint32_t preset;
    int lc, lp, pb;    // lc < 0: the preset's
    bool fX86;
    bool fLarge;       // skip the slowest piece sizes
};

// The rows cover empty and one-byte inputs, and five bytes holding one E8 opcode with four operand
// bytes for the converter. They also cover several lc/lp/pb combinations with lc + lp = 4, presets
// 0, 6 and 9 extreme, and inputs over 2 MiB.
const StreamCase kStreamCases[] = {
    {"Empty", [] { return Bytes(); }, 6, -1, 0, 0, false, false},
    {"OneByte", [] { return Bytes{0x41}; }, 6, -1, 0, 0, false, false},
    {"OneByteX86", [] { return Bytes{0xE8}; }, 6, -1, 0, 0, true, false},
    {"FiveBytesX86", [] { return Bytes{0xE8, 1, 2, 3, 0}; }, 6, -1, 0, 0, true, false},
    {"Text", Text, 6, -1, 0, 0, false, false},
    {"TextPreset0", Text, 0, -1, 0, 0, false, false},
    {"TextExtreme", Text, 9 | LZMA_PRESET_EXTREME, -1, 0, 0, false, false},
    {"TextLc4", Text, 6, 4, 0, 0, false, false},
    {"TextLc0Lp4Pb4", Text, 6, 0, 4, 4, false, false},
    {"TextLc1Lp3Pb2", Text, 6, 1, 3, 2, false, false},
    {"TextLc2Lp2Pb4", Text, 6, 2, 2, 4, false, false},
    {"Random", [] { return RandomBytes(300000, 1); }, 6, -1, 0, 0, false, false},
    {"RandomX86", [] { return RandomBytes(300000, 2); }, 6, -1, 0, 0, true, false},
    {"BranchSoupX86", BranchSoup, 6, -1, 0, 0, true, false},
    {"PeX86", PeFile, 6, -1, 0, 0, true, false},
    {"PeX86Extreme", PeFile, 9 | LZMA_PRESET_EXTREME, 0, 2, 2, true, false},
    {"MixedOver2MiB", Mixed, 6, -1, 0, 0, false, true},
    {"MixedOver2MiBX86", Mixed, 1, -1, 0, 0, true, true},
};

// Lets gtest print a parameter by its name instead of dumping its bytes.
void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.name;
}

// cbWant is the size asked of each LzmaBlockRead and cbReaderChunk caps each ReadVector call; 1u
// << 30 exceeds every stream here, so it never limits.
struct Piece {
    uint32_t cbWant;
    uint32_t cbReaderChunk;
    bool fWindowIsDictionary;    // else the smallest window: LzmaWindowSize
};

// Large pieces, pieces of 7 and 1 bytes, and a reader giving 1 byte a call, mostly with the
// smallest window and twice with the full dictionary.
const Piece kPieces[] = {
    {65536, 1u << 30, false}, {65536, 1u << 30, true}, {7, 1u << 30, false},
    {1, 1u << 30, false},     {65536, 1, false},       {7, 1, true},
};

class LzmaStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(LzmaStreams, DecodeLikeTheEncodersInput)
{
    const StreamCase &c = GetParam();
    Bytes data = c.make();
    uint8_t bDictProp;
    Bytes stream = Encode(data, c.preset, c.lc, c.lp, c.pb, c.fX86, &bDictProp);
    for (const Piece &piece : kPieces) {
        if (c.fLarge && (piece.cbWant < 7 || piece.cbReaderChunk == 1))
            continue;
        // The second argument caps the window without taking it below 4096: LzmaWindowSize(18,
        // 100) is 4096 and LzmaWindowSize(18, 100000) is 100000. So 0xFFFFFFFF gives the full
        // dictionary, and data.size() gives the window fitted to this input.
        uint32_t cbDict = LzmaWindowSize(bDictProp, 0xFFFFFFFF);
        uint32_t cbWindow = piece.fWindowIsDictionary ? cbDict : LzmaWindowSize(bDictProp, (uint32_t)data.size());
        SCOPED_TRACE(testing::Message() << "cbWant " << piece.cbWant << ", reader " << piece.cbReaderChunk
                                        << ", window " << cbWindow);
        DecodeResult r = Decode(stream, bDictProp, c.fX86, cbWindow, piece.cbWant, piece.cbReaderChunk);
        EXPECT_EQ(r.status, LZMA_DEC_END);
        // The decoder must stop exactly at the stream's end byte, neither short of it nor past it.
        EXPECT_EQ(r.cbInputUsed, stream.size());
        ASSERT_EQ(r.output.size(), data.size());
        EXPECT_TRUE(r.output == data) << "output differs";
    }
}

// Each test is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Liblzma, LzmaStreams, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase> &info) { return info.param.name; });

// An x86 stream undone by the converter only on the way out: decoded without
// it, the bytes are liblzma's converted ones, not the input (so the x86 cases
// above do test the converter).
TEST(LzmaX86, ConverterChangesPeBytes)
{
    // Decoded with fX86 false, the output keeps its length but holds the converter's bytes, so it
    // must differ from the PE file.
    Bytes data = PeFile();
    uint8_t bDictProp;
    Bytes stream = Encode(data, 6, -1, 0, 0, true, &bDictProp);
    DecodeResult r = Decode(stream, bDictProp, false, LzmaWindowSize(bDictProp, (uint32_t)data.size()), 65536, 65536);
    EXPECT_EQ(r.status, LZMA_DEC_END);
    ASSERT_EQ(r.output.size(), data.size());
    EXPECT_FALSE(r.output == data);
}

// Bytes after the end byte are neither decoded nor counted as used.
TEST(LzmaStreamEnd, BytesAfterTheEndByteAreNotUsed)
{
    Bytes data = Text();
    uint8_t bDictProp;
    Bytes stream = Encode(data, 6, -1, 0, 0, false, &bDictProp);
    size_t cbStream = stream.size();
    // Five extra bytes follow the end byte; cbInputUsed must still be the encoder's length.
    stream.insert(stream.end(), {0x01, 0x00, 0x00, 0x55, 0x00});
    DecodeResult r = Decode(stream, bDictProp, false, LzmaWindowSize(bDictProp, (uint32_t)data.size()), 65536, 1u << 30);
    EXPECT_EQ(r.status, LZMA_DEC_END);
    EXPECT_EQ(r.cbInputUsed, cbStream);
    EXPECT_TRUE(r.output == data);
}

// The engine's pattern: each file's bytes exactly, then one read of 0
// bytes that must find the end byte.
TEST(LzmaStreamEnd, ZeroByteReadAfterTheLastByteFindsTheEnd)
{
    Bytes data = Text();
    for (bool fX86 : {false, true}) {
        SCOPED_TRACE(fX86 ? "x86" : "plain");
        uint8_t bDictProp;
        Bytes stream = Encode(data, 6, -1, 0, 0, fX86, &bDictProp);
        static LzmaBlockDecoder d;
        // An input buffer of only 4096 bytes makes the decoder refill many times.
        Bytes window(LzmaWindowSize(bDictProp, (uint32_t)data.size())), input(4096), out(data.size());
        VectorReader reader = {&stream, 0, 1u << 30};
        ASSERT_EQ(LzmaBlockInit(&d, bDictProp, fX86, window.data(), (uint32_t)window.size(), input.data(),
                                (uint32_t)input.size(), ReadVector, &reader),
                  LZMA_DEC_OK);
        size_t iOut = 0;
        // Each read asks for exactly the bytes still owed, at most 65536, so the last OK read ends
        // on the data's last byte.
        while (iOut < data.size()) {
            uint32_t cbWant = (uint32_t)std::min<size_t>(65536, data.size() - iOut), cb;
            ASSERT_EQ(LzmaBlockRead(&d, out.data() + iOut, cbWant, &cb), LZMA_DEC_OK);
            ASSERT_EQ(cb, cbWant);
            iOut += cb;
        }
        uint32_t cb = 0xDEAD;
        // Nothing remains to produce, yet this 0-byte read must still reach the end byte and
        // report END.
        EXPECT_EQ(LzmaBlockRead(&d, out.data(), 0, &cb), LZMA_DEC_END);
        EXPECT_EQ(cb, 0u);
        EXPECT_EQ(LzmaBlockInputUsed(&d), stream.size());
        EXPECT_TRUE(out == data);
    }
}

TEST(LzmaInit, RefusesAPropertyAbove40)
{
    // Property 41 is refused with 0. Property 40 gives the full 32-bit size, and properties 0 and
    // 1 give 4096 and 6144, the two smallest dictionaries.
    EXPECT_EQ(LzmaWindowSize(41, 100000), 0u);
    EXPECT_EQ(LzmaWindowSize(40, 0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(LzmaWindowSize(0, 0xFFFFFFFF), 4096u);
    EXPECT_EQ(LzmaWindowSize(1, 0xFFFFFFFF), 6144u);
    EXPECT_EQ(LzmaWindowSize(18, 100), 4096u);
    EXPECT_EQ(LzmaWindowSize(18, 100000), 100000u);
    // LzmaBlockInit fails on the property, so Decode returns before any read.
    DecodeResult r = Decode(Bytes{0x00}, 41, false, 4096, 64, 64);
    EXPECT_EQ(r.status, LZMA_DEC_BAD_PROPERTIES);
}

// Truncated streams: whatever the cut, the reader's end before the end byte
// is INPUT_ENDED, never anything else.
TEST(LzmaDamage, TruncatedStreamEndsInput)
{
    Bytes data = Mixed();
    // 400000 bytes of the mixed input keep the encoded stream short.
    data.resize(400000);
    uint8_t bDictProp;
    Bytes stream = Encode(data, 6, -1, 0, 0, false, &bDictProp);
    // The cuts run from no bytes at all, through positions inside the first bytes, to the middle
    // and to one or two bytes short of the whole stream.
    const size_t kCuts[] = {0, 1, 3, 6, 7, 100, stream.size() / 2, stream.size() - 2, stream.size() - 1};
    for (size_t cut : kCuts) {
        Bytes part(stream.begin(), stream.begin() + cut);
        DecodeResult r = Decode(part, bDictProp, false, LzmaWindowSize(bDictProp, (uint32_t)data.size()), 65536, 4096);
        EXPECT_EQ(r.status, LZMA_DEC_INPUT_ENDED) << "cut at " << cut;
        EXPECT_LE(r.output.size(), data.size());
        // Whatever came out before the cut must be a prefix of the input.
        EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), data.begin())) << "cut at " << cut;
    }
}

// A reader that claims more bytes than it was asked for is not trusted.
TEST(LzmaDamage, ReaderGivingTooMuchEndsInput)
{
    static LzmaBlockDecoder d;
    uint8_t window[4096], input[64], out[64];
    // Claims one byte more than asked on every call; the decoder must neither use it nor count any
    // input as used.
    auto liar = [](void *, uint8_t *, uint32_t cb) -> uint32_t { return cb + 1; };
    ASSERT_EQ(LzmaBlockInit(&d, 0, 0, window, sizeof window, input, sizeof input, liar, nullptr), LZMA_DEC_OK);
    uint32_t cb;
    EXPECT_EQ(LzmaBlockRead(&d, out, sizeof out, &cb), LZMA_DEC_INPUT_ENDED);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(LzmaBlockInputUsed(&d), 0u);
}

// Every single flipped byte of a stream: any status, any output, but no
// fault under the sanitizers, and most flips are caught.
TEST(LzmaDamage, FlippedBytesNeverFault)
{
    Bytes data = Text();
    data.resize(20000);
    uint8_t bDictProp;
    Bytes stream = Encode(data, 6, -1, 0, 0, true, &bDictProp);
    int cCaught = 0, cTried = 0;
    for (size_t i = 0; i < stream.size(); i += 7) {
        Bytes bad = stream;
        // XOR with 1 + i % 255, a value from 1 to 255, so every chosen byte really changes.
        bad[i] ^= (uint8_t)(1 + i % 255);
        DecodeResult r = Decode(bad, bDictProp, true, 4096, 4096, 1000);
        cTried++;
        if (r.status != LZMA_DEC_END)
            cCaught++;
        EXPECT_TRUE(r.status == LZMA_DEC_END || r.status == LZMA_DEC_DAMAGED || r.status == LZMA_DEC_INPUT_ENDED ||
                    r.status == LZMA_DEC_BAD_PROPERTIES);
    }
    // More than nine in ten flips must end in a status other than END.
    EXPECT_GT(cCaught, cTried * 9 / 10);
}

// An LZMA range encoder and model, for streams built symbol by symbol.
class HandEncoder {
public:
    // Every probability starts at 1024, half of the 11-bit scale 2048, with probs treated as one
    // flat array of uint16_t.
    HandEncoder()
    {
        uint16_t *p = (uint16_t *)&probs;
        for (size_t i = 0; i < sizeof probs / 2; i++)
            p[i] = 1024;
    }
    // bound splits range in proportion to *prob. A 0 keeps the lower part and moves *prob 1/32 of
    // the way toward 2048; a 1 adds bound to low, keeps the upper part and moves *prob 1/32 toward
    // 0. While range is below 2^24, its top byte is shifted out.
    void Bit(uint16_t *prob, uint32_t bit)
    {
        uint32_t bound = (range >> 11) * *prob;
        if (!bit) {
            range = bound;
            *prob += (2048 - *prob) >> 5;
        } else {
            low += bound;
            range -= bound;
            *prob -= *prob >> 5;
        }
        while (range < (1u << 24)) {
            range <<= 8;
            ShiftLow();
        }
    }
    // Codes value's cBits bits from the top, with node index m starting at 1 and taking each bit
    // on: value 5 in 3 bits uses nodes 1, 3 and 6.
    void Tree(uint16_t *p, int cBits, uint32_t value)
    {
        uint32_t m = 1;
        for (int i = cBits - 1; i >= 0; i--) {
            uint32_t bit = (value >> i) & 1;
            Bit(p + m, bit);
            m = (m << 1) | bit;
        }
    }
    // Bits at a fixed probability of one half: range halves, and a 1 adds the upper half to low.
    void Direct(int cBits, uint32_t value)
    {
        for (int i = cBits - 1; i >= 0; i--) {
            range >>= 1;
            if ((value >> i) & 1)
                low += range;
            while (range < (1u << 24)) {
                range <<= 8;
                ShiftLow();
            }
        }
    }
    // A literal at state below 7 (lc = 0, lp = 0, pb = 0 assumed).
    void Literal(uint8_t byte)
    {
        // Position state 0 and literal table 0 are used because pb, lc and lp are all 0; the state
        // then moves as LZMA's literal transitions require.
        Bit(&probs.isMatch[state][0], 0);
        Tree(probs.literal[0], 8, byte);
        state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
    }
    // A new match of length 2 (len 2..9) and a distance given minus 1.
    void Match(uint32_t len, uint32_t dist)
    {
        // isMatch 1, then isRep 0, selects a new match; choice 0 picks the low length tree, whose
        // 3 bits hold len - 2, hence lengths 2 to 9.
        Bit(&probs.isMatch[state][0], 1);
        Bit(&probs.isRep[state], 0);
        Bit(&probs.matchLen.choice, 0);
        Tree(probs.matchLen.low[0], 3, len - 2);
        // Which slot tree is used depends on len - 2, capped at 3.
        uint32_t lenState = len - 2 < 3 ? len - 2 : 3;
        // A distance below 4 is its own slot. Otherwise the largest slot whose base, (2 or 3) <<
        // ((slot >> 1) - 1), does not exceed dist is chosen. For 4500, slot 24 has base 2 << 11 =
        // 4096 and slot 25 would have 6144, so slot 24 is sent with extra 404.
        if (dist < 4) {
            Tree(probs.posSlot[lenState], 6, dist);
        } else {
            uint32_t slot = 0;
            for (uint32_t s = 63; s >= 4; s--) {
                uint32_t cDirect = (s >> 1) - 1;
                if (((2 | (s & 1)) << cDirect) <= dist) {
                    slot = s;
                    break;
                }
            }
            Tree(probs.posSlot[lenState], 6, slot);
            uint32_t cDirect = (slot >> 1) - 1;
            uint32_t base = (2 | (slot & 1)) << cDirect;
            uint32_t extra = dist - base;
            // Slots below 14 send the extra bits, low bit first, through probabilities. Larger
            // slots send all but the low 4 bits directly and those 4, reversed, through the align
            // probabilities; for 4500, that is 7 direct bits holding 25, then 4 align bits holding
            // 4.
            if (slot < 14) {
                uint32_t m = 1;
                for (uint32_t i = 0; i < cDirect; i++) {
                    uint32_t bit = (extra >> i) & 1;
                    Bit(probs.distReverse + base - slot + m, bit);
                    m = (m << 1) | bit;
                }
            } else {
                Direct((int)cDirect - 4, extra >> 4);
                uint32_t m = 1;
                for (uint32_t i = 0; i < 4; i++) {
                    uint32_t bit = (extra >> i) & 1;
                    Bit(probs.align + m, bit);
                    m = (m << 1) | bit;
                }
            }
        }
        // After a match the state is 7, or 10 when it was already 7 or above.
        state = state < 7 ? 7 : 10;
    }
    Bytes Finish()
    {
        // Five more shifts push out low's remaining bytes and the cached byte, so the decoder can
        // read all of them.
        for (int i = 0; i < 5; i++)
            ShiftLow();
        return out;
    }

private:
    void ShiftLow()
    {
        // A byte is written only when a later carry can no longer change it: low is below
        // 0xFF000000, or the carry has already reached bit 32. Then the cached byte plus the carry
        // is written, followed by the held 0xFF bytes, which a carry turns into 0x00. Otherwise
        // another 0xFF is held by counting it in cacheSize.
        if ((uint32_t)low < 0xFF000000u || (low >> 32) != 0) {
            uint8_t carry = (uint8_t)(low >> 32);
            uint8_t temp = cache;
            do {
                out.push_back((uint8_t)(temp + carry));
                temp = 0xFF;
            } while (--cacheSize != 0);
            cache = (uint8_t)(low >> 24);
        }
        cacheSize++;
        low = (low & 0x00FFFFFF) << 8;
    }

    LzmaProbs probs;
    uint32_t state = 0;
    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFF;
    // cache starts at 0 with cacheSize 1, so the first byte written is that 0 plus any carry;
    // FirstRangeByteNotZero replaces it.
    uint8_t cache = 0;
    uint64_t cacheSize = 1;
    Bytes out;
};

// An LZMA chunk: control byte (with the reset level), unpacked and packed
// sizes minus 1, the properties byte where the level has one, the data.
Bytes LzmaChunk(uint8_t bControl, uint32_t cbUnpacked, const Bytes &packed, uint8_t bProps = 0)
{
    // The control byte's low bits take bits 16 and up of the unpacked size minus 1. The rest of
    // it, then the packed size minus 1, follow high byte first; for 5 unpacked bytes the second
    // and third bytes are 0x00 and 0x04.
    Bytes c = {(uint8_t)(bControl | ((cbUnpacked - 1) >> 16)), (uint8_t)((cbUnpacked - 1) >> 8),
               (uint8_t)(cbUnpacked - 1), (uint8_t)((packed.size() - 1) >> 8), (uint8_t)(packed.size() - 1)};
    // Control bytes from 0xC0 up carry a properties byte; the default 0 means lc = lp = pb = 0,
    // which HandEncoder assumes.
    if (bControl >= 0xC0)
        c.push_back(bProps);
    c.insert(c.end(), packed.begin(), packed.end());
    return c;
}

Bytes CopyChunk(uint8_t bControl, const Bytes &data)
{
    // An uncompressed chunk: the control byte, the size minus 1 high byte first, then the bytes.
    // Control 0x01 resets the dictionary and 0x02 does not.
    Bytes c = {bControl, (uint8_t)((data.size() - 1) >> 8), (uint8_t)(data.size() - 1)};
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// "AB" then a match at distance minus 1 of dist, length 3.
Bytes AbThenMatch(uint32_t dist)
{
    HandEncoder e;
    e.Literal('A');
    e.Literal('B');
    e.Match(3, dist);
    return e.Finish();
}

Bytes Ramp(size_t cb)
{
    Bytes b(cb);
    // Each byte is a fixed function of its index, so the bytes a far match should copy can be read
    // from the ramp.
    for (size_t i = 0; i < cb; i++)
        b[i] = (uint8_t)(i * 7 + i / 251);
    return b;
}

struct HandCase {
    const char *name;
    Bytes stream;
    uint32_t cbWindow;
    int status;
    Bytes output;    // checked when status is LZMA_DEC_END
};

std::vector<HandCase> HandCases()
{
    // dist 1 means 2 back, so after "AB" the match copies A, B, A.
    Bytes good = AbThenMatch(1);    // "ABABA"
    HandEncoder eFar;
    // Length 2 from 4501 back, with no literals before it, so it can only refer to bytes from
    // earlier chunks.
    eFar.Match(2, 4500);
    Bytes far = eFar.Finish();
    Bytes ramp = Ramp(5000);
    Bytes rampThenFar = ramp;
    // The expected copy is ramp[499] and ramp[500], 4501 back from the ramp's end at 5000.
    for (int i = 0; i < 2; i++)
        rampThenFar.push_back(ramp[5000 - 4501 + i]);
    // AbThenMatch(2) points 3 back after only 2 bytes, and a 4-byte chunk cannot hold the 5 bytes
    // those symbols make. The one-short and one-long cases move a byte across the packed size. 225
    // is 9 * 5 * 5, one past the largest properties byte, and (0 * 5 + 1) * 9 + 4 gives lc 4 with
    // lp 1.
    return {
        {"ValidControl", Concat({LzmaChunk(0xE0, 5, good), {0x00}}), 4096, LZMA_DEC_END, Bytes{'A', 'B', 'A', 'B', 'A'}},
        {"DistancePastDecodedBytes", Concat({LzmaChunk(0xE0, 5, AbThenMatch(2)), {0x00}}), 4096, LZMA_DEC_DAMAGED, {}},
        {"MatchLongerThanChunk", Concat({LzmaChunk(0xE0, 4, good), {0x00}}), 4096, LZMA_DEC_DAMAGED, {}},
        {"PackedSizeOneShort", Concat({LzmaChunk(0xE0, 5, Bytes(good.begin(), good.end() - 1)), {good.back(), 0x00}}),
         4096, LZMA_DEC_DAMAGED, {}},
        {"PackedSizeOneLong", Concat({LzmaChunk(0xE0, 5, Concat({good, {0x00}})), {0x00}}), 4096, LZMA_DEC_DAMAGED, {}},
        {"FirstRangeByteNotZero", Concat({LzmaChunk(0xE0, 5, Concat({{0x01}, Bytes(good.begin() + 1, good.end())})),
                                          {0x00}}),
         4096, LZMA_DEC_DAMAGED, {}},
        {"BadPropertiesByte", Concat({LzmaChunk(0xE0, 5, good, 225), {0x00}}), 4096, LZMA_DEC_BAD_PROPERTIES, {}},
        {"LcPlusLpAbove4", Concat({LzmaChunk(0xE0, 5, good, (0 * 5 + 1) * 9 + 4), {0x00}}), 4096,
         LZMA_DEC_BAD_PROPERTIES, {}},
        {"FirstChunkWithoutDictionaryReset", Concat({LzmaChunk(0xC0, 5, good), {0x00}}), 4096, LZMA_DEC_DAMAGED, {}},
        {"FirstChunkUncompressedWithoutReset", Concat({CopyChunk(0x02, {1, 2}), {0x00}}), 4096, LZMA_DEC_DAMAGED, {}},
        {"InvalidControlByte", Concat({CopyChunk(0x01, {1, 2}), {0x03, 0x00}}), 4096, LZMA_DEC_DAMAGED, {}},
        {"LzmaChunkWithoutProperties", Concat({CopyChunk(0x01, {1, 2}), LzmaChunk(0xA0, 5, good), {0x00}}), 4096,
         LZMA_DEC_DAMAGED, {}},
        {"PropertiesAfterUncompressedReset", Concat({CopyChunk(0x01, {1, 2}), LzmaChunk(0xC0, 5, good), {0x00}}),
         4096, LZMA_DEC_END, Bytes{1, 2, 'A', 'B', 'A', 'B', 'A'}},
        // 5000 bytes, then a match 4501 back: beyond a 4096-byte window,
        // within an 8192-byte one.
        {"DistanceBeyondWindow", Concat({CopyChunk(0x01, ramp), LzmaChunk(0xC0, 2, far), {0x00}}), 4096,
         LZMA_DEC_DAMAGED, {}},
        {"DistanceWithinWindow", Concat({CopyChunk(0x01, ramp), LzmaChunk(0xC0, 2, far), {0x00}}), 8192,
         LZMA_DEC_END, rampThenFar},
        // A dictionary reset forgets the bytes before it.
        {"DistanceBeforeDictionaryReset", Concat({CopyChunk(0x01, ramp), CopyChunk(0x01, {1}), LzmaChunk(0xC0, 2, far),
                                                  {0x00}}),
         8192, LZMA_DEC_DAMAGED, {}},
        {"EndByteOnly", Bytes{0x00}, 4096, LZMA_DEC_END, {}},
    };
}

TEST(LzmaHandStreams, Table)
{
    for (const HandCase &c : HandCases()) {
        for (uint32_t cbWant : {1u, 65536u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", cbWant " << cbWant);
            // Property 18 is used for every case, and the reader gives 3 bytes a call, so chunk
            // headers and range bytes are split across reads.
            DecodeResult r = Decode(c.stream, 18, false, c.cbWindow, cbWant, 3);
            EXPECT_EQ(r.status, c.status);
            if (c.status == LZMA_DEC_END) {
                EXPECT_TRUE(r.output == c.output);
                EXPECT_EQ(r.cbInputUsed, c.stream.size());
            }
        }
    }
}

// liblzma agrees on the hand-built streams (so they test the format, not
// only this decoder): it decodes the good ones to the same bytes and
// refuses the ones refused here as damaged.
TEST(LzmaHandStreams, LiblzmaAgrees)
{
    for (const HandCase &c : HandCases()) {
        // Only rows with the 4096 window or an END result are checked, which leaves out
        // DistanceBeforeDictionaryReset alone.
        if (c.cbWindow != 4096 && c.status != LZMA_DEC_END)
            continue;
        SCOPED_TRACE(c.name);
        lzma_options_lzma opt;
        lzma_lzma_preset(&opt, 6);
        // liblzma gets a dictionary the size of the decoder's window, so the window rows mean the
        // same to both.
        opt.dict_size = c.cbWindow;
        lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_stream strm = LZMA_STREAM_INIT;
        ASSERT_EQ(lzma_raw_decoder(&strm, filters), LZMA_OK);
        Bytes out(100000);
        strm.next_in = c.stream.data();
        strm.avail_in = c.stream.size();
        strm.next_out = out.data();
        strm.avail_out = out.size();
        lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
        out.resize(strm.total_out);
        lzma_end(&strm);
        if (c.status == LZMA_DEC_END) {
            EXPECT_EQ(ret, LZMA_STREAM_END);
            EXPECT_TRUE(out == c.output);
        } else {
            // Any result but stream end counts as a refusal, whichever error liblzma reports.
            EXPECT_NE(ret, LZMA_STREAM_END);
        }
    }
}

}  // namespace
