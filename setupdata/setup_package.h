// Writer of the reference engine's setup data and volume files (layout in
// setupdata/FORMAT.md), for the builder. The records and the blocks' packed
// streams come encoded from the caller (compression is the builder's
// business); this lays them out over the setup file and the volume files and
// writes the setup data that tells the engine where each one lies.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "format/bytes.h"

namespace setupdata {

using setupkit::Bytes;
using setupkit::ToolError;

enum : uint32_t {
    FLAG_RESTART = 0x1,
    FLAG_LOGOFF = 0x2,
    FLAG_NO_UNINSTALLER = 0x8,
    MIN_VOLUME_SIZE = 1024,
};

struct PackItem {
    std::string path;       // relative, '\\' between components
    bool folder = false;
    uint32_t size = 0;      // uncompressed
    uint32_t crc = 0;       // CRC-32 of the uncompressed bytes
    // SHA-256 of the uncompressed bytes (FileDigest); version 4 needs it for
    // every file with bytes (the writer fills in an empty file's).
    std::array<uint8_t, 32> sha256{};
    uint64_t time = 0;      // FILETIME of the last write, 0 for none
    uint8_t attributes = 0; // ENTRY_READ_ONLY, ENTRY_HIDDEN, ENTRY_SYSTEM (files only)
    Bytes record;           // the encoded stream record; empty for folders, empty files and files in a block
    uint32_t dataStart = 0; // the record's DEFLATE data: [dataStart, dataEnd)
    uint32_t dataEnd = 0;
};

// Files compressed together (setup data version 5): the bytes of the files
// with bytes among items [firstItem, firstItem + itemCount), one after the
// other in the items' order, as one raw LZMA2 stream. Those files have no
// record of their own.
struct PackBlock {
    uint8_t method = 1;         // BLOCK_METHOD_LZMA2, the only method
    uint8_t filter = 0;         // BLOCK_FILTER_NONE, _X86 or _X86_CALLS
    uint8_t dictProperty = 0;   // LZMA2's dictionary byte, 0 to 40
    // The LZMA2 chunks, the end byte included; with _X86_CALLS after the
    // flags' and calls' sizes and the flags.
    Bytes packed;
    uint32_t firstItem = 0;
    uint32_t itemCount = 0;
};

// A shortcut to an installed file: in the Programs folder, or on the desktop.
struct PackShortcut {
    std::string name;       // the shortcut's name, without ".lnk"; one component
    std::string target;     // relative to the installation folder, '\\' between parts
    bool desktop = false;
};

struct PackSettings {
    std::string product;
    std::string folder;         // default installation folder
    std::string followUp;       // may be empty
    uint32_t flags = 0;         // FLAG_RESTART, FLAG_LOGOFF, FLAG_NO_UNINSTALLER
    uint64_t volumeSize = 0;    // records per file at most; 0: all in the setup file
    std::string volumeStem;     // volume k is named "<stem>.NNN", NNN = k + 1
    // Records in the setup file at most, when it differs from volumeSize (the
    // setup file's own parts take room too); 0: volumeSize. May be 0 records.
    uint64_t firstVolumeSize = 0;
    // SETUP_DATA_VERSION (4: the files' SHA-256; written as 5 when there
    // are blocks), or 3: without them, for the engines that read no later
    // version (no blocks then).
    uint16_t version = 4;
};

// The Programs and Features entry, the uninstaller and the shortcuts
// (version 3): none without an id.
struct PackProduct {
    std::string productId;      // the entry's key; the same for every version of a product
    std::string publisher;
    std::string version;
    std::vector<PackShortcut> shortcuts;
};

struct VolumeFile {
    std::string name;
    Bytes data;
};

struct Package {
    Bytes setupData;
    Bytes records;                    // the setup file's records area, after the engine
    std::vector<VolumeFile> volumes;  // volume 1 on, to lie beside the setup
};

// The SHA-256 of a file's bytes, as PackItem::sha256 takes it.
std::array<uint8_t, 32> FileDigest(const uint8_t *data, size_t size);

// Why the engine would refuse a path or a file name, in words; empty when
// it accepts it. Texts are UTF-8.
std::string PathRefusal(const std::string &path);

// Checks the items, blocks and settings and lays everything out, records
// and packed streams in the order of the items they hold (a block's at its
// first item); throws ToolError.
Package Pack(const std::vector<PackItem> &items, const PackSettings &settings,
             const PackProduct &product = PackProduct(), const std::vector<PackBlock> &blocks = {});

// Why Windows would take two of these installed paths for one, or why one of
// them is the uninstaller's own name when the product has an id; "" when
// neither. Windows compares names without telling upper from lower case
// (Unicode's simple case mapping of each UTF-16 unit, as NTFS's upcase
// table does), so "README" and "readme", "É" and "é" are one name.
std::string NameClashRefusal(const std::vector<std::string> &paths, bool fUninstaller);

// Where volumes after the first begin in the joined records: each volume
// holds at most volumeSize bytes, cut only between records or inside a
// record's DEFLATE data with a byte of it, and the fixed part after it,
// carried over.
std::vector<uint64_t> VolumeCuts(const std::vector<PackItem> &items, uint64_t volumeSize,
                                 uint64_t firstVolumeSize = 0);
// The same with blocks, whose packed streams have no fixed part: a volume
// may end anywhere inside one, with a byte of it carried over.
std::vector<uint64_t> VolumeCuts(const std::vector<PackItem> &items, const std::vector<PackBlock> &blocks,
                                 uint64_t volumeSize, uint64_t firstVolumeSize = 0);

}  // namespace setupdata
