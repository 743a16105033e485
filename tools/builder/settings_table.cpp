/*
 * Builds the single table of builder settings and the functions behind its Custom rows. A plain
 * row's FIELD lambda hands back a pointer into the BuilderJob, typed by the SettingField variant.
 * A Custom row instead carries four functions. read turns a definition file's TOML node into job
 * state, throwing ToolError with the key and line. write puts the job's value back into a section
 * under a given name. fromOption applies what the command line gave, and refine tightens the CLI11
 * option. Settings() builds the table once and returns it by reference.
 */
#include "settings_table.h"

#include <algorithm>
#include <filesystem>

#include "format/byte_size.h"
#include "format/manifest_level.h"

using setupkit::ToolError;

namespace {

// Only the two exact texts are accepted; TextOf has already thrown for a non-string, and any other
// text is quoted back in the error.
void ReadOffset(const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    std::string offset = TextOf(node, source);
    if (offset != "fixed" && offset != "patched")
        throw ToolError("offset must be \"fixed\" or \"patched\", not \"" + offset + "\"");
    job.settings.offsetMode = offset == "fixed" ? setupkit::OffsetMode::Fixed : setupkit::OffsetMode::Patched;
}

void WriteOffset(const BuilderJob &job, toml::table &section, const char *name)
{
    // Any mode other than Fixed is written as "patched", so the two texts read back to the same
    // mode.
    section.insert(name, job.settings.offsetMode == setupkit::OffsetMode::Fixed ? "fixed" : "patched");
}

// The array must hold exactly six entries: the start red, green and blue, then their changes,
// stored in that order into settings.colors.
void ReadColors(const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    const toml::array *a = node.as_array();
    if (!a || a->size() != 6)
        throw ToolError(source.key + " (" + source.where + ") must be six whole numbers: start red, green, blue, "
                        "then the change of red, green, blue");
    for (size_t i = 0; i < 6; i++) {
        auto v = (*a)[i].value<int64_t>();
        // Both tests must pass: the entry yields an int64_t and is a TOML integer node. No range
        // is checked here.
        if (!v || !(*a)[i].is_integer())
            throw ToolError(source.key + " (" + source.where + ") must be six whole numbers");
        // Index i goes to colors[i] as is, so { 0, 0, 128, 0, 0, 127 } gives the start colour
        // 0,0,128 and the changes 0,0,127.
        job.settings.colors[i] = *v;
    }
}

void WriteColors(const BuilderJob &job, toml::table &section, const char *name)
{
    // All six values are written in index order, the same order ReadColors takes them back in.
    toml::array colors;
    for (int64_t c : job.settings.colors)
        colors.push_back(c);
    section.insert(name, colors);
}

// Each table key is an entry number. Each entry is rebuilt as the text "N=VALUE" and passed to
// SetEngineSize, the same path the repeated --size option takes, so the entry number is checked
// there. For example, TOML reads 12 = 0x20 as 32, which becomes "12=32".
void ReadSizes(const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    const toml::table *t = node.as_table();
    if (!t)
        throw ToolError(source.key + " (" + source.where + ") must be a table such as { 3 = 100, 12 = 0x20 }");
    for (const auto &[key, value] : *t) {
        auto v = value.value<int64_t>();
        // Negative values and non-integers are refused here, before SetEngineSize sees them.
        if (!v || *v < 0)
            throw ToolError(source.key + "." + std::string(key.str()) + " must be a whole number from 0");
        SetEngineSize(job, std::string(key.str()) + "=" + std::to_string(*v));
    }
}

// Slot i of engineSizes stands for entry i + 3, so slot 0 is written as key "3". Slots holding
// zero are left out of the table.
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
    // The text takes the same path as --header-extra, so both are checked by SetHeaderExtra.
    SetHeaderExtra(job, TextOf(node, source));
}

// Each byte becomes two lowercase hex digits, so the bytes 0x0A 0xFF give "0aff". The buffer two
// holds those digits plus snprintf's terminator.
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

