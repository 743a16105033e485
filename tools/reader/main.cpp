// stub-inspector: shows what a setup executable (or an archive file) holds,
// verifies every stream with the launcher's own decoder, reports damage, and
// extracts the splash bitmap, the setup data, the engine and further records.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "format/byte_size.h"
#include "format/command_line.h"
#include "format/file_io.h"
#include "format/file_system.h"
#include "format/lzma_compress.h"
#include "format/mapped_file.h"
#include "format/package_check.h"
#include "format/setup_reader.h"
#include "setup_data.h"
#include "format/splash_bitmap.h"
#include "report_output.h"

using namespace setupkit;

namespace {

const char *const kDescription =
    "Shows the archive of a setup executable: the header (flags by name), the strings, the sizes and\n"
    "every stream record with its stored and decompressed sizes and its CRC-32, verified by\n"
    "decompressing it with the launcher's own decoder; the launcher's options, the manifest's\n"
    "execution level, the fixed version, the PE checksum and a certificate table after the archive.\n"
    "Reports damage (truncation, CRC-32, wrong cbArchiveFile, no marker, a PE checksum that\n"
    "disagrees, a misplaced certificate table) precisely and exits with 1 then.\n"
    "A setup made for the reference engine (stub-builder --pack-folder) is checked file by file: each\n"
    "file's record is found through the setup data, in the setup or in its volume files beside it,\n"
    "and judged by its size and CRC-32. A volume file given alone shows its header.";

const Program kProgram = {"stub-inspector", kDescription,
                          "0 for an intact setup, 1 when damage was found, 2 when the file cannot be read or the "
                          "command line is wrong.",
                          2};

// Splits at the first colon and reads both halves with NumberFromText, so "0x1000:512" gives
// offset 4096 and size 512; a missing colon, an unreadable half or a size above 32 bits all end in
// the same ToolError.
std::pair<uint64_t, uint32_t> ParseRecordOption(const std::string &text)
{
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        std::optional<uint64_t> offset = NumberFromText(text.substr(0, colon));
        std::optional<uint64_t> size = NumberFromText(text.substr(colon + 1));
        if (offset && size && *size <= UINT32_MAX)
            return {*offset, (uint32_t)*size};
    }
    throw ToolError("--record wants OFFSET:SIZE (decimal or 0x hex), got \"" + text + "\"");
}

// Writes what decoded intact; says so for what did not.
void Extract(const Inspection &in, const std::string &folder)
{
    // An existing folder is reused; only a failure other than EEXIST stops extraction.
    if (MakeFolder(folder) != 0 && errno != EEXIST)
        throw ToolError("cannot make the folder " + folder + ": " + strerror(errno));
    const char *names[3] = {"splash.bmp", "setup-data.bin", "engine.dll"};
    // Absent streams are skipped silently, and damaged ones are reported on stderr and left
    // unwritten, so the folder holds only data the inspection judged intact.
    auto save = [&](const StreamInfo &s, const std::string &name, const Bytes &bytes) {
        if (!s.present)
            return;
        if (!s.intact) {
            fprintf(stderr, "stub-inspector: %s not extracted: it is damaged\n", s.label.c_str());
            return;
        }
        WriteFileAtomically(folder + "/" + name, bytes);
        fprintf(stderr, "extracted %s/%s (%zu bytes)\n", folder.c_str(), name.c_str(), bytes.size());
    };
    // Names follow stream position: the first stream, the splash, is turned from its stored DIB
    // into a BMP file before saving, and the other two are written as decoded.
    for (size_t i = 0; i < in.streams.size(); i++)
        save(in.streams[i], names[i], i == 0 ? DibToBmpFile(in.streams[i].data) : in.streams[i].data);
    // Further records are named by their label, as the report lists them, plus .bin.
    for (const StreamInfo &r : in.records)
        save(r, r.label + ".bin", r.data);
}

