#include "product_options.h"

#include <algorithm>

#include "format/bytes.h"

using setupkit::ToolError;

bool ProductOptions::Any() const
{
    return !id.empty() || !publisher.empty() || !version.empty() || !shortcuts.empty() ||
           !desktopShortcuts.empty() || noUninstaller;
}

void DefineProductOptions(CLI::App &app, ProductOptions &o)
{
    auto group = "The installed product (with --pack-folder)";
    app.add_option("--product-id", o.id,
                   "the Programs and Features entry's key and the uninstaller's product: the same for every "
                   "version of a product (without it, no entry, no uninstaller and no shortcuts)")
        ->group(group);
    app.add_option("--publisher", o.publisher, "the publisher shown in Programs and Features")->group(group);
    app.add_option("--product-version", o.version, "the version shown in Programs and Features")->group(group);
    app.add_option("--shortcut", o.shortcuts,
                   "a start menu shortcut, \"Name=relative\\path.exe\" to an installed file (repeat for more)")
        ->group(group);
    app.add_option("--desktop-shortcut", o.desktopShortcuts,
                   "a desktop shortcut, \"Name=relative\\path.exe\" (repeat for more)")
        ->group(group);
    app.add_flag("--no-uninstaller", o.noUninstaller,
                 "write no uninstaller, no Programs and Features entry and no shortcuts")
        ->group(group);
}

static std::vector<std::string> StringList(const toml::node &n, const std::string &key)
{
    const toml::array *a = n.as_array();
    if (!a)
        throw ToolError("product." + key + " must be a list of \"Name=relative\\\\path\"");
    std::vector<std::string> out;
    for (const toml::node &item : *a) {
        auto s = item.value<std::string>();
        if (!s)
            throw ToolError("product." + key + " holds something that is not a text");
        out.push_back(*s);
    }
    return out;
}

static std::string Text(const toml::node &n, const std::string &key)
{
    auto s = n.value<std::string>();
    if (!s)
        throw ToolError("product." + key + " must be a text");
    return *s;
}

void ReadProductTable(const toml::table &root, ProductOptions &o)
{
    if (!root.contains("product"))
        return;
    const toml::table *t = root["product"].as_table();
    if (!t)
        throw ToolError("[product] must be a table");
    for (const auto &[key, value] : *t) {
        std::string k(key.str());
        if (k == "id")
            o.id = Text(value, k);
        else if (k == "publisher")
            o.publisher = Text(value, k);
        else if (k == "version")
            o.version = Text(value, k);
        else if (k == "shortcuts")
            o.shortcuts = StringList(value, k);
        else if (k == "desktop-shortcuts")
            o.desktopShortcuts = StringList(value, k);
        else if (k == "uninstaller") {
            auto b = value.value<bool>();
            if (!b)
                throw ToolError("product.uninstaller must be true or false");
            o.noUninstaller = !*b;
        } else
            throw ToolError("unknown key \"product." + k + "\"");
    }
}

ProductOptions MergeProductOptions(const CLI::App &app, const ProductOptions &given, const ProductOptions &fromFile)
{
    ProductOptions o = fromFile;
    auto given_ = [&](const char *name) { return app.get_option(name)->count() > 0; };
    if (given_("--product-id"))
        o.id = given.id;
    if (given_("--publisher"))
        o.publisher = given.publisher;
    if (given_("--product-version"))
        o.version = given.version;
    if (given_("--shortcut"))
        o.shortcuts = given.shortcuts;
    if (given_("--desktop-shortcut"))
        o.desktopShortcuts = given.desktopShortcuts;
    o.noUninstaller |= given.noUninstaller;
    return o;
}

static setupdata::PackShortcut ParseShortcut(const std::string &text, bool desktop,
                                             const std::vector<setupdata::PackItem> &items)
{
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw ToolError("the shortcut \"" + text + "\" is not \"Name=relative\\path\"");
    setupdata::PackShortcut s{text.substr(0, eq), text.substr(eq + 1), desktop};
    std::replace(s.target.begin(), s.target.end(), '/', '\\');
    bool installed = std::any_of(items.begin(), items.end(),
                                 [&](const setupdata::PackItem &i) { return !i.folder && i.path == s.target; });
    if (!installed)
        throw ToolError("the shortcut \"" + s.name + "\" points at \"" + s.target +
                        "\", which is not a file of the packed folder");
    return s;
}

void ApplyProductOptions(const ProductOptions &o, const std::vector<setupdata::PackItem> &items,
                         setupdata::PackSettings &settings, setupdata::PackProduct &product)
{
    if (o.id.empty() && (!o.shortcuts.empty() || !o.desktopShortcuts.empty()))
        throw ToolError("shortcuts need a product id (--product-id): the uninstaller removes them");
    product.productId = o.id;
    product.publisher = o.publisher;
    product.version = o.version;
    for (const std::string &s : o.shortcuts)
        product.shortcuts.push_back(ParseShortcut(s, false, items));
    for (const std::string &s : o.desktopShortcuts)
        product.shortcuts.push_back(ParseShortcut(s, true, items));
    if (o.noUninstaller)
        settings.flags |= setupdata::FLAG_NO_UNINSTALLER;
}
