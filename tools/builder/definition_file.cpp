// The definition file: TOML, read with toml++. Every key is optional; the
// command line's options override it. The keys are the settings table's
// (settings_table.cpp); any other key is refused, since a misspelt one would
// otherwise be ignored without a word.
#include <toml++/toml.h>

#include <filesystem>

#include "builder_job.h"
#include "settings_table.h"

using setupkit::ToolError;

namespace {

// Gives the line where toml++ saw the node begin, for error messages.
std::string Where(const toml::node &n)
{
    return "line " + std::to_string(n.source().begin.line);
}

// With an empty section the name is known when it is a section of some key or a top-level key;
// otherwise it must match a key's section and name both.
bool IsKnown(const std::string &section, const std::string &name)
{
    for (const Setting &s : Settings()) {
        if (section.empty() && SectionOf(s.key) == name)
            return true;    // a section
        if (SectionOf(s.key) == section && NameOf(s.key) == name)
            return true;
    }
    return false;
}

// Only top-level keys and the keys one level inside a known section are checked; a known section
// given as a plain value is refused.
void CheckKnownKeys(const toml::table &root)
{
    for (const auto &[key, value] : root) {
        std::string name(key.str());
        if (!IsKnown("", name))
            throw ToolError("unknown key \"" + name + "\" (" + Where(value) + ")");
        const toml::table *section = value.as_table();
        bool isSection = false;
        // Worked out again because IsKnown does not say whether the name matched a section or a
        // top-level key.
        for (const Setting &s : Settings())
            isSection = isSection || SectionOf(s.key) == name;
        if (!isSection)
            continue;
        if (!section)
            throw ToolError("[" + name + "] must be a table");
        for (const auto &[inner, innerValue] : *section) {
            if (!IsKnown(name, std::string(inner.str())))
                throw ToolError("unknown key \"" + name + "." + std::string(inner.str()) + "\" (" + Where(innerValue) +
                                ")");
        }
    }
}

// A non-boolean is refused, not converted, so 1 or "true" fail.
bool FlagOf(const toml::node &node, const SettingSource &source)
{
    if (!node.is_boolean())
        throw ToolError(source.key + " (" + source.where + ") must be true or false");
    return *node.value<bool>();
}

// An empty array gives an empty list; one non-text item refuses the whole list.
std::vector<std::string> TextsOf(const toml::node &node, const SettingSource &source)
{
    const toml::array *a = node.as_array();
    if (!a)
        throw ToolError(source.key + " (" + source.where + ") must be a list of texts");
    std::vector<std::string> texts;
    for (const toml::node &item : *a) {
        if (!item.is_string())
            throw ToolError(source.key + " (" + source.where + ") holds something that is not a text");
        texts.push_back(*item.value<std::string>());
    }
    return texts;
}

// A non-empty relative path gets the definition file's folder in front: folder "conf/" and
// "app.exe" give "conf/app.exe". Absolute and empty paths stay as written.
std::string PathOf(const toml::node &node, const SettingSource &source)
{
    std::string path = TextOf(node, source);
    return !path.empty() && !std::filesystem::u8path(path).is_absolute() ? source.folder + path : path;
}

// Custom settings read themselves; the others write through the pointer s.field returns, picked by
// kind. InvertedFlag stores the opposite, so true becomes false.
void ReadSetting(const Setting &s, const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    if (s.kind == SettingKind::Custom) {
        s.custom.read(node, source, job);
        return;
    }
    SettingField field = s.field(job);
    switch (s.kind) {
    case SettingKind::Text: *std::get<std::string *>(field) = TextOf(node, source); break;
    case SettingKind::Path: *std::get<std::string *>(field) = PathOf(node, source); break;
    case SettingKind::OptionalText: *std::get<std::optional<std::string> *>(field) = TextOf(node, source); break;
    case SettingKind::OptionalPath: *std::get<std::optional<std::string> *>(field) = PathOf(node, source); break;
    case SettingKind::TextList: *std::get<std::vector<std::string> *>(field) = TextsOf(node, source); break;
    case SettingKind::Flag:
    case SettingKind::ClearingFlag: *std::get<bool *>(field) = FlagOf(node, source); break;
    case SettingKind::InvertedFlag: *std::get<bool *>(field) = !FlagOf(node, source); break;
    case SettingKind::Integer:
    case SettingKind::Unsigned: {
        if (!node.is_integer())
            throw ToolError(source.key + " (" + source.where + ") must be a whole number");
        // TOML integers are signed 64-bit, so an Unsigned setting holds at most INT64_MAX from
        // here.
        int64_t value = *node.value<int64_t>();
        if (s.kind == SettingKind::Integer) {
            *std::get<int64_t *>(field) = value;
        } else {
            if (value < 0)
                throw ToolError(source.key + " (" + source.where + ") must not be negative");
            *std::get<uint64_t *>(field) = (uint64_t)value;
        }
        break;
    }
    // Handled before the switch; listed so that every kind has a case.
    case SettingKind::Custom: break;
    }
}

}  // namespace

// Parse errors become a ToolError with the file and the line.
void LoadDefinitionFile(const std::string &path, BuilderJob &job)
{
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error &e) {
        throw ToolError("definition file " + path + ", line " + std::to_string(e.source().begin.line) + ": " +
                        std::string(e.description()));
    }
    // Windows takes either slash between names.
    const char *separators = std::filesystem::path::preferred_separator == '/' ? "/" : "/\\";
    // The folder keeps its trailing separator: "conf/setup.toml" gives "conf/", a bare name gives
    // "", leaving paths relative to the working folder.
    size_t slash = path.find_last_of(separators);
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    // Done before any setting is read, so an unknown key leaves the job untouched; a wrong value
    // type later can leave earlier settings already written.
    CheckKnownKeys(root);
    for (const Setting &s : Settings()) {
        // at_path follows the dotted key into its section; an absent key yields null and the job
        // keeps its value.
        const toml::node *node = root.at_path(s.key).node();
        if (node)
            ReadSetting(s, *node, {folder, s.key, Where(*node)}, job);
    }
}
