// The reference engine's setup data: the writer (tools/format) against
// the engine's own reader (engine/setup_data.cpp), volume cuts, refusals.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <functional>
#include <numeric>
#include <set>
#include <random>

#include "setup_data.h"
#include "setup_package.h"

using setupdata::Bytes;
using setupdata::PackItem;

namespace {

Bytes RawDeflate(const Bytes &data)
{
    // windowBits -15 makes a raw deflate stream with no zlib header or Adler-32 trailer, the form
    // the records hold.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound sizes the buffer for the worst case, so a single deflate call with Z_FINISH
    // must reach Z_STREAM_END.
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

Bytes RawInflate(const uint8_t *p, size_t n, size_t size)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    // The buffer is one byte larger than the expected size. A stream that decodes to more bytes
    // than expected then shows up as a longer result, or as an inflate that fails to reach the
    // stream end, rather than being silently cut to the right length.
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

uint32_t Crc(const Bytes &b)
{
    // This is zlib's CRC-32 started from 0, the value the plain form stores after its data.
    return (uint32_t)crc32(0, b.data(), (uInt)b.size());
}

// A file item with its record in the plain form (data, then the CRC-32) or
// the local-header form (30 bytes, a name, data).
PackItem File(const std::string &path, const Bytes &data, bool local = false, uint64_t time = 0)
{
    PackItem item;
    item.path = path;
    item.size = (uint32_t)data.size();
    // An empty file keeps CRC 0 and gets no record or digest. The reader is then expected to list
    // it with cbRecord 0.
    item.crc = data.empty() ? 0 : Crc(data);
    item.time = time;
    if (data.empty())
        return item;
    // The digest comes from the writer's FileDigest. WritesEveryEntrysDigestAfterTheEntries checks
    // the written digests against OpenSSL's SHA-256.
    item.sha256 = setupdata::FileDigest(data.data(), data.size());
    Bytes deflated = RawDeflate(data);
    if (local) {
        // The local form is 30 zero bytes whose byte 26 holds the name length 1, then the one name
        // byte, so the stream starts at offset 31. dataStart and dataEnd mark the stream's bounds
        // within the record.
        item.record.assign(30, 0);
        item.record[26] = 1;    // name length 1
        item.record.push_back('n');
        item.dataStart = (uint32_t)item.record.size();
        item.record.insert(item.record.end(), deflated.begin(), deflated.end());
        item.dataEnd = (uint32_t)item.record.size();
    } else {
        // In the plain form the stream starts the record, and dataStart is not set here. dataEnd
        // marks where the 4-byte CRC trailer begins.
        item.record = deflated;
        item.dataEnd = (uint32_t)deflated.size();
        uint32_t crc = item.crc;
        // The CRC is appended low byte first, so 0x11223344 is written as 44 33 22 11.
        for (int i = 0; i < 4; i++)
            item.record.push_back((uint8_t)(crc >> (8 * i)));
    }
    return item;
}

PackItem Folder(const std::string &path)
{
    PackItem item;
    item.path = path;
    // A folder carries no size, CRC, digest or record. Pack refuses one that has attributes or
    // record bytes.
    item.folder = true;
    return item;
}

PackItem FolderWithRecord()
{
    PackItem item = Folder("d");
    // These record bytes make the folder invalid, for RefusesWhatTheEngineCannotInstall.
    item.record = {1, 2, 3, 4, 5};
    return item;
}

Bytes Random(size_t n, unsigned salt)
{
    // Seeding with the salt gives the same bytes on every run. Different salts keep the two random
    // files distinct.
    std::mt19937 rng(salt);
    Bytes b(n);
    for (uint8_t &x : b)
        x = (uint8_t)rng();
    return b;
}

std::vector<PackItem> SampleItems(bool local)
{
    Bytes text;
    for (int i = 0; i < 3000; i++) {
        std::string line = "line " + std::to_string(i) + "\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    // The items mix a tiny file carrying a time, a folder, an empty file, two random files that
    // barely compress, and 3000 text lines that compress well, so records of very different
    // lengths cross volume cuts. The paths use backslashes, the only separator Pack accepts.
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
    // Area 0 is volume 0's records in the main file, with no header before them. Each later
    // volume's offsets count from just after its VOLUME_HEADER_SIZE header.
    std::vector<const Bytes *> areas = {&pkg.records};
    std::vector<size_t> skip = {0};
    for (const auto &v : pkg.volumes) {
        areas.push_back(&v.data);
        skip.push_back(VOLUME_HEADER_SIZE);
    }
    Bytes out;
    // The read starts at the entry's volume and offset. When an area runs out it continues at the
    // next volume's first byte after the header. For example, a 20-byte record starting 10 bytes
    // before an area's end takes 10 bytes there and 10 from the next volume.
    size_t v = e.iVolume, at = skip[v] + e.dwRecordOffset;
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
    // 1024 is the smallest size Pack takes, since a volume size of 1023 is refused in
    // RefusesWhatTheEngineCannotInstall.
    uint64_t volumeSize;   // 0: one file
};

class PackRoundTrip : public testing::TestWithParam<Layout> {};

TEST_P(PackRoundTrip, ReaderFindsEveryFileAndItsRecord)
{
    const Layout &layout = GetParam();
    std::vector<PackItem> items = SampleItems(layout.local);
    // The fields are the product, the install folder, the follow-up command, the flags, the volume
    // size and the volume stem, as the checks below read them back.
    setupdata::PackSettings settings{"Product", "%ProgramFiles%\\Product", "{folder}\\readme.txt",
                                     setupdata::FLAG_RESTART, layout.volumeSize, "disk"};
    setupdata::Package pkg = setupdata::Pack(items, settings);

    SetupData data;
    ASSERT_EQ(ParseSetupData(pkg.setupData.data(), (uint32_t)pkg.setupData.size(), &data), SETUP_OK);
    // Cuts move back, never forward: at least as many volumes as the bytes need.
    uint64_t total = 0;
    for (const PackItem &item : items)
        total += item.record.size();
    // This is the ceiling of the total record bytes over the volume size. With 12000 record bytes
    // and volumes of 5000, at least 3 volumes are needed.
    size_t least = layout.volumeSize == 0 ? 1 : (size_t)((total + layout.volumeSize - 1) / layout.volumeSize);
    EXPECT_GE(data.cVolumes, least);
    // Volume 0 is the records area of the main file, so the separate volumes number one fewer than
    // cVolumes.
    ASSERT_EQ(pkg.volumes.size() + 1, data.cVolumes);
    EXPECT_EQ(data.cbRecords0, pkg.records.size());
    EXPECT_EQ(std::string(data.product.p, data.product.cch), "Product");
    EXPECT_EQ(std::string(data.followUp.p, data.followUp.cch), "{folder}\\readme.txt");
    EXPECT_EQ(data.dwFlags, setupdata::FLAG_RESTART);
    for (size_t k = 1; k < data.cVolumes; k++) {
        CountedText name = VolumeName(data, (int)k);
        EXPECT_EQ(std::string(name.p, name.cch), pkg.volumes[k - 1].name);
        char expected[16];
        // Volume k is named with the stem and its 1-based number padded to three digits, so k = 1
        // gives "disk.002"; number 1 is the main file.
        snprintf(expected, sizeof expected, "disk.%03zu", k + 1);
        EXPECT_EQ(pkg.volumes[k - 1].name, expected);
        // A volume holds at most volumeSize record bytes after its header.
        EXPECT_LE(pkg.volumes[k - 1].data.size(), layout.volumeSize + VOLUME_HEADER_SIZE);
    }
    if (layout.volumeSize != 0)
        EXPECT_LE(pkg.records.size(), layout.volumeSize);

    // ReadEntry advances p past each entry, so the entries are read back in the items' order.
    const uint8_t *p = data.pEntries;
    ASSERT_EQ(data.cEntries, items.size());
    for (const PackItem &item : items) {
        SetupEntry e;
        ReadEntry(&p, &e);
        EXPECT_EQ(std::string(e.path.p, e.path.cch), item.path);
        EXPECT_EQ(e.bKind, item.folder ? ENTRY_FOLDER : ENTRY_FILE);
        EXPECT_EQ(e.cbSize, item.size);
        EXPECT_EQ(e.dwCrc, item.crc);
        // The time is stored as two 32-bit halves, high and low.
        EXPECT_EQ((uint64_t)e.dwTimeHigh << 32 | e.dwTimeLow, item.time);
        EXPECT_EQ(e.cbRecord, item.record.size());
        // Folders and empty files have no record to read.
        if (e.cbRecord == 0)
            continue;
        Bytes record = ReadRecord(pkg, e);
        EXPECT_EQ(record, item.record) << item.path;
        // Decoding from dataStart to dataEnd covers both forms: the local form's header and name
        // are skipped, and the plain form's CRC trailer is left out.
        Bytes data = RawInflate(record.data() + item.dataStart, item.dataEnd - item.dataStart, item.size);
        EXPECT_EQ(Crc(data), item.crc) << item.path;
    }
}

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
            std::vector<uint64_t> cuts = setupdata::VolumeCuts(items, size);
            uint64_t previous = 0;
            // The cuts are offsets into all records laid end to end. Each must move forward and be
            // at most one volume size past the previous cut.
            for (uint64_t cut : cuts) {
                EXPECT_GT(cut, previous);
                EXPECT_LE(cut - previous, size);
                previous = cut;
                uint64_t pos = 0;
                for (const PackItem &item : items) {
                    // q is the cut's offset within the record. The test cut > pos comes first
                    // because q is unsigned and would wrap around for records that start after the
                    // cut.
                    uint64_t q = cut - pos;
                    // A cut exactly at a record's start is not checked and so is allowed. Only
                    // cuts strictly inside a record must fall in its stream.
                    if (cut > pos && q < item.record.size()) {
                        // The local form may cut right at the stream start. The plain form needs
                        // at least one stream byte before the cut, and must cut before dataEnd so
                        // that the 4-byte trailer is never cut at or split.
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
    // Each case gives the items or the volume size that makes Pack throw.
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
        {"a device name", {File("docs\\aux.txt", {'a'})}, 0},
        {"a folder named like a device", {Folder("LPT1")}, 0},
        {"a trailing dot", {File("evil.txt.", {'a'})}, 0},
        {"a folder with a trailing space", {Folder("docs ")}, 0},
        {"not UTF-8", {File("caf\xe9.txt", {'a'})}, 0},
        {"a folder with attributes", {[] { PackItem f = Folder("d"); f.attributes = ENTRY_HIDDEN; return f; }()}, 0},
        {"a folder with a record", {FolderWithRecord()}, 0},
        {"a volume size below the least", {File("x", {'a'})}, 1023},
    };
    // Every case uses volume stem "v" and no follow-up, so each refusal comes only from the case's
    // items or volume size.
    for (const Case &c : cases)
        EXPECT_THROW(setupdata::Pack(c.items, {"P", "C:\\P", "", 0, c.volumeSize, "v"}), setupkit::ToolError)
            << c.what;
}

// The builder refuses a name when it packs, naming the path and the reason.
TEST(Pack, NamesThePathItRefuses)
{
    struct Case {
        const char *path;
        const char *reason;
    } cases[] = {
        {"docs\\CON", "device name"},
        {"nul.txt", "device name"},
        {"Com7.log", "device name"},
        {"conout$", "device name"},
        {"evil.txt ", "ends in a dot or a space"},
        {"sub.\\x", "ends in a dot or a space"},
    };
    // The message must name the path in double quotes and give the reason. The cases show that
    // device names are matched without regard to case and with an extension, and that a middle
    // path part ending in a dot is refused as a last part would be.
    for (const Case &c : cases) {
        try {
            // ADD_FAILURE is reached only if Pack returns without throwing.
            setupdata::Pack({File(c.path, {'a'})}, {"P", "C:\\P", "", 0, 0, ""});
            ADD_FAILURE() << c.path << " was packed";
        } catch (const setupkit::ToolError &e) {
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.path + "\""), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// A volume stem that is a device name makes every volume file one.
TEST(Pack, RefusesAVolumeNamedLikeADevice)
{
    // A volume size of 1024 spreads the sample over several volumes, so volume names are actually
    // made from the stem. COM10, unlike COM1, is accepted as a stem.
    std::vector<PackItem> items = SampleItems(false);
    EXPECT_THROW(setupdata::Pack(items, {"P", "C:\\P", "", 0, 1024, "COM1"}), setupkit::ToolError);
    EXPECT_NO_THROW(setupdata::Pack(items, {"P", "C:\\P", "", 0, 1024, "COM10"}));
}

// Names in any script, and the attributes, as the engine will read them.
TEST(Pack, KeepsUnicodeNamesAndAttributes)
{
    PackItem readOnly = File("\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac.txt", {'g'});
    // All three attribute bits are set on one file so the test sees them kept together.
    readOnly.attributes = ENTRY_READ_ONLY | ENTRY_HIDDEN | ENTRY_SYSTEM;
    std::vector<PackItem> items = {File("caf\xc3\xa9 menu.txt", {'f'}), readOnly,
                                   File("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", {'j'})};
    setupdata::Package pkg = setupdata::Pack(items, {"Caf\xc3\xa9", "C:\\P", "", 0, 0, ""});
    SetupData data;
    ASSERT_EQ(ParseSetupData(pkg.setupData.data(), (uint32_t)pkg.setupData.size(), &data), SETUP_OK);
    // A plain pack without blocks writes SETUP_DATA_VERSION.
    EXPECT_EQ(data.nVersion, SETUP_DATA_VERSION);
    EXPECT_EQ(data.cbRecords0, pkg.records.size());
    const uint8_t *p = data.pEntries;
    for (const PackItem &item : items) {
        SetupEntry e;
        ReadEntry(&p, &e);
        EXPECT_EQ(std::string(e.path.p, e.path.cch), item.path);
        // The attributes byte is read back unchanged for each entry. The two files without
        // attributes are expected to read back as 0.
        EXPECT_EQ(e.bAttributes, item.attributes);
    }
}

Bytes ValidSetupData()
{
    // One 1-byte file followed by a folder, with no volumes, no follow-up and no product texts.
    // The damage tests rely on this exact layout.
    return setupdata::Pack({File("a.txt", {'a'}), Folder("d")}, {"P", "C:\\P", "", 0, 0, ""}).setupData;
}

TEST(SetupDataReader, RefusesDamagedBlocks)
{
    const Bytes good = ValidSetupData();
    SetupData data;
    ASSERT_EQ(ParseSetupData(good.data(), (uint32_t)good.size(), &data), SETUP_OK);
    // The entries: header 28, three texts (1 + 4 + 0 bytes and their
    // lengths), three empty texts of the product, no shortcut.
    const size_t entries = 28 + 2 + 1 + 2 + 4 + 2 + 6 + 2;
    // The header offsets the cases change are the version at 4, the header size at 6, the flags at
    // 8, the entry count at 16, the volume count at 20 and the records' end at 24.
    struct Case {
        const char *what;
        size_t offset;
        std::string bytes;   // written over the block at offset
        int resize;          // bytes removed from the end, or -1 for one added
        int status;
    } cases[] = {
        {"signature", 0, "X", 0, SETUP_BAD_SIGNATURE},
        {"version 6", 4, "\x06", 0, SETUP_BAD_VERSION},
        {"version 2 with version 1's header size", 6, "\x18", 0, SETUP_BAD_VERSION},
        {"more entries than can be journaled", 16, std::string("\x01\x00\x10\x00", 4), 0, SETUP_TOO_MANY},
        {"entry count that wraps 520-byte slots", 16, std::string("\xe1\x07\x7e\x00", 4), 0, SETUP_TOO_MANY},
        {"record starts past volume 0's records", 24, std::string(4, '\0'), 0, SETUP_BAD_ENTRY},
        {"unknown flag", 8, "\x40", 0, SETUP_BAD_HEADER},
        {"no volume", 20, std::string(1, '\0'), 0, SETUP_BAD_HEADER},
        {"entry kind 2", entries, "\x02", 0, SETUP_BAD_ENTRY},
        {"volume past the count", entries + 2, "\x01", 0, SETUP_BAD_ENTRY},
        {"a .. part", entries + 30, "..\\", 0, SETUP_BAD_ENTRY},
        {"a colon", entries + 31, ":", 0, SETUP_BAD_ENTRY},
        {"a device name", entries + 30, "nul.x", 0, SETUP_BAD_ENTRY},
        {"a trailing dot", entries + 34, ".", 0, SETUP_BAD_ENTRY},
        {"a trailing space", entries + 34, " ", 0, SETUP_BAD_ENTRY},
        {"a stray UTF-8 continuation byte", entries + 30, "\x80", 0, SETUP_BAD_ENTRY},
        {"an unknown attribute", entries + 1, "\x08", 0, SETUP_BAD_ENTRY},
        {"product name not UTF-8", 30, "\xff", 0, SETUP_BAD_HEADER},
        {"folder with a size", entries + 30 + 5 + 4, "\x01", 0, SETUP_BAD_ENTRY},
        {"cut short", 0, "R", 1, SETUP_TRUNCATED},
        {"a byte too many", 0, "R", -1, SETUP_TRAILING_BYTES},
    };
    for (const Case &c : cases) {
        Bytes bad = good;
        // The bytes are written over the block first, and then the size is changed.
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + (ptrdiff_t)c.offset);
        // "cut short" drops the last byte, and "a byte too many" appends one zero.
        if (c.resize > 0)
            bad.resize(bad.size() - (size_t)c.resize);
        if (c.resize < 0)
            bad.push_back(0);
        EXPECT_EQ(ParseSetupData(bad.data(), (uint32_t)bad.size(), &data), c.status) << c.what;
    }
}

// Version 3 as the writers wrote it before: no digests after the entries.
Bytes AsVersion3(Bytes block)
{
    // The entry count is at offset 16. Cutting that many digests from the end works only because
    // the digests end the block; a block with a block table would be damaged by this.
    uint32_t entries = setupkit::Get32(&block[16]);
    block.resize(block.size() - entries * SETUP_DIGEST_SIZE);
    block[4] = 3;
    return block;
}

// Version 2 as the writers wrote it before that: no product texts after the
// follow-up command, no shortcut count (a block without volumes, with a
// product name of 1 byte and a folder of 4).
Bytes AsVersion2(Bytes block)
{
    block = AsVersion3(block);
    // This offset is the end of the follow-up text: the 28-byte header, then "P", "C:\P" and the
    // empty follow-up, each with a 2-byte length. The 8 bytes erased there are the three empty
    // product texts and the shortcut count.
    const size_t productTexts = 28 + 2 + 1 + 2 + 4 + 2;
    block.erase(block.begin() + (ptrdiff_t)productTexts, block.begin() + (ptrdiff_t)productTexts + 8);
    block[4] = 2;
    return block;
}

// Version 1 as the writers wrote it before that: a 24-byte header, no
// records' end, ANSI names, the attributes byte 0.
Bytes AsVersion1(Bytes block)
{
    block = AsVersion2(block);
    // Bytes 24 to 27 hold the records' end. Offset 6 is the header size, which becomes 24.
    block.erase(block.begin() + 24, block.begin() + 28);
    block[4] = 1;
    block[6] = 24;
    return block;
}

TEST(SetupDataReader, StillReadsVersion1)
{
    const Bytes v1 = AsVersion1(setupdata::Pack({File("caf\xc3\xa9.txt", {'a'})}, {"P", "C:\\P", "", 0, 0, ""}).setupData);
    // The path starts after the 24-byte header, the three texts with their lengths, and the
    // entry's 28 fixed bytes plus its 2-byte length.
    const size_t path = 24 + 2 + 1 + 2 + 4 + 2 + 30;
    SetupData data;
    ASSERT_EQ(ParseSetupData(v1.data(), (uint32_t)v1.size(), &data), SETUP_OK);
    EXPECT_EQ(data.nVersion, 1);
    // Version 1 has no records' end field, and the reader reports 0xFFFFFFFF for it.
    EXPECT_EQ(data.cbRecords0, 0xFFFFFFFFu);
    Bytes latin1 = v1;       // "caf\xe9" and a filler byte: ANSI, not UTF-8
    // Two bytes of the path are overwritten at the same length: a lone 0xE9 and a filler. Version
    // 1 must accept this byte sequence, which is not valid UTF-8.
    latin1[path + 3] = 0xE9;
    latin1[path + 4] = '_';
    EXPECT_EQ(ParseSetupData(latin1.data(), (uint32_t)latin1.size(), &data), SETUP_OK);
    Bytes attributes = v1;   // version 1 has no attributes
    // path - 30 is the entry's kind byte, so path - 29 is its attributes byte, which version 1
    // requires to be 0.
    attributes[path - 29] = ENTRY_READ_ONLY;
    EXPECT_EQ(ParseSetupData(attributes.data(), (uint32_t)attributes.size(), &data), SETUP_BAD_ENTRY);
    Bytes device = v1;       // the name checks hold for version 1 too
    // The path length is unchanged, so only the device-name check can refuse it.
    std::copy_n("aux.x", 5, device.begin() + (ptrdiff_t)path);
    EXPECT_EQ(ParseSetupData(device.data(), (uint32_t)device.size(), &data), SETUP_BAD_ENTRY);
}

// OpenSSL's SHA-256, not the writer's own, as the reference.
std::array<uint8_t, 32> ReferenceDigest(const Bytes &data)
{
    std::array<uint8_t, 32> digest;
    // An independent implementation means a fault in the writer's FileDigest cannot also hide in
    // the expected values.
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

// Version 4: after the entries, each one's SHA-256 in their order: a file's
// of the bytes its record decodes to (an empty file's of nothing), a
// folder's zeros. Version 3 is the same block without them.
TEST(Pack, WritesEveryEntrysDigestAfterTheEntries)
{
    // The digests are checked both for a single file and when records span volumes of 5000.
    for (uint64_t volumeSize : {0, 5000}) {
        std::vector<PackItem> items = SampleItems(false);
        setupdata::PackSettings settings{"P", "C:\\P", "", 0, volumeSize, "disk"};
        setupdata::Package pkg = setupdata::Pack(items, settings);
        SetupData data;
        ASSERT_EQ(ParseSetupData(pkg.setupData.data(), (uint32_t)pkg.setupData.size(), &data), SETUP_OK);
        EXPECT_EQ(data.nVersion, 4);
        // The digests are the last bytes of the block, exactly one SETUP_DIGEST_SIZE per entry.
        ASSERT_EQ(data.pDigests + data.cEntries * SETUP_DIGEST_SIZE, pkg.setupData.data() + pkg.setupData.size());
        const uint8_t *p = data.pEntries;
        for (uint32_t i = 0; i < data.cEntries; i++) {
            SetupEntry e;
            ReadEntry(&p, &e);
            Bytes bytes;
            if (e.cbRecord != 0) {
                Bytes record = ReadRecord(pkg, e);
                // The sample is in the plain form, so the stream is the record minus its 4-byte
                // CRC trailer. An empty file keeps empty bytes and is checked against the digest
                // of nothing.
                bytes = RawInflate(record.data(), record.size() - 4, e.cbSize);
            }
            std::array<uint8_t, 32> expected{};
            // A folder's expected digest stays all zeros.
            if (e.bKind == ENTRY_FILE)
                expected = ReferenceDigest(bytes);
            const uint8_t *digest = EntryDigest(data, i);
            ASSERT_NE(digest, nullptr);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), digest)) << items[i].path;
        }
        // An index one past the last entry yields no digest.
        EXPECT_EQ(EntryDigest(data, data.cEntries), nullptr);

        settings.version = 3;
        Bytes v3 = setupdata::Pack(items, settings).setupData;
        // The version 3 block must equal the version 4 block without its digests and with version
        // byte 3; nothing else may differ.
        EXPECT_EQ(v3, AsVersion3(pkg.setupData));
        ASSERT_EQ(ParseSetupData(v3.data(), (uint32_t)v3.size(), &data), SETUP_OK);
        EXPECT_EQ(data.nVersion, 3);
        EXPECT_EQ(EntryDigest(data, 0), nullptr);
    }
}

TEST(Pack, RefusesAFileWithoutItsDigest)
{
    PackItem bare = File("a.txt", {'a'});
    // Clearing the digest makes the file look as if it had none. Version 4 refuses that, while
    // version 3 writes no digests and packs it.
    bare.sha256 = {};
    PackItem folder = Folder("d");
    // A single nonzero byte is enough for a folder's digest to be refused.
    folder.sha256[5] = 1;
    setupdata::PackSettings v3{"P", "C:\\P", "", 0, 0, ""};
    v3.version = 3;
    setupdata::PackSettings v5 = v3;
    v5.version = 5;
    EXPECT_THROW(setupdata::Pack({bare}, {"P", "C:\\P", "", 0, 0, ""}), setupkit::ToolError);
    EXPECT_NO_THROW(setupdata::Pack({bare}, v3));
    EXPECT_THROW(setupdata::Pack({folder}, {"P", "C:\\P", "", 0, 0, ""}), setupkit::ToolError);
    // Asking for version 5 through the settings is refused even with a well-formed file and no
    // blocks.
    EXPECT_THROW(setupdata::Pack({File("a.txt", {'a'})}, v5), setupkit::ToolError);
}

// The digests fill the block's end exactly, one per entry; a folder's are
// zeros, so that a block has one spelling.
TEST(SetupDataReader, RefusesDamagedDigests)
{
    const Bytes good = ValidSetupData();   // "a.txt", then the folder "d"
    // The folder is the last entry, so its digest is the last SETUP_DIGEST_SIZE bytes.
    const size_t folderDigest = good.size() - SETUP_DIGEST_SIZE;
    struct Case {
        const char *what;
        int change;          // -n: n bytes cut off, +n: n zeros added, 0: a folder digest byte set
        int status;
    } cases[] = {
        {"a digest cut short", -1, SETUP_TRUNCATED},
        {"a digest missing", -SETUP_DIGEST_SIZE, SETUP_TRUNCATED},
        {"a digest too many", SETUP_DIGEST_SIZE, SETUP_TRAILING_BYTES},
        {"a folder with a digest", 0, SETUP_BAD_DIGEST},
    };
    for (const Case &c : cases) {
        Bytes bad = good;
        if (c.change < 0)
            bad.resize(bad.size() - (size_t)-c.change);
        else if (c.change > 0)
            bad.resize(bad.size() + (size_t)c.change, 0);
        else
            bad[folderDigest + 31] = 1;
        SetupData data;
        EXPECT_EQ(ParseSetupData(bad.data(), (uint32_t)bad.size(), &data), c.status) << c.what;
    }
}

TEST(SetupDataReader, StillReadsVersion2)
{
    const Bytes v2 = AsVersion2(ValidSetupData());
    SetupData data;
    ASSERT_EQ(ParseSetupData(v2.data(), (uint32_t)v2.size(), &data), SETUP_OK);
    EXPECT_EQ(data.nVersion, 2);
    // Version 2 has no product texts, so the product id reads back as empty.
    EXPECT_EQ(data.productId.cch, 0u);
    EXPECT_EQ(data.cShortcuts, 0u);
    Bytes flag = v2;   // the uninstaller's flags are version 3's
    // Setting byte 8 replaces all the flags with only the uninstaller flag, which version 2 does
    // not know.
    flag[8] = SETUP_FLAG_UNINSTALLER;
    EXPECT_EQ(ParseSetupData(flag.data(), (uint32_t)flag.size(), &data), SETUP_BAD_HEADER);
}

// Product "P", folder C:\P, no follow-up, no flags and a single file, with no volumes.
const setupdata::PackSettings kSettings{"P", "C:\\P", "", 0, 0, ""};

setupdata::PackProduct ProductSettings()
{
    setupdata::PackProduct s;
    s.productId = "Pid";
    s.publisher = "Maker";
    s.version = "2.1";
    // Two shortcuts to the same target: the third field puts the second on the desktop and leaves
    // the first in the programs menu.
    s.shortcuts = {{"App", "a.txt", false}, {"App on the desktop", "a.txt", true}};
    return s;
}

TEST(Pack, WritesTheProductAndItsShortcuts)
{
    setupdata::Package pkg = setupdata::Pack({File("a.txt", {'a'})}, kSettings, ProductSettings());
    SetupData data;
    ASSERT_EQ(ParseSetupData(pkg.setupData.data(), (uint32_t)pkg.setupData.size(), &data), SETUP_OK);
    EXPECT_EQ(std::string(data.productId.p, data.productId.cch), "Pid");
    EXPECT_EQ(std::string(data.publisher.p, data.publisher.cch), "Maker");
    EXPECT_EQ(std::string(data.displayVersion.p, data.displayVersion.cch), "2.1");
    ASSERT_EQ(data.cShortcuts, 2u);
    const uint8_t *p = data.pShortcuts;
    SetupShortcut s;
    ReadShortcut(&p, &s);
    EXPECT_EQ(s.bPlace, SHORTCUT_PROGRAMS);
    EXPECT_EQ(std::string(s.name.p, s.name.cch), "App");
    ReadShortcut(&p, &s);
    EXPECT_EQ(s.bPlace, SHORTCUT_DESKTOP);
    EXPECT_EQ(std::string(s.target.p, s.target.cch), "a.txt");
    // The shortcuts must end exactly where the entries begin, with nothing in between.
    EXPECT_EQ(p, data.pEntries);
}

TEST(Pack, RefusesProductsTheEngineCouldNotUse)
{
    struct Case {
        const char *what;
        // Captureless lambdas convert to this function pointer. Each one breaks a single field of
        // otherwise valid product settings.
        void (*change)(setupdata::PackProduct &);
    } cases[] = {
        {"an id with a backslash", [](setupdata::PackProduct &s) { s.productId = "a\\b"; }},
        {"an id that is a device", [](setupdata::PackProduct &s) { s.productId = "CON"; }},
        {"an id of 65 bytes", [](setupdata::PackProduct &s) { s.productId = std::string(65, 'x'); }},
        {"a shortcut name with a folder", [](setupdata::PackProduct &s) { s.shortcuts[0].name = "a\\b"; }},
        {"a shortcut target with ..", [](setupdata::PackProduct &s) { s.shortcuts[0].target = "..\\x.exe"; }},
    };
    for (const Case &c : cases) {
        setupdata::PackProduct s = ProductSettings();
        c.change(s);
        EXPECT_THROW(setupdata::Pack({File("a.txt", {'a'})}, kSettings, s), setupkit::ToolError) << c.what;
    }
}

// Names Windows takes for one would fail the installation with a rollback
// after everything was extracted: the builder refuses them, naming both.
TEST(Pack, RefusesNamesWindowsTakesForOne)
{
    struct Case {
        const char *what;
        std::vector<const char *> paths;
        bool fProduct;       // with a product id
        uint32_t flags;
        const char *named;   // nullptr: packed
    } cases[] = {
        {"case alone", {"README", "readme"}, false, 0, "\"README\" and \"readme\""},
        {"a folder and a file", {"Docs\\a.txt", "docs"}, false, 0, "\"Docs\" and \"docs\""},
        {"inside a folder", {"a\\X.txt", "a\\x.TXT"}, false, 0, "\"a\\X.txt\" and \"a\\x.TXT\""},
        {"accented capitals", {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, false, 0, "are one name"},
        {"Greek", {"\xce\xa3", "\xcf\x83"}, false, 0, "are one name"},
        {"different letters", {"a\xc3\xa9", "a\xc3\xa8", "ss", "\xc3\x9f"}, false, 0, nullptr},
        {"the uninstaller's name with an id", {"UnInstall.EXE"}, true, 0, "\"UnInstall.EXE\" is the name of the uninstaller"},
        {"the uninstaller's name below the root", {"bin\\uninstall.exe"}, true, 0, nullptr},
        {"the uninstaller's name without an id", {"uninstall.exe"}, false, 0, nullptr},
        {"the uninstaller's name, no uninstaller", {"uninstall.exe"}, true, setupdata::FLAG_NO_UNINSTALLER, nullptr},
    };
    for (const Case &c : cases) {
        std::vector<setupdata::PackItem> items;
        for (const char *path : c.paths) {
            std::string p = path;
            // For a path with a backslash, its first part is added once as a folder before the
            // file, so the parent exists. The cases nest only one level deep.
            if (p.find('\\') != std::string::npos) {
                std::string folder = p.substr(0, p.find('\\'));
                if (std::none_of(items.begin(), items.end(), [&](const auto &i) { return i.path == folder; }))
                    items.push_back(Folder(folder));
            }
            items.push_back(File(p, {'x'}));
        }
        // With an id, the shortcuts are cleared: they target a.txt, which these items lack, so
        // only the names can cause a refusal.
        setupdata::PackProduct product = c.fProduct ? ProductSettings() : setupdata::PackProduct();
        if (c.fProduct)
            product.shortcuts.clear();
        setupdata::PackSettings settings = kSettings;
        settings.flags = c.flags;
        // A null `named` means the items must pack. The cases show "ss" and the sharp s treated as
        // different names, and the uninstaller's name refused only at the root, with an id and
        // without FLAG_NO_UNINSTALLER.
        if (c.named == nullptr) {
            EXPECT_NO_THROW(setupdata::Pack(items, settings, product)) << c.what;
            continue;
        }
        try {
            setupdata::Pack(items, settings, product);
            ADD_FAILURE() << c.what << ": packed";
        } catch (const setupkit::ToolError &e) {
            // The message must name both clashing paths in quotes, or say they are one name.
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

// The uninstaller's setup data lists installed files without records.
TEST(SetupDataReader, AnUninstallersFilesHaveNoRecords)
{
    Bytes block = setupdata::Pack({File("a.txt", {'a'})}, kSettings, ProductSettings()).setupData;
    SetupData data;
    ASSERT_EQ(ParseSetupData(block.data(), (uint32_t)block.size(), &data), SETUP_OK);
    // The entry's offset in the block. Its record offset and record size are the 8 bytes at +12.
    const size_t entry = (size_t)(data.pEntries - block.data());
    std::fill_n(block.begin() + (ptrdiff_t)entry + 12, 8, 0);   // no record offset, no record
    // An installer's data refuses a 1-byte file without a record.
    EXPECT_EQ(ParseSetupData(block.data(), (uint32_t)block.size(), &data), SETUP_BAD_ENTRY);
    // With only the uninstaller flag set, the same entry is accepted.
    block[8] = SETUP_FLAG_UNINSTALLER;
    EXPECT_EQ(ParseSetupData(block.data(), (uint32_t)block.size(), &data), SETUP_OK);
}

// Version 3's shortcuts are checked like the entries: a damaged one refuses
// the whole block.
TEST(SetupDataReader, RefusesDamagedShortcuts)
{
    const Bytes good = setupdata::Pack({File("a.txt", {'a'})}, kSettings, ProductSettings()).setupData;
    SetupData data;
    ASSERT_EQ(ParseSetupData(good.data(), (uint32_t)good.size(), &data), SETUP_OK);
    // The first shortcut is a place byte, then "App" with its 2-byte length from first + 1, so the
    // name's letters are at first + 3. The target "a.txt" follows the name, with its own length,
    // so the target's letters start at first + 3 + 3 + 2.
    const size_t first = (size_t)(data.pShortcuts - good.data());   // place, then "App", "a.txt"
    // Each case overwrites the given bytes of the good block and must be refused with the given
    // status.
    struct Case {
        const char *what;
        size_t offset;
        std::string bytes;
        int status;
    } cases[] = {
        {"a place past the desktop", first, "\x02", SETUP_BAD_ENTRY},
        {"a name with a folder", first + 4, "\\", SETUP_BAD_ENTRY},
        {"a name that is a device", first + 3, "NUL", SETUP_BAD_ENTRY},
        {"a target with a colon", first + 3 + 3 + 2 + 1, ":", SETUP_BAD_ENTRY},
        {"more than 64 shortcuts", first - 2, std::string("\x41\x00", 2), SETUP_BAD_HEADER},
        // The id "Pid", publisher "Maker" and version "2.1" before the count.
        {"an id with a backslash", first - 2 - (2 + 3) - (2 + 5) - (2 + 3) + 2 + 1, "\\",
         SETUP_BAD_HEADER},
    };
    // Each case starts from the good block, so exactly one thing is damaged at a time.
    for (const Case &c : cases) {
        Bytes bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + (ptrdiff_t)c.offset);
        EXPECT_EQ(ParseSetupData(bad.data(), (uint32_t)bad.size(), &data), c.status) << c.what;
    }
}

}  // namespace

namespace {

// A file whose bytes lie in a block: its size, CRC-32 and digest, no record.
PackItem InBlock(const std::string &path, const Bytes &data)
{
    // The file keeps its size, CRC and digest, while its bytes are counted as lying in a block's
    // stream. dataEnd is set to 0 along with the emptied record.
    PackItem item = File(path, data);
    item.record.clear();
    item.dataEnd = 0;
    return item;
}

setupdata::PackBlock Block(uint32_t first, uint32_t count, size_t packed, uint8_t filter = 0)
{
    setupdata::PackBlock b;
    b.filter = filter;
    // Every block gets dictionary property 20, which the test reads back.
    b.dictProperty = 20;
    // The packed bytes are random, seeded by the first item's index, so each block's stream
    // differs and can be told apart when read back.
    b.packed = Random(packed, first);
    b.firstItem = first;
    b.itemCount = count;
    return b;
}

// A file with a record before the first block, a folder, two files in
// block 0, an empty file, one file in block 1, a file with a record after.
std::vector<PackItem> BlockItems()
{
    // Indexes: 0 a.txt, 1 d, 2 and 3 in block 0, 4 the empty e.txt, 5 f.bin in block 1, 6 g.txt.
    return {File("a.txt", {'a'}), Folder("d"), InBlock("d\\b.txt", {'b', 'b'}), InBlock("d\\c.txt", {'c', 'c', 'c'}),
            File("e.txt", {}), InBlock("f.bin", Random(700, 3)), File("g.txt", {'g'})};
}

std::vector<setupdata::PackBlock> BlockList()
{
    // Block 0 covers items 2 and 3 with a 40-byte stream and filter 1. Block 1 covers item 5 with
    // 5000 bytes, more than a volume of 1024 or 1100, so its stream must span volumes.
    return {Block(2, 2, 40, 1), Block(5, 1, 5000)};
}

}  // namespace

// Blocks' packed streams lie among the records in the items' order; a
// volume may end anywhere inside one (no fixed part), as the reader finds it.
TEST(Pack, WritesBlocksAmongTheRecords)
{
    std::vector<PackItem> items = BlockItems();
    std::vector<setupdata::PackBlock> blocks = BlockList();
    // The blocks are packed as one file and with two volume sizes, so their streams are cut at
    // different points.
    for (uint64_t volumeSize : {0, 1024, 1100}) {
        setupdata::PackSettings settings{"P", "C:\\P", "", 0, volumeSize, "v"};
        setupdata::Package pkg = setupdata::Pack(items, settings, {}, blocks);
        SetupData data;
        ASSERT_EQ(ParseSetupData(pkg.setupData.data(), (uint32_t)pkg.setupData.size(), &data), SETUP_OK)
            << volumeSize;
        // Passing blocks makes Pack write the version that has a block table.
        EXPECT_EQ(data.nVersion, SETUP_DATA_VERSION_BLOCKS);
        ASSERT_EQ(data.cBlocks, blocks.size());
        for (uint32_t b = 0; b < data.cBlocks; b++) {
            SetupBlock sb;
            ReadBlock(data, b, &sb);
            EXPECT_EQ(sb.bFilter, blocks[b].filter);
            EXPECT_EQ(sb.bDictProperty, 20);
            EXPECT_EQ(sb.iFirstEntry, blocks[b].firstItem);
            EXPECT_EQ(sb.cEntries, blocks[b].itemCount);
            uint32_t sum = 0;
            for (uint32_t i = sb.iFirstEntry; i < sb.iFirstEntry + sb.cEntries; i++)
                sum += items[i].size;
            // A block's unpacked size is the sum of its entries' file sizes; block 0 holds 2 + 3 =
            // 5 bytes.
            EXPECT_EQ(sb.cbUnpacked, sum);
            // A block's stream is placed like a record, so ReadRecord reads it back through any
            // volume ends.
            SetupEntry asRecord{};
            asRecord.iVolume = sb.iVolume;
            asRecord.dwRecordOffset = sb.dwOffset;
            asRecord.cbRecord = sb.cbPacked;
            EXPECT_EQ(ReadRecord(pkg, asRecord), blocks[b].packed) << volumeSize << " block " << b;
        }
        const uint8_t *p = data.pEntries;
        for (const PackItem &item : items) {
            SetupEntry e;
            ReadEntry(&p, &e);
            EXPECT_EQ(e.cbRecord, item.record.size());
            if (e.cbRecord != 0)
                EXPECT_EQ(ReadRecord(pkg, e), item.record) << item.path;
        }
    }
    // Every cut inside block 1's stream, however the volume size falls.
    std::set<uint64_t> inside;
    // The cuts are gathered over many volume sizes, since one size gives only a few cuts.
    for (uint64_t size = 1024; size < 1400; size++) {
        for (uint64_t cut : setupdata::VolumeCuts(items, blocks, size))
            inside.insert(cut);
    }
    uint64_t start = 0;
    // Items 0 to 4 contribute only a.txt's record (the folder, the two block files and the empty
    // file have none), and block 0's stream follows. Their sum is where block 1's stream starts.
    for (size_t i = 0; i < 5; i++)
        start += items[i].record.size();
    start += blocks[0].packed.size();
    int cutsInBlock1 = 0;
    for (uint64_t cut : inside)
        cutsInBlock1 += cut > start && cut < start + blocks[1].packed.size();
    // More than 100 distinct cuts strictly inside block 1's stream show that a cut may fall at
    // almost any byte of it.
    EXPECT_GT(cutsInBlock1, 100);
}

TEST(Pack, RefusesBlocksTheEngineWouldRefuse)
{
    std::vector<PackItem> items = BlockItems();
    setupdata::PackSettings v3{"P", "C:\\P", "", 0, 0, ""};
    v3.version = 3;
    // Version 3 cannot carry blocks at all.
    EXPECT_THROW(setupdata::Pack(items, v3, {}, BlockList()), setupkit::ToolError);
    // In these cases, Block(2, 2, 40) alone leaves f.bin with bytes and no record, Block(0, 4, 40)
    // takes in a.txt and its record, and Block(4, 1, 9) covers only the empty e.txt.
    struct Case {
        const char *what;
        std::vector<setupdata::PackBlock> blocks;
    } cases[] = {
        {"a file with bytes and no record, outside blocks", {Block(2, 2, 40)}},
        {"a file with a record inside a block", {Block(0, 4, 40), Block(5, 1, 9)}},
        {"overlapping blocks", {Block(2, 2, 40), Block(3, 3, 9)}},
        {"blocks out of order", {Block(5, 1, 9), Block(2, 2, 40)}},
        {"a block past the items", {Block(2, 2, 40), Block(5, 3, 9)}},
        {"an empty packed stream", {Block(2, 2, 0), Block(5, 1, 9)}},
        {"a block of no bytes", {Block(2, 2, 40), Block(4, 1, 9)}},
    };
    for (const Case &c : cases)
        EXPECT_THROW(setupdata::Pack(items, {"P", "C:\\P", "", 0, 0, ""}, {}, c.blocks), setupkit::ToolError)
            << c.what;
}

// Version 5: the reader refuses a block table that breaks a rule. The good
// table: block 0 holds entries 2 and 3 (5 bytes), block 1 entry 5; entries
// 0 and 6 have records.
TEST(SetupDataReader, RefusesDamagedBlockTables)
{
    const Bytes good = setupdata::Pack(BlockItems(), {"P", "C:\\P", "", 0, 0, ""}, {}, BlockList()).setupData;
    SetupData data;
    ASSERT_EQ(ParseSetupData(good.data(), (uint32_t)good.size(), &data), SETUP_OK);
    // The table ends the block: a 4-byte block count, then one SETUP_BLOCK_SIZE row per block.
    // Within a row, the cases treat byte 0 as the method, 1 as the filter, 2 as the dictionary, 4
    // as the volume, 8 as the offset, 12 as the packed size, 16 as the unpacked size, 20 as the
    // first entry and 24 as the entry count; the rest is reserved.
    const size_t table = good.size() - 4 - 2 * SETUP_BLOCK_SIZE, b0 = table + 4, b1 = b0 + SETUP_BLOCK_SIZE;
    std::vector<size_t> entry;    // each entry's offset
    const uint8_t *p = data.pEntries;
    // Each entry's offset is recorded so that a case can damage a field of one entry.
    for (uint32_t i = 0; i < data.cEntries; i++) {
        entry.push_back((size_t)(p - good.data()));
        SetupEntry e;
        ReadEntry(&p, &e);
    }
    // Writes v little-endian, low byte first, as the block's other 32-bit fields are stored.
    auto put32 = [](Bytes &b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + i] = (uint8_t)(v >> (8 * i));
    };
    struct Case {
        const char *what;
        std::function<void(Bytes &)> change;
        int status;
    } cases[] = {
        {"method 2", [&](Bytes &b) { b[b0] = 2; }, SETUP_BAD_BLOCK},
        {"method 0", [&](Bytes &b) { b[b0] = 0; }, SETUP_BAD_BLOCK},
        {"filter 3", [&](Bytes &b) { b[b0 + 1] = 3; }, SETUP_BAD_BLOCK},
        {"dictionary 41", [&](Bytes &b) { b[b1 + 2] = 41; }, SETUP_BAD_BLOCK},
        {"reserved byte 3", [&](Bytes &b) { b[b0 + 3] = 1; }, SETUP_BAD_BLOCK},
        {"reserved bytes 6", [&](Bytes &b) { b[b0 + 7] = 1; }, SETUP_BAD_BLOCK},
        {"reserved bytes 28", [&](Bytes &b) { b[b1 + 31] = 1; }, SETUP_BAD_BLOCK},
        {"volume past the count", [&](Bytes &b) { b[b0 + 4] = 1; }, SETUP_BAD_BLOCK},
        {"packed stream starting past volume 0's records", [&](Bytes &b) { put32(b, b1 + 8, 0x100000); }, SETUP_BAD_BLOCK},
        {"packed stream ending past volume 0's records with one volume", [&](Bytes &b) { put32(b, b1 + 12, 0x100000); },
         SETUP_BAD_BLOCK},
        {"packed size 0", [&](Bytes &b) { put32(b, b0 + 12, 0); }, SETUP_BAD_BLOCK},
        {"unpacked size not the sum", [&](Bytes &b) { put32(b, b0 + 16, 6); }, SETUP_BAD_BLOCK},
        {"unpacked size 0", [&](Bytes &b) { put32(b, b0 + 16, 0); }, SETUP_BAD_BLOCK},
        {"entry count 0", [&](Bytes &b) { put32(b, b0 + 24, 0); }, SETUP_BAD_BLOCK},
        {"overlapping blocks", [&](Bytes &b) { put32(b, b1 + 20, 3); }, SETUP_BAD_BLOCK},
        {"blocks out of order", [&](Bytes &b) { std::swap_ranges(b.begin() + b0, b.begin() + b1, b.begin() + b1); },
         SETUP_BAD_BLOCK},
        {"a block past the entries", [&](Bytes &b) { put32(b, b1 + 24, 3); }, SETUP_BAD_BLOCK},
        {"a block starting past the entries", [&](Bytes &b) { put32(b, b1 + 20, 7); }, SETUP_BAD_BLOCK},
        {"a file with a record inside a block", [&](Bytes &b) { put32(b, b1 + 24, 2); }, SETUP_BAD_BLOCK},
        {"a file with bytes outside blocks without a record", [&](Bytes &b) { put32(b, b0 + 24, 1); },
         SETUP_BAD_BLOCK},
        {"more blocks than entries", [&](Bytes &b) { put32(b, table, 8); }, SETUP_BAD_BLOCK},
        {"a block missing", [&](Bytes &b) { put32(b, table, 3); }, SETUP_TRUNCATED},
        {"a byte after the blocks", [&](Bytes &b) { b.push_back(0); }, SETUP_TRAILING_BYTES},
        {"the table cut short", [&](Bytes &b) { b.pop_back(); }, SETUP_TRUNCATED},
        {"no table at all", [&](Bytes &b) { b.resize(table); }, SETUP_TRUNCATED},
        {"an uninstaller's flag", [&](Bytes &b) { b[8] |= 0x4; }, SETUP_BAD_ENTRY},
        {"an empty file without a record but with a CRC-32", [&](Bytes &b) { put32(b, entry[4] + 8, 1); },
         SETUP_BAD_ENTRY},
        // Version 4: files without records are refused before any table is read.
        {"version 4 with the table", [&](Bytes &b) { b[4] = 4; }, SETUP_BAD_ENTRY},
    };
    // Each case damages a fresh copy of the good block.
    for (const Case &c : cases) {
        Bytes bad = good;
        c.change(bad);
        EXPECT_EQ(ParseSetupData(bad.data(), (uint32_t)bad.size(), &data), c.status) << c.what;
    }
    // An uninstaller's data with blocks and no record at all: refused for
    // the blocks themselves.
    std::vector<PackItem> noRecords = {Folder("d"), InBlock("d\\b.txt", {'b'})};
    // Block 1 takes the only file, so no entry has a record. Once the uninstaller flag is set,
    // only the block table remains to be refused.
    Bytes uninstaller = setupdata::Pack(noRecords, {"P", "C:\\P", "", 0, 0, ""}, {}, {Block(1, 1, 10)}).setupData;
    ASSERT_EQ(ParseSetupData(uninstaller.data(), (uint32_t)uninstaller.size(), &data), SETUP_OK);
    uninstaller[8] |= 0x4;
    EXPECT_EQ(ParseSetupData(uninstaller.data(), (uint32_t)uninstaller.size(), &data), SETUP_BAD_BLOCK);
}
