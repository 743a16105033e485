// stub-builder: makes a setup executable from the launcher (STUB32.EXE), the
// engine library, the setup data and a splash bitmap.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "builder_job.h"
#include "format/byte_size.h"
#include "format/file_io.h"
#include "format/header_codec.h"

using namespace setupkit;

namespace {

const char *const kDescription =
    "Makes a setup executable: the launcher with the archive inside it (header, strings, the\n"
    "splash bitmap, the setup data and the engine library as compressed stream records, then any\n"
    "further records for the engine). Settings come from a definition file (TOML, --definition)\n"
    "and from the options, which override it. Further records are listed with their offsets,\n"
    "stored sizes and CRC-32s on standard output.\n"
    "With --pack-folder it packs a folder for the reference engine instead: the setup data and a\n"
    "record per file, split across volume files with --volume-size.";

struct CommandLine {
    std::string definition;
    std::string launcher, engine, setupData, splash, output;
    std::vector<std::string> records, sizes;
    std::string font, title, text, engineFlags, headerExtra, offset;
    std::string company, description, version, copyright;
    int64_t fontSize = 0, charSet = 0, placement = 0, level = 0;
    std::vector<int64_t> colors;
    bool framed = false, noGradient = false, noSplash = false, localHeaders = false, countBytes = false;
    bool patchOffset = false, noSizeCheck = false, quiet = false, json = false;
    std::string executionLevel;
    bool noRedirection = false;
    std::string packFolder, product, installFolder, followUp, volumeSize;
    bool restart = false, logoff = false, followLinks = false, printDefinition = false;
    bool keepPalette = false, largeSplash = false;
    int64_t threads = 0;
    ProductOptions productInfo;
};

void DefineOptions(CLI::App &app, CommandLine &c)
{
    app.add_option("-d,--definition", c.definition, "definition file (TOML); options given here override it");
    auto files = "Files";
    app.add_option("-l,--launcher", c.launcher, "the launcher, STUB32.EXE")->group(files);
    app.add_option("-e,--engine", c.engine, "the installation engine library")->group(files);
    app.add_option("-s,--setup-data", c.setupData, "the setup data (read only by the engine)")->group(files);
    app.add_option("-b,--splash", c.splash,
                   "the splash: a .bmp file (uncompressed, bottom-up) or a .png file (its transparency over the "
                   "gradient's first colour); stored with 24 bits per pixel")
        ->group(files);
    app.add_flag("--keep-palette", c.keepPalette,
                 "store a splash of 8 bits per pixel or fewer with its palette (the launcher then paints the "
                 "gradient with the palette's colours)")
        ->group(files);
    app.add_flag("--large-splash", c.largeSplash, "accept a splash larger than 800 x 600")->group(files);
    app.add_option("-r,--record", c.records,
                   "a further record for the engine, after the engine stream: PATH or PATH=NAME "
                   "(repeat for more; kept in this order)")
        ->group(files);
    app.add_option("-o,--output", c.output, "the setup executable to write")->group(files);

    auto splash = "Splash text";
    app.add_option("--font", c.font, "font face of the splash texts (default Arial)")->group(splash);
    app.add_option("--title", c.title, "splash title (the splash window's title, drawn at its top)")->group(splash);
    app.add_option("--text", c.text, "splash text, word-wrapped in the splash's lower half")->group(splash);
    app.add_option("--font-size", c.fontSize, "font size in points, 1 to 255 (default 12)")->group(splash);
    app.add_option("--charset", c.charSet, "character set of the font, 0 to 255 (default 0)")->group(splash);

    auto window = "Windows (header flags)";
    app.add_option("--placement", c.placement, "main window placement mode, 0 to 3 (default 0)")->group(window);
    app.add_flag("--framed", c.framed, "main window with caption and sizing frame")->group(window);
    app.add_flag("--no-gradient", c.noGradient, "no gradient background")->group(window);
    app.add_flag("--no-splash", c.noSplash, "no splash window (as /M4); the splash bitmap may be left out")->group(window);
    app.add_option("--colors", c.colors,
                   "gradient: start red,green,blue then the change of red,green,blue to the last band "
                   "(default 0,0,128,0,0,127)")
        ->delimiter(',')
        ->expected(6)
        ->group(window);

    auto engine = "Engine (header fields carried for it)";
    app.add_flag("--local-headers", c.localHeaders,
                 "every record in the local-header form (30-byte header and name) instead of the plain "
                 "form (data and CRC-32)")
        ->group(engine);
    app.add_flag("--count-bytes", c.countBytes, "count the bytes written to files (dwCountedBytes)")->group(engine);
    app.add_option("--engine-flags", c.engineFlags,
                   "the engine's own bits of the flags word, a number (not the launcher's bits)")
        ->group(engine);
    app.add_option("--size", c.sizes, "an engine size: N=VALUE for dwSizes entry N, 3 to 12 (repeat)")->group(engine);
    app.add_option("--header-extra", c.headerExtra, "the eight extra header bytes, as 16 hex digits")->group(engine);

    auto archive = "Archive";
    app.add_option("--level", c.level, "compression level 0 (stored) to 12 (smallest, default)")->group(archive);
    app.add_flag("--patch-offset", c.patchOffset,
                 "put the archive right after the launcher and patch its offset in (a smaller file) "
                 "instead of at the launcher's fixed offset 0x3A00")
        ->group(archive);
    app.add_flag("--no-size-check", c.noSizeCheck,
                 "cbArchiveFile 0: no length check (a setup signed after it is built keeps the check: the "
                 "launcher accepts the certificate table after the archive)")
        ->group(archive);

    auto launcher = "Launcher";
    app.add_option("--execution-level", c.executionLevel,
                   "the level the manifest requests: asInvoker (per-user installations), highestAvailable or "
                   "requireAdministrator (default)")
        ->check(CLI::IsMember({"asInvoker", "highestAvailable", "requireAdministrator"}))
        ->group(launcher);
    app.add_flag("--no-redirection", c.noRedirection,
                 "the launcher refuses the 0x7F command-line redirection to another archive and engine (a "
                 "signed setup then runs only what it holds)")
        ->group(launcher);

    auto version = "Version strings (filled in place, within their fixed widths)";
    app.add_option("--company", c.company, "CompanyName, at most 43 characters")->group(version);
    app.add_option("--description", c.description, "FileDescription, at most 43 characters")->group(version);
    app.add_option("--version-string", c.version,
                   "FileVersion, at most 15 characters; a numeric one (a.b.c.d) also sets the fixed file and "
                   "product version")
        ->group(version);
    app.add_option("--copyright", c.copyright, "LegalCopyright, at most 43 characters")->group(version);

    auto pack = "Packing a folder for the reference engine";
    app.add_option("--pack-folder", c.packFolder,
                   "install this folder's files and folders: writes the setup data and a record per file "
                   "(instead of --setup-data); --engine defaults to the reference engine")
        ->group(pack);
    app.add_option("--product", c.product, "the product's name, shown while installing")->group(pack);
    app.add_option("--install-folder", c.installFolder,
                   "default installation folder (default %ProgramFiles%\\<product>); the setup's /D= "
                   "option overrides it")
        ->group(pack);
    app.add_option("--follow-up", c.followUp, "command the launcher runs after the installation; {folder} is "
                                              "the installation folder")
        ->group(pack);
    app.add_flag("--restart", c.restart, "restart Windows after the installation")->group(pack);
    app.add_flag("--logoff", c.logoff, "with --restart: log off instead")->group(pack);
    app.add_option("--volume-size", c.volumeSize,
                   "split the records across volume files beside the setup (<output name>.002, .003, ...): no "
                   "file, the setup included, is larger than this; bytes, with K, M or G (1024, 1024^2, "
                   "1024^3), or floppy (1457664) or cd (650M)")
        ->group(pack);
    DefineProductOptions(app, c.productInfo);

    app.add_flag("--follow-links", c.followLinks,
                 "store a symbolic link in the folder as the file or folder it points to, under the link's "
                 "name (without it a link is refused)")
        ->group(pack);

    app.add_option("--threads", c.threads,
                   "compress on this many threads (default: one per core); the output is the same whatever "
                   "the number");
    app.add_flag("--print-definition", c.printDefinition,
                 "write the settings (the definition file's and the options over them) as a definition file "
                 "on standard output, and build nothing");
    app.add_flag("-q,--quiet", c.quiet, "no progress on standard error");
    app.set_version_flag("--version", STUB_TOOLS_VERSION);
    app.add_flag("--json", c.json, "the listing as JSON on standard output");
}

bool Given(const CLI::App &app, const char *name)
{
    return app.get_option(name)->count() > 0;
}

// Reproducible builds: no stored time is later than SOURCE_DATE_EPOCH.
int64_t SourceDateEpoch()
{
    const char *text = getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text)
        return -1;
    uint64_t seconds = ParseNumber(text, "SOURCE_DATE_EPOCH");
    if (seconds > (uint64_t)INT64_MAX / 10000000)
        throw ToolError("SOURCE_DATE_EPOCH " + std::string(text) + " is too large");
    return (int64_t)seconds;
}

