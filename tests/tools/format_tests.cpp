// The archive format library: header bytes, strings block, stream records
// read back by the launcher's decoder, the offset marker, the version strings.
#include <gtest/gtest.h>

#include "format/deflate_compress.h"
#include "format/header_codec.h"
#include "format/offset_marker.h"
#include "format/record_decoder.h"
#include "format/stream_record.h"
#include "format/version_strings.h"
#include "tools_test_support.h"

using namespace setupkit;
using testkit::Pattern;

TEST(HeaderCodec, FieldsLandAtTheirOffsetsAndReadBack)
{
    // Layout traced by the checks below: flags in bytes 1 to 4, colours in 5 to 16, extra in 17 to
    // 24, sixteen sizes in 25 to 88, charSet at 89, pointSize at 90, the strings length at 91, and
    // the strings from 92.
    HeaderFields h;
    h.flags = 0x40011109;
    // Six signed 16-bit values; -32768 is stored as 0x8000 at 5 + 2 * 5 = 15.
    h.colors = {1, -2, 3, -4, 5, -32768};
    h.extra = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 16; i++)
        h.sizes[i] = 0x01010101u * (uint32_t)i + 0x10;
    h.charSet = 0xEE;
    h.pointSize = 0x11;
    // "A", "BC" and "" give the six bytes A 0 B C 0 0.
    h.strings = MakeStringsBlock("A", "BC", "");
    Bytes b = EncodeHeader(h);
    ASSERT_EQ(b.size(), 92u + 6);
    EXPECT_EQ(Get32(&b[1]), 0x40011109u);               // flags at the odd offset 1
    EXPECT_EQ(Get16(&b[5 + 10]), 0x8000);              // last colour
    EXPECT_EQ(b[17], 1);
    EXPECT_EQ(b[24], 8);
    EXPECT_EQ(Get32(&b[25 + 4 * 13]), h.sizes[13]);    // cbArchiveFile
    EXPECT_EQ(b[89], 0xEE);
    EXPECT_EQ(b[90], 0x11);
    EXPECT_EQ(b[91], 6);
    EXPECT_EQ(Bytes(b.begin() + 92, b.end()), (Bytes{'A', 0, 'B', 'C', 0, 0}));

    HeaderFields back;
    ASSERT_TRUE(DecodeHeader(b.data(), b.size(), &back));
    EXPECT_EQ(back.flags, h.flags);
    EXPECT_EQ(back.colors, h.colors);
    EXPECT_EQ(back.extra, h.extra);
    EXPECT_EQ(back.sizes, h.sizes);
    EXPECT_EQ(back.strings, h.strings);
    // One byte short, the third NUL is missing, so decoding fails.
    EXPECT_FALSE(DecodeHeader(b.data(), b.size() - 1, &back));    // strings cut short
}

TEST(HeaderCodec, StringsBlockLimits)
{
    // The three strings plus their three NULs may take at most 255 bytes.
    struct Case {
        size_t face, title, text;
        bool fits;
    } cases[] = {
        {84, 84, 84, 1},     // 252 + 3 NULs = 255
        {84, 84, 85, 0},     // 256
        {0, 0, 0, 1},        // three NULs
        {0, 0, 252, 1},
        {0, 253, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.face + c.title + c.text);
        auto make = [&] { return MakeStringsBlock(std::string(c.face, 'f'), std::string(c.title, 't'), std::string(c.text, 'x')); };
        if (c.fits)
            EXPECT_EQ(make().size(), c.face + c.title + c.text + 3);
        else
            EXPECT_THROW(make(), ToolError);
    }
    // An embedded NUL would split the string, so it is refused.
    EXPECT_THROW(MakeStringsBlock(std::string("a\0b", 3), "", ""), ToolError);
}

TEST(HeaderCodec, SplitNeedsThreeNuls)
{
    // Three NULs split the block into "a", "" and "c"; two NULs, or no bytes at all, are refused.
    EXPECT_EQ(SplitStringsBlock(Bytes{'a', 0, 0, 'c', 0})->at(2), "c");
    EXPECT_FALSE(SplitStringsBlock(Bytes{'a', 0, 'b', 0, 'c'}));
    EXPECT_FALSE(SplitStringsBlock(Bytes{}));
}

