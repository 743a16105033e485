// Streams of encoders other than zlib (zopfli, libdeflate at levels 1, 6 and
// 12, pigz -11, 7-Zip), made by make_encoder_streams.py when the test tree
// is built: each must decode to its input, with the fast loop and without.
#include <fstream>
#include <iterator>
#include <set>

#include "inflate_test_support.h"

namespace {

// The two words of a streams.txt line; together they name the input file and the encoded stream.
struct EncoderStream {
    std::string encoder;
    std::string input;
};

std::string StreamsPath(const std::string &relative)
{
    return std::string(ENCODER_STREAMS_DIR) + "/" + relative;
}

// EXPECT rather than ASSERT: a missing file records a failure and yields empty bytes, on which the
// test below stops for the input.
Bytes ReadBytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Reads whitespace-separated pairs until extraction fails, so a missing list yields no streams;
// EveryEncoderIsListed catches that.
std::vector<EncoderStream> ListedStreams()
{
    std::vector<EncoderStream> streams;
    std::ifstream f(StreamsPath("streams.txt"));
    EncoderStream s;
    while (f >> s.encoder >> s.input)
        streams.push_back(s);
    return streams;
}

TEST(EncoderStreams, EveryEncoderIsListed)
{
    std::set<std::string> encoders;
    for (const EncoderStream &s : ListedStreams())
        encoders.insert(s.encoder);
    EXPECT_EQ(encoders, (std::set<std::string>{"zopfli", "libdeflate-1", "libdeflate-6",
                                               "libdeflate-12", "pigz-11", "7zip-9"}));
}

class EncoderStreamTest : public InflateTest,
                          public ::testing::WithParamInterface<EncoderStream> {
protected:
    // fFastCodesAllowed is global, so it returns to true before the next test.
    void TearDown() override
    {
        fFastCodesAllowed = true;
        InflateTest::TearDown();
    }
};

TEST_P(EncoderStreamTest, DecodesToItsInput)
{
    const EncoderStream &s = GetParam();
    Bytes data = ReadBytes(StreamsPath("inputs/" + s.input + ".raw"));
    Bytes stream = ReadBytes(StreamsPath("streams/" + s.encoder + "." + s.input + ".deflate"));
    ASSERT_FALSE(data.empty());
    Bytes record = PlainRecord(stream, Crc32Of(data));
    // Each stream is decoded twice, with the fast loop barred and then allowed, each from a fresh
    // SetUp.
    for (bool fFast : {false, true}) {
        SetUp();
        fFastCodesAllowed = fFast;
        Result res = ExtractToMemory(record, data.size() + 1);
        EXPECT_EQ(res.rc, 0) << "fast loop " << fFast;
        EXPECT_EQ(InstallContext.bError, 0) << "fast loop " << fFast;
        EXPECT_TRUE(res.out == data) << "fast loop " << fFast;
        EXPECT_EQ(res.crcOut, Crc32Of(data));
        EXPECT_EQ(InstallContext.dwCrc, Crc32Of(data)) << "fast loop " << fFast;
        EXPECT_EQ(InstallContext.cPoolUsers, 0) << "fast loop " << fFast;
    }
}

// Names become encoder_input with every non-alphanumeric character turned into '_', since test
// names allow only letters, digits and underscores: "libdeflate-6" becomes "libdeflate_6".
INSTANTIATE_TEST_SUITE_P(Encoders, EncoderStreamTest, ::testing::ValuesIn(ListedStreams()),
                         [](const ::testing::TestParamInfo<EncoderStream> &info) {
                             std::string name = info.param.encoder + "_" + info.param.input;
                             for (char &c : name) {
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             }
                             return name;
                         });

}  // namespace
