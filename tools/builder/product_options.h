// The installed product as Programs and Features and the start menu show it:
// the product id (the entry's key, the same for every version), the
// publisher, the version, the shortcuts, and whether the reference engine
// writes an uninstaller at all. Options and the [product] table of the
// definition file; they go with --pack-folder.
#pragma once

#include <CLI/CLI.hpp>
#include <toml++/toml.h>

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

void DefineProductOptions(CLI::App &app, ProductOptions &options);

// The [product] table of a definition file, under the options given.
void ReadProductTable(const toml::table &root, ProductOptions &fromFile);

// The options given on the command line over those of the file.
ProductOptions MergeProductOptions(const CLI::App &app, const ProductOptions &given,
                                   const ProductOptions &fromFile);

// Fills the settings; a shortcut must name one of the packed files.
void ApplyProductOptions(const ProductOptions &options, const std::vector<setupdata::PackItem> &items,
                         setupdata::PackSettings &settings, setupdata::PackProduct &product);