// Each item is either a string, which ParseRecordFile splits like a --record value, or a table
// with a required path and an optional name. A name in the table overrides the one parsed from the
// path. Records are appended in list order to job.records.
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
            // The path text also goes through ParseRecordFile, so the rest of the record comes
            // from that parse before the name is replaced.
            auto path = (*t)["path"].value<std::string>();
            if (!path)
                throw ToolError("a record in " + source.key + " (" + source.where + ") lacks its path");
            record = ParseRecordFile(*path);
            if (auto name = (*t)["name"].value<std::string>())
                record.name = *name;
        } else {
            throw ToolError(source.key + " (" + source.where + ") holds something that is not a path");
        }
        // Only a leading '/' counts as absolute. Other paths get the definition file's folder
        // (empty or ending in '/') prepended, so "a.bin" read from "conf/" becomes "conf/a.bin".
        // An empty path is left as it is.
        if (!record.path.empty() && record.path[0] != '/')
            record.path = source.folder + record.path;
        job.records.push_back(record);
    }
}

void WriteRecordFiles(const BuilderJob &job, toml::table &section, const char *name)
{
    // Every record is written in table form with an absolute path, so the printed file does not
    // depend on where it is saved.
    toml::array files;
    for (const RecordFile &r : job.records)
        files.push_back(toml::table{{"path", AbsolutePath(r.path)}, {"name", r.name}});
    section.insert(name, files);
}

void ReadVolumeSize(const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    // A non-negative integer is a byte count. A string goes through ParseByteSize. A negative
    // integer, a float or anything else throws.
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
    // The cast to int64_t is needed because TOML integers are signed.
    section.insert(name, (int64_t)job.pack.volumeSize);
}

// A block's size: bytes as the volume size takes them, or "file" (0): one
// block per file.
uint64_t SolidSize(const std::string &text, const std::string &what)
{
    // "file" is caught before ParseByteSize sees it and maps to 0, so an integer 0 in the file
    // means the same thing.
    return text == "file" ? 0 : setupkit::ParseByteSize(text, what);
}

// A byte count in a definition file: a number, or a text with a suffix.
uint64_t ByteCountOf(const toml::node &node, const SettingSource &source, const char *example,
                     uint64_t (*parse)(const std::string &, const std::string &))
{
    // The parse argument sets the text grammar and example fills the error message. Integers take
    // the same non-negative rule as ReadVolumeSize.
    if (node.is_integer() && *node.value<int64_t>() >= 0)
        return (uint64_t)*node.value<int64_t>();
    if (node.is_string())
        return parse(*node.value<std::string>(), source.key + " (" + source.where + ")");
    throw ToolError(source.key + " (" + source.where + ") must be a number of bytes or a text such as " + example);
}

void ReadSolidSize(const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    // Passing SolidSize as the parser lets the definition file use "file" as well as byte texts.
    job.pack.solidSize = ByteCountOf(node, source, "\"64M\" or \"file\"", SolidSize);
}

void WriteSolidSize(const BuilderJob &job, toml::table &section, const char *name)
{
    section.insert(name, (int64_t)job.pack.solidSize);
}

void SolidSizeOption(const OptionValue &value, BuilderJob &job)
{
    // The command line goes through the same SolidSize, so "--solid-size file" and "--solid-size
    // 0" agree.
    job.pack.solidSize = SolidSize(value.text, "--solid-size");
}

void ReadDictionary(const toml::node &node, const SettingSource &source, BuilderJob &job)
{
    // Unlike the solid size, the dictionary has no "file" form; only numbers and ParseByteSize
    // texts are accepted.
    job.pack.dictionary = ByteCountOf(node, source, "\"64M\"", setupkit::ParseByteSize);
}

void WriteDictionary(const BuilderJob &job, toml::table &section, const char *name)
{
    section.insert(name, (int64_t)job.pack.dictionary);
}

void DictionaryOption(const OptionValue &value, BuilderJob &job)
{
    job.pack.dictionary = setupkit::ParseByteSize(value.text, "--dictionary");
}

