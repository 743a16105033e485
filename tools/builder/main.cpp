// stub-builder: makes a setup executable from the launcher (STUB32.EXE), the
// engine library, the setup data and a splash bitmap.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "builder_job.h"
#include "set_writer.h"
#include "settings_table.h"
#include "toolkit_files.h"
#include "format/command_line.h"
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

const Program kProgram = {"stub-builder", kDescription,
                          "0 when the setup was written, 1 on bad input (nothing is written), 2 on a bad command "
                          "line.",
                          1};

// How this run goes, beside the settings the table holds.
struct RunOptions {
    std::string definition;
    bool printDefinition = false, quiet = false, json = false;
    // Filled by DefineSettingOptions with one value per row of Settings(); ApplySettingOptions
    // reads them by the same index.
    std::vector<OptionValue> settings;    // one per row of the settings table
};

void DefineOptions(CLI::App &app, RunOptions &run)
{
    // Read only when the option was given, as MakeJob checks its count, so an empty default is
    // never loaded.
    app.add_option("-d,--definition", run.definition, "definition file (TOML); options given here override it");
    DefineSettingOptions(app, run.settings);
    app.add_flag("--print-definition", run.printDefinition,
                 "write the settings (the definition file's and the options over them) as a definition file "
                 "on standard output, and build nothing");
    app.add_flag("-q,--quiet", run.quiet, "no progress on standard error");
    app.add_flag("--json", run.json, "the listing as JSON on standard output");
}

// Reproducible builds: no stored time is later than SOURCE_DATE_EPOCH.
int64_t SourceDateEpoch()
{
    const char *text = getenv("SOURCE_DATE_EPOCH");
    // Unset or empty gives -1, which the folder walk takes as storing times as they are.
    if (!text || !*text)
        return -1;
    uint64_t seconds = ParseNumber(text, "SOURCE_DATE_EPOCH");
    // The walk multiplies the seconds by 10,000,000 in a signed 64-bit value, so anything above
    // about 922 billion seconds would overflow there.
    if (seconds > (uint64_t)INT64_MAX / 10000000)
        throw ToolError("SOURCE_DATE_EPOCH " + std::string(text) + " is too large");
    return (int64_t)seconds;
}

// The options given on the command line, over the definition file's values.
BuilderJob MakeJob(const CLI::App &app, const RunOptions &run)
{
    BuilderJob job;
    // The definition file is loaded first and the options applied over it, so a given option wins
    // over the file's value.
    if (app.get_option("--definition")->count() > 0)
        LoadDefinitionFile(run.definition, job);
    ApplySettingOptions(app, run.settings, job);
    // Set after the options, from the environment alone: neither the file nor an option can set
    // it.
    job.pack.latestTime = SourceDateEpoch();
    job.quiet = run.quiet;
    job.json = run.json;
    return job;
}

// Packing a folder brings its own setup data and records, and the reference
// engine unless another is named.
void RequirePackInputs(BuilderJob &job)
{
    // Both checks refuse input that packing would otherwise have to ignore.
    if (!job.setupData.empty())
        throw ToolError("--pack-folder writes the setup data itself: leave out --setup-data");
    if (!job.records.empty())
        throw ToolError("--pack-folder places the records itself: leave out --record");
    // The engine comes from --engine, then the installed toolkit, then the reference engine's
    // path; each step runs only when the one before left it empty.
    if (job.engine.empty())
        job.engine = InstalledToolkitFile("engine.dll");
    if (job.engine.empty())
        job.engine = ReferenceEnginePath();
    if (job.engine.empty())
        throw ToolError("no reference engine is known to this builder: give --engine");
}

