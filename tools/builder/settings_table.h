// The builder's settings, one row each: the command-line option, the
// definition file's key, the help text, how the value is read, and where it
// lives in the job. The options (setting_options.cpp), the definition file's
// reader and its check for unknown keys (definition_file.cpp) and
// --print-definition (definition_print.cpp) all walk this one table.
#pragma once

#include <CLI/CLI.hpp>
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
    TextList,         // std::vector<std::string>; the option is repeated, and replaces the file's list
    Integer,          // int64_t
    Unsigned,         // uint64_t, not negative; the option takes 0x hex too
    Flag,             // bool; the key states it, the option sets it
    InvertedFlag,     // bool that the key states the other way round ("gradient" for noGradient)
    ClearingFlag,     // bool that the key states and the option clears ("--no-size-check")
    Custom,           // read and written by the row's own functions
};

// What the command line gave a row's option, in the form the option takes.
struct OptionValue {
    std::string text;
    std::vector<std::string> texts;
    int64_t number = 0;
    std::vector<int64_t> numbers;
    bool on = false;
};

// How a Custom row's option takes its value.
enum class OptionForm { Switch, Text, Texts, Number, Numbers };

using SettingField = std::variant<std::string *, std::optional<std::string> *, std::vector<std::string> *, int64_t *,
                                  uint64_t *, bool *>;

// The parts of a Custom row.
struct CustomSetting {
    OptionForm form;
    void (*fromOption)(const OptionValue &value, BuilderJob &job);
    void (*read)(const toml::node &node, const SettingSource &source, BuilderJob &job);
    void (*write)(const BuilderJob &job, toml::table &section, const char *name);
    void (*refine)(CLI::Option &option);    // checks or value counts of the option; may be null
};

struct Setting {
    const char *key;       // dotted: "splash-text.title"; one section level at most
    const char *option;    // the long option that sets the same
    const char *alias;     // its one-letter form, or ""
    const char *group;     // its heading in --help
    const char *help;
    SettingKind kind;
    SettingField (*field)(BuilderJob &job);    // for every kind but Custom
    CustomSetting custom;                      // for Custom
    // A Flag row's second option, which clears the flag (its default,
    // stated); the two exclude each other. Null for none.
    const char *clearingOption = nullptr;
    const char *clearingHelp = nullptr;
};

// Every setting, in the order --help lists them within their groups.
const std::vector<Setting> &Settings();

// The section of a dotted key ("" for a top-level one) and the name in it.
std::string SectionOf(const std::string &key);
std::string NameOf(const std::string &key);

// A path as --print-definition writes it: absolute, so that the file works
// wherever it is saved.
std::string AbsolutePath(const std::string &path);

// The text of a string node; throws ToolError naming the key otherwise.
std::string TextOf(const toml::node &node, const SettingSource &source);

// Registers an option per row; the values land in `values`, one per row,
// which must outlive the parse.
void DefineSettingOptions(CLI::App &app, std::vector<OptionValue> &values);

// The options the command line gave, over the job (the definition file's).
void ApplySettingOptions(const CLI::App &app, const std::vector<OptionValue> &values, BuilderJob &job);