// The options given on the command line, over the definition file's values.
BuilderJob MakeJob(const CLI::App &app, const CommandLine &c)
{
    BuilderJob job;
    if (Given(app, "--definition"))
        LoadDefinitionFile(c.definition, job);
    BuildSettings &s = job.settings;
    const std::pair<const char *, std::string *> files[] = {
        {"--launcher", &job.launcher}, {"--engine", &job.engine}, {"--setup-data", &job.setupData}, {"--output", &job.output}};
    const std::string *values[] = {&c.launcher, &c.engine, &c.setupData, &c.output};
    for (size_t i = 0; i < 4; i++) {
        if (Given(app, files[i].first))
            *files[i].second = *values[i];
    }
    if (Given(app, "--splash"))
        job.splash = c.splash;
    for (const std::string &r : c.records)
        job.records.push_back(ParseRecordFile(r));
    if (Given(app, "--font"))
        s.fontFace = c.font;
    if (Given(app, "--title"))
        s.title = c.title;
    if (Given(app, "--text"))
        s.text = c.text;
    if (Given(app, "--font-size"))
        s.pointSize = c.fontSize;
    if (Given(app, "--charset"))
        s.charSet = c.charSet;
    if (Given(app, "--placement"))
        s.placement = c.placement;
    s.keepPalette |= c.keepPalette;
    s.largeSplash |= c.largeSplash;
    s.framed |= c.framed;
    s.noGradient |= c.noGradient;
    s.noSplash |= c.noSplash;
    s.localHeaders |= c.localHeaders;
    s.countBytes |= c.countBytes;
    if (Given(app, "--colors"))
        std::copy(c.colors.begin(), c.colors.end(), s.colors.begin());
    if (Given(app, "--engine-flags"))
        s.engineFlags = ParseNumber(c.engineFlags, "--engine-flags");
    for (const std::string &a : c.sizes)
        SetEngineSize(job, a);
    if (Given(app, "--header-extra"))
        SetHeaderExtra(job, c.headerExtra);
    if (Given(app, "--level"))
        s.level = c.level;
    if (c.patchOffset)
        s.offsetMode = OffsetMode::Patched;
    if (c.noSizeCheck)
        s.sizeCheck = false;
    if (Given(app, "--execution-level"))
        s.executionLevel = ParseExecutionLevel(c.executionLevel);
    s.noRedirection |= c.noRedirection;
    const std::pair<const char *, const std::string *> version[] = {
        {"--company", &c.company}, {"--description", &c.description}, {"--version-string", &c.version}, {"--copyright", &c.copyright}};
    for (int i = 0; i < VERSION_STRING_COUNT; i++) {
        if (Given(app, version[i].first))
            s.versionStrings[i] = *version[i].second;
    }
    const std::pair<const char *, std::string *> packTexts[] = {{"--pack-folder", &job.pack.folder},
                                                                {"--product", &job.pack.product},
                                                                {"--install-folder", &job.pack.installFolder},
                                                                {"--follow-up", &job.pack.followUp}};
    const std::string *packValues[] = {&c.packFolder, &c.product, &c.installFolder, &c.followUp};
    for (size_t i = 0; i < 4; i++) {
        if (Given(app, packTexts[i].first))
            *packTexts[i].second = *packValues[i];
    }
    job.pack.restart |= c.restart;
    job.pack.logoff |= c.logoff;
    job.pack.followLinks |= c.followLinks;
    job.pack.latestTime = SourceDateEpoch();
    if (Given(app, "--threads"))
        s.threads = c.threads;
    if (Given(app, "--volume-size"))
        job.pack.volumeSize = ParseByteSize(c.volumeSize, "--volume-size");
    job.pack.productInfo = MergeProductOptions(app, c.productInfo, job.pack.productInfo);
    job.quiet = c.quiet;
    job.json = c.json;
    return job;
}

