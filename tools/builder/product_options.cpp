/*
 * Checks the product options and copies them into the pack settings and product. A shortcut text
 * is split at its first '=' into a name and a target; the target's slashes become backslashes, and
 * it must equal the installed path of a packed file, not a folder. Shortcuts need a product id,
 * and --no-uninstaller sets a flag bit.
 */
#include "product_options.h"

#include <algorithm>

#include "format/bytes.h"

using setupkit::ToolError;

bool ProductOptions::Any() const
{
    return !id.empty() || !publisher.empty() || !version.empty() || !shortcuts.empty() ||
           !desktopShortcuts.empty() || noUninstaller;
}

static setupdata::PackShortcut ParseShortcut(const std::string &text, bool desktop,
                                             const std::vector<setupdata::PackItem> &items)
{
    size_t eq = text.find('=');
    // "=x", "x=" and text without '=' are refused; "A=b=c" gives the name A and the target "b=c".
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw ToolError("the shortcut \"" + text + "\" is not \"Name=relative\\path\"");
    setupdata::PackShortcut s{text.substr(0, eq), text.substr(eq + 1), desktop};
    std::replace(s.target.begin(), s.target.end(), '/', '\\');
    // An exact, case-sensitive match against the walked paths, which use '\\' between components.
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
    // Checked before any field is filled, so a refusal leaves the product unchanged.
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
