// --print-definition: the job as a definition file, written from the same
// settings table the reader walks. Paths are written absolute, so that the
// file works wherever it is saved.
#include <toml++/toml.h>

#include <sstream>

#include "builder_job.h"
#include "settings_table.h"

namespace {

// The sections that describe a folder installation and mean nothing without one.
bool GoesWithPackFolder(const std::string &section)
{
    return section == "pack" || section == "product";
}

void WriteSetting(const Setting &s, BuilderJob &job, toml::table &section, const char *name)
{
    if (s.kind == SettingKind::Custom) {
        s.custom.write(job, section, name);
        return;
    }
    SettingField field = s.field(job);
    switch (s.kind) {
    case SettingKind::Text: section.insert(name, *std::get<std::string *>(field)); break;
    case SettingKind::Path:
        if (!std::get<std::string *>(field)->empty())
            section.insert(name, AbsolutePath(*std::get<std::string *>(field)));
        break;
    case SettingKind::OptionalText:
        if (auto &value = *std::get<std::optional<std::string> *>(field))
            section.insert(name, *value);
        break;
    case SettingKind::OptionalPath:
        if (auto &value = *std::get<std::optional<std::string> *>(field))
            section.insert(name, AbsolutePath(*value));
        break;
    case SettingKind::TextList: {
        toml::array texts;
        for (const std::string &text : *std::get<std::vector<std::string> *>(field))
            texts.push_back(text);
        section.insert(name, texts);
        break;
    }
    case SettingKind::Flag:
    case SettingKind::ClearingFlag: section.insert(name, *std::get<bool *>(field)); break;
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
        std::string section = SectionOf(s.key);
        if (GoesWithPackFolder(section) && job.pack.folder.empty())
            continue;    // no folder installation
        if (section.empty()) {
            WriteSetting(s, copy, root, s.key);
            continue;
        }
        if (!root.contains(section))
            root.insert(section, toml::table{});
        WriteSetting(s, copy, *root[section].as_table(), NameOf(s.key).c_str());
    }
    std::ostringstream out;
    out << root << "\n";
    return out.str();
}