// Packing a folder brings its own setup data and records, and the reference
// engine unless another is named.
void RequirePackInputs(BuilderJob &job)
{
    if (!job.setupData.empty())
        throw ToolError("--pack-folder writes the setup data itself: leave out --setup-data");
    if (!job.records.empty())
        throw ToolError("--pack-folder places the records itself: leave out --record");
    if (job.engine.empty())
        job.engine = ReferenceEnginePath();
    if (job.engine.empty())
        throw ToolError("no reference engine is known to this builder: give --engine");
}

void RequireFiles(BuilderJob &job)
{
    const FolderPack &p = job.pack;
    if (p.folder.empty() && (!p.product.empty() || !p.installFolder.empty() || !p.followUp.empty() ||
                             p.restart || p.logoff || p.volumeSize != 0))
        throw ToolError("--product, --install-folder, --follow-up, --restart, --logoff and --volume-size go with "
                        "--pack-folder");
    if (p.folder.empty() && p.productInfo.Any())
        throw ToolError("the product id, publisher, version, shortcuts and --no-uninstaller go with --pack-folder");
    if (!p.folder.empty())
        RequirePackInputs(job);
    const std::pair<const char *, const std::string *> required[] = {
        {"--launcher (the launcher, STUB32.EXE)", &job.launcher},
        {"--engine (the engine library)", &job.engine},
        {"--setup-data (the setup data) or --pack-folder", job.pack.folder.empty() ? &job.setupData : &job.pack.folder},
        {"--output (the setup to write)", &job.output},
    };
    for (const auto &[what, value] : required) {
        if (value->empty())
            throw ToolError(std::string("missing ") + what + ", in the options or the definition file");
    }
}