// The reference engine's files, when the setup data is its own; else none.
std::optional<PackageReport> CheckFiles(const std::string &path, const Inspection &in, const std::string &extractTo,
                                       uint64_t decodeBudget, bool budgetGiven)
{
    // Only setup data in the reference engine's format leads to a file-by-file check; any other
    // setup gets no package report.
    if (!in.referenceSetupData)
        return std::nullopt;
    PackageOptions options;
    options.setupPath = path;
    // The records follow the third stream, the engine: with the engine at 0x2000 storing 0x500
    // bytes, they start at 0x2500.
    options.recordsStart = in.streams[2].offset + in.streams[2].storedSize;
    options.localHeaders = (in.header.flags & ARCHIVE_FLAG_LOCAL_HEADERS) != 0;
    // The package check gets what the archive's streams left of the memory budget, not the full
    // budget.
    options.memoryBudget = in.budgetLeft;
    // Without --memory-budget a block's decoder may take what the engine's
    // may: any setup the engine installs can be checked.
    options.decoderMemory = budgetGiven ? in.budgetLeft : EngineBlockMemory();
    options.decodeBudget = decodeBudget;
    // The engine's files go beneath a files subfolder, apart from the streams Extract writes.
    if (!extractTo.empty())
        options.extractTo = extractTo + "/files";
    return CheckPackage(in.streams[1].data, options);
}

// A file that begins as a volume file: its header, and exit 0 when it is sound.
int ShowVolumeFile(const std::string &path, const Bytes &head, uint64_t fileSize, bool json)
{
    // The header is judged from at most the file's first 16 bytes and its total size, which the
    // caller passes separately.
    VolumeHeader h = ReadVolumeHeader(head, fileSize);
    if (json) {
        nlohmann::json j = {{"file", path}, {"volume_file", true}, {"intact", h.valid}, {"set_id", Hex(h.setId, 8)},
                            {"volume", h.number}, {"volume_count", h.count}, {"records_bytes", h.recordsBytes}};
        // This has the same shape ProblemJson gives other problems, so a reader of the JSON
        // handles both alike.
        if (!h.valid)
            j["problems"] = {{{"kind", "volume"}, {"message", h.problem}}};
        std::cout << JsonText(j) << "\n";
    } else {
        printf("%s: volume file %u of %u of the setup with set id %s, %llu bytes of records\n", path.c_str(),
               h.number, h.count, Hex(h.setId, 8).c_str(), (unsigned long long)h.recordsBytes);
        if (!h.valid)
            printf("DAMAGE (volume): it %s\n", h.problem.c_str());
        printf("%s\n", h.valid ? "intact (inspect the setup itself to check the records)" : "damaged");
    }
    // The exit status matches the setup check: 0 for sound, 1 for damaged.
    return h.valid ? 0 : 1;
}

bool IsVolumeFile(ByteView file)
{
    // Files shorter than the 4-byte signature are never taken for volume files.
    return file.size() >= 4 && std::equal(file.begin(), file.begin() + 4, VOLUME_SIGNATURE);
}

// Options stay as raw text, so an empty string marks one that was not given; MakeOptions and
// Inspect parse them.
struct InspectorCommandLine {
    std::string path, extractTo, offset, budget, decodeBudget;
    std::vector<std::string> records;
    bool json = false;
};

// Binds each option to a field of c, which CLI11 fills while parsing, before Inspect runs.
void DefineOptions(CLI::App &app, InspectorCommandLine &c)
{
    app.add_option("file", c.path, "the setup executable, or an archive file with --offset")->required();
    app.add_option("--offset", c.offset,
                   "the archive header's offset in the file (decimal or 0x hex), instead of the offset "
                   "stored behind the launcher's marker: for an archive file of a redirected setup");
    app.add_option("--record", c.records,
                   "a further record at OFFSET:SIZE (as the builder lists them); repeat. Without it, "
                   "records are looked for right after the engine stream");
    app.add_flag("--json", c.json, "the report as JSON");
    app.add_option("-x,--extract", c.extractTo,
                   "write splash.bmp, setup-data.bin, engine.dll and record-N.bin into this folder, and the "
                   "reference engine's files under files/ by their installed paths");
    app.add_option("--memory-budget", c.budget,
                   "decompressed bytes kept in memory at most, in all (K, M, G suffixes; default 64M); a "
                   "stream is stopped one byte past its declared size; a block's LZMA2 decoder (its window: "
                   "the smaller of its dictionary and its size, and its calls and flags) must fit in what is "
                   "left; without it, a block's decoder may take what the engine's may (a 256 MiB window and "
                   "64 MiB of calls and flags)");
    app.add_option("--decode-budget", c.decodeBudget,
                   "the LZMA2 blocks' bytes decoded at most, in all (K, M, G suffixes; default 1,032 for each "
                   "byte of the setup's records, as much as DEFLATE can give, and 1G); a block past what is "
                   "left is not checked");
}