// ParseExecutionLevel yields an empty optional for an unknown name. That empty result is stored
// first, and the throw then stops the read.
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
    // When no level is set, the key is left out rather than written empty.
    if (job.settings.executionLevel)
        section.insert(name, setupkit::ExecutionLevelName(*job.settings.executionLevel));
}

// The switch can only select Patched; nothing on the command line sets Fixed again.
void PatchOffset(const OptionValue &, BuilderJob &job)
{
    job.settings.offsetMode = setupkit::OffsetMode::Patched;
}

void ColorsOption(const OptionValue &value, BuilderJob &job)
{
    // This copies all the numbers over colors from the start. It relies on SixColors making CLI11
    // demand exactly six values, as in "--colors 0,0,128,0,0,127".
    std::copy(value.numbers.begin(), value.numbers.end(), job.settings.colors.begin());
}

void SizesOption(const OptionValue &value, BuilderJob &job)
{
    // Each repeated "--size N=VALUE" is applied in the order given, so a later assignment to the
    // same entry wins.
    for (const std::string &assignment : value.texts)
        SetEngineSize(job, assignment);
}

void HeaderExtraOption(const OptionValue &value, BuilderJob &job)
{
    SetHeaderExtra(job, value.text);
}

// Records named on the command line follow those of the definition file.
void RecordsOption(const OptionValue &value, BuilderJob &job)
{
    // Unlike ReadRecordFiles, command-line paths are taken as given and are not joined to any
    // folder.
    for (const std::string &record : value.texts)
        job.records.push_back(ParseRecordFile(record));
}

void VolumeSizeOption(const OptionValue &value, BuilderJob &job)
{
    // The option name is passed as the label ParseByteSize uses in its messages.
    job.pack.volumeSize = setupkit::ParseByteSize(value.text, "--volume-size");
}

void LevelOption(const OptionValue &value, BuilderJob &job)
{
    // No check is made here, because KnownLevels has CLI11 reject any other name during the parse.
    job.settings.executionLevel = setupkit::ParseExecutionLevel(value.text);
}

void SixColors(CLI::Option &option)
{
    // The value is split at commas and exactly six values are required, which ColorsOption depends
    // on.
    option.delimiter(',')->expected(6);
}

void KnownLevels(CLI::Option &option)
{
    // These are the same three names that ReadLevel's error message lists.
    option.check(CLI::IsMember({"asInvoker", "highestAvailable", "requireAdministrator"}));
}

// A row's last two parts: a field of the job, or a Custom row's functions.
#define FIELD(expression) [](BuilderJob &j) -> SettingField { return &j.expression; }, {}
// A Custom row leaves the field accessor null and fills CustomSetting in the order form,
// fromOption, read, write, refine. FIELD does the opposite, returning a pointer to a member of the
// job and leaving CustomSetting empty.
#define CUSTOM(form, fromOption, read, write, refine) nullptr, {form, fromOption, read, write, refine}

// These headings are the groups that rows name; rows in the same group share the same pointer.
const char *const kFiles = "Files";
const char *const kSplashText = "Splash text";
const char *const kWindow = "Windows (header flags)";
const char *const kEngine = "Engine (header fields carried for it)";
const char *const kArchive = "Archive";
const char *const kLauncher = "Launcher";
const char *const kVersion = "Version strings (filled in place, within their fixed widths)";
const char *const kPack = "Packing a folder for the reference engine";
const char *const kProduct = "The installed product (with --pack-folder)";
const char *const kOther = "Options";

}  // namespace

std::string AbsolutePath(const std::string &path)
{
    // An empty path stays empty. Any other path is made absolute against the current folder and
    // normalised, so "out/../a.exe" from /work becomes "/work/a.exe".
    return path.empty() ? path : std::filesystem::absolute(std::filesystem::u8path(path)).lexically_normal().string();
}

std::string SectionOf(const std::string &key)
{
    // Only the first dot splits, so "splash-text.title" gives "splash-text" and "level" gives "".
    size_t dot = key.find('.');
    return dot == std::string::npos ? "" : key.substr(0, dot);
}

std::string NameOf(const std::string &key)
{
    size_t dot = key.find('.');
    // This is the counterpart of SectionOf: "splash-text.title" gives "title", and a key without a
    // dot comes back whole.
    return dot == std::string::npos ? key : key.substr(dot + 1);
}