void ReadInputs(BuilderJob &job)
{
    BuildSettings &s = job.settings;
    s.launcher = ReadWholeFile(job.launcher, "--launcher: launcher");
    s.engine = ReadWholeFile(job.engine, "--engine: engine library");
    if (job.pack.folder.empty())
        s.setupData = ReadWholeFile(job.setupData, "--setup-data: setup data");
    if (job.splash)
        s.splashBmp = ReadWholeFile(*job.splash, "--splash: splash bitmap");
    for (const RecordFile &r : job.records)
        s.records.push_back({r.name, ReadWholeFile(r.path, "--record: record")});
}

nlohmann::json RecordJson(const PlacedRecord &r)
{
    return {{"label", r.label},         {"offset", r.offset},     {"after_engine", r.afterEngine},
            {"stored_size", r.storedSize}, {"size", r.rawSize}, {"crc32", Hex(r.crc, 8)}};
}

void PrintListing(const BuilderJob &job, const BuildResult &result, const std::vector<setupdata::VolumeFile> &volumes)
{
    if (job.json) {
        nlohmann::json out = {{"output", job.output}, {"size", result.file.size()}, {"archive_offset", result.archiveOffset}};
        out["streams"] = nlohmann::json::array();
        for (const PlacedRecord &r : result.streams)
            out["streams"].push_back(RecordJson(r));
        out["records"] = nlohmann::json::array();
        for (const PlacedRecord &r : result.records)
            out["records"].push_back(RecordJson(r));
        out["volumes"] = nlohmann::json::array();
        for (const setupdata::VolumeFile &v : volumes)
            out["volumes"].push_back({{"name", v.name}, {"size", v.data.size()}});
        std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return;
    }
    printf("%s: %zu bytes, archive at %s\n", job.output.c_str(), result.file.size(), Hex(result.archiveOffset).c_str());
    printf("%-12s %12s %14s %12s %12s %10s\n", "stream", "offset", "after engine", "stored", "size", "crc32");
    for (const auto *list : {&result.streams, &result.records}) {
        for (const PlacedRecord &r : *list) {
            std::string after = list == &result.records ? std::to_string(r.afterEngine) : "-";
            printf("%-12s %12llu %14s %12u %12u %10s\n", r.label.c_str(), (unsigned long long)r.offset, after.c_str(),
                   r.storedSize, r.rawSize, Hex(r.crc, 8).c_str());
        }
    }
    for (const setupdata::VolumeFile &v : volumes)
        printf("volume %s: %zu bytes\n", v.name.c_str(), v.data.size());
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app(kDescription, "stub-builder");
    app.footer("Exit status: 0 when the setup was written, 1 on bad input (nothing is written), 2 on a bad "
               "command line.");
    CommandLine c;
    DefineOptions(app, c);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    try {
        BuilderJob job = MakeJob(app, c);
        if (c.printDefinition) {
            std::cout << DefinitionText(job);
            return 0;
        }
        RequireFiles(job);
        // Every cheap check comes before the first byte is compressed.
        if (!job.pack.folder.empty())
            CheckPackSettings(job.pack);
        ReadInputs(job);
        job.settings.warn = [](const std::string &line) { fprintf(stderr, "stub-builder: warning: %s\n", line.c_str()); };
        CheckBeforeCompressing(job.settings);
        auto start = std::chrono::steady_clock::now();
        if (!job.quiet)
            job.settings.progress = [](const std::string &line) { fprintf(stderr, "%s\n", line.c_str()); };
        std::vector<setupdata::VolumeFile> volumes;
        BuildResult result;
        if (!job.pack.folder.empty()) {
            PackedSetup packed = BuildPackedSetup(job.pack, job.output, job.settings);
            result = std::move(packed.setup);
            volumes = std::move(packed.volumes);
        } else {
            result = BuildSetup(job.settings);
        }
        WriteSetupAndVolumes(job.output, result.file, volumes);
        for (const std::string &warning : result.warnings)
            fprintf(stderr, "stub-builder: warning: %s\n", warning.c_str());
        if (!job.quiet)
            fprintf(stderr, "wrote %s in %.2f s\n", job.output.c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        PrintListing(job, result, volumes);
    } catch (const ToolError &e) {
        fprintf(stderr, "stub-builder: %s\n", e.what());
        return 1;
    } catch (const std::exception &e) {
        fprintf(stderr, "stub-builder: %s\n", e.what());
        return 1;
    }
    return 0;
}