// Turns the text options into InspectOptions and throws ToolError for an --offset that is not a
// number; --memory-budget is parsed only when given, and otherwise InspectOptions keeps its
// default.
InspectOptions MakeOptions(const InspectorCommandLine &c)
{
    InspectOptions options;
    if (!c.offset.empty()) {
        options.offset = NumberFromText(c.offset);
        if (!options.offset)
            throw ToolError("--offset wants a number, got \"" + c.offset + "\"");
    }
    for (const std::string &r : c.records)
        options.records.push_back(ParseRecordOption(r));
    if (!c.budget.empty())
        options.memoryBudget = ParseByteSize(c.budget, "--memory-budget");
    // Decoded bytes are asked for only when --extract will write them.
    options.keepData = !c.extractTo.empty();
    options.path = c.path;
    return options;
}

// Maps the file and sends a volume file to ShowVolumeFile. Anything else is inspected as an
// archive, its reference engine's files are checked when present, one report is printed, and only
// then does extraction run.
int Inspect(const InspectorCommandLine &c)
{
    InspectOptions options = MakeOptions(c);
    // Left at 0 when not given, and passed on to CheckPackage unchanged.
    uint64_t decodeBudget = c.decodeBudget.empty() ? 0 : ParseByteSize(c.decodeBudget, "--decode-budget");
    // Held in an optional so the mapping can be released right after InspectSetup, before the
    // package check, which is given the setup's path rather than its bytes.
    std::optional<MappedFile> mapped(std::in_place, c.path, "setup");
    ByteView file = mapped->Bytes();
    // With --offset the file is read as an archive file even when it starts with the volume
    // signature.
    if (IsVolumeFile(file) && !options.offset)
        return ShowVolumeFile(c.path, Bytes(file.begin(), file.begin() + std::min<size_t>(file.size(), 16)),
                              file.size(), c.json);
    Inspection in = InspectSetup(file, options);
    mapped.reset();
    // The last argument tells CheckFiles whether --memory-budget was given, which decides the
    // decoder memory allowed.
    std::optional<PackageReport> package = CheckFiles(c.path, in, c.extractTo, decodeBudget, !c.budget.empty());
    // A setup without a package report counts as intact on the archive's verdict alone.
    bool intact = in.Ok() && (!package || package->Ok());
    if (c.json) {
        nlohmann::json j = InspectionJson(c.path, in);
        if (package)
            j["package"] = PackageJson(*package);
        j["intact"] = intact;
        WriteJson(std::cout, j);
        std::cout << "\n";
    } else {
        PrintInspection(stdout, c.path, in);
        if (package)
            PrintPackage(stdout, *package);
        printf("%s\n", intact ? "intact" : "damaged");
    }
    // Extraction follows the report, so the report is already printed if writing fails.
    if (!c.extractTo.empty())
        Extract(in, c.extractTo);
    // Counts the entries judged intact against all entries.
    if (!c.extractTo.empty() && package)
        fprintf(stderr, "extracted %zu of %zu entries under %s/files\n",
                (size_t)std::count_if(package->files.begin(), package->files.end(),
                                      [](const PackagedFile &f) { return f.intact; }),
                package->files.size(), c.extractTo.c_str());
    return intact ? 0 : 1;
}

}  // namespace

// RunProgram takes two callbacks: the first declares the options on the app, and the second runs
// Inspect once c is filled. Both capture c by reference, so c lives in main across both.
int main(int argc, char **argv)
{
    InspectorCommandLine c;
    return RunProgram(kProgram, argc, argv, [&](CLI::App &app) { DefineOptions(app, c); },
                      [&](const CLI::App &) { return Inspect(c); });
}
