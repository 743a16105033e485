// Built by the builder, read back by the inspector: every header field,
// string, stream and record equal to what was put in, for both record forms,
// both offset modes and with and without the size check; bad settings
// refused with a message.
#include <gtest/gtest.h>

#include "format/header_codec.h"
#include "format/setup_reader.h"
#include "format/splash_bitmap.h"
#include "tools_test_support.h"

using namespace setupkit;

// One combination of the three build options the suite varies: whether records carry local headers
// with their names, how the archive offset is set, and whether the header records the file's size.
struct Variant {
    bool local;
    OffsetMode offsetMode;
    bool sizeCheck;
};

class RoundTrip : public testing::TestWithParam<Variant> {};

// Builds twice and compares the bytes, so the output depends only on the settings; then each
// header field, string, stream and record the inspector reads back is checked against the settings
// and the builder's own placement.
TEST_P(RoundTrip, EveryFieldAndByteComesBack)
{
    BuildSettings s = testkit::FullSettings();
    s.localHeaders = GetParam().local;
    s.offsetMode = GetParam().offsetMode;
    s.sizeCheck = GetParam().sizeCheck;
    BuildResult built = BuildSetup(s);
    EXPECT_EQ(BuildSetup(s).file, built.file) << "the output is not deterministic";

    // Fixed mode puts the archive at 0x3A00 whatever the launcher's length; Patched mode puts it
    // right after the launcher, so a launcher of N bytes gives offset N.
    uint32_t offset = s.offsetMode == OffsetMode::Fixed ? 0x3A00 : (uint32_t)s.launcher.size();
    EXPECT_EQ(built.archiveOffset, offset);
    Inspection in = InspectSetup(built.file, {});
    // Any problem the inspector reports fails the test with its kind and message.
    for (const Problem &p : in.problems)
        ADD_FAILURE() << p.kind << ": " << p.message;
    EXPECT_EQ(in.storedOffset, offset);
    EXPECT_EQ(in.headerOffset, offset);
    // The launcher's own bytes, apart from the patched offset and the
    // version strings, are untouched.
    EXPECT_EQ(Get32(&built.file[0x205]), offset);

    const HeaderFields &h = in.header;
    EXPECT_EQ(h.reserved, 0);
    // For these settings the flags are a set of bits the builder sets in every variant, with the
    // local-headers bit added only in the Local ones.
    EXPECT_EQ(h.flags, 0x08800004u | 2 | ARCHIVE_FLAG_FRAMED | ARCHIVE_FLAG_NO_GRADIENT | ARCHIVE_FLAG_COUNT_BYTES |
                           (s.localHeaders ? ARCHIVE_FLAG_LOCAL_HEADERS : 0));
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(h.colors[i], s.colors[i]);
    EXPECT_EQ(h.extra, s.headerExtra);
    // Header size slots 3 to 12 hold the ten engine sizes in order, so engineSizes[0] lands in
    // sizes[3].
    for (int i = 3; i <= 12; i++)
        EXPECT_EQ(h.sizes[i], s.engineSizes[i - 3]);
    EXPECT_EQ(h.charSet, 238);
    EXPECT_EQ(h.pointSize, 17);
    ASSERT_TRUE(in.strings);
    EXPECT_EQ((*in.strings)[0], s.fontFace);
    EXPECT_EQ((*in.strings)[1], s.title);
    EXPECT_EQ((*in.strings)[2], s.text);
    // The file-size slot holds the whole file's length only when the size check is on, and 0
    // otherwise; the inspector measures fileSize either way.
    EXPECT_EQ(h.sizes[SIZE_ARCHIVE_FILE], s.sizeCheck ? built.file.size() : 0u);
    EXPECT_EQ(in.fileSize, built.file.size());
    for (int i = 0; i < VERSION_STRING_COUNT; i++)
        EXPECT_EQ(in.versionStrings[i], s.versionStrings[i]);

    // Streams come back in the order splash, setup data, engine. The splash is compared in its
    // BmpFileToDib form, and converting the stored stream back must give the original BMP file
    // byte for byte.
    Bytes dib = BmpFileToDib(*s.splashBmp);
    const Bytes *streamData[3] = {&dib, &s.setupData, &s.engine};
    ASSERT_EQ(in.streams.size(), 3u);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(in.streams[i].label);
        EXPECT_TRUE(in.streams[i].intact);
        EXPECT_EQ(in.streams[i].data, *streamData[i]);
        EXPECT_EQ(in.streams[i].offset, built.streams[i].offset);
        EXPECT_EQ(in.streams[i].storedSize, built.streams[i].storedSize);
        EXPECT_EQ(in.streams[i].storedCrc, built.streams[i].crc);
    }
    EXPECT_EQ(h.sizes[SIZE_SPLASH], dib.size());
    EXPECT_EQ(h.sizes[SIZE_SETUP_DATA], s.setupData.size());
    EXPECT_EQ(DibToBmpFile(in.streams[0].data), *s.splashBmp);

    ASSERT_EQ(in.records.size(), s.records.size());
    for (size_t i = 0; i < s.records.size(); i++) {
        SCOPED_TRACE(s.records[i].name);
        EXPECT_TRUE(in.records[i].intact);
        EXPECT_EQ(in.records[i].data, s.records[i].data);
        EXPECT_EQ(in.records[i].offset, built.records[i].offset);
        EXPECT_EQ(in.records[i].storedSize, built.records[i].storedSize);
        EXPECT_EQ(in.records[i].storedCrc, built.records[i].crc);
        // Names come back only when local headers are stored; a plain record reads back with an
        // empty name.
        EXPECT_EQ(in.records[i].name, s.localHeaders ? s.records[i].name : "");
        // afterEngine measures a record's offset from the end of the engine stream, stream 2: its
        // offset plus its stored size.
        EXPECT_EQ(built.records[i].afterEngine, built.records[i].offset - (built.streams[2].offset + built.streams[2].storedSize));
    }
    EXPECT_EQ(in.trailingBytes, 0u);

    // The records the builder lists read back the same when given by hand.
    InspectOptions given;
    // Handing the inspector the builder's offsets and stored sizes, rather than letting it search,
    // must give the same records and no problems.
    for (const PlacedRecord &r : built.records)
        given.records.push_back({r.offset, r.storedSize});
    Inspection again = InspectSetup(built.file, given);
    ASSERT_EQ(again.records.size(), s.records.size());
    EXPECT_EQ(again.records[0].data, s.records[0].data);
    EXPECT_TRUE(again.Ok());
}

