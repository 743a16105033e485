// stub-inspector on setups made with stub-builder --pack-folder: every file
// listed by its installed path and extracted under it, and a byte flipped
// anywhere in any file's record, in the setup or in a volume file, reported
// with that file's path and exit code 1.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "format/deflate_compress.h"
#include "format/file_io.h"
#include "format/record_decoder.h"
#include "tools_test_support.h"

namespace fs = std::filesystem;

namespace {

struct ProgramResult {
    int status;
    std::string out;
};

ProgramResult Capture(const std::string &command)
{
    FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Where a record's byte lies: a volume file and an offset in it.
struct Place {
    std::string file;
    uint64_t offset;
};

class PackageCheck : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/package-check-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        setupkit::WriteFileAtomically(dir_ + "/launcher.exe", testkit::FakeLauncher());
        setupkit::WriteFileAtomically(dir_ + "/engine.dll", testkit::Pattern(20000, 1));
        fs::create_directories(dir_ + "/src/sub dir/empty folder");
        setupkit::WriteFileAtomically(dir_ + "/src/a.txt", {'a', 'b', 'c'});
        setupkit::WriteFileAtomically(dir_ + "/src/empty.txt", {});
        setupkit::WriteFileAtomically(dir_ + "/src/sub dir/noise.bin", testkit::Pattern(150000, 2));
        setupkit::WriteFileAtomically(dir_ + "/src/sub dir/z.dat", testkit::Pattern(3000, 3));
        fs::create_directories(dir_ + "/good");
        std::string build = std::string(BUILDER_PATH) + " --quiet --no-splash -l " + dir_ + "/launcher.exe -e " + dir_ +
                            "/engine.dll -o " + dir_ + "/good/setup.exe --pack-folder '" + dir_ +
                            "/src' --product Demo --volume-size 30000 --method deflate";    // the records' bytes are flipped below
        // No assertion here: a failure in this function would only skip
        // the tests; SetUp fails each of them instead.
        if (Capture(build).status != 0)
            return;
        ProgramResult listing = Capture(std::string(INSPECTOR_PATH) + " --json " + dir_ + "/good/setup.exe");
        if (listing.status == 0)
            report_ = nlohmann::json::parse(listing.out);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    void SetUp() override { ASSERT_FALSE(report_.is_null()) << "the set could not be built, or was not intact"; }

    // The logical byte `at` of the joined records areas, in its volume file.
    static Place Locate(uint64_t volume, uint64_t at)
    {
        const nlohmann::json &volumes = report_["package"]["volumes"];
        for (uint64_t v = volume; v < volumes.size(); v++) {
            uint64_t bytes = volumes[v]["records_bytes"];
            if (at < bytes) {
                uint64_t start = v == 0 ? RecordsStart() : 16;
                return {volumes[v]["name"], start + at};
            }
            at -= bytes;
        }
        ADD_FAILURE() << "byte past the last volume";
        return {"", 0};
    }
    static uint64_t RecordsStart()
    {
        const nlohmann::json &engine = report_["streams"][2];
        return engine["offset"].get<uint64_t>() + engine["stored_size"].get<uint64_t>();
    }

    static std::string dir_;
    static nlohmann::json report_;
};

std::string PackageCheck::dir_;
nlohmann::json PackageCheck::report_;

TEST_F(PackageCheck, ListsEveryEntryByItsInstalledPath)
{
    std::set<std::string> listed;
    for (const nlohmann::json &f : report_["package"]["files"]) {
        listed.insert(f["path"].get<std::string>() + (f["kind"] == "folder" ? "\\" : ""));
        EXPECT_TRUE(f["intact"].get<bool>()) << f["path"];
    }
    std::set<std::string> expected = {"a.txt", "empty.txt", "sub dir\\", "sub dir\\empty folder\\",
                                      "sub dir\\noise.bin", "sub dir\\z.dat"};
    EXPECT_EQ(listed, expected);
    EXPECT_GE(report_["package"]["volumes"].size(), 3u);
}

// The builder writes every file's SHA-256 (setup data version 4); the
// inspector shows the setup data's, which is OpenSSL's of the source file.
TEST_F(PackageCheck, ShowsEveryFilesDigest)
{
    size_t files = 0;
    for (const nlohmann::json &f : report_["package"]["files"]) {
        if (f["kind"] == "folder") {
            EXPECT_FALSE(f.contains("sha256")) << f["path"];
            continue;
        }
        std::string path = f["path"];
        std::replace(path.begin(), path.end(), '\\', '/');
        setupkit::Bytes bytes = testkit::ReadFile(dir_ + "/src/" + path);
        uint8_t digest[SHA256_DIGEST_LENGTH];
        SHA256(bytes.data(), bytes.size(), digest);
        EXPECT_EQ(f.value("sha256", ""), setupkit::HexBytes({digest, sizeof digest})) << path;
        ++files;
    }
    EXPECT_EQ(files, 4u);
}

TEST_F(PackageCheck, ExtractsEveryFileUnderItsPath)
{
    std::string out = dir_ + "/extracted";
    ASSERT_EQ(Capture(std::string(INSPECTOR_PATH) + " -x " + out + " " + dir_ + "/good/setup.exe").status, 0);
    for (const char *path : {"a.txt", "empty.txt", "sub dir/noise.bin", "sub dir/z.dat"})
        EXPECT_EQ(testkit::ReadFile(out + "/files/" + path), testkit::ReadFile(dir_ + "/src/" + path)) << path;
    EXPECT_TRUE(fs::is_directory(out + "/files/sub dir/empty folder"));
    fs::remove_all(out);
}

// Every file record's first, middle and last byte, and for a record that
// goes on into the next volume, the first byte there.
TEST_F(PackageCheck, AFlippedByteInAnyFileRecordNamesTheFile)
{
    struct Case {
        std::string path;
        Place place;
    };
    std::vector<Case> cases;
    bool spanning = false;
    for (const nlohmann::json &f : report_["package"]["files"]) {
        if (f["kind"] == "folder" || f["record_size"] == 0)
            continue;
        uint64_t volume = f["volume"], offset = f["record_offset"], size = f["record_size"];
        for (uint64_t at : {offset, offset + size / 2, offset + size - 1})
            cases.push_back({f["path"], Locate(volume, at)});
        if (f["last_volume"] != f["volume"]) {
            spanning = true;
            uint64_t left = report_["package"]["volumes"][volume]["records_bytes"].get<uint64_t>() - offset;
            Place next = Locate(volume, offset + left);
            EXPECT_NE(next.file, Locate(volume, offset).file);
            cases.push_back({f["path"], next});
        }
    }
    ASSERT_TRUE(spanning) << "no record continues into the next volume";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " at " + c.place.file + ":" + std::to_string(c.place.offset));
        std::string set = dir_ + "/damaged";
        fs::remove_all(set);
        fs::copy(dir_ + "/good", set);
        setupkit::Bytes bytes = testkit::ReadFile(set + "/" + c.place.file);
        ASSERT_LT(c.place.offset, bytes.size());
        bytes[c.place.offset] ^= 0xFF;
        setupkit::WriteFileAtomically(set + "/" + c.place.file, bytes);
        ProgramResult r = Capture(std::string(INSPECTOR_PATH) + " --json " + set + "/setup.exe");
        EXPECT_EQ(r.status, 1);
        nlohmann::json j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["intact"], false);
        std::string messages;
        for (const nlohmann::json &p : j["package"]["problems"])
            messages += p["message"].get<std::string>() + "\n";
        EXPECT_NE(messages.find("\"" + c.path + "\""), std::string::npos) << messages;
    }
}

