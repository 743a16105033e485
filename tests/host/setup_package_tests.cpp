// The reference engine's setup data: the writer (engine/setupdata) against
// the engine's own reader (engine/setup_data.cpp), volume cuts, refusals.
#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>
#include <random>

#include "setup_data.h"
#include "setup_package.h"

using setupdata::Bytes;
using setupdata::PackItem;

namespace {

// Compresses to raw deflate (window bits -15, so no zlib header or trailer) at level 9. The buffer
// is sized by deflateBound, so one Z_FINISH call ends the stream, and the buffer is then trimmed
// to total_out.
Bytes RawDeflate(const Bytes &data)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<uint8_t *>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Inflates n bytes of raw deflate that should yield size bytes. The one spare byte keeps a stream
// that yields more from being cut to exactly size, and the result keeps whatever total_out reached
// for the caller's CRC to judge.
Bytes RawInflate(const uint8_t *p, size_t n, size_t size)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(size + 1);
    z.next_in = const_cast<uint8_t *>(p);
    z.avail_in = (uInt)n;
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// A plain CRC-32 of the whole buffer, seeded with 0 as zlib's crc32 expects for a fresh checksum.
uint32_t Crc(const Bytes &b)
{
    return (uint32_t)crc32(0, b.data(), (uInt)b.size());
}

// A file item with its record in the plain form (data, then the CRC-32) or
// the local-header form (30 bytes, a name, data).
PackItem File(const std::string &path, const Bytes &data, bool local = false, uint64_t time = 0)
{
    // An empty file gets CRC 0 and no record at all, so its entry has cbRecord 0 and the round
    // trip skips reading it.
    PackItem item;
    item.path = path;
    item.size = (uint32_t)data.size();
    item.crc = data.empty() ? 0 : Crc(data);
    item.time = time;
    if (data.empty())
        return item;
    Bytes deflated = RawDeflate(data);
    if (local) {
        // Thirty zero bytes stand for the fixed local header. Only the name-length field at offset
        // 26 is set, so dataStart lands at 31, just after the one-byte name.
        item.record.assign(30, 0);
        item.record[26] = 1;    // name length 1
        item.record.push_back('n');
        item.dataStart = (uint32_t)item.record.size();
        item.record.insert(item.record.end(), deflated.begin(), deflated.end());
        item.dataEnd = (uint32_t)item.record.size();
    } else {
        // The record holds the deflated data and then the CRC in little-endian order, so dataEnd
        // marks the end of the data and the last 4 bytes stay outside it.
        item.record = deflated;
        item.dataEnd = (uint32_t)deflated.size();
        uint32_t crc = item.crc;
        for (int i = 0; i < 4; i++)
            item.record.push_back((uint8_t)(crc >> (8 * i)));
    }
    return item;
}

PackItem Folder(const std::string &path)
{
    PackItem item;
    item.path = path;
    item.folder = true;
    return item;
}

// A folder that carries a 5-byte record, which Pack must refuse.
PackItem FolderWithRecord()
{
    PackItem item = Folder("d");
    item.record = {1, 2, 3, 4, 5};
    return item;
}

// Keeps the low 8 bits of each mt19937 output, so a fixed salt gives the same incompressible bytes
// on every run.
Bytes Random(size_t n, unsigned salt)
{
    std::mt19937 rng(salt);
    Bytes b(n);
    for (uint8_t &x : b)
        x = (uint8_t)rng();
    return b;
}

// The items mix what the packer meets: a file with a non-zero time, a folder, an empty file with
// no record, random bytes that span several 1024- or 5000-byte volumes, 3000 repetitive lines that
// deflate well, and a last file.
std::vector<PackItem> SampleItems(bool local)
{
    Bytes text;
    for (int i = 0; i < 3000; i++) {
        std::string line = "line " + std::to_string(i) + "\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    return {File("readme.txt", {'h', 'i'}, local, 0x01D9000011112222ull),
            Folder("docs"),
            File("docs\\empty.txt", {}, local),
            File("docs\\random one.bin", Random(9000, 1), local),
            File("docs\\text.txt", text, local),
            File("last.bin", Random(3000, 2), local)};
}

// The bytes of a record, read from where the setup data says it starts and
// on through the following volumes, as the engine and the decompressor do.
Bytes ReadRecord(const setupdata::Package &pkg, const SetupEntry &e)
{
    // Area 0 is the records kept in the setup file itself, with nothing to skip. Every later
    // volume starts with a VOLUME_HEADER_SIZE header, so iVolume indexes this list directly.
    std::vector<const Bytes *> areas = {&pkg.records};
    std::vector<size_t> skip = {0};
    for (const auto &v : pkg.volumes) {
        areas.push_back(&v.data);
        skip.push_back(VOLUME_HEADER_SIZE);
    }
    Bytes out;
    size_t v = e.iVolume, at = skip[v] + e.dwRecordOffset;
    // At the end of an area, reading goes on at the first byte after the next volume's header, so
    // a record cut across volumes comes back whole.
    while (out.size() < e.cbRecord) {
        if (at == areas[v]->size()) {
            ++v;
            EXPECT_LT(v, areas.size());
            at = skip[v];
            continue;
        }
        out.push_back((*areas[v])[at++]);
    }
    return out;
}

struct Layout {
    bool local;
    uint64_t volumeSize;   // 0: one file
};

class PackRoundTrip : public testing::TestWithParam<Layout> {};

TEST_P(PackRoundTrip, ReaderFindsEveryFileAndItsRecord)
{
    const Layout &layout = GetParam();
    std::vector<PackItem> items = SampleItems(layout.local);
    setupdata::PackSettings settings{"Product", "%ProgramFiles%\\Product", "{folder}\\readme.txt",
                                     setupdata::FLAG_RESTART, layout.volumeSize, "disk"};
    setupdata::Package pkg = setupdata::Pack(items, settings);

    SetupData data;
    ASSERT_EQ(ParseSetupData(pkg.setupData.data(), (uint32_t)pkg.setupData.size(), &data), SETUP_OK);
    // Cuts move back, never forward: at least as many volumes as the bytes need.
    uint64_t total = 0;
    for (const PackItem &item : items)
        total += item.record.size();
    // Each volume holds at most volumeSize record bytes, so the count is at least the ceiling of
    // total over that size: 12000 bytes at 5000 a volume need 3.
    size_t least = layout.volumeSize == 0 ? 1 : (size_t)((total + layout.volumeSize - 1) / layout.volumeSize);
    EXPECT_GE(data.cVolumes, least);
    // The setup file is the first volume, so the package's list has one volume fewer than the
    // reader's count.
    ASSERT_EQ(pkg.volumes.size() + 1, data.cVolumes);
    EXPECT_EQ(std::string(data.product.p, data.product.cch), "Product");
    EXPECT_EQ(std::string(data.followUp.p, data.followUp.cch), "{folder}\\readme.txt");
    EXPECT_EQ(data.dwFlags, setupdata::FLAG_RESTART);
    for (size_t k = 1; k < data.cVolumes; k++) {
        CountedText name = VolumeName(data, (int)k);
        EXPECT_EQ(std::string(name.p, name.cch), pkg.volumes[k - 1].name);
        char expected[16];
        // Volume k, with the setup file as 0, is named after the base with k + 1 in three digits:
        // k = 1 gives disk.002.
        snprintf(expected, sizeof expected, "disk.%03zu", k + 1);
        EXPECT_EQ(pkg.volumes[k - 1].name, expected);
        // A volume's data includes its header, so its bound is the volume size plus
        // VOLUME_HEADER_SIZE.
        EXPECT_LE(pkg.volumes[k - 1].data.size(), layout.volumeSize + VOLUME_HEADER_SIZE);
    }
    if (layout.volumeSize != 0)
        EXPECT_LE(pkg.records.size(), layout.volumeSize);

    // ReadEntry advances p past each entry, so the entries must be read in packing order, one per
    // item.
    const uint8_t *p = data.pEntries;
    ASSERT_EQ(data.cEntries, items.size());
    for (const PackItem &item : items) {
        SetupEntry e;
        ReadEntry(&p, &e);
        EXPECT_EQ(std::string(e.path.p, e.path.cch), item.path);
        EXPECT_EQ(e.bKind, item.folder ? ENTRY_FOLDER : ENTRY_FILE);
        EXPECT_EQ(e.cbSize, item.size);
        EXPECT_EQ(e.dwCrc, item.crc);
        EXPECT_EQ((uint64_t)e.dwTimeHigh << 32 | e.dwTimeLow, item.time);
        EXPECT_EQ(e.cbRecord, item.record.size());
        if (e.cbRecord == 0)
            continue;
        Bytes record = ReadRecord(pkg, e);
        EXPECT_EQ(record, item.record) << item.path;
        // Only the span from dataStart to dataEnd is deflate data. The local header and the plain
        // form's CRC trailer lie outside it.
        Bytes data = RawInflate(record.data() + item.dataStart, item.dataEnd - item.dataStart, item.size);
        EXPECT_EQ(Crc(data), item.crc) << item.path;
    }
}

// One unsplit package, then both record forms at 5000 bytes and at 1024, the smallest volume size
// Pack accepts.
INSTANTIATE_TEST_SUITE_P(Layouts, PackRoundTrip,
                         testing::Values(Layout{false, 0}, Layout{false, 5000}, Layout{true, 5000},
                                         Layout{false, 1024}, Layout{true, 1024}));

// No volume may end inside a record's fixed part, nor right after its data
// with the plain form's trailer still to come.
TEST(VolumeCuts, FallOnlyWhereTheDecompressorCanCross)
{
    for (bool local : {false, true}) {
        std::vector<PackItem> items = SampleItems(local);
        for (uint64_t size = 1024; size < 9000; size += 97) {
            // Cuts are offsets into the records laid end to end. Each must lie past the previous
            // one and at most size after it.
            std::vector<uint64_t> cuts = setupdata::VolumeCuts(items, size);
            uint64_t previous = 0;
            for (uint64_t cut : cuts) {
                EXPECT_GT(cut, previous);
                EXPECT_LE(cut - previous, size);
                previous = cut;
                uint64_t pos = 0;
                for (const PackItem &item : items) {
                    // q is the cut's place within this item's record. It wraps when cut <= pos,
                    // which the check below rules out before q is used; a cut at q = 0 falls
                    // between records and passes.
                    uint64_t q = cut - pos;
                    if (cut > pos && q < item.record.size()) {
                        // A cut inside a record must fall in its deflate data: at or after
                        // dataStart in the local form, at least one byte past it in the plain
                        // form. It must also fall before dataEnd, so the volume after a cut never
                        // begins with the CRC trailer alone.
                        EXPECT_GE(q, local ? item.dataStart : item.dataStart + 1) << size;
                        EXPECT_LT(q, item.dataEnd) << size;
                    }
                    pos += item.record.size();
                }
            }
        }
    }
}

TEST(Pack, RefusesWhatTheEngineCannotInstall)
{
    struct Case {
        const char *what;
        std::vector<PackItem> items;
        uint64_t volumeSize;
    } cases[] = {
        {"a .. part", {File("..\\x", {'a'})}, 0},
        {"an absolute path", {File("\\x", {'a'})}, 0},
        {"a drive", {File("C:x", {'a'})}, 0},
        {"an empty part", {File("a\\\\x", {'a'})}, 0},
        {"a forward slash", {File("a/x", {'a'})}, 0},
        {"a folder with a record", {FolderWithRecord()}, 0},
        {"a volume size below the least", {File("x", {'a'})}, 1023},
    };
    // The settings are otherwise valid, so only the named item or volume size can make Pack throw.
    for (const Case &c : cases)
        EXPECT_THROW(setupdata::Pack(c.items, {"P", "C:\\P", "", 0, c.volumeSize, "v"}), setupdata::PackError)
            << c.what;
}

Bytes ValidSetupData()
{
    // Holds a one-byte file and a folder in one volume, with the texts "P", "C:\P" and an empty
    // one, which put the entries at offset 35.
    return setupdata::Pack({File("a.txt", {'a'}), Folder("d")}, {"P", "C:\\P", "", 0, 0, ""}).setupData;
}

TEST(SetupDataReader, RefusesDamagedBlocks)
{
    const Bytes good = ValidSetupData();
    SetupData data;
    ASSERT_EQ(ParseSetupData(good.data(), (uint32_t)good.size(), &data), SETUP_OK);
    // The entries: header 24, three texts (1 + 4 + 0 bytes and their lengths).
    const size_t entries = 24 + 2 + 1 + 2 + 4 + 2;
    struct Case {
        const char *what;
        size_t offset;
        std::string bytes;   // written over the block at offset
        int resize;          // bytes removed from the end, or -1 for one added
        int status;
    } cases[] = {
        {"signature", 0, "X", 0, SETUP_BAD_SIGNATURE},
        {"version 2", 4, "\x02", 0, SETUP_BAD_VERSION},
        {"header size", 6, "\x1c", 0, SETUP_BAD_VERSION},
        {"unknown flag", 8, "\x04", 0, SETUP_BAD_HEADER},
        {"no volume", 20, std::string(1, '\0'), 0, SETUP_BAD_HEADER},
        {"entry kind 2", entries, "\x02", 0, SETUP_BAD_ENTRY},
        {"volume past the count", entries + 2, "\x01", 0, SETUP_BAD_ENTRY},
        {"a .. part", entries + 30, "..\\", 0, SETUP_BAD_ENTRY},
        {"a colon", entries + 31, ":", 0, SETUP_BAD_ENTRY},
        {"folder with a size", entries + 30 + 5 + 4, "\x01", 0, SETUP_BAD_ENTRY},
        {"cut short", 0, "R", 1, SETUP_TRUNCATED},
        {"a byte too many", 0, "R", -1, SETUP_TRAILING_BYTES},
    };
    // Each case copies the good block, overwrites bytes at its offset, then drops the last byte or
    // appends a zero, and expects the reader's matching status. The first entry's path begins 30
    // bytes into the entries, and 30 + 5 + 4 reaches into the folder's entry after it.
    for (const Case &c : cases) {
        Bytes bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + (ptrdiff_t)c.offset);
        if (c.resize > 0)
            bad.resize(bad.size() - (size_t)c.resize);
        if (c.resize < 0)
            bad.push_back(0);
        EXPECT_EQ(ParseSetupData(bad.data(), (uint32_t)bad.size(), &data), c.status) << c.what;
    }
}

}  // namespace
