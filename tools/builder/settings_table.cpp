#include "settings_table.h"

#include <filesystem>

#include "format/byte_size.h"
#include "format/manifest_level.h"

using setupkit::ToolError;

namespace {

std::string Absolute(const std::string &path)
{
    return path.empty() ? path : std::filesystem::absolute(path).lexically_normal().string();
}

void ReadOffset(const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    std::string offset = TextOf(node, source);
    if (offset != "fixed" && offset != "patched")
        throw ToolError("offset must be \"fixed\" or \"patched\", not \"" + offset + "\"");
    job.settings.offsetMode = offset == "fixed" ? setupkit::OffsetMode::Fixed : setupkit::OffsetMode::Patched;
}

void WriteOffset(const BuilderJob &job, toml::table &section, const char *name)
{
    section.insert(name, job.settings.offsetMode == setupkit::OffsetMode::Fixed ? "fixed" : "patched");
}

void ReadColors(const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    const toml::array *a = node.as_array();
    if (!a || a->size() != 6)
        throw ToolError(source.key + " (" + source.where + ") must be six whole numbers: start red, green, blue, "
                        "then the change of red, green, blue");
    for (size_t i = 0; i < 6; i++) {
        auto v = (*a)[i].value<int64_t>();
        if (!v || !(*a)[i].is_integer())
            throw ToolError(source.key + " (" + source.where + ") must be six whole numbers");
        job.settings.colors[i] = *v;
    }
}

void WriteColors(const BuilderJob &job, toml::table &section, const char *name)
{
    toml::array colors;
    for (int64_t c : job.settings.colors)
        colors.push_back(c);
    section.insert(name, colors);
}

void ReadSizes(const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    const toml::table *t = node.as_table();
    if (!t)
        throw ToolError(source.key + " (" + source.where + ") must be a table such as { 3 = 100, 12 = 0x20 }");
    for (const auto &[key, value] : *t) {
        auto v = value.value<int64_t>();
        if (!v || *v < 0)
            throw ToolError(source.key + "." + std::string(key.str()) + " must be a whole number from 0");
        SetEngineSize(job, std::string(key.str()) + "=" + std::to_string(*v));
    }
}

void WriteSizes(const BuilderJob &job, toml::table &section, const char *name)
{
    toml::table sizes;
    for (size_t i = 0; i < job.settings.engineSizes.size(); i++) {
        if (job.settings.engineSizes[i] != 0)
            sizes.insert(std::to_string(i + 3), (int64_t)job.settings.engineSizes[i]);
    }
    section.insert(name, sizes);
}

void ReadHeaderExtra(const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    SetHeaderExtra(job, TextOf(node, source));
}

void WriteHeaderExtra(const BuilderJob &job, toml::table &section, const char *name)
{
    std::string hex;
    char two[3];
    for (uint8_t b : job.settings.headerExtra) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    section.insert(name, hex);
}

void ReadRecordFiles(const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    const toml::array *a = node.as_array();
    if (!a)
        throw ToolError(source.key + " (" + source.where + ") must be a list of paths or of { path = ..., name = ... }");
    for (const toml::node &item : *a) {
        RecordFile record;
        if (auto s = item.value<std::string>()) {
            record = ParseRecordFile(*s);
        } else if (const toml::table *t = item.as_table()) {
            auto path = (*t)["path"].value<std::string>();
            if (!path)
                throw ToolError("a record in " + source.key + " (" + source.where + ") lacks its path");
            record = ParseRecordFile(*path);
            if (auto name = (*t)["name"].value<std::string>())
                record.name = *name;
        } else {
            throw ToolError(source.key + " (" + source.where + ") holds something that is not a path");
        }
        if (!record.path.empty() && record.path[0] != '/')
            record.path = source.folder + record.path;
        job.records.push_back(record);
    }
}

void WriteRecordFiles(const BuilderJob &job, toml::table &section, const char *name)
{
    toml::array files;
    for (const RecordFile &r : job.records)
        files.push_back(toml::table{{"path", Absolute(r.path)}, {"name", r.name}});
    section.insert(name, files);
}

void ReadVolumeSize(const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    if (node.is_integer() && *node.value<int64_t>() >= 0)
        job.pack.volumeSize = (uint64_t)*node.value<int64_t>();
    else if (node.is_string())
        job.pack.volumeSize = setupkit::ParseByteSize(*node.value<std::string>(), source.key + " (" + source.where + ")");
    else
        throw ToolError(source.key + " (" + source.where + ") must be a number of bytes or a text such as "
                        "\"650M\" or \"floppy\"");
}

void WriteVolumeSize(const BuilderJob &job, toml::table &section, const char *name)
{
    section.insert(name, (int64_t)job.pack.volumeSize);
}

void ReadLevel(const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    std::string level = TextOf(node, source);
    job.settings.executionLevel = setupkit::ParseExecutionLevel(level);
    if (!job.settings.executionLevel)
        throw ToolError(source.key + " must be \"asInvoker\", \"highestAvailable\" or \"requireAdministrator\", "
                        "not \"" + level + "\" (" + source.where + ")");
}

void WriteLevel(const BuilderJob &job, toml::table &section, const char *name)
{
    if (job.settings.executionLevel)
        section.insert(name, setupkit::ExecutionLevelName(*job.settings.executionLevel));
}

// A field of the job, for the rows' accessors.
#define FIELD(expression) [](BuilderJob &j) -> SettingField { return &j.expression; }
#define CUSTOM(reader, writer) nullptr, reader, writer

}  // namespace

