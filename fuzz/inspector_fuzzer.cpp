// The inspector on a whole setup file: the archive reader, the search for
// further records and, when the setup data is the reference engine's, the
// package check, as stub-inspector runs them. Beyond the sanitizers, every
// input must be judged within its bounds: the records and files listed
// within the memory budget (RECORD_BOOKKEEPING each), and the bytes read
// (the kernel's count) within the file's size times a constant.
//
// A custom mutator repeats a slice of the input many times, so that inputs
// reach record counts in the tens of thousands (runs of empty records, of
// setup data entries) that byte-wise mutation would not.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include "tests/tools/bytes_read.h"
#include "fuzz_check.h"
#include "format/package_check.h"
#include "format/setup_reader.h"

using namespace setupkit;

namespace {

// Small, so that a budget stop is reached by inputs of a few hundred KB.
const uint64_t kBudget = 4 << 20;


// The setup lies in a folder of its own, where its volume files would be
// looked for (none are there); both go when the fuzzer exits.
struct ScratchSetup {
    std::string folder, path;
    ScratchSetup()
    {
        char pattern[] = "/tmp/inspector-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern) != nullptr);
        folder = pattern;
        path = folder + "/setup.exe";
    }
    ~ScratchSetup()
    {
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
};

const std::string &SetupPath()
{
    static const ScratchSetup scratch;
    return scratch.path;
}

void WriteSetup(const uint8_t *data, size_t size)
{
    int fd = open(SetupPath().c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, data, size) == (ssize_t)size);
    close(fd);
}

size_t Listed(const Inspection &in)
{
    return in.records.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    WriteSetup(data, size);
    Bytes file(data, data + size);
    InspectOptions options;
    options.path = SetupPath();
    options.keepData = false;
    options.memoryBudget = kBudget;
    uint64_t before = BytesReadSoFar().value_or(0);
    Inspection in = InspectSetup(file, options);
    FUZZ_CHECK(Listed(in) * RECORD_BOOKKEEPING <= kBudget);
    FUZZ_CHECK(in.budgetLeft <= kBudget);
    if (in.referenceSetupData) {
        PackageOptions package;
        package.setupPath = SetupPath();
        package.recordsStart = in.streams[2].offset + in.streams[2].storedSize;
        package.localHeaders = (in.header.flags & ARCHIVE_FLAG_LOCAL_HEADERS) != 0;
        package.memoryBudget = in.budgetLeft;
        PackageReport report = CheckPackage(in.streams[1].data, package);
        FUZZ_CHECK(report.files.size() * RECORD_BOOKKEEPING <= in.budgetLeft);
    }
    // The search's windows read at most four times the file and two first
    // windows a place; the package check each byte of the set once more; the
    // count's own text and the small fixed reads add a little.
    uint64_t read = BytesReadSoFar().value_or(0) - before;
    FUZZ_CHECK(read <= 5 * (uint64_t)size + 2 * (Listed(in) + 1) * FIRST_RECORD_WINDOW + 4096);
    return 0;
}

// Repeats a slice of up to 64 bytes in place, up to what the size allows:
// a run of records, or of entries, out of one.
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned int seed)
{
    srand(seed);
    if (size == 0 || rand() % 8 != 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    size_t at = (size_t)rand() % size;
    size_t length = 1 + (size_t)rand() % std::min<size_t>(64, size - at);
    size_t room = (maxSize - size) / length;
    if (room == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    size_t copies = 1 + (size_t)rand() % std::min<size_t>(room, 4096);
    size_t added = copies * length;
    std::memmove(data + at + length + added, data + at + length, size - at - length);
    for (size_t k = 1; k <= copies; k++)
        std::memcpy(data + at + k * length, data + at, length);
    return size + added;
}
