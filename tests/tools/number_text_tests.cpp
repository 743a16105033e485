// Numbers and byte sizes as the programs take them on their command lines
// and in the definition file.
#include <gtest/gtest.h>

#include <optional>

#include "format/byte_size.h"
#include "format/bytes.h"
#include "format/command_line.h"

using namespace setupkit;

namespace {

// Whole text must be decimal digits, or 0x or 0X followed by hex digits of either case; a sign, a
// space, an exponent or trailing letters is refused. A leading zero still reads as decimal, and
// one past UINT64_MAX is refused rather than wrapped.
TEST(NumberFromText, WholeDecimalOrHexTextOnly)
{
    struct Case {
        const char *text;
        // std::nullopt marks text that must be refused; any other value is what the text must read
        // as.
        std::optional<uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"4096", 4096},
        {"010", 10},    // decimal, not octal
        {"0x1F", 31},
        {"0XfF", 255},
        {"18446744073709551615", UINT64_MAX},
        {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"0x10000000000000000", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e3", std::nullopt},
        {"0x1g", std::nullopt},
        {"12abc", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NumberFromText(c.text), c.value) << '"' << c.text << '"';
}

// On refusal ParseNumber throws a ToolError that starts with the name it was given, quotes the
// text and names both accepted forms.
TEST(NumberFromText, ParseNumberNamesWhatItRefuses)
{
    EXPECT_EQ(ParseNumber("0x20", "--size 3"), 32u);
    try {
        ParseNumber("twelve", "--engine-flags");
        FAIL() << "accepted";
    } catch (const ToolError &e) {
        EXPECT_STREQ(e.what(), "--engine-flags: \"twelve\" is not a number (decimal, or hex with 0x)");
    }
}

// A K, M or G suffix multiplies by 1024, 1 << 20 or 1 << 30, so 3k is 3 × 1024 = 3072. Only the
// lowercase names floppy and cd are known. 17179869183G is the largest accepted: it is (2^34 − 1)
// << 30, which is 2^64 − 2^30, while 2^34 G would reach 2^64.
TEST(ByteSize, SuffixesNamesAndLimits)
{
    struct Case {
        const char *text;
        std::optional<uint64_t> bytes;
    } cases[] = {
        {"1457664", 1457664},
        {"0x100", 256},
        {"1K", 1024},
        {"3k", 3072},
        {"650M", 650ull << 20},
        {"2G", 2ull << 30},
        {"floppy", 1457664},
        {"cd", 650ull << 20},
        {"0x10K", std::nullopt},    // the K is no hex digit and no suffix after 0x
        {"17179869183G", 17179869183ull << 30},
        {"17179869184G", std::nullopt},
        {"K", std::nullopt},
        {"1T", std::nullopt},
        {"1.5M", std::nullopt},
        {"Floppy", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.bytes) {
            EXPECT_EQ(ParseByteSize(c.text, "--volume-size"), *c.bytes);
            continue;
        }
        // A refused size must throw a message that begins with the option name, a colon and the
        // quoted text; rfind at position 0 returning 0 tests that prefix.
        try {
            ParseByteSize(c.text, "--volume-size");
            ADD_FAILURE() << "accepted";
        } catch (const ToolError &e) {
            EXPECT_EQ(std::string(e.what()).rfind("--volume-size: \"" + std::string(c.text) + "\"", 0), 0u)
                << e.what();
        }
    }
}

}  // namespace