std::string TextOf(const toml::node &node, const SettingSource &source)
{
    if (!node.is_string())
        throw ToolError(source.key + " (" + source.where + ") must be a string");
    return *node.value<std::string>();
}

const std::vector<Setting> &Settings()
{
    using K = SettingKind;
    static const std::vector<Setting> kSettings = {
        {"level", "--level", K::Integer, FIELD(settings.level)},
        {"offset", "--patch-offset", K::Custom, CUSTOM(ReadOffset, WriteOffset)},
        {"size-check", "--no-size-check", K::Flag, FIELD(settings.sizeCheck)},
        {"threads", "--threads", K::Integer, FIELD(settings.threads)},
        {"execution-level", "--execution-level", K::Custom, CUSTOM(ReadLevel, WriteLevel)},
        {"redirection", "--no-redirection", K::InvertedFlag, FIELD(settings.noRedirection)},
        {"files.launcher", "--launcher", K::Path, FIELD(launcher)},
        {"files.engine", "--engine", K::Path, FIELD(engine)},
        {"files.setup-data", "--setup-data", K::Path, FIELD(setupData)},
        {"files.splash", "--splash", K::OptionalPath, FIELD(splash)},
        {"files.output", "--output", K::Path, FIELD(output)},
        {"splash-text.font", "--font", K::Text, FIELD(settings.fontFace)},
        {"splash-text.title", "--title", K::Text, FIELD(settings.title)},
        {"splash-text.text", "--text", K::Text, FIELD(settings.text)},
        {"splash-text.font-size", "--font-size", K::Integer, FIELD(settings.pointSize)},
        {"splash-text.charset", "--charset", K::Integer, FIELD(settings.charSet)},
        {"window.placement", "--placement", K::Integer, FIELD(settings.placement)},
        {"window.framed", "--framed", K::Flag, FIELD(settings.framed)},
        {"window.gradient", "--no-gradient", K::InvertedFlag, FIELD(settings.noGradient)},
        {"window.splash", "--no-splash", K::InvertedFlag, FIELD(settings.noSplash)},
        {"window.colors", "--colors", K::Custom, CUSTOM(ReadColors, WriteColors)},
        {"window.keep-palette", "--keep-palette", K::Flag, FIELD(settings.keepPalette)},
        {"window.large-splash", "--large-splash", K::Flag, FIELD(settings.largeSplash)},
        {"engine.flags", "--engine-flags", K::Unsigned, FIELD(settings.engineFlags)},
        {"engine.count-bytes", "--count-bytes", K::Flag, FIELD(settings.countBytes)},
        {"engine.sizes", "--size", K::Custom, CUSTOM(ReadSizes, WriteSizes)},
        {"engine.header-extra", "--header-extra", K::Custom, CUSTOM(ReadHeaderExtra, WriteHeaderExtra)},
        {"records.local-headers", "--local-headers", K::Flag, FIELD(settings.localHeaders)},
        {"records.files", "--record", K::Custom, CUSTOM(ReadRecordFiles, WriteRecordFiles)},
        {"version.company", "--company", K::OptionalText, FIELD(settings.versionStrings[setupkit::COMPANY])},
        {"version.description", "--description", K::OptionalText,
         FIELD(settings.versionStrings[setupkit::DESCRIPTION])},
        {"version.version", "--version-string", K::OptionalText, FIELD(settings.versionStrings[setupkit::VERSION])},
        {"version.copyright", "--copyright", K::OptionalText, FIELD(settings.versionStrings[setupkit::COPYRIGHT])},
        {"pack.folder", "--pack-folder", K::Path, FIELD(pack.folder)},
        {"pack.product", "--product", K::Text, FIELD(pack.product)},
        {"pack.install-folder", "--install-folder", K::Text, FIELD(pack.installFolder)},
        {"pack.follow-up", "--follow-up", K::Text, FIELD(pack.followUp)},
        {"pack.restart", "--restart", K::Flag, FIELD(pack.restart)},
        {"pack.logoff", "--logoff", K::Flag, FIELD(pack.logoff)},
        {"pack.volume-size", "--volume-size", K::Custom, CUSTOM(ReadVolumeSize, WriteVolumeSize)},
        {"pack.follow-links", "--follow-links", K::Flag, FIELD(pack.followLinks)},
    };
    return kSettings;
}