std::string TextOf(const toml::node &node, const SettingSource &source)
{
    // The key and line are put into the message so the user can find the faulty entry.
    if (!node.is_string())
        throw ToolError(source.key + " (" + source.where + ") must be a string");
    return *node.value<std::string>();
}

// The vector is a function-local static, built on the first call and kept for the program's life,
// so every caller walks the same rows in the same order.
const std::vector<Setting> &Settings()
{
    using K = SettingKind;
    using F = OptionForm;
    // Rows for one group sit together. The InvertedFlag rows store the opposite of their key, so
    // "gradient" fills noGradient. The ClearingFlag row has its option clear sizeCheck. The
    // redirection row is a Flag with a second option, "--no-redirection".
    static const std::vector<Setting> kSettings = {
        {"files.launcher", "--launcher", "-l", kFiles, "the launcher, STUB32.EXE", K::Path, FIELD(launcher)},
        {"files.engine", "--engine", "-e", kFiles, "the installation engine library", K::Path, FIELD(engine)},
        {"files.setup-data", "--setup-data", "-s", kFiles, "the setup data (read only by the engine)", K::Path,
         FIELD(setupData)},
        {"files.splash", "--splash", "-b", kFiles,
         "the splash: a .bmp file (uncompressed, bottom-up) or a .png file (its transparency over the gradient's "
         "first colour); stored with 24 bits per pixel",
         K::OptionalPath, FIELD(splash)},
        {"window.keep-palette", "--keep-palette", "", kFiles,
         "store a splash of 8 bits per pixel or fewer with its palette (the launcher then paints the gradient with "
         "the palette's colours)",
         K::Flag, FIELD(settings.keepPalette)},
        {"window.large-splash", "--large-splash", "", kFiles, "accept a splash larger than 800 x 600", K::Flag,
         FIELD(settings.largeSplash)},
        {"records.files", "--record", "-r", kFiles,
         "a further record for the engine, after the engine stream: PATH or PATH=NAME (repeat for more; kept in "
         "this order)",
         K::Custom, CUSTOM(F::Texts, RecordsOption, ReadRecordFiles, WriteRecordFiles, nullptr)},
        {"files.output", "--output", "-o", kFiles, "the setup executable to write", K::Path, FIELD(output)},

        {"splash-text.font", "--font", "", kSplashText, "font face of the splash texts (default Arial)", K::Text,
         FIELD(settings.fontFace)},
        {"splash-text.title", "--title", "", kSplashText,
         "splash title (the splash window's title, drawn at its top)", K::Text, FIELD(settings.title)},
        {"splash-text.text", "--text", "", kSplashText, "splash text, word-wrapped in the splash's lower half",
         K::Text, FIELD(settings.text)},
        {"splash-text.font-size", "--font-size", "", kSplashText, "font size in points, 1 to 255 (default 12)",
         K::Integer, FIELD(settings.pointSize)},
        {"splash-text.charset", "--charset", "", kSplashText, "character set of the font, 0 to 255 (default 0)",
         K::Integer, FIELD(settings.charSet)},

        {"window.placement", "--placement", "", kWindow, "main window placement mode, 0 to 3 (default 0)",
         K::Integer, FIELD(settings.placement)},
        {"window.framed", "--framed", "", kWindow, "main window with caption and sizing frame", K::Flag,
         FIELD(settings.framed)},
        {"window.gradient", "--no-gradient", "", kWindow, "no gradient background", K::InvertedFlag,
         FIELD(settings.noGradient)},
        {"window.splash", "--no-splash", "", kWindow,
         "no splash window (as /M4); the splash bitmap may be left out", K::InvertedFlag, FIELD(settings.noSplash)},
        {"window.colors", "--colors", "", kWindow,
         "gradient: start red,green,blue then the change of red,green,blue to the last band (default "
         "0,0,128,0,0,127)",
         K::Custom, CUSTOM(F::Numbers, ColorsOption, ReadColors, WriteColors, SixColors)},

        {"records.local-headers", "--local-headers", "", kEngine,
         "every record in the local-header form (30-byte header and name) instead of the plain form (data and "
         "CRC-32)",
         K::Flag, FIELD(settings.localHeaders)},
        {"engine.count-bytes", "--count-bytes", "", kEngine, "count the bytes written to files (dwCountedBytes)",
         K::Flag, FIELD(settings.countBytes)},
        {"engine.flags", "--engine-flags", "", kEngine,
         "the engine's own bits of the flags word, a number (not the launcher's bits)", K::Unsigned,
         FIELD(settings.engineFlags)},
        {"engine.sizes", "--size", "", kEngine, "an engine size: N=VALUE for dwSizes entry N, 3 to 12 (repeat)",
         K::Custom, CUSTOM(F::Texts, SizesOption, ReadSizes, WriteSizes, nullptr)},
        {"engine.header-extra", "--header-extra", "", kEngine, "the eight extra header bytes, as 16 hex digits",
         K::Custom, CUSTOM(F::Text, HeaderExtraOption, ReadHeaderExtra, WriteHeaderExtra, nullptr)},

        {"level", "--level", "", kArchive, "compression level 0 (stored) to 12 (smallest, default)", K::Integer,
         FIELD(settings.level)},
        {"offset", "--patch-offset", "", kArchive,
         "put the archive right after the launcher and patch its offset in (a smaller file) instead of at the "
         "launcher's fixed offset 0x3A00",
         K::Custom, CUSTOM(F::Switch, PatchOffset, ReadOffset, WriteOffset, nullptr)},
        {"size-check", "--no-size-check", "", kArchive,
         "cbArchiveFile 0: no length check (a setup signed after it is built keeps the check: the launcher "
         "accepts the certificate table after the archive)",
         K::ClearingFlag, FIELD(settings.sizeCheck)},

        {"execution-level", "--execution-level", "", kLauncher,
         "the level the manifest requests: asInvoker (per-user installations), highestAvailable or "
         "requireAdministrator (default)",
         K::Custom, CUSTOM(F::Text, LevelOption, ReadLevel, WriteLevel, KnownLevels)},
        {"redirection", "--allow-redirection", "", kLauncher,
         "the launcher follows the 0x7F command-line redirection to another archive and engine; without it "
         "the launcher refuses the redirection (a signed setup then runs only what it holds)",
         K::Flag, FIELD(settings.allowRedirection), "--no-redirection",
         "the default, stated: the launcher refuses the 0x7F command-line redirection"},

        {"version.company", "--company", "", kVersion, "CompanyName, at most 43 characters", K::OptionalText,
         FIELD(settings.versionStrings[setupkit::COMPANY])},
        {"version.description", "--description", "", kVersion, "FileDescription, at most 43 characters",
         K::OptionalText, FIELD(settings.versionStrings[setupkit::DESCRIPTION])},
        {"version.version", "--version-string", "", kVersion,
         "FileVersion, at most 15 characters; a numeric one (a.b.c.d) also sets the fixed file and product version",
         K::OptionalText, FIELD(settings.versionStrings[setupkit::VERSION])},
        {"version.copyright", "--copyright", "", kVersion, "LegalCopyright, at most 43 characters", K::OptionalText,
         FIELD(settings.versionStrings[setupkit::COPYRIGHT])},

        {"pack.folder", "--pack-folder", "", kPack,
         "install this folder's files and folders: writes the setup data and a record per file (instead of "
         "--setup-data); --engine defaults to the reference engine",
         K::Path, FIELD(pack.folder)},
        {"pack.product", "--product", "", kPack, "the product's name, shown while installing", K::Text,
         FIELD(pack.product)},
        {"pack.install-folder", "--install-folder", "", kPack,
         "default installation folder (default %ProgramFiles%\\<product>); the setup's /D= option overrides it",
         K::Text, FIELD(pack.installFolder)},
        {"pack.follow-up", "--follow-up", "", kPack,
         "command the launcher runs after the installation; {folder} is the installation folder", K::Text,
         FIELD(pack.followUp)},
        {"pack.restart", "--restart", "", kPack, "restart Windows after the installation", K::Flag,
         FIELD(pack.restart)},
        {"pack.logoff", "--logoff", "", kPack, "with --restart: log off instead", K::Flag, FIELD(pack.logoff)},
        {"pack.volume-size", "--volume-size", "", kPack,
         "split the records across volume files beside the setup (<output name>.002, .003, ...): no file, the "
         "setup included, is larger than this; bytes, with K, M or G (1024, 1024^2, 1024^3), or floppy (1457664) "
         "or cd (650M)",
         K::Custom, CUSTOM(F::Text, VolumeSizeOption, ReadVolumeSize, WriteVolumeSize, nullptr)},
        {"pack.method", "--method", "", kPack,
         "how the files are compressed: lzma (the default: files together in LZMA2 blocks, PE files with their "
         "calls apart; setup data version 5, the smallest setups) or deflate (each file a DEFLATE record of its own at "
         "--level; version 4, for engines that read no blocks)",
         K::Text, FIELD(pack.method)},
        {"pack.solid-size", "--solid-size", "", kPack,
         "lzma: files of one kind (PE or other), ordered by extension and name, go together into blocks of at "
         "most this many bytes (a larger file is a block alone); bytes with K, M or G, or file (or 0): one block "
         "per file (default 256M: large blocks share their matches; a block of 64M or more is still compressed on "
         "two cores)",
         K::Custom, CUSTOM(F::Text, SolidSizeOption, ReadSolidSize, WriteSolidSize, nullptr)},
        {"pack.dictionary", "--dictionary", "", kPack,
         "lzma: the LZMA2 dictionary, 4K to 256M, rounded up to a size LZMA2 states (2 or 3 times a power of "
         "2); a block smaller than it uses its own size, and so does the engine's window (default 192M: a block "
         "of up to 192M sees all of itself; the installing machine needs that much memory for it)",
         K::Custom, CUSTOM(F::Text, DictionaryOption, ReadDictionary, WriteDictionary, nullptr)},
        {"pack.lzma-level", "--lzma-level", "", kPack,
         "lzma: liblzma's preset 0 (fastest) to 9 (smallest, default), in its extreme form; --level stays the "
         "DEFLATE level of the other records (the engine, the splash)",
         K::Integer, FIELD(pack.lzmaLevel)},
        {"pack.follow-links", "--follow-links", "", kPack,
         "store a symbolic link in the folder as the file or folder it points to, under the link's name (without "
         "it a link is refused)",
         K::Flag, FIELD(pack.followLinks)},

        {"product.id", "--product-id", "", kProduct,
         "the Programs and Features entry's key and the uninstaller's product: the same for every version of a "
         "product (without it, no entry, no uninstaller and no shortcuts)",
         K::Text, FIELD(pack.productInfo.id)},
        {"product.publisher", "--publisher", "", kProduct, "the publisher shown in Programs and Features", K::Text,
         FIELD(pack.productInfo.publisher)},
        {"product.version", "--product-version", "", kProduct, "the version shown in Programs and Features",
         K::Text, FIELD(pack.productInfo.version)},
        {"product.shortcuts", "--shortcut", "", kProduct,
         "a start menu shortcut, \"Name=relative\\path.exe\" to an installed file (repeat for more)", K::TextList,
         FIELD(pack.productInfo.shortcuts)},
        {"product.desktop-shortcuts", "--desktop-shortcut", "", kProduct,
         "a desktop shortcut, \"Name=relative\\path.exe\" (repeat for more)", K::TextList,
         FIELD(pack.productInfo.desktopShortcuts)},
        {"product.uninstaller", "--no-uninstaller", "", kProduct,
         "write no uninstaller, no Programs and Features entry and no shortcuts", K::InvertedFlag,
         FIELD(pack.productInfo.noUninstaller)},

        {"threads", "--threads", "", kOther,
         "compress on this many threads (default: one per core); the output is the same whatever the number",
         K::Integer, FIELD(settings.threads)},
    };
    // A reference to the static is returned, so callers never copy the table.
    return kSettings;
}
