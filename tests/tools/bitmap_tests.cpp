// The splash bitmap: .bmp files the builder takes or refuses, the file
// header the inspector puts back, and the packed bitmaps of the launcher's
// own table judged as the launcher judges them.
#include <gtest/gtest.h>

#include "format/splash_bitmap.h"
#include "tests/host/splash_dib_cases.h"
#include "tools_test_support.h"

using namespace setupkit;
using testkit::BmpFile;
using testkit::Dib;

namespace {

// Writes the new header size into the DIB's first 32 bits, then inserts cbHeader - 40 filler bytes
// of 0x55 just after the 40-byte header, so the colour table and pixels follow the larger header;
// for 124 that is 84 filler bytes. cbHeader must be at least 40.
Bytes WithHeaderSize(Bytes dib, uint32_t cbHeader)
{
    Put32(&dib[0], cbHeader);
    dib.insert(dib.begin() + 40, cbHeader - 40, 0x55);
    return dib;
}

}  // namespace

TEST(SplashBitmap, AcceptedFilesGiveThePackedBitmap)
{
    // The second argument of BmpFile is the pixel offset: 14 bytes of file header, 40 of info
    // header, then 4 bytes per table colour, so 256 colours give 1024, 2 give 8, 16 give 64, and
    // 24 bits have no table.
    Bytes dib8 = Dib(33, 17, 8), dib24 = Dib(5, 3, 24), dib1 = Dib(9, 2, 1), dib8short = Dib(40, 30, 8, 16);
    struct Case {
        const char *what;
        Bytes file;
        Bytes expected;
    } cases[] = {
        {"8 bits", BmpFile(dib8, 14 + 40 + 1024), dib8},
        {"24 bits", BmpFile(dib24, 14 + 40), dib24},
        {"1 bit", BmpFile(dib1, 14 + 40 + 8), dib1},
        {"16 of 256 colours", BmpFile(dib8short, 14 + 40 + 64), dib8short},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both directions must hold: the file is reduced to the packed DIB, and the DIB alone
        // gives back the identical file, so DibToBmpFile must choose the same pixel offset these
        // cases use.
        EXPECT_EQ(BmpFileToDib(c.file), c.expected);
        EXPECT_EQ(DibToBmpFile(c.expected), c.file);
    }
}

TEST(SplashBitmap, LargerHeaderIsCutAndGapDropped)
{
    Bytes dib = Dib(5, 3, 24);
    Bytes v5 = WithHeaderSize(dib, 124);
    // The 124-byte header is cut back to 40 bytes and its 84 filler bytes dropped, so the result
    // equals the plain DIB.
    EXPECT_EQ(BmpFileToDib(BmpFile(v5, 14 + 124)), dib);

    // Pixels 8 bytes after the colour table.
    Bytes dib4 = Dib(6, 2, 4);
    // Dib(6, 2, 4) has a 16-colour table of 64 bytes; the offset points 8 bytes past it, and the 8
    // bytes of 0x77 fill that gap and must not reach the packed bitmap.
    Bytes file = BmpFile(dib4, 14 + 40 + 64 + 8);
    file.insert(file.begin() + 14 + 40 + 64, 8, 0x77);
    EXPECT_EQ(BmpFileToDib(file), dib4);
}

TEST(SplashBitmap, RefusedFilesSayWhy)
{
    Bytes good = Dib(8, 8, 8);
    // Rewrites one 32-bit field of the info header before wrapping it in a file; offset 4 is the
    // width, 8 the height (negative meaning top-down) and 16 the compression.
    auto patched = [&](size_t at, uint32_t v) {
        Bytes d = good;
        Put32(&d[at], v);
        return BmpFile(d, 14 + 40 + 1024);
    };
    Bytes twoBits = good;
    // Offset 14 of the info header is the 16-bit bits-per-pixel field.
    Put16(&twoBits[14], 2);
    Bytes truncated = BmpFile(good, 14 + 40 + 1024);
    truncated.resize(truncated.size() - 1);
    Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    // Padded to 200 bytes so that the refusal comes from the signature and not from the length.
    png.resize(200);
    Bytes core = BmpFile(good, 14 + 40 + 1024);
    // File offset 14 is the start of the info header, so this sets its size to 12, the OS/2 core
    // header.
    Put32(&core[14], 12);
    struct Case {
        const char *what;
        Bytes file;
        const char *reason;
    } cases[] = {
        {"not a BMP", png, "not a BMP"},
        {"too short", Bytes{'B', 'M', 0}, "not a BMP"},
        {"OS/2 header", core, "12 bytes"},
        {"RLE", patched(16, 1), "compressed"},
        {"top-down", patched(8, (uint32_t)-8), "top-down"},
        {"no width", patched(4, 0), "must not be empty"},
        {"too wide", patched(4, 16385), "16384"},
        {"2 bits", BmpFile(twoBits, 14 + 40 + 1024), "2 bits per pixel"},
        {"pixels cut", truncated, "pixels need"},
        {"pixel offset inside the table", BmpFile(good, 14 + 40 + 100), "pixel offset"},
        {"pixel offset past the end", BmpFile(good, 100000), "pixel offset"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each file must throw a ToolError whose message contains the case's reason; returning at
        // all counts as a failure.
        try {
            BmpFileToDib(c.file);
            ADD_FAILURE() << "accepted";
        } catch (const ToolError &e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// The builder and the inspector take exactly the bitmaps the launcher draws,
// and say which rule a refused one breaks.
TEST(SplashBitmap, JudgedAsTheLauncherJudges)
{
    for (const splash_cases::SplashCase &c : splash_cases::kSplashCases) {
        SCOPED_TRACE(c.what);
        // An empty problem string means accepted; acceptance must match what the launcher's table
        // says it draws, and a refused bitmap's message must name the rule's words.
        std::string problem = DibProblem(splash_cases::MakeDib(c));
        EXPECT_EQ(problem.empty(), c.drawn) << problem;
        if (!c.drawn)
            EXPECT_NE(problem.find(c.words), std::string::npos) << problem;
    }
}
