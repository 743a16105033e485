// The installed product as Programs and Features and the start menu show it:
// the product id (the entry's key, the same for every version), the
// publisher, the version, the shortcuts, and whether the reference engine
// writes an uninstaller at all. Set by the settings table's product rows
// (options and the [product] table); they go with --pack-folder.
#pragma once

#include <string>
#include <vector>

#include "setup_package.h"

struct ProductOptions {
    std::string id, publisher, version;
    std::vector<std::string> shortcuts;          // "Name=relative\path"
    std::vector<std::string> desktopShortcuts;   // the same, on the desktop
    bool noUninstaller = false;

    bool Any() const;
};

// Fills the settings; a shortcut must name one of the packed files.
void ApplyProductOptions(const ProductOptions &options, const std::vector<setupdata::PackItem> &items,
                         setupdata::PackSettings &settings, setupdata::PackProduct &product);
