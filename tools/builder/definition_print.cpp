// --print-definition: the job as a definition file, written from the same
// settings table the reader walks. Paths are written absolute, so that the
// file works wherever it is saved.
#include <toml++/toml.h>

#include <filesystem>
#include <sstream>

#include "builder_job.h"
#include "settings_table.h"

namespace {

std::string Absolute(const std::string &path)
{
    return path.empty() ? path : std::filesystem::absolute(path).lexically_normal().string();
}

void WriteSetting(const Setting &s, BuilderJob &job, toml::table &section, const char *name)
{
    if (s.kind == SettingKind::Custom) {
        s.writeCustom(job, section, name);
        return;
    }
    SettingField field = s.field(job);
    switch (s.kind) {
    case SettingKind::Text: section.insert(name, *std::get<std::string *>(field)); break;
    case SettingKind::Path:
        if (!std::get<std::string *>(field)->empty())
            section.insert(name, Absolute(*std::get<std::string *>(field)));
        break;
    case SettingKind::OptionalText:
        if (auto &value = *std::get<std::optional<std::string> *>(field))
            section.insert(name, *value);
        break;
    case SettingKind::OptionalPath:
        if (auto &value = *std::get<std::optional<std::string> *>(field))
            section.insert(name, Absolute(*value));
        break;
    case SettingKind::Flag: section.insert(name, *std::get<bool *>(field)); break;
    case SettingKind::InvertedFlag: section.insert(name, !*std::get<bool *>(field)); break;
    case SettingKind::Integer: section.insert(name, *std::get<int64_t *>(field)); break;
    case SettingKind::Unsigned: section.insert(name, (int64_t)*std::get<uint64_t *>(field)); break;
    case SettingKind::Custom: break;
    }
}

}  // namespace

std::string DefinitionText(const BuilderJob &job)
{
    // The table's accessors take a job they may write through; this one
    // only reads from its copy.
    BuilderJob copy = job;
    toml::table root;
    for (const Setting &s : Settings()) {
        std::string key = s.key;
        size_t dot = key.find('.');
        std::string section = dot == std::string::npos ? "" : key.substr(0, dot);
        if (section == "pack" && job.pack.folder.empty())
            continue;    // no folder installation
        if (section.empty()) {
            WriteSetting(s, copy, root, key.c_str());
            continue;
        }
        if (!root.contains(section))
            root.insert(section, toml::table{});
        WriteSetting(s, copy, *root[section].as_table(), key.substr(dot + 1).c_str());
    }
    std::ostringstream out;
    out << root << "\n";
    return out.str();
}
