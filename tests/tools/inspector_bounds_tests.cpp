// The inspector's work and memory on setups of many records, bounded by the
// file's size and by the memory budget: the bytes the process reads (the
// kernel's count, /proc/self/io) and the records it lists, never seconds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "format/deflate_compress.h"
#include "format/file_io.h"
#include "format/package_check.h"
#include "setup_data.h"
#include "setup_package.h"
#include "format/setup_reader.h"
#include "format/stream_record.h"
#include "bytes_read.h"
#include "tools_test_support.h"

namespace fs = std::filesystem;
using setupkit::Bytes;

namespace {

// Bytes this process has asked the kernel to read so far, from any file.
uint64_t RcharNow()
{
    std::optional<uint64_t> read = BytesReadSoFar();
    if (!read)
        ADD_FAILURE() << "no rchar in /proc/self/io";
    return read.value_or(0);
}

// Bytes read since it was made, less what reading the count adds to it.
class ReadCounter {
public:
    ReadCounter() : start_(RcharNow()) {}
    uint64_t Read() const { return RcharNow() - start_ - OwnCost(); }

private:
    static uint64_t OwnCost()
    {
        static const uint64_t cost = [] {
            uint64_t first = RcharNow();
            return RcharNow() - first;
        }();
        return cost;
    }
    uint64_t start_;
};

class ScratchFolder {
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/inspector-bounds-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The smallest plain record: a final fixed-Huffman block with no symbols,
// then the CRC-32 of nothing.
const Bytes kEmptyRecord = {0x03, 0x00, 0, 0, 0, 0};

Bytes RecordOf(const Bytes &data)
{
    setupkit::RecordContent c;
    c.deflated = setupkit::Deflate(data, 6);
    c.crc = setupkit::Crc32(data);
    c.rawSize = (uint32_t)data.size();
    return setupkit::EncodeRecord(c, false);
}

Bytes SetupWithFurtherRecords(size_t count, const Bytes &record)
{
    setupkit::BuildSettings s;
    s.launcher = testkit::FakeLauncher();
    s.engine = testkit::Pattern(3000, 1);
    s.setupData = testkit::Pattern(300, 2);
    s.noSplash = true;
    s.threads = 1;
    for (size_t i = 0; i < count; i++)
        s.trailing.insert(s.trailing.end(), record.begin(), record.end());
    return setupkit::BuildSetup(s).file;
}

struct ScanCase {
    const char *what;
    size_t records;
    Bytes record;
    uint64_t budget;
};

// Reads stay within four times the file plus two first windows a record
// (the search's growing window), and the records listed within the budget.
TEST(InspectorBounds, FurtherRecordsCostReadsByTheFileAndMemoryByTheBudget)
{
    const ScanCase cases[] = {
        {"20000 empty records, budget large enough", 20000, kEmptyRecord, 1ull << 30},
        {"20000 empty records, budget for a few hundred", 20000, kEmptyRecord, 512 << 10},
        {"3000 records of 5000 bytes", 3000, RecordOf(testkit::Pattern(5000, 9)), 1ull << 30},
    };
    for (const ScanCase &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        Bytes file = SetupWithFurtherRecords(c.records, c.record);
        setupkit::WriteFileAtomically(dir / "setup.exe", file);
        setupkit::InspectOptions options;
        options.path = dir / "setup.exe";
        options.keepData = false;
        options.memoryBudget = c.budget;
        ReadCounter counter;
        setupkit::Inspection in = setupkit::InspectSetup(file, options);
        uint64_t read = counter.Read();

        uint64_t listable = c.budget / setupkit::RECORD_BOOKKEEPING;
        size_t expected = (size_t)std::min<uint64_t>(c.records, listable);
        EXPECT_EQ(in.records.size(), expected);
        bool budgetReported = std::any_of(in.problems.begin(), in.problems.end(),
                                          [](const setupkit::Problem &p) { return p.kind == "budget"; });
        EXPECT_EQ(budgetReported, expected < c.records);
        EXPECT_LE(read, 4 * file.size() + 2 * c.records * setupkit::FIRST_RECORD_WINDOW)
            << "bytes read for a file of " << file.size();
    }
}

struct PackageFixture {
    setupdata::Package package;
    uint64_t setupSize = 0;
};

// A set of `files` files of 40 bytes each, written as a setup file that is
// only its records area (recordsStart 0) followed by `appended` bytes, as a
// signature's certificate table follows, and its volume files beside it.
PackageFixture WritePackage(const ScratchFolder &dir, uint32_t files, uint64_t volumeSize, size_t appended)
{
    const Bytes data = testkit::Pattern(40, 7);
    setupdata::PackItem item;
    item.size = (uint32_t)data.size();
    item.crc = setupkit::Crc32(data);
    item.sha256 = setupdata::FileDigest(data.data(), data.size());
    item.record = RecordOf(data);
    item.dataEnd = (uint32_t)item.record.size() - setupkit::TRAILER_SIZE;
    std::vector<setupdata::PackItem> items(files, item);
    for (uint32_t i = 0; i < files; i++)
        items[i].path = "f" + std::to_string(i) + ".bin";
    setupdata::PackSettings settings;
    settings.product = "Bounds";
    settings.folder = "C:\\Bounds";
    settings.volumeSize = volumeSize;
    settings.volumeStem = "setup";
    PackageFixture f;
    f.package = setupdata::Pack(items, settings);
    Bytes setup = f.package.records;
    setup.insert(setup.end(), appended, 0x5A);
    setupkit::WriteFileAtomically(dir / "setup.exe", setup);
    for (const setupdata::VolumeFile &v : f.package.volumes)
        setupkit::WriteFileAtomically(dir / v.name, v.data);
    f.setupSize = setup.size();
    return f;
}

struct PackageCase {
    const char *what;
    uint32_t files;
    uint64_t volumeSize;
    size_t appended;
    uint64_t budget;
};

// Every record read in place once: the whole set's bytes, not a copy of the
// setup per record, also when bytes follow the records (a signed setup) and
// a record runs on from the setup into the next volume.
TEST(InspectorBounds, PackageCheckReadsEachRecordOnceWithinTheBudget)
{
    const PackageCase cases[] = {
        {"2000 files, 16 bytes appended", 2000, 0, 16, UINT64_MAX},
        {"2000 files, nothing appended", 2000, 0, 0, UINT64_MAX},
        {"2000 files over volumes of 20000 bytes, 16 bytes appended", 2000, 20000, 16, UINT64_MAX},
        {"2000 files, a budget for 100 of them", 2000, 0, 16, 100 * (setupkit::RECORD_BOOKKEEPING + 8)},
    };
    for (const PackageCase &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        PackageFixture fixture = WritePackage(dir, c.files, c.volumeSize, c.appended);
        uint64_t setBytes = fixture.setupSize;
        for (const setupdata::VolumeFile &v : fixture.package.volumes)
            setBytes += v.data.size();
        setupkit::PackageOptions options;
        options.setupPath = dir / "setup.exe";
        options.memoryBudget = c.budget;
        ReadCounter counter;
        setupkit::PackageReport report = setupkit::CheckPackage(fixture.package.setupData, options);
        uint64_t read = counter.Read();

        uint64_t listable = c.budget / (setupkit::RECORD_BOOKKEEPING + 8);
        size_t expected = (size_t)std::min<uint64_t>(c.files, listable);
        ASSERT_EQ(report.files.size(), expected);
        for (const setupkit::PackagedFile &f : report.files)
            EXPECT_TRUE(f.intact) << f.path;
        EXPECT_EQ(report.Ok(), expected == c.files);
        // Each volume's header looked at once; a record that runs on from
        // the setup file past its records area is read twice (copied, then
        // decoded).
        uint64_t largestRecord = 0;
        for (const setupkit::PackagedFile &f : report.files)
            largestRecord = std::max<uint64_t>(largestRecord, f.recordSize);
        // (The count's own text grows by a digit now and then.)
        EXPECT_LE(read, setBytes + (16 + largestRecord) * fixture.package.volumes.size() + 16)
            << "bytes read for a set of " << setBytes;
    }
}

// Setup data that names the same record for every file would make the check
// read it once per entry, a time that grows with the entries rather than the
// set: the check stops once the records read add up to the set's bytes.
TEST(InspectorBounds, PackageCheckStopsWhereRecordsOverlap)
{
    ScratchFolder dir;
    PackageFixture fixture = WritePackage(dir, 2000, 0, 0);
    Bytes &data = fixture.package.setupData;
    SetupData parsed;
    ASSERT_EQ(ParseSetupData(data.data(), (uint32_t)data.size(), &parsed), SETUP_OK);
    const uint8_t *p = parsed.pEntries;
    uint32_t recordSize = 0;
    for (uint32_t i = 0; i < parsed.cEntries; i++) {
        size_t at = (size_t)(p - data.data());
        SetupEntry e;
        ReadEntry(&p, &e);
        setupkit::Put32(&data[at + 12], 0);    // the record offset: the first file's
        recordSize = e.cbRecord;
    }
    // The setup file holds that one record only.
    Bytes setup(fixture.package.records.begin(), fixture.package.records.begin() + recordSize);
    setupkit::WriteFileAtomically(dir / "setup.exe", setup);
    setupkit::PackageOptions options;
    options.setupPath = dir / "setup.exe";
    ReadCounter counter;
    setupkit::PackageReport report = setupkit::CheckPackage(data, options);
    uint64_t read = counter.Read();
    EXPECT_TRUE(std::any_of(report.problems.begin(), report.problems.end(),
                            [](const setupkit::Problem &p) { return p.kind == "overlap"; }));
    // The set's bytes, and at most one record more: the count is taken
    // after each record.
    EXPECT_LE(read, setup.size() + recordSize + 16);
    ASSERT_FALSE(report.files.empty());
    EXPECT_TRUE(report.files[0].intact);
    EXPECT_LT(report.files.size(), 2000u);
}

}  // namespace