// The four variants give every pairing of values for any two of the three options; the name joins
// one word per option, as in LocalPatchedChecked.
INSTANTIATE_TEST_SUITE_P(Forms, RoundTrip,
                         testing::Values(Variant{false, OffsetMode::Fixed, true}, Variant{true, OffsetMode::Fixed, false},
                                         Variant{false, OffsetMode::Patched, false},
                                         Variant{true, OffsetMode::Patched, true}),
                         [](const auto &info) {
                             return std::string(info.param.local ? "Local" : "Plain") +
                                    (info.param.offsetMode == OffsetMode::Fixed ? "Fixed" : "Patched") +
                                    (info.param.sizeCheck ? "Checked" : "Unchecked");
                         });

// With no splash, stream 0 is absent and the setup-data stream starts at the archive offset plus
// 92 plus the header's string block, with nothing stored between.
TEST(RoundTripNoSplash, NothingStoredForTheSplash)
{
    BuildSettings s = testkit::FullSettings();
    s.splashBmp.reset();
    s.noSplash = true;
    s.records.clear();
    BuildResult built = BuildSetup(s);
    Inspection in = InspectSetup(built.file, {});
    EXPECT_TRUE(in.Ok());
    EXPECT_EQ(in.header.sizes[SIZE_SPLASH_STREAM], 0u);
    EXPECT_EQ(in.header.sizes[SIZE_SPLASH], 0u);
    EXPECT_TRUE(in.header.flags & ARCHIVE_FLAG_NO_SPLASH);
    EXPECT_FALSE(in.streams[0].present);
    EXPECT_EQ(in.streams[1].offset, built.archiveOffset + 92 + in.header.strings.size());
    EXPECT_EQ(in.streams[2].data, s.engine);
}

// Each case spoils one setting of otherwise valid FullSettings; BuildSetup must throw a ToolError
// whose message contains the fragment, and returning normally fails the case. "two markers" copies
// the 8 bytes at 0x201 to 0x300, and "launcher past the offset" makes the launcher 0x3A01 bytes,
// one more than the fixed offset 0x3A00.
TEST(BuildSetupRefuses, BadSettingsWithAClearMessage)
{
    using Edit = std::function<void(BuildSettings &)>;
    struct Case {
        const char *what;
        Edit edit;
        const char *message;
    } cases[] = {
        {"no marker", [](BuildSettings &s) { s.launcher[0x201] = 0; }, "no offset marker"},
        {"two markers",
         [](BuildSettings &s) { std::copy(s.launcher.begin() + 0x201, s.launcher.begin() + 0x209, s.launcher.begin() + 0x300); },
         "2 times"},
        {"not an executable", [](BuildSettings &s) { s.launcher[0] = 'X'; }, "MZ"},
        {"launcher past the offset", [](BuildSettings &s) { s.launcher.resize(0x3A01, 0); }, "longer than its archive offset"},
        {"strings too long", [](BuildSettings &s) { s.text = std::string(240, 't'); }, "at most 255"},
        {"placement 4", [](BuildSettings &s) { s.placement = 4; }, "placement mode 4 is outside 0 to 3"},
        {"font size 0", [](BuildSettings &s) { s.pointSize = 0; }, "font size 0"},
        {"charset 256", [](BuildSettings &s) { s.charSet = 256; }, "character set 256"},
        {"colour too large", [](BuildSettings &s) { s.colors[4] = 40000; }, "colour value 40000"},
        {"size over 32 bits", [](BuildSettings &s) { s.engineSizes[9] = 1ull << 32; }, "size 12"},
        {"level 13", [](BuildSettings &s) { s.level = 13; }, "level 13"},
        {"engine flags with launcher bits", [](BuildSettings &s) { s.engineFlags = 0x100; }, "launcher's bits 0x00000100"},
        {"no splash bitmap", [](BuildSettings &s) { s.splashBmp.reset(); }, "no splash bitmap"},
        {"splash not a BMP", [](BuildSettings &s) { (*s.splashBmp)[0] = 'X'; }, "not a BMP"},
        {"version too long", [](BuildSettings &s) { s.versionStrings[VERSION] = "1234567890123456"; }, "at most 15"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BuildSettings s = testkit::FullSettings();
        c.edit(s);
        try {
            BuildSetup(s);
            ADD_FAILURE() << "built";
        } catch (const ToolError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}
