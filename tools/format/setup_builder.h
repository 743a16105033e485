// Making a setup executable: the launcher with the archive inside it.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "deflate_compress.h"
#include "manifest_level.h"
#include "version_strings.h"

namespace setupkit {

enum class OffsetMode {
    Fixed,      // the archive at the offset the launcher stores (0x3A00 as built)
    Patched,    // the archive right after the launcher, its offset patched in
};

struct FurtherRecord {
    std::string name;    // in the local header; also the label in listings
    Bytes data;
};

struct BuildSettings {
    Bytes launcher;
    Bytes engine;
    Bytes setupData;
    std::optional<Bytes> splashBmp;    // a .bmp or .png file; none only with noSplash
    bool keepPalette = false;          // store a palette splash as it is, not with 24 bits per pixel
    bool largeSplash = false;          // accept a splash larger than 800 x 600
    std::vector<FurtherRecord> records;
    Bytes trailing;    // raw bytes after the further records (an engine's own layout)

    std::string fontFace = "Arial";
    std::string title;
    std::string text;
    int64_t pointSize = 12;
    int64_t charSet = 0;
    std::array<int64_t, 6> colors = {0, 0, 128, 0, 0, 127};

    int64_t placement = 0;
    bool framed = false;
    bool noGradient = false;
    bool noSplash = false;
    bool localHeaders = false;
    bool countBytes = false;
    uint64_t engineFlags = 0;
    std::array<uint64_t, 10> engineSizes{};    // dwSizes 3 to 12
    std::array<uint8_t, 8> headerExtra{};

    int64_t level = DEFAULT_LEVEL;
    OffsetMode offsetMode = OffsetMode::Fixed;
    bool sizeCheck = true;    // false: cbArchiveFile 0
    std::array<std::optional<std::string>, VERSION_STRING_COUNT> versionStrings;
    // None: requireAdministrator, the level the launcher is built with; a
    // launcher without a manifest is then taken as it is, with a warning.
    std::optional<ExecutionLevel> executionLevel;
    // The launcher follows the 0x7F redirection to another archive and
    // engine. Off unless asked for: a signature covers only setup.exe, and a
    // redirected launcher runs whatever it is pointed at.
    bool allowRedirection = false;

    // Threads that compress side by side; 0: one per core. The output does
    // not depend on it.
    int64_t threads = 0;

    // Called with a warning the user should see even when quiet; may be empty.
    std::function<void(const std::string &)> warn;

    // Called with a line of progress before each long step; may be empty.
    std::function<void(const std::string &)> progress;
};

// One stream record as placed in the file.
struct PlacedRecord {
    std::string label;      // "splash", "setup-data", "engine", or the record's name
    uint64_t offset;        // from the start of the file
    uint64_t afterEngine;   // from the end of the engine stream (further records)
    uint32_t storedSize;
    uint32_t rawSize;
    uint32_t crc;
};

struct BuildResult {
    Bytes file;
    uint32_t archiveOffset;
    std::vector<PlacedRecord> streams;    // splash, setup data, engine
    std::vector<PlacedRecord> records;    // the further records
    std::vector<std::string> warnings;    // for the user; the setup was made
};

// Checks every setting and makes the setup; throws ToolError on bad input.
// A signed launcher loses its certificate table (the setup is a new file,
// to be signed anew), and the setup's PE checksum is that of the whole file.
BuildResult BuildSetup(const BuildSettings &settings);

// The checks of BuildSetup that need no compression, each failure named by
// the option that sets what failed: run before anything is compressed.
void CheckBeforeCompressing(const BuildSettings &settings);

}  // namespace setupkit
