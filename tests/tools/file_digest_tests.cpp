// The files' SHA-256 (setupdata/sha256.cpp, which the engine compiles too):
// FIPS 180-4's published examples, OpenSSL's digest of random messages fed
// in random pieces, and the inspector's check of a record whose bytes keep
// their CRC-32 but not their digest.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "format/deflate_compress.h"
#include "format/file_io.h"
#include "format/package_check.h"
#include "format/stream_record.h"
#include "setup_package.h"
#include "sha256.h"

using setupkit::Bytes;

namespace {

std::string Hex(const uint8_t *digest)
{
    return setupkit::HexBytes({digest, SHA256_SIZE});
}

// The message in pieces of the given sizes (the last piece takes the rest).
std::string DigestInPieces(const Bytes &message, const std::vector<size_t> &pieces)
{
    Sha256 s;
    Sha256Begin(&s);
    size_t at = 0;
    for (size_t piece : pieces) {
        piece = std::min(piece, message.size() - at);
        Sha256Add(&s, message.data() + at, (uint32_t)piece);
        at += piece;
    }
    Sha256Add(&s, message.data() + at, (uint32_t)(message.size() - at));
    uint8_t digest[SHA256_SIZE];
    Sha256End(&s, digest);
    return Hex(digest);
}

Bytes Text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

TEST(Sha256, PublishedExamples)
{
    struct Case {
        const char *what;
        Bytes message;
        const char *digest;
    } cases[] = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         Text("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a million a", Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DigestInPieces(c.message, {}), c.digest) << c.what;
        // In pieces that end before, at and after block boundaries.
        EXPECT_EQ(DigestInPieces(c.message, {1, 62, 1, 64, 65, 127}), c.digest) << c.what << " in pieces";
    }
}

// Lengths on each side of the padding's limits (55, 56, 63, 64 bytes into
// a block) and further random ones, in random pieces.
TEST(Sha256, MatchesOpenSsl)
{
    std::mt19937 rng(23);
    std::vector<size_t> lengths;
    for (size_t blocks : {0, 1, 2, 17})
        for (size_t tail : {0, 1, 55, 56, 57, 63})
            lengths.push_back(blocks * 64 + tail);
    for (int i = 0; i < 200; i++)
        lengths.push_back(rng() % 5000);
    lengths.push_back(300001);
    for (size_t length : lengths) {
        Bytes message(length);
        for (uint8_t &b : message)
            b = (uint8_t)rng();
        uint8_t expected[SHA256_SIZE];
        SHA256(message.data(), message.size(), expected);
        std::vector<size_t> pieces;
        for (size_t at = 0; at < length;) {
            size_t piece = rng() % 200;
            pieces.push_back(piece);
            at += piece;
        }
        EXPECT_EQ(DigestInPieces(message, {}), Hex(expected)) << length << " bytes";
        EXPECT_EQ(DigestInPieces(message, pieces), Hex(expected)) << length << " bytes in pieces";
    }
}

TEST(Sha256, TellsDigestsApart)
{
    uint8_t a[SHA256_SIZE] = {}, b[SHA256_SIZE] = {};
    EXPECT_TRUE(Sha256Equal(a, b));
    for (int i : {0, 17, 31}) {
        b[i] = 0x80;
        EXPECT_FALSE(Sha256Equal(a, b)) << i;
        b[i] = 0;
    }
}

Bytes PlainRecord(const Bytes &data)
{
    return setupkit::EncodeRecord({setupkit::Deflate(data, 6), setupkit::Crc32(data), (uint32_t)data.size(), "f"},
                                  false);
}

// The inspector names a file whose record decodes to bytes of the right
// size and CRC-32 but not the SHA-256 of the setup data: what a replaced
// volume file gives. A setup of version 3 has no digest to hold it to.
TEST(Sha256, InspectorNamesAFileWhoseDigestDiffers)
{
    char pattern[] = "/tmp/file-digest-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const Bytes installed = Text("what the setup's maker packed"), other = Text("what somebody put in its place");
    uint8_t reference[SHA256_SIZE];
    SHA256(installed.data(), installed.size(), reference);
    const std::string installedHex = Hex(reference);
    struct Case {
        const char *what;
        uint16_t version;
        const Bytes &digestOf;
        bool intact;
    } cases[] = {
        {"the digest of its bytes", 4, installed, true},
        {"the digest of other bytes", 4, other, false},
        {"version 3, no digest", 3, other, true},
    };
    for (const Case &c : cases) {
        setupdata::PackItem item;
        item.path = "docs\\readme.txt";
        item.size = (uint32_t)installed.size();
        item.crc = setupkit::Crc32(installed);
        item.sha256 = setupdata::FileDigest(c.digestOf.data(), c.digestOf.size());
        item.record = PlainRecord(installed);
        item.dataEnd = (uint32_t)item.record.size() - setupkit::TRAILER_SIZE;
        setupdata::PackSettings settings;
        settings.product = "Digest";
        settings.folder = "C:\\Digest";
        settings.version = c.version;
        setupdata::Package package = setupdata::Pack({item}, settings);
        setupkit::WriteFileAtomically((dir / "setup.exe").string(), package.records);
        setupkit::PackageOptions options;
        options.setupPath = (dir / "setup.exe").string();
        setupkit::PackageReport report = setupkit::CheckPackage(package.setupData, options);
        ASSERT_EQ(report.files.size(), 1u) << c.what;
        EXPECT_EQ(report.files[0].intact, c.intact) << c.what;
        EXPECT_EQ(report.files[0].hasSha256, c.version == 4) << c.what;
        EXPECT_EQ(report.Ok(), c.intact) << c.what;
        if (!c.intact) {
            ASSERT_EQ(report.problems.size(), 1u) << c.what;
            const std::string &message = report.problems[0].message;
            EXPECT_NE(message.find("\"docs\\readme.txt\""), std::string::npos) << message;
            EXPECT_NE(message.find("gives SHA-256 " + installedHex), std::string::npos) << message;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