void RequireFiles(BuilderJob &job)
{
    const FolderPack &p = job.pack;
    // Pack-only settings without --pack-folder are refused rather than ignored.
    if (p.folder.empty() && (!p.product.empty() || !p.installFolder.empty() || !p.followUp.empty() ||
                             p.restart || p.logoff || p.volumeSize != 0))
        throw ToolError("--product, --install-folder, --follow-up, --restart, --logoff and --volume-size go with "
                        "--pack-folder");
    if (p.folder.empty() && p.productInfo.Any())
        throw ToolError("the product id, publisher, version, shortcuts and --no-uninstaller go with --pack-folder");
    if (!p.folder.empty())
        RequirePackInputs(job);
    // The installed launcher is only a default; if none is found the check below names the option.
    if (job.launcher.empty())
        job.launcher = InstalledToolkitFile("STUB32.EXE");
    // With --pack-folder the folder takes the setup data's place in this list; the first empty
    // entry in order is the one reported.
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
    // With a folder to pack the setup data is made by BuildPackedSetup, so no file is read for it.
    if (job.pack.folder.empty())
        s.setupData = ReadWholeFile(job.setupData, "--setup-data: setup data");
    if (job.splash)
        s.splashBmp = ReadWholeFile(*job.splash, "--splash: splash bitmap");
    // Each record keeps the name it was given on the command line or in the definition file.
    for (const RecordFile &r : job.records)
        s.records.push_back({r.name, ReadWholeFile(r.path, "--record: record")});
}

nlohmann::json RecordJson(const PlacedRecord &r)
{
    // The CRC is written as 8 hex digits, as in the text listing.
    return {{"label", r.label},         {"offset", r.offset},     {"after_engine", r.afterEngine},
            {"stored_size", r.storedSize}, {"size", r.rawSize}, {"crc32", Hex(r.crc, 8)}};
}

void PrintListing(const BuilderJob &job, const BuildResult &result, const std::vector<setupdata::VolumeFile> &volumes)
{
    // The JSON listing replaces the text one; it returns before any printf.
    if (job.json) {
        nlohmann::json out = {{"output", job.output}, {"size", result.file.size()}, {"archive_offset", result.archiveOffset}};
        out["streams"] = JsonArray(result.streams, RecordJson);
        out["records"] = JsonArray(result.records, RecordJson);
        out["volumes"] = JsonArray(volumes, [](const setupdata::VolumeFile &v) {
            return nlohmann::json{{"name", v.name}, {"size", v.data.size()}};
        });
        std::cout << JsonText(out) << "\n";
        return;
    }
    printf("%s: %zu bytes, archive at %s\n", job.output.c_str(), result.file.size(), Hex(result.archiveOffset).c_str());
    printf("%-12s %12s %14s %12s %12s %10s\n", "stream", "offset", "after engine", "stored", "size", "crc32");
    for (const auto *list : {&result.streams, &result.records}) {
        for (const PlacedRecord &r : *list) {
            // Only further records have an offset after the engine; the stream records show "-".
            std::string after = list == &result.records ? std::to_string(r.afterEngine) : "-";
            printf("%-12s %12llu %14s %12u %12u %10s\n", r.label.c_str(), (unsigned long long)r.offset, after.c_str(),
                   r.storedSize, r.rawSize, Hex(r.crc, 8).c_str());
        }
    }
    for (const setupdata::VolumeFile &v : volumes)
        printf("volume %s: %zu bytes\n", v.name.c_str(), v.data.size());
}

int Build(const CLI::App &app, const RunOptions &run)
{
    BuilderJob job = MakeJob(app, run);
    // Printing happens before RequireFiles, so an incomplete set of settings can still be written
    // out.
    if (run.printDefinition) {
        std::cout << DefinitionText(job);
        return 0;
    }
    RequireFiles(job);
    // Every cheap check comes before the first byte is compressed.
    if (!job.pack.folder.empty())
        CheckPackSettings(job.pack);
    ReadInputs(job);
    // Set before CheckBeforeCompressing so that its warnings reach standard error too.
    job.settings.warn = [](const std::string &line) { fprintf(stderr, "stub-builder: warning: %s\n", line.c_str()); };
    CheckBeforeCompressing(job.settings);
    // Timed from here, so the reported time covers compressing and writing but not the checks or
    // reading the inputs.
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
    // Writes the setup and its volumes as one set, before any warning or listing is printed.
    WriteSetupAndVolumes(job.output, result.file, volumes);
    for (const std::string &warning : result.warnings)
        fprintf(stderr, "stub-builder: warning: %s\n", warning.c_str());
    if (!job.quiet)
        fprintf(stderr, "wrote %s in %.2f s\n", job.output.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // The listing goes to standard output, apart from progress and warnings on standard error.
    PrintListing(job, result, volumes);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    RunOptions run;
    // Both callbacks capture run by reference, so the values the options were bound to in
    // DefineOptions are the ones Build reads.
    return RunProgram(kProgram, argc, argv, [&](CLI::App &app) { DefineOptions(app, run); },
                      [&](const CLI::App &app) { return Build(app, run); });
}