TEST(StreamRecord, LocalHeaderLayout)
{
    RecordContent c{Bytes{1, 2, 3}, 0xDEADBEEF, 77, "name.bin"};
    // The local form is a 30-byte header, then the 8-byte name, then the data.
    Bytes r = EncodeRecord(c, true);
    ASSERT_EQ(r.size(), 30u + 8 + 3);
    EXPECT_EQ(Get32(&r[0]), LOCAL_SIGNATURE);
    EXPECT_EQ(Get16(&r[4]), 20);              // version needed to extract
    EXPECT_EQ(Get16(&r[6]), 0);               // general-purpose flags
    EXPECT_EQ(Get16(&r[8]), 8);               // method: deflate
    EXPECT_EQ(Get16(&r[10]), 0);              // time 00:00:00
    EXPECT_EQ(Get16(&r[12]), 0x21);           // date 1980-01-01, so that builds repeat
    EXPECT_EQ(Get32(&r[14]), 0xDEADBEEF);
    EXPECT_EQ(Get32(&r[18]), 3u);
    EXPECT_EQ(Get32(&r[22]), 77u);
    EXPECT_EQ(Get16(&r[26]), 8);
    EXPECT_EQ(Get16(&r[28]), 0);              // no extra field
    EXPECT_EQ(std::string(r.begin() + 30, r.begin() + 38), "name.bin");
    EXPECT_EQ(Bytes(r.begin() + 38, r.end()), (Bytes{1, 2, 3}));

    // The plain form is the data followed by the CRC in little-endian order, with no header.
    Bytes plain = EncodeRecord(c, false);
    EXPECT_EQ(plain, (Bytes{1, 2, 3, 0xEF, 0xBE, 0xAD, 0xDE}));
}

// Every level and both forms decode with the launcher's decoder to the input,
// and the DEFLATE data fills its area exactly, as the launcher expects.
TEST(StreamRecord, DecodedByTheLaunchersDecoder)
{
    // Empty input, one byte, 100000 pattern bytes and 70000 zeros.
    const Bytes inputs[] = {Bytes{}, Bytes{42}, Pattern(100000, 9), Bytes(70000, 0)};
    for (int level : {0, 1, 6, 12}) {
        for (const Bytes &data : inputs) {
            for (bool local : {false, true}) {
                SCOPED_TRACE(testing::Message() << "level " << level << " size " << data.size() << " local " << local);
                // Guard bytes before and after the record, so the decoder must keep to offset 2
                // and the record's length.
                Bytes file = {0xEE, 0xEE};
                Bytes record = EncodeRecord({Deflate(data, level), Crc32(data), (uint32_t)data.size(), "n"}, local);
                file.insert(file.end(), record.begin(), record.end());
                file.push_back(0xEE);
                DecoderInput input(file);
                // The last argument caps the output at 1 << 20 = 1048576 bytes.
                DecodedRecord d = input.Decode(2, (uint32_t)record.size(), local, 1 << 20);
                EXPECT_EQ(d.result, 0);
                EXPECT_EQ(d.error, 0);
                EXPECT_EQ(d.data, data);
                EXPECT_EQ(d.computedCrc, Crc32(data));
                EXPECT_EQ(d.storedCrc, Crc32(data));
                EXPECT_EQ(d.dataUsed, d.dataArea);
            }
        }
    }
}

// A final end-of-block code in the area's last bits: its lookup draws a
// filler byte past the area, which the decoder gives back with the whole
// bytes it holds; the area is still used up exactly. Short texts end there
// often enough that some of these do (counted, so the case is not missed).
TEST(StreamRecord, AFinalCodeAtTheAreasEndUsesItUp)
{
    int withFiller = 0;
    for (int i = 0; i < 200; i++) {
        SCOPED_TRACE(i);
        std::string text = "report Z:\\tmp\\pytest-of-root\\pytest-" + std::to_string(i) +
                           "\\test_signed_setup_runs_its_e0\\engine-report.txt\nargs\ncontext start\nreturn 7\n";
        Bytes data(text.begin(), text.end());
        Bytes record = EncodeRecord({Deflate(data, 12), Crc32(data), (uint32_t)data.size(), ""}, false);
        DecoderInput input(record);
        DecodedRecord d = input.Decode(0, (uint32_t)record.size(), false, 1 << 20);
        ASSERT_EQ(d.data, data);
        EXPECT_EQ(d.dataUsed, d.dataArea);
        // Counts the records whose end drew a filler byte, so the test fails if none does.
        withFiller += d.fillerBytes > 0;
    }
    EXPECT_GT(withFiller, 0);
}

