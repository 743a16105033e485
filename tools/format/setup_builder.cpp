/*
 * Turns a launcher executable into a setup by appending an archive: a header, then the splash,
 * setup data, engine and any further stream records, then raw trailing bytes. Prefix copies the
 * launcher, drops its certificate table, sets version strings, manifest level and options, and
 * settles where the archive starts. CompressAll deflates every stream on worker threads but hands
 * results back in input order, so BuildSetup can fill the header sizes and lay the records out one
 * after another. CheckBeforeCompressing runs the same checks and the prefix build without
 * compressing, naming the option behind each failure. The PE checksum is written last, over the
 * finished file.
 */
#include "setup_builder.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "certificate_table.h"
#include "fixed_version.h"
#include "header_codec.h"
#include "offset_marker.h"
#include "pe_checksum.h"
#include "splash_bitmap.h"
#include "splash_convert.h"
#include "stream_record.h"

namespace setupkit {

static void CheckRange(const char *what, int64_t value, int64_t low, int64_t high)
{
    // Both bounds are inclusive: the font size accepts 1 and 255 and refuses 0 and 256.
    if (value < low || value > high)
        throw ToolError(std::string(what) + " " + std::to_string(value) + " is outside " +
                        std::to_string(low) + " to " + std::to_string(high));
}

static void CheckSettings(const BuildSettings &s)
{
    CheckRange("--placement: the placement mode", s.placement, 0, 3);
    CheckRange("--font-size: the font size", s.pointSize, 1, 255);
    CheckRange("--charset: the character set", s.charSet, 0, 255);
    CheckRange("--level: the compression level", s.level, LOWEST_LEVEL, HIGHEST_LEVEL);
    CheckRange("--threads: the number of threads", s.threads, 0, 1024);
    for (int64_t c : s.colors)
        CheckRange("--colors: a gradient colour value", c, INT16_MIN, INT16_MAX);
    for (size_t i = 0; i < s.engineSizes.size(); i++) {
        // Setting index i is header size i + 3, so index 0 is reported as "--size 3".
        std::string what = "--size " + std::to_string(i + 3) + ": size " + std::to_string(i + 3);
        CheckRange(what.c_str(), (int64_t)s.engineSizes[i], 0, UINT32_MAX);
    }
    // Checked before Flags casts it to 32 bits, so no engine bit can be silently dropped there.
    if (s.engineFlags > UINT32_MAX)
        throw ToolError("--engine-flags: the engine's flags " + Hex(s.engineFlags) + " do not fit in 32 bits");
    if (s.engineFlags & LAUNCHER_FLAG_BITS)
        throw ToolError("--engine-flags: the engine's flags " + Hex(s.engineFlags, 8) + " include the launcher's bits " +
                        Hex(s.engineFlags & LAUNCHER_FLAG_BITS, 8) +
                        "; set those with --placement, --framed, --no-gradient, --no-splash, "
                        "--local-headers and --count-bytes");
    if (!s.splashBmp && !s.noSplash)
        throw ToolError("--splash: no splash bitmap: give one, or --no-splash");
    // The MZ and PE checks here guarantee that FindPeHeaders succeeds on the finished file in
    // BuildSetup.
    if (s.launcher.size() < 2 || s.launcher[0] != 'M' || s.launcher[1] != 'Z')
        throw ToolError("the launcher is not an executable (no MZ header)");
    if (!FindPeHeaders(s.launcher))
        throw ToolError("the launcher has no PE headers (not a Windows executable)");
}

static uint32_t Flags(const BuildSettings &s)
{
    // The launcher's own bits come only from placement and the flags below, because CheckSettings
    // refuses engine flags that contain any of them.
    uint32_t flags = (uint32_t)s.engineFlags | (uint32_t)s.placement;
    if (s.framed)
        flags |= ARCHIVE_FLAG_FRAMED;
    if (s.localHeaders)
        flags |= ARCHIVE_FLAG_LOCAL_HEADERS;
    if (s.noGradient)
        flags |= ARCHIVE_FLAG_NO_GRADIENT;
    if (s.countBytes)
        flags |= ARCHIVE_FLAG_COUNT_BYTES;
    if (s.noSplash)
        flags |= ARCHIVE_FLAG_NO_SPLASH;
    return flags;
}

struct PendingStream {
    std::string label;
    std::string name;
    const Bytes *data;
};

static Bytes CompressedRecord(const PendingStream &p, int level, bool local)
{
    // Refused before the casts to uint32_t that store the raw size.
    if (p.data->size() > UINT32_MAX)
        throw ToolError(p.label + " is larger than 4 GiB");
    // The CRC-32 and size describe the uncompressed input; only the payload is deflated.
    RecordContent content{Deflate(*p.data, level), Crc32(*p.data), (uint32_t)p.data->size(), p.name};
    return EncodeRecord(content, local);
}

// Waits for a stream, telling the user every few seconds that work goes on.
static Bytes Await(std::future<Bytes> &f, const PendingStream &p, const BuildSettings &s)
{
    using namespace std::chrono;
    auto start = steady_clock::now();
    // The wait times out every 3 seconds to allow a progress line; progress may be empty, so it is
    // tested each time.
    while (f.wait_for(seconds(3)) != std::future_status::ready) {
        if (s.progress)
            s.progress("  still compressing " + p.label + " (" +
                       std::to_string(duration_cast<seconds>(steady_clock::now() - start).count()) + " s)");
    }
    return f.get();
}

// Compresses the streams side by side; the output depends on nothing but
// the inputs, whatever the threads' order.
static std::vector<Bytes> CompressAll(const std::vector<PendingStream> &pending, const BuildSettings &s)
{
    // A value of 0 means one thread per core, with a minimum of 1 because hardware_concurrency may
    // report 0.
    size_t cores = s.threads > 0 ? (size_t)s.threads : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::future<Bytes>> running;
    std::vector<Bytes> done;
    for (size_t i = 0; i < pending.size(); i++) {
        if (s.progress)
            s.progress("compressing " + pending[i].label + " (" + std::to_string(pending[i].data->size()) +
                       " bytes)");
        // The count in flight is running minus done; at the limit the oldest future is awaited
        // first. With 2 cores and 4 streams: start 0 and 1; await 0 then start 2; await 1 then
        // start 3; then await 2 and 3. The results stay in pending order.
        if (running.size() - done.size() >= cores)
            done.push_back(Await(running[done.size()], pending[done.size()], s));
        // The future holds a reference to pending[i], and each record holds a pointer to its data,
        // so both must outlive the loop at 114, which drains every future before returning.
        running.push_back(std::async(std::launch::async, CompressedRecord, std::cref(pending[i]), (int)s.level,
                                     s.localHeaders));
    }
    while (done.size() < running.size())
        done.push_back(Await(running[done.size()], pending[done.size()], s));
    return done;
}

// The requested level, or the launcher's own one where it has no manifest
// and none was asked for.
static void SetLevel(Bytes &launcher, const BuildSettings &s, std::vector<std::string> &warnings)
{
    // With no level requested and no manifest tags in the launcher, the launcher is left as it is;
    // any requested level, or the default, is written.
    if (!s.executionLevel && ReadExecutionLevel(launcher).tags == 0) {
        warnings.push_back("the launcher has no manifest: Windows guesses from the setup's name whether it needs "
                           "elevation");
        return;
    }
    SetExecutionLevel(launcher, s.executionLevel.value_or(ExecutionLevel::RequireAdministrator));
}

// The launcher's bytes up to the archive, with its offset, options, strings
// and manifest level set and no certificate table.
static Bytes Prefix(const BuildSettings &s, uint32_t *archiveOffset, std::vector<std::string> &warnings)
{
    Bytes prefix = s.launcher;
    // Removed first, since the setup is a new file to be signed anew.
    RemoveCertificateTable(prefix);
    size_t marker = FindLauncherMarker(prefix);
    for (int i = 0; i < VERSION_STRING_COUNT; i++) {
        if (s.versionStrings[i])
            FillVersionString(prefix, (VersionString)i, *s.versionStrings[i]);
    }
    if (s.versionStrings[VERSION]) {
        // A version that does not parse still sets the string above; only the fixed version block
        // is left alone.
        if (std::optional<FixedVersion> v = ParseFixedVersion(*s.versionStrings[VERSION]))
            SetFixedVersion(prefix, *v);
    }
    SetLevel(prefix, s, warnings);
    if (!s.allowRedirection)
        SetLauncherOptions(prefix, marker, LAUNCHER_OPTION_NO_REDIRECTION);
    // Patched: the archive follows the launcher's bytes directly, and their length is patched in
    // at the marker.
    if (s.offsetMode == OffsetMode::Patched) {
        *archiveOffset = (uint32_t)prefix.size();
        PatchOffset(prefix, marker, *archiveOffset);
        return prefix;
    }
    *archiveOffset = StoredOffset(prefix, marker);
    // Fixed: for example, a 0x3800-byte launcher with a stored offset of 0x3A00 gets 0x200 zero
    // bytes; a launcher already longer than its offset is refused.
    if (prefix.size() > *archiveOffset)
        throw ToolError("the launcher is " + std::to_string(prefix.size()) + " bytes, longer than its archive offset " +
                        Hex(*archiveOffset) + " (is it a setup already?); use the patched offset");
    prefix.resize(*archiveOffset, 0);
    return prefix;
}

// The gradient's first colour lies under a PNG splash's transparency.
static SplashOptions SplashOptionsOf(const BuildSettings &s, bool warn)
{
    SplashOptions o;
    o.keepPalette = s.keepPalette;
    o.allowLarge = s.largeSplash;
    // Only the first three colours become the splash background, clamped to a byte: -5 becomes 0
    // and 300 becomes 255.
    for (int i = 0; i < 3; i++)
        o.background[i] = (uint8_t)std::clamp<int64_t>(s.colors[i], 0, 255);
    // Only the pre-check passes the warn callback, so splash warnings reach the user once, not
    // again during the build.
    if (warn)
        o.warn = s.warn;
    return o;
}

// Runs a check, putting the option that sets its input in front of its refusal.
template <typename Check>
static void Named(const char *option, Check check)
{
    try {
        // Only ToolError is renamed; any other exception passes through unchanged.
        check();
    } catch (const ToolError &e) {
        throw ToolError(std::string(option) + ": " + e.what());
    }
}

void CheckBeforeCompressing(const BuildSettings &s)
{
    // This repeats CheckSettings' MZ test, so that this failure is prefixed with the option that
    // supplies the launcher.
    Named("--launcher", [&] {
        if (s.launcher.size() < 2 || s.launcher[0] != 'M' || s.launcher[1] != 'Z')
            throw ToolError("the launcher is not an executable (no MZ header)");
    });
    CheckSettings(s);
    Named("--title, --text or --font", [&] { MakeStringsBlock(s.fontFace, s.title, s.text); });
    if (s.splashBmp)
        Named("--splash", [&] { SplashDib(*s.splashBmp, SplashOptionsOf(s, true)); });
    // The prefix is built and discarded to surface launcher failures, such as a launcher longer
    // than its fixed offset, before any compression starts.
    Named("--launcher", [&] {
        uint32_t offset;
        std::vector<std::string> warnings;
        Prefix(s, &offset, warnings);
    });
}

BuildResult BuildSetup(const BuildSettings &s)
{
    CheckSettings(s);
    HeaderFields header;
    header.strings = MakeStringsBlock(s.fontFace, s.title, s.text);
    Bytes dib;
    if (s.splashBmp)
        dib = SplashDib(*s.splashBmp, SplashOptionsOf(s, false));

    BuildResult result;
    Bytes prefix = Prefix(s, &result.archiveOffset, result.warnings);

    // The order matters: indices 0, 1 and 2 are read below as the splash, setup data and engine
    // records.
    std::vector<PendingStream> pending = {
        {"splash", "splash.dib", &dib}, {"setup-data", "setup.dat", &s.setupData}, {"engine", "engine.dll", &s.engine}};
    for (const FurtherRecord &r : s.records)
        pending.push_back({r.name, r.name, &r.data});
    // Without a splash nothing is read for it: stored size 0.
    std::vector<Bytes> records = CompressAll(pending, s);
    if (!s.splashBmp)
        records[0].clear();

    header.flags = Flags(s);
    // CheckSettings kept all six values within int16, so these casts lose nothing.
    for (int i = 0; i < 6; i++)
        header.colors[i] = (int16_t)s.colors[i];
    header.extra = s.headerExtra;
    for (size_t i = 0; i < s.engineSizes.size(); i++)
        header.sizes[3 + i] = (uint32_t)s.engineSizes[i];
    header.sizes[SIZE_SPLASH] = (uint32_t)dib.size();
    header.sizes[SIZE_SPLASH_STREAM] = (uint32_t)records[0].size();
    header.sizes[SIZE_SETUP_DATA] = (uint32_t)s.setupData.size();
    header.sizes[SIZE_SETUP_DATA_STREAM] = (uint32_t)records[1].size();
    header.sizes[SIZE_ENGINE_STREAM] = (uint32_t)records[2].size();
    header.charSet = (uint8_t)s.charSet;
    header.pointSize = (uint8_t)s.pointSize;

    // Summed in 64 bits so that a setup over 4 GiB is caught before it is cast into the header.
    uint64_t total = prefix.size() + HEADER_SIZE + header.strings.size();
    for (const Bytes &r : records)
        total += r.size();
    total += s.trailing.size();
    if (total > UINT32_MAX)
        throw ToolError("the setup would be " + std::to_string(total) + " bytes; the archive header counts at most 4 GiB");
    header.sizes[SIZE_ARCHIVE_FILE] = s.sizeCheck ? (uint32_t)total : 0;

    result.file = std::move(prefix);
    Bytes head = EncodeHeader(header);
    result.file.insert(result.file.end(), head.begin(), head.end());
    uint64_t engineEnd = 0;
    for (size_t i = 0; i < records.size(); i++) {
        const Bytes *data = pending[i].data;
        // The offset is taken before the record is inserted, so it is the record's start;
        // afterEngine is filled in only for further records.
        PlacedRecord placed{pending[i].label, result.file.size(), 0, (uint32_t)records[i].size(),
                            (uint32_t)data->size(), Crc32(*data)};
        result.file.insert(result.file.end(), records[i].begin(), records[i].end());
        if (i < 3) {
            result.streams.push_back(placed);
            // After i = 2 this holds the end of the engine record: if the engine ends at 0x9000, a
            // record at 0x9040 gets afterEngine 0x40.
            engineEnd = result.file.size();
        } else {
            placed.afterEngine = placed.offset - engineEnd;
            result.records.push_back(placed);
        }
    }
    result.file.insert(result.file.end(), s.trailing.begin(), s.trailing.end());
    // Written last, because any byte changed after this would invalidate the checksum.
    WritePeChecksum(result.file, FindPeHeaders(result.file)->checksumAt);
    return result;
}

}  // namespace setupkit
