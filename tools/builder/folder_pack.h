// Packing a folder for the reference engine (engine/): every file of the
// folder becomes a stream record after the engine, the setup data lists them
// (engine/FORMAT.md), and with a volume size the records continue in volume
// files beside the setup.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "format/setup_builder.h"
#include "product_options.h"
#include "setup_package.h"

struct FolderPack {
    std::string folder;          // what to install; empty: no packing
    std::string product;
    std::string installFolder;   // default "%ProgramFiles%\<product>"
    std::string followUp;
    bool restart = false;
    bool logoff = false;
    uint64_t volumeSize = 0;     // 0: every record in the setup file
    ProductOptions productInfo;  // id, publisher, version, shortcuts, uninstaller
};

// The reference engine's library as built beside the builder, or empty.
std::string ReferenceEnginePath();

// Compresses every file of the folder, lays the records out and sets the
// setup data and the records after the engine in `settings`. Returns the
// volume files to write beside `output`.
std::vector<setupdata::VolumeFile> PackFolder(const FolderPack &pack, const std::string &output,
                                              setupkit::BuildSettings &settings);

// Writes the volume files into the output's folder, then the setup itself;
// a failure removes whatever it wrote.
void WriteSetupAndVolumes(const std::string &output, const setupkit::Bytes &setup,
                          const std::vector<setupdata::VolumeFile> &volumes);
