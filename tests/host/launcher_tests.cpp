// Command-line reading and archive-header reading of the launcher, on the
// host, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/archive_reader.h"
#include "launcher/command_line.h"
#include "include/install_context.h"

namespace {

// Each row runs one raw process command line through SkipProgramName and ReadSwitches; tail is the
// string the returned pointer must read as, and silent and noSplash are the flag values
// afterwards.
struct CommandLineCase {
    const char *what;
    std::string line;  // the whole process command line
    std::string tail;  // the argument tail the engine receives
    int silent;
    int noSplash;
};

// Taken together, the rows show that only the start of the tail is matched, by prefix and
// case-insensitively: /Sx and /M45 still count, but /M without the 4, -S and a switch after other
// text do not. The program name ends only at a space or at its closing quote, so a tab or an
// unclosed quote leaves an empty tail.
const CommandLineCase kCommandLines[] = {
    {"quoted name with a space, three spaces, /s",
     "\"C:\\Program Files\\setup.exe\"   /s", "/s", 1, 0},
    {"lower-case /m4", "setup.exe /m4", "/m4", 0, 1},
    {"/M alone sets nothing", "setup.exe /M", "/M", 0, 0},
    {"-S is no switch", "setup.exe -S", "-S", 0, 0},
    {"a switch later in the tail is not seen", "setup.exe x /S", "x /S", 0, 0},
    {"/Sx counts as /S", "setup.exe /Sx", "/Sx", 1, 0},
    {"/M45 counts as /M4", "setup.exe /M45", "/M45", 0, 1},
    {"only the first switch counts", "setup.exe /S /M4", "/S /M4", 1, 0},
    {"a tab is part of the program name", "setup.exe\t/S", "", 0, 0},
    {"an unclosed quote takes the whole line", "\"C:\\setup.exe /S", "", 0, 0},
    {"nothing after the name", "setup.exe", "", 0, 0},
    {"quoted name directly followed by the tail", "\"setup.exe\"/S", "/S", 1, 0},
};

TEST(CommandLine, TailAndSwitches)
{
    for (const CommandLineCase &tc : kCommandLines) {
        // SkipProgramName takes a writable char pointer, so the line is copied into a
        // NUL-terminated buffer that lives for the whole iteration.
        std::vector<char> line(tc.line.begin(), tc.line.end());
        line.push_back('\0');
        char *pszTail = SkipProgramName(line.data());
        // Both flags start at 0, so an expected 0 means ReadSwitches did not set the flag.
        int32_t fSilent = 0, fNoSplash = 0;
        ReadSwitches(pszTail, &fSilent, &fNoSplash);
        EXPECT_EQ(tc.tail, pszTail) << tc.what;
        EXPECT_EQ(tc.silent, fSilent) << tc.what;
        EXPECT_EQ(tc.noSplash, fNoSplash) << tc.what;
    }
}

// One ApplyRedirection call: the tail before and after it, the result code, and the offset and
// path it leaves.
struct RedirectCase {
    const char *what;
    std::string tail;
    RedirectResult result;
    std::string tailAfter;
    uint32_t offsetAfter;  // starting from 0x3A00
    std::string path;
};

// 300 characters, well over the 255 that fit; only the first 255 are expected back.
const std::string kLongPath(300, 'p');

// The number after the 0x7F marker is added to the offset, each character counting as its code
// minus '0'. So "1a" gives 1 * 10 + ('a' - '0') = 59, and 0x80 read as a signed char gives -128 -
// 48 = -176. 4096 gives 0x3A00 + 0x1000 = 0x4A00, and 4294967296 wraps to 0. The tail is cut at
// the marker, and the path is everything after the first space.
const RedirectCase kRedirects[] = {
    {"no redirection", "/S x", REDIRECT_NONE, "/S x", 0x3A00, "C:\\own.exe"},
    {"offset 4096 and a path with a space", "/S\x7f" "4096 D:\\disk 1\\data.bin", REDIRECT_APPLIED,
     "/S", 0x4A00, "D:\\disk 1\\data.bin"},
    {"offset 0 changes only the file", "\x7f" "0 E:\\a.bin", REDIRECT_APPLIED, "", 0x3A00,
     "E:\\a.bin"},
    {"the rest of the line is copied unchanged", "\x7f" "1 \"x\"  y ", REDIRECT_APPLIED, "",
     0x3A01, "\"x\"  y "},
    {"no digit check: 'a' counts as 49", "\x7f" "1a p", REDIRECT_APPLIED, "", 0x3A00 + 59, "p"},
    {"the number wraps at 32 bits", "\x7f" "4294967296 p", REDIRECT_APPLIED, "", 0x3A00, "p"},
    {"a byte above 0x7F counts as negative", "\x7f\x80 p", REDIRECT_APPLIED, "",
     0x3A00 - 176, "p"},
    {"number up to the end of the line: no path", "/S\x7f" "123", REDIRECT_NO_PATH, "/S",
     0x3A00 + 123, ""},
    {"a space and nothing after it: empty path", "\x7f" "5 ", REDIRECT_APPLIED, "", 0x3A05, ""},
    {"a path of 255 characters fits", "\x7f" "0 " + std::string(255, 'q'), REDIRECT_APPLIED, "",
     0x3A00, std::string(255, 'q')},
    {"a path of 256 characters is cut and reported", "\x7f" "0 " + std::string(256, 'q'),
     REDIRECT_TOO_LONG, "", 0x3A00, std::string(255, 'q')},
    {"a path of 300 characters", "\x7f" "0 " + kLongPath, REDIRECT_TOO_LONG, "", 0x3A00,
     kLongPath.substr(0, 255)},
};

TEST(CommandLine, Redirection)
{
    for (const RedirectCase &tc : kRedirects) {
        // The tail is copied into a writable buffer because ApplyRedirection ends it at the marker
        // in place, as tailAfter shows.
        std::vector<char> tail(tc.tail.begin(), tc.tail.end());
        tail.push_back('\0');
        // A guard byte after the buffer catches a write past its end.
        char path[PATH_BUFFER_SIZE + 1];
        memset(path, '#', sizeof path);
        // A known path and offset before the call let the rows show which of them the call leaves
        // unchanged.
        strcpy(path, "C:\\own.exe");
        uint32_t offset = 0x3A00;
        RedirectResult r = ApplyRedirection(tail.data(), &offset, path);
        EXPECT_EQ(tc.result, r) << tc.what;
        EXPECT_EQ(tc.tailAfter, tail.data()) << tc.what;
        EXPECT_EQ(tc.offsetAfter, offset) << tc.what;
        EXPECT_EQ(tc.path, path) << tc.what;
        EXPECT_EQ('#', path[PATH_BUFFER_SIZE]) << tc.what;
    }
}

// An archive file on disk, read through the launcher's own header reader.
class ArchiveHeaderTest : public ::testing::Test {
protected:
    // The whole context is zeroed so FieldsLandInTheContext can check that untouched fields stay
    // 0. The file name carries the process id, so test processes running at once use different
    // files.
    void SetUp() override
    {
        memset(&InstallContext, 0, sizeof InstallContext);
        memset(strings_, 0, sizeof strings_);
        InstallContext.dwArchiveStart = DEFAULT_ARCHIVE_OFFSET;
        snprintf(path_, sizeof path_, "/tmp/archive_header_test_%d.bin", (int)getpid());
    }
    void TearDown() override
    {
        // hfArchive is 0 after SetUp's memset and after FileEndingEarlyIsReported closes it
        // itself, so only a descriptor that is still open is closed here.
        if (InstallContext.hfArchive > 0)
            close(InstallContext.hfArchive);
        unlink(path_);
    }
    // Writes bytes to the test file, reopens it read-only as the archive and returns
    // ReadArchiveHeader's result. The tests below expect 1 when the header and strings were read
    // and 0 when the file ends early.
    int ReadFile(const std::vector<uint8_t> &bytes)
    {
        int fd = open(path_, O_CREAT | O_TRUNC | O_WRONLY, 0600);
        EXPECT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
        close(fd);
        InstallContext.hfArchive = open(path_, O_RDONLY);
        return ReadArchiveHeader(strings_);
    }
    // The launcher's bytes, then a header with distinct values in every field.
    static std::vector<uint8_t> Archive(uint8_t cbStrings, const std::string &strings,
                                        uint32_t dwFlags = 0x40010108)
    {
        // After the filler bytes comes the header: 1 reserved byte, 4 flag bytes, 6 two-byte
        // colors, 8 extra bytes, 16 four-byte sizes, then the character set, point size and
        // string-block length. That is 92 bytes in all, little-endian, and the string block
        // follows.
        std::vector<uint8_t> f(DEFAULT_ARCHIVE_OFFSET, 0xCC);
        f.push_back(0);  // reserved
        for (int i = 0; i < 4; ++i)
            f.push_back((uint8_t)(dwFlags >> (8 * i)));
        // The colors include negatives and values above 0xFF, so both bytes and the sign of each
        // int16_t are checked.
        const int16_t colors[6] = {128, 0, -5, -128, 255, 1000};
        for (int16_t v : colors) {
            f.push_back((uint8_t)v);
            f.push_back((uint8_t)((uint16_t)v >> 8));
        }
        for (int i = 0; i < 8; ++i)
            f.push_back((uint8_t)(0xE0 + i));
        for (uint32_t i = 0; i < 16; ++i)
            for (int b = 0; b < 4; ++b)
                f.push_back((uint8_t)((0x01020304u * (i + 1)) >> (8 * b)));
        f.push_back(0xEE);  // character set
        f.push_back(12);    // point size
        f.push_back(cbStrings);
        f.insert(f.end(), strings.begin(), strings.end());
        return f;
    }
    char strings_[STRINGS_BUFFER_BYTES];
    char path_[64];
};

TEST_F(ArchiveHeaderTest, FieldsLandInTheContext)
{
    const std::string block("Arial\0Title\0Text\0", 17);
    std::vector<uint8_t> file = Archive(17, block);
    // 14940 is DEFAULT_ARCHIVE_OFFSET plus the 92-byte header, which makes the offset 14848.
    ASSERT_EQ(14940u + 17, file.size());
    ASSERT_EQ(1, ReadFile(file));
    const InstallContextRecord &c = InstallContext;
    EXPECT_EQ(0x40010108u, c.dwFlags);  // file bytes 14849 to 14852
    const int16_t colors[6] = {128, 0, -5, -128, 255, 1000};
    EXPECT_EQ(0, memcmp(colors, c.colors, sizeof colors));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(0xE0 + i, c.abHeaderExtra[i]);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(0x01020304u * (i + 1), c.dwSizes[i]) << i;
    EXPECT_EQ(0xEE, c.bCharSet);
    EXPECT_EQ(12, c.bPointSize);
    EXPECT_EQ(17, c.cbStrings);  // file byte 14939
    EXPECT_EQ(1, c.fNoSplash);   // flag bit 30
    EXPECT_EQ(strings_, c.pszStrings);
    EXPECT_EQ(0, memcmp(block.data(), strings_, 17));
    // NextString steps past each string's terminating NUL: "Arial", then "Title", then "Text".
    EXPECT_STREQ("Title", NextString(strings_));
    EXPECT_STREQ("Text", NextString(NextString(strings_)));
    EXPECT_EQ(0, c.hwndSplash);  // nothing else is touched
}

// A clear bit 30 leaves fNoSplash as it was. A string length of 0 reads none of the following
// "XYZ", so strings_ keeps SetUp's zero and the file stops right after the header.
TEST_F(ArchiveHeaderTest, ClearFlagKeepsTheSwitchAndEmptyBlockReadsNothing)
{
    InstallContext.fNoSplash = 1;  // as /M4 left it
    std::vector<uint8_t> file = Archive(0, "XYZ", 0);
    ASSERT_EQ(1, ReadFile(file));
    EXPECT_EQ(1, InstallContext.fNoSplash);
    EXPECT_EQ('\0', strings_[0]);
    // The next read, the first stream record, starts at header offset 92.
    EXPECT_EQ(DEFAULT_ARCHIVE_OFFSET + 92, lseek(InstallContext.hfArchive, 0, SEEK_CUR));
}

TEST_F(ArchiveHeaderTest, ShiftedOffsetIsHonoured)
{
    // 100 filler bytes, then only the 92 header bytes: the reader must seek to dwArchiveStart, not
    // to DEFAULT_ARCHIVE_OFFSET.
    std::vector<uint8_t> file(100, 0x11);
    std::vector<uint8_t> archive = Archive(0, "");
    file.insert(file.end(), archive.begin() + DEFAULT_ARCHIVE_OFFSET, archive.end());
    InstallContext.dwArchiveStart = 100;
    ASSERT_EQ(1, ReadFile(file));
    EXPECT_EQ(0x40010108u, InstallContext.dwFlags);
}

TEST_F(ArchiveHeaderTest, FileEndingEarlyIsReported)
{
    const std::string block("Arial\0Title\0Text\0", 17);
    std::vector<uint8_t> full = Archive(17, block);
    // Cuts: an empty file, inside the filler, after the reserved byte only, one byte short of the
    // header, a full header with no strings, and one string byte short. Each must return 0.
    const size_t cuts[] = {0, 10, DEFAULT_ARCHIVE_OFFSET + 1, DEFAULT_ARCHIVE_OFFSET + 91,
                           DEFAULT_ARCHIVE_OFFSET + 92, full.size() - 1};
    for (size_t cut : cuts) {
        // SetUp is rerun to clear the context each round; hfArchive is closed and set to 0 so
        // TearDown does not close it again.
        SetUp();
        std::vector<uint8_t> file(full.begin(), full.begin() + cut);
        EXPECT_EQ(0, ReadFile(file)) << "cut at " << cut;
        close(InstallContext.hfArchive);
        InstallContext.hfArchive = 0;
    }
}

TEST_F(ArchiveHeaderTest, StringsWithoutTerminatorsStayInsideTheBuffer)
{
    // 255 characters and no NUL: a strlen of 255 shows the byte after the block is a terminator
    // inside strings_. Two NextString calls must still land on a string that ends before the
    // buffer does.
    std::vector<uint8_t> file = Archive(255, std::string(255, 'A'));
    ASSERT_EQ(1, ReadFile(file));
    const char *first = strings_;
    const char *second = NextString(first);
    const char *third = NextString(second);
    EXPECT_EQ(255u, strlen(first));
    EXPECT_LT(third + strlen(third), strings_ + sizeof strings_);
}

}  // namespace