TEST_F(PackageCheck, AMissingVolumeNamesItAndTheFilesInIt)
{
    std::string set = dir_ + "/missing";
    fs::copy(dir_ + "/good", set);
    fs::remove(set + "/setup.003");
    ProgramResult r = Capture(std::string(INSPECTOR_PATH) + " " + set + "/setup.exe");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("setup.003 is missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"sub dir\\noise.bin\""), std::string::npos) << r.out;
    fs::remove_all(set);
}

TEST_F(PackageCheck, AVolumeFileGivenAloneShowsItsHeader)
{
    ProgramResult r = Capture(std::string(INSPECTOR_PATH) + " --json " + dir_ + "/good/setup.002");
    EXPECT_EQ(r.status, 0) << r.out;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["volume"], 1);
    EXPECT_EQ(j["set_id"], report_["package"]["set_id"]);
    setupkit::Bytes bytes = testkit::ReadFile(dir_ + "/good/setup.002");
    bytes[12] = 1;    // the reserved field
    setupkit::WriteFileAtomically(dir_ + "/odd.002", bytes);
    EXPECT_EQ(Capture(std::string(INSPECTOR_PATH) + " " + dir_ + "/odd.002").status, 1);
}

}  // namespace

namespace {

// Bytes of a skewed distribution, few of them common, the rest rare: many
// long codes, as in executables.
setupkit::Bytes Skewed(size_t n, uint32_t seed)
{
    setupkit::Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        uint32_t r = x % 1024;
        b[i] = (uint8_t)(r < 512 ? 0 : r < 768 ? 0xFF : r < 900 ? (r & 7) : (x >> 24));
    }
    return b;
}

// An intact record's DEFLATE data fills its area exactly, also when the
// decoder looked a few bits past the data's end (the lookahead draws filler
// bytes, which it then gives back with the real ones).
TEST(SpannedRecord, IntactRecordsFillTheirArea)
{
    char pattern[] = "/tmp/spanned-record-XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    int notFilled = 0;
    for (uint32_t i = 0; i < 600; i++) {
        setupkit::Bytes data = Skewed(200 + 7 * i, i);
        setupkit::Bytes record = setupkit::Deflate(data, 12);
        uint32_t crc = setupkit::Crc32(data);
        for (int k = 0; k < 4; k++)
            record.push_back((uint8_t)(crc >> (8 * k)));
        ASSERT_EQ(pwrite(fd, record.data(), record.size(), 0), (ssize_t)record.size());
        lseek(fd, 0, SEEK_SET);
        setupkit::SpannedRecord r = setupkit::DecodeSpanned(fd, (uint32_t)record.size(), false, {}, nullptr);
        ASSERT_EQ(r.decoded.result, 0) << i;
        ASSERT_EQ(r.decoded.produced, data.size()) << i;
        notFilled += !r.dataFilled;
    }
    close(fd);
    unlink(pattern);
    EXPECT_EQ(notFilled, 0);
}

}  // namespace
