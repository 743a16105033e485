// --print-definition: the job as a definition file, the counterpart of
// definition_file.cpp's reader (the same sections and keys). Paths are
// written absolute, so that the file works wherever it is saved.
#include <toml++/toml.h>

#include <filesystem>
#include <sstream>

#include "builder_job.h"

namespace {

std::string Absolute(const std::string &path)
{
    return path.empty() ? path : std::filesystem::absolute(path).lexically_normal().string();
}

std::string HexBytes(const std::array<uint8_t, 8> &bytes)
{
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

toml::table Files(const BuilderJob &job)
{
    toml::table files;
    const std::pair<const char *, std::string> paths[] = {{"launcher", job.launcher},
                                                          {"engine", job.engine},
                                                          {"setup-data", job.setupData},
                                                          {"splash", job.splash.value_or("")},
                                                          {"output", job.output}};
    for (const auto &[key, path] : paths) {
        if (!path.empty())
            files.insert(key, Absolute(path));
    }
    return files;
}

toml::table Engine(const setupkit::BuildSettings &s)
{
    toml::table sizes;
    for (size_t i = 0; i < s.engineSizes.size(); i++) {
        if (s.engineSizes[i] != 0)
            sizes.insert(std::to_string(i + 3), (int64_t)s.engineSizes[i]);
    }
    return toml::table{{"flags", (int64_t)s.engineFlags},
                       {"count-bytes", s.countBytes},
                       {"sizes", sizes},
                       {"header-extra", HexBytes(s.headerExtra)}};
}

toml::table Records(const BuilderJob &job)
{
    toml::array files;
    for (const RecordFile &r : job.records)
        files.push_back(toml::table{{"path", Absolute(r.path)}, {"name", r.name}});
    return toml::table{{"local-headers", job.settings.localHeaders}, {"files", files}};
}

toml::table Pack(const FolderPack &p)
{
    return toml::table{{"folder", Absolute(p.folder)},   {"product", p.product},
                       {"install-folder", p.installFolder}, {"follow-up", p.followUp},
                       {"restart", p.restart},            {"logoff", p.logoff},
                       {"volume-size", (int64_t)p.volumeSize}, {"follow-links", p.followLinks}};
}

}  // namespace

std::string DefinitionText(const BuilderJob &job)
{
    const setupkit::BuildSettings &s = job.settings;
    toml::array colors;
    for (int64_t c : s.colors)
        colors.push_back(c);
    toml::table root{
        {"level", s.level},
        {"offset", s.offsetMode == setupkit::OffsetMode::Fixed ? "fixed" : "patched"},
        {"size-check", s.sizeCheck},
        {"files", Files(job)},
        {"splash-text",
         toml::table{{"font", s.fontFace}, {"title", s.title}, {"text", s.text}, {"font-size", s.pointSize},
                     {"charset", s.charSet}}},
        {"window", toml::table{{"placement", s.placement}, {"framed", s.framed}, {"gradient", !s.noGradient},
                               {"splash", !s.noSplash}, {"colors", colors},
                               {"keep-palette", s.keepPalette}, {"large-splash", s.largeSplash}}},
        {"engine", Engine(s)},
        {"records", Records(job)},
    };
    toml::table version;
    static const char *const kVersionKeys[] = {"company", "description", "version", "copyright"};
    for (int i = 0; i < setupkit::VERSION_STRING_COUNT; i++) {
        if (s.versionStrings[i])
            version.insert(kVersionKeys[i], *s.versionStrings[i]);
    }
    root.insert("version", version);
    if (!job.pack.folder.empty())
        root.insert("pack", Pack(job.pack));
    std::ostringstream out;
    out << root << "\n";
    return out.str();
}
