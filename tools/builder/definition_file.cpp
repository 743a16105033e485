// The definition file: TOML, read with toml++. Every key is optional; the
// command line's options override it. See the README's section on the
// builder for the keys.
#include <toml++/toml.h>

#include "builder_job.h"

using setupkit::ToolError;

namespace {

class DefinitionReader {
public:
    DefinitionReader(const toml::table &root, const std::string &folder, BuilderJob &job)
        : root_(root), folder_(folder), job_(job)
    {
    }
    void Read();

private:
    std::string Where(const toml::node &n) const
    {
        return "line " + std::to_string(n.source().begin.line);
    }
    const toml::node *Node(const char *path) const
    {
        auto v = root_.at_path(path);
        return v.node();
    }
    std::optional<std::string> Text(const char *path) const;
    std::optional<int64_t> Integer(const char *path) const;
    std::optional<bool> Flag(const char *path) const;
    std::optional<std::string> Path(const char *path) const;
    void ReadFiles();
    void ReadStrings();
    void ReadWindow();
    void ReadEngine();
    void ReadRecords();
    void CheckKnownKeys() const;

    const toml::table &root_;
    std::string folder_;
    BuilderJob &job_;
};

std::optional<std::string> DefinitionReader::Text(const char *path) const
{
    const toml::node *n = Node(path);
    if (!n)
        return std::nullopt;
    if (!n->is_string())
        throw ToolError(std::string(path) + " (" + Where(*n) + ") must be a string");
    return n->value<std::string>();
}

std::optional<int64_t> DefinitionReader::Integer(const char *path) const
{
    const toml::node *n = Node(path);
    if (!n)
        return std::nullopt;
    if (!n->is_integer())
        throw ToolError(std::string(path) + " (" + Where(*n) + ") must be a whole number");
    return n->value<int64_t>();
}

std::optional<bool> DefinitionReader::Flag(const char *path) const
{
    const toml::node *n = Node(path);
    if (!n)
        return std::nullopt;
    if (!n->is_boolean())
        throw ToolError(std::string(path) + " (" + Where(*n) + ") must be true or false");
    return n->value<bool>();
}

std::optional<std::string> DefinitionReader::Path(const char *path) const
{
    std::optional<std::string> p = Text(path);
    if (p && !p->empty() && (*p)[0] != '/')
        *p = folder_ + *p;
    return p;
}

void DefinitionReader::ReadFiles()
{
    if (auto p = Path("files.launcher"))
        job_.launcher = *p;
    if (auto p = Path("files.engine"))
        job_.engine = *p;
    if (auto p = Path("files.setup-data"))
        job_.setupData = *p;
    if (auto p = Path("files.splash"))
        job_.splash = *p;
    if (auto p = Path("files.output"))
        job_.output = *p;
    if (auto n = Integer("level"))
        job_.settings.level = *n;
    if (auto offset = Text("offset")) {
        if (*offset != "fixed" && *offset != "patched")
            throw ToolError("offset must be \"fixed\" or \"patched\", not \"" + *offset + "\"");
        job_.settings.offsetMode = *offset == "fixed" ? setupkit::OffsetMode::Fixed : setupkit::OffsetMode::Patched;
    }
    if (auto b = Flag("size-check"))
        job_.settings.sizeCheck = *b;
}

void DefinitionReader::ReadStrings()
{
    if (auto t = Text("splash-text.font"))
        job_.settings.fontFace = *t;
    if (auto t = Text("splash-text.title"))
        job_.settings.title = *t;
    if (auto t = Text("splash-text.text"))
        job_.settings.text = *t;
    if (auto n = Integer("splash-text.font-size"))
        job_.settings.pointSize = *n;
    if (auto n = Integer("splash-text.charset"))
        job_.settings.charSet = *n;
    static const std::pair<const char *, setupkit::VersionString> kVersion[] = {
        {"version.company", setupkit::COMPANY},
        {"version.description", setupkit::DESCRIPTION},
        {"version.version", setupkit::VERSION},
        {"version.copyright", setupkit::COPYRIGHT},
    };
    for (const auto &[key, which] : kVersion) {
        if (auto t = Text(key))
            job_.settings.versionStrings[which] = *t;
    }
}

void DefinitionReader::ReadWindow()
{
    if (auto n = Integer("window.placement"))
        job_.settings.placement = *n;
    if (auto b = Flag("window.framed"))
        job_.settings.framed = *b;
    if (auto b = Flag("window.gradient"))
        job_.settings.noGradient = !*b;
    if (auto b = Flag("window.splash"))
        job_.settings.noSplash = !*b;
    if (const toml::node *n = Node("window.colors")) {
        const toml::array *a = n->as_array();
        if (!a || a->size() != 6)
            throw ToolError("window.colors (" + Where(*n) + ") must be six whole numbers: start red, green, blue, "
                            "then the change of red, green, blue");
        for (size_t i = 0; i < 6; i++) {
            auto v = (*a)[i].value<int64_t>();
            if (!v)
                throw ToolError("window.colors (" + Where(*n) + ") must be six whole numbers");
            job_.settings.colors[i] = *v;
        }
    }
}

void DefinitionReader::ReadEngine()
{
    if (auto b = Flag("records.local-headers"))
        job_.settings.localHeaders = *b;
    if (auto b = Flag("engine.count-bytes"))
        job_.settings.countBytes = *b;
    if (auto n = Integer("engine.flags")) {
        if (*n < 0)
            throw ToolError("engine.flags must not be negative");
        job_.settings.engineFlags = (uint64_t)*n;
    }
    if (auto t = Text("engine.header-extra"))
        SetHeaderExtra(job_, *t);
    if (const toml::node *n = Node("engine.sizes")) {
        const toml::table *t = n->as_table();
        if (!t)
            throw ToolError("engine.sizes (" + Where(*n) + ") must be a table such as { 3 = 100, 12 = 0x20 }");
        for (const auto &[key, value] : *t) {
            auto v = value.value<int64_t>();
            if (!v || *v < 0)
                throw ToolError("engine.sizes." + std::string(key.str()) + " must be a whole number from 0");
            SetEngineSize(job_, std::string(key.str()) + "=" + std::to_string(*v));
        }
    }
}

void DefinitionReader::ReadRecords()
{
    const toml::node *n = Node("records.files");
    if (!n)
        return;
    const toml::array *a = n->as_array();
    if (!a)
        throw ToolError("records.files (" + Where(*n) + ") must be a list of paths or of { path = ..., name = ... }");
    for (const toml::node &item : *a) {
        RecordFile record;
        if (auto s = item.value<std::string>()) {
            record = ParseRecordFile(*s);
        } else if (const toml::table *t = item.as_table()) {
            auto path = (*t)["path"].value<std::string>();
            if (!path)
                throw ToolError("a record in records.files (" + Where(item) + ") lacks its path");
            record = ParseRecordFile(*path);
            if (auto name = (*t)["name"].value<std::string>())
                record.name = *name;
        } else {
            throw ToolError("records.files (" + Where(item) + ") holds something that is not a path");
        }
        if (!record.path.empty() && record.path[0] != '/')
            record.path = folder_ + record.path;
        job_.records.push_back(record);
    }
}

// A misspelt key would otherwise be ignored without a word.
void DefinitionReader::CheckKnownKeys() const
{
    static const std::pair<const char *, std::vector<const char *>> kKnown[] = {
        {"", {"files", "level", "offset", "size-check", "splash-text", "window", "engine", "records", "version",
              "product"}},   // [product]: product_options.cpp checks its keys
        {"files", {"launcher", "engine", "setup-data", "splash", "output"}},
        {"splash-text", {"font", "title", "text", "font-size", "charset"}},
        {"window", {"placement", "framed", "gradient", "splash", "colors"}},
        {"engine", {"flags", "count-bytes", "sizes", "header-extra"}},
        {"records", {"local-headers", "files"}},
        {"version", {"company", "description", "version", "copyright"}},
    };
    for (const auto &[section, keys] : kKnown) {
        const toml::table *t = *section ? root_[section].as_table() : &root_;
        if (*section && root_.contains(section) && !t)
            throw ToolError(std::string("[") + section + "] must be a table");
        if (!t)
            continue;
        for (const auto &[key, value] : *t) {
            bool known = false;
            for (const char *k : keys)
                known = known || key.str() == k;
            if (!known)
                throw ToolError("unknown key \"" + std::string(*section ? section : "") + (*section ? "." : "") +
                                std::string(key.str()) + "\" (" + Where(value) + ")");
        }
    }
}

void DefinitionReader::Read()
{
    CheckKnownKeys();
    ReadFiles();
    ReadStrings();
    ReadWindow();
    ReadEngine();
    ReadRecords();
}

}  // namespace

void LoadDefinitionFile(const std::string &path, BuilderJob &job)
{
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error &e) {
        throw ToolError("definition file " + path + ", line " + std::to_string(e.source().begin.line) + ": " +
                        std::string(e.description()));
    }
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    DefinitionReader(root, folder, job).Read();
    ReadProductTable(root, job.pack.productInfo);
}
