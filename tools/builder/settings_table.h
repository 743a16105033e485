// The builder's settings, one row each: the definition file's key, the
// option that sets the same, and where the value lives in the job. The
// definition file's reader, its check for unknown keys and
// --print-definition all walk this one table.
#pragma once

#include <toml++/toml.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "builder_job.h"

// Where a definition file's value is read: its folder (relative paths count
// from it; "" or ending in '/'), and the key and line, for messages.
struct SettingSource {
    std::string folder;
    std::string key;
    std::string where;    // "line N"
};

enum class SettingKind {
    Text,             // std::string
    Path,             // std::string, relative to the definition file
    OptionalText,     // std::optional<std::string>, left out when empty
    OptionalPath,     // std::optional<std::string>
    Integer,          // int64_t
    Unsigned,         // uint64_t, not negative
    Flag,             // bool
    InvertedFlag,     // bool that the key states the other way round ("gradient" for noGradient)
    Custom,           // read and written by the row's own functions
};

using SettingField = std::variant<std::string *, std::optional<std::string> *, int64_t *, uint64_t *, bool *>;

struct Setting {
    const char *key;       // dotted: "splash-text.title"; one section level at most
    const char *option;    // the command-line option that sets the same
    SettingKind kind;
    SettingField (*field)(BuilderJob &job);    // for every kind but Custom
    void (*readCustom)(const toml::node &node, const SettingSource &source, BuilderJob &job);
    void (*writeCustom)(const BuilderJob &job, toml::table &section, const char *name);
};

// Every setting, in the order --print-definition writes them within their sections.
const std::vector<Setting> &Settings();

// The text of a string node; throws ToolError naming the key otherwise.
std::string TextOf(const toml::node &node, const SettingSource &source);