TEST(StreamRecord, CompressionIsDeterministicAndLevelChecked)
{
    Bytes data = Pattern(300000, 5);
    EXPECT_EQ(Deflate(data, 12), Deflate(data, 12));
    EXPECT_LT(Deflate(data, 12).size(), Deflate(data, 1).size());
    // Levels 0 to 12 are accepted; 13 and -1 throw.
    EXPECT_THROW(Deflate(data, 13), ToolError);
    EXPECT_THROW(Deflate(data, -1), ToolError);
    // The standard CRC-32 check value for "123456789".
    EXPECT_EQ(Crc32(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
}

TEST(OffsetMarker, ExactlyOneInTheLauncher)
{
    Bytes one = testkit::FakeLauncher();
    EXPECT_EQ(FindLauncherMarker(one), 0x201u);
    // The 32-bit offset stored just after the 4-byte marker.
    EXPECT_EQ(StoredOffset(one, 0x201), 0x3A00u);
    PatchOffset(one, 0x201, 0x12345678);
    // PatchOffset writes at marker + 4, here 0x205.
    EXPECT_EQ(Get32(&one[0x205]), 0x12345678u);

    Bytes none(100, 0);
    EXPECT_THROW(FindLauncherMarker(none), ToolError);
    Bytes two = testkit::FakeLauncher();
    // Copying the marker and its offset, 8 bytes, to 0x300 gives a second marker, which is
    // refused.
    std::copy(two.begin() + 0x201, two.begin() + 0x209, two.begin() + 0x300);
    EXPECT_THROW(FindLauncherMarker(two), ToolError);
    // A marker without room for its offset behind it does not count.
    Bytes cut = {0xA4, 0xE7, 0x9D, 0x72, 0};
    EXPECT_TRUE(FindMarkers(cut, cut.size()).empty());
}

TEST(VersionStrings, AsBuiltValuesAreFoundAndRead)
{
    Bytes exe = testkit::FakeLauncher();
    // The fake launcher carries only the description as built; the other values are empty.
    EXPECT_EQ(ReadVersionString(exe, COMPANY), "");
    EXPECT_EQ(ReadVersionString(exe, DESCRIPTION), "Installation");
    EXPECT_EQ(ReadVersionString(exe, VERSION), "");
    EXPECT_EQ(ReadVersionString(exe, COPYRIGHT), "");
}

TEST(VersionStrings, FilledInPlaceWithinTheirWidths)
{
    struct Case {
        VersionString which;
        std::string text;
        bool fits;
    } cases[] = {
        {COMPANY, std::string(43, 'c'), true},
        {COMPANY, std::string(44, 'c'), false},
        {VERSION, "1.2.3.4-rc15abc", true},     // 15
        {VERSION, "1.2.3.4-rc15abcd", false},   // 16
        {COPYRIGHT, "\xC2\xA9 2024 \xC3\xA9", true},
        {DESCRIPTION, std::string(21, 'd') + "\xF0\x9F\x98\x80" + std::string(20, 'd'), true},    // 43 units
        {DESCRIPTION, std::string(21, 'd') + "\xF0\x9F\x98\x80" + std::string(21, 'd'), false},   // 44 units
        {DESCRIPTION, "bad \xC3", false},    // not UTF-8
        {DESCRIPTION, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Bytes exe = testkit::FakeLauncher();
        Bytes before = exe;
        if (!c.fits) {
            EXPECT_THROW(FillVersionString(exe, c.which, c.text), ToolError);
            // A refused value leaves the executable untouched.
            EXPECT_EQ(exe, before);
            continue;
        }
        FillVersionString(exe, c.which, c.text);
        EXPECT_EQ(ReadVersionString(exe, c.which), c.text);
        size_t at = *FindVersionValue(exe, c.which);
        uint32_t width = VERSION_SLOTS[c.which].width;
        // Only the value's own bytes changed, and its tail is all NULs.
        for (size_t i = 0; i < exe.size(); i++) {
            if (i < at || i >= at + 2 * width)
                ASSERT_EQ(exe[i], before[i]) << i;
        }
        size_t units = 0;
        for (unsigned char b : c.text)
            units += ((b & 0xC0) != 0x80) + (b >= 0xF0);
        // After the written units the slot is padded with NULs up to its width.
        for (size_t i = at + 2 * units; i < at + 2 * width; i++)
            ASSERT_EQ(exe[i], 0) << i;
    }
    Bytes bare(1000, 0);
    // A buffer with no version slot cannot be filled, so filling throws.
    EXPECT_THROW(FillVersionString(bare, COMPANY, "x"), ToolError);
}
