// The settings table as command-line options: each row's option is
// registered in the form its kind takes (with a Flag row's clearing option
// beside it), and only the options given are copied into the job, over what
// the definition file set.
#include <stdexcept>

#include "format/command_line.h"
#include "settings_table.h"

namespace {

// Maps a row's kind to the way CLI11 parses its option; a Custom row brings its own form.
OptionForm FormOf(const Setting &s)
{
    switch (s.kind) {
    case SettingKind::Text:
    case SettingKind::Path:
    case SettingKind::OptionalText:
    case SettingKind::OptionalPath:
    case SettingKind::Unsigned: return OptionForm::Text;    // for ParseNumber, whose message names the option
    case SettingKind::TextList: return OptionForm::Texts;
    case SettingKind::Integer: return OptionForm::Number;
    case SettingKind::Flag:
    case SettingKind::InvertedFlag:
    case SettingKind::ClearingFlag: return OptionForm::Switch;
    case SettingKind::Custom: return s.custom.form;
    }
    // Reached only for a kind value outside the enum.
    return OptionForm::Text;
}

CLI::Option *AddOption(CLI::App &app, const Setting &s, OptionValue &value)
{
    // An empty alias gives the option its long name alone.
    std::string names = *s.alias ? std::string(s.alias) + "," + s.option : std::string(s.option);
    switch (FormOf(s)) {
    // Each form binds a different member of OptionValue; ApplyOption reads the same member for
    // that kind.
    case OptionForm::Switch: return app.add_flag(names, value.on, s.help);
    case OptionForm::Text: return app.add_option(names, value.text, s.help);
    case OptionForm::Texts: return app.add_option(names, value.texts, s.help);
    case OptionForm::Number: return app.add_option(names, value.number, s.help);
    case OptionForm::Numbers: return app.add_option(names, value.numbers, s.help);
    }
    return nullptr;
}

void ApplyOption(const Setting &s, const OptionValue &value, BuilderJob &job)
{
    if (s.kind == SettingKind::Custom) {
        // A Custom row writes into the job itself and has no field of its own.
        s.custom.fromOption(value, job);
        return;
    }
    SettingField field = s.field(job);
    switch (s.kind) {
    case SettingKind::Text:
    // std::get throws bad_variant_access when a row's field is of another type than its kind
    // implies.
    case SettingKind::Path: *std::get<std::string *>(field) = value.text; break;
    case SettingKind::OptionalText:
    case SettingKind::OptionalPath: *std::get<std::optional<std::string> *>(field) = value.text; break;
    case SettingKind::TextList: *std::get<std::vector<std::string> *>(field) = value.texts; break;
    case SettingKind::Integer: *std::get<int64_t *>(field) = value.number; break;
    // Parsed only when the option was given, here rather than by CLI11.
    case SettingKind::Unsigned: *std::get<uint64_t *>(field) = setupkit::ParseNumber(value.text, s.option); break;
    case SettingKind::Flag:
    // Both store true; the field an InvertedFlag row points at gives that true its meaning.
    case SettingKind::InvertedFlag: *std::get<bool *>(field) = true; break;
    case SettingKind::ClearingFlag: *std::get<bool *>(field) = false; break;
    case SettingKind::Custom: break;
    }
}

// A Flag row's clearing option: a switch of its own that excludes the row's.
void AddClearingOption(CLI::App &app, const Setting &s, CLI::Option &option)
{
    if (s.kind != SettingKind::Flag)
        throw std::logic_error(std::string(s.key) + ": only a Flag row has a clearing option");
    CLI::Option *clearing = app.add_flag(s.clearingOption, s.clearingHelp);
    clearing->group(s.group);
    // CLI11 then refuses a command line that gives both the row's option and its clearing option.
    clearing->excludes(&option);
}

}  // namespace

void DefineSettingOptions(CLI::App &app, std::vector<OptionValue> &values)
{
    const std::vector<Setting> &settings = Settings();
    // Sized once before any option is bound, so the references to values[i] stay valid while
    // nothing resizes the vector.
    values.assign(settings.size(), OptionValue());
    for (size_t i = 0; i < settings.size(); i++) {
        CLI::Option *option = AddOption(app, settings[i], values[i]);
        option->group(settings[i].group);
        // Lets a Custom row add its own checks or limits to the option.
        if (settings[i].kind == SettingKind::Custom && settings[i].custom.refine)
            settings[i].custom.refine(*option);
        if (settings[i].clearingOption)
            AddClearingOption(app, settings[i], *option);
    }
}

void ApplySettingOptions(const CLI::App &app, const std::vector<OptionValue> &values, BuilderJob &job)
{
    const std::vector<Setting> &settings = Settings();
    for (size_t i = 0; i < settings.size(); i++) {
        // count() is nonzero only for an option given on this command line, so a value set only by
        // the definition file is kept.
        if (app.get_option(settings[i].option)->count() > 0)
            ApplyOption(settings[i], values[i], job);
        else if (settings[i].clearingOption && app.get_option(settings[i].clearingOption)->count() > 0)
            *std::get<bool *>(settings[i].field(job)) = false;
    }
}
