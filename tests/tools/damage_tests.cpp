// Damaged setups: the inspector names the damage precisely and never reads
// outside the file (the tests run under ASan and UBSan).
#include <gtest/gtest.h>

#include <algorithm>

#include "format/setup_reader.h"
#include "tools_test_support.h"

using namespace setupkit;

namespace {

struct Built {
    BuildResult result;
    bool local;
};

const Built &BuiltSetup(bool local)
{
    static Built plain{}, withHeaders{};
    Built &b = local ? withHeaders : plain;
    if (b.result.file.empty()) {
        BuildSettings s = testkit::FullSettings();
        s.localHeaders = local;
        b.result = BuildSetup(s);
        b.local = local;
    }
    return b;
}

// The kinds of damage other than the PE checksum's, which any edit of a
// built setup changes as well.
std::vector<std::string> Kinds(const Inspection &in)
{
    std::vector<std::string> kinds;
    for (const Problem &p : in.problems) {
        if (p.kind != "checksum")
            kinds.push_back(p.kind);
    }
    return kinds;
}

bool ChecksumReported(const Inspection &in)
{
    return std::any_of(in.problems.begin(), in.problems.end(), [](const Problem &p) { return p.kind == "checksum"; });
}

}  // namespace

TEST(Damage, EachIsReportedByKind)
{
    using Edit = std::function<void(Bytes &, const BuildResult &)>;
    struct Case {
        const char *what;
        bool local;
        Edit edit;
        std::vector<std::string> kinds;
    } cases[] = {
        {"cut inside the engine", false, [](Bytes &f, const BuildResult &r) { f.resize(r.streams[2].offset + 100); },
         {"archive-size", "truncated"}},
        {"cut inside the header", false, [](Bytes &f, const BuildResult &r) { f.resize(r.archiveOffset + 50); },
         {"truncated"}},
        {"cut inside the strings", false, [](Bytes &f, const BuildResult &r) { f.resize(r.archiveOffset + 95); },
         {"truncated", "archive-size"}},
        {"cut before the archive", false, [](Bytes &f, const BuildResult &) { f.resize(0x3000); }, {"truncated"}},
        {"bytes appended", false, [](Bytes &f, const BuildResult &) { f.push_back(0); }, {"archive-size"}},
        {"setup data trailer", false,
         [](Bytes &f, const BuildResult &r) { f[r.streams[1].offset + r.streams[1].storedSize - 1] ^= 0x80; }, {"crc"}},
        {"local header CRC", true, [](Bytes &f, const BuildResult &r) { f[r.streams[2].offset + 14] ^= 0x01; }, {"crc"}},
        {"no marker", false, [](Bytes &f, const BuildResult &) { f[0x201] = 0; }, {"no-marker"}},
        {"strings without their NULs", false,
         [](Bytes &f, const BuildResult &r) {
             for (uint64_t i = r.archiveOffset + 92; i < r.streams[0].offset; i++)
                 f[i] = 'x';
         },
         {"strings"}},
        {"cbSetupData wrong", false, [](Bytes &f, const BuildResult &r) { f[r.archiveOffset + 25] ^= 0x01; }, {"size"}},
        {"stored size too large", false,
         [](Bytes &f, const BuildResult &r) {
             // The setup data record one byte longer: its data ends early,
             // and the engine record after it is one byte off.
             Put32(&f[r.archiveOffset + 25 + 4], r.streams[1].storedSize + 1);
         },
         {"crc", "bad-data"}},
        {"engine record cleared", false, [](Bytes &f, const BuildResult &r) { Put32(&f[r.archiveOffset + 25 + 8], 0); },
         {"size"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Built &b = BuiltSetup(c.local);
        Bytes file = b.result.file;
        c.edit(file, b.result);
        Inspection in = InspectSetup(file, {});
        EXPECT_EQ(Kinds(in), c.kinds);
        EXPECT_TRUE(ChecksumReported(in));
        for (const Problem &p : in.problems)
            EXPECT_FALSE(p.message.empty());
    }
}

TEST(Damage, FlippedDataBitsNeverPassUnnoticed)
{
    // One bit flipped at a spread of places inside the engine's DEFLATE data:
    // either the decoder stops or the CRC-32 differs.
    const BuildResult &r = BuiltSetup(false).result;
    for (uint32_t k = 0; k < 24; k++) {
        Bytes file = r.file;
        uint64_t at = r.streams[2].offset + 1 + (uint64_t)k * (r.streams[2].storedSize - 6) / 24;
        file[at] ^= (uint8_t)(1 << (k % 8));
        Inspection in = InspectSetup(file, {});
        ASSERT_FALSE(in.Ok()) << at;
        EXPECT_FALSE(in.streams[2].intact);
    }
}

TEST(Damage, ArchiveFileAtAGivenOffset)
{
    // An archive file of a redirected setup: no launcher, the archive at 100.
    const BuildResult &r = BuiltSetup(false).result;
    Bytes file(100, 0x5A);
    file.insert(file.end(), r.file.begin() + r.archiveOffset, r.file.end());
    InspectOptions at100;
    at100.offset = 100;
    Inspection in = InspectSetup(file, at100);
    // cbArchiveFile still counts the launcher's bytes, as the builder wrote it.
    EXPECT_EQ(Kinds(in), std::vector<std::string>{"archive-size"});
    EXPECT_EQ(in.streams[2].data.size(), testkit::FullSettings().engine.size());
    EXPECT_TRUE(in.streams[2].intact);
    EXPECT_EQ(in.records.size(), 3u);
}

TEST(Damage, RecordsGivenByHandOutsideTheFile)
{
    const BuildResult &r = BuiltSetup(false).result;
    InspectOptions o;
    // The second: one byte too long, so that its CRC-32 is read one byte off.
    o.records = {{r.file.size() - 2, 10}, {r.records[0].offset, r.records[0].storedSize + 1}};
    Inspection in = InspectSetup(r.file, o);
    EXPECT_EQ(Kinds(in), (std::vector<std::string>{"truncated", "crc"}));
    EXPECT_FALSE(ChecksumReported(in));
}
