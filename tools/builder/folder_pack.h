// Packing a folder for the reference engine (engine/): every file of the
// folder becomes a stream record after the engine, the setup data lists them
// (setupdata/FORMAT.md), and with a volume size the records continue in volume
// files beside the setup.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "format/lzma_compress.h"
#include "format/setup_builder.h"
#include "product_options.h"
#include "setup_package.h"

// How the files are compressed: together in LZMA2 blocks (setup data
// version 5; the default, the smallest setups), or each file as a DEFLATE
// record of its own (version 4, for engines that read no blocks).
constexpr const char *METHOD_LZMA = "lzma";
constexpr const char *METHOD_DEFLATE = "deflate";
// Files of one kind (PE or not) are compressed together up to this many
// bytes: the larger the block, the more its files share their matches; a
// large block's stream is coded on two cores (lzma_compress.h). Chosen on
// the benchmark folder (bench/builder_bench.sh --folder; README.md, the
// builder's section): its 200 MB are one block.
constexpr uint64_t DEFAULT_SOLID_SIZE = 256ull << 20;
// The LZMA2 dictionary: a block of up to 192 MiB sees all of itself, and
// the engine's window (at most this) stays below its 256 MiB limit.
constexpr uint64_t DEFAULT_DICTIONARY = 192ull << 20;

struct FolderPack {
    std::string folder;          // what to install; empty: no packing
    std::string product;
    std::string installFolder;   // default "%ProgramFiles%\<product>"
    std::string followUp;
    bool restart = false;
    bool logoff = false;
    uint64_t volumeSize = 0;     // 0: every record in the setup file
    bool followLinks = false;    // store links as what they point to; else refuse them
    int64_t latestTime = -1;     // stored times clamped to this (SOURCE_DATE_EPOCH); -1: none
    ProductOptions productInfo;  // id, publisher, version, shortcuts, uninstaller
    std::string method = METHOD_LZMA;
    uint64_t solidSize = DEFAULT_SOLID_SIZE;    // 0: one block per file
    uint64_t dictionary = DEFAULT_DICTIONARY;   // LZMA2's, rounded up to a size it can state
    int64_t lzmaLevel = setupkit::LZMA_DEFAULT_LEVEL;   // liblzma's presets 0 to 9, extreme
};

// Checks the packing settings (names, volume size), before anything is
// compressed; throws ToolError naming the option.
void CheckPackSettings(const FolderPack &pack);

// The reference engine's library as built beside the builder, or empty.
std::string ReferenceEnginePath();

struct PackedSetup {
    setupkit::BuildResult setup;
    std::vector<setupdata::VolumeFile> volumes;    // to lie beside the setup
};

// Compresses every file of the folder, lays the records out over the setup
// and volume files, none larger than the volume size, and makes the setup.
PackedSetup BuildPackedSetup(const FolderPack &pack, const std::string &output, setupkit::BuildSettings &settings);
