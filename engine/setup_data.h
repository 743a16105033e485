// The setup data of the reference engine: the layout (FORMAT.md) and its
// reader. Pure logic on a byte block, so that the host tests compile it too.
// Every number is little-endian; every text is counted (uint16 length, then
// the bytes, no terminator).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    SETUP_DATA_VERSION = 1,
    SETUP_HEADER_SIZE = 24,
    SETUP_ENTRY_FIXED_SIZE = 30,   // an entry before its path
    VOLUME_HEADER_SIZE = 16,       // "RVOL", set id, index, count, reserved
    SETUP_PATH_MAX = 259,          // MAX_PATH less the terminator
};

// The first four bytes of the setup data and of every volume file.
#define SETUP_SIGNATURE "RSDT"
#define VOLUME_SIGNATURE "RVOL"

// Header flags.
enum {
    SETUP_FLAG_RESTART = 0x1,   // restart Windows after a successful installation
    SETUP_FLAG_LOGOFF = 0x2,    // with SETUP_FLAG_RESTART: log off instead
    SETUP_FLAGS_KNOWN = 0x3,
};

enum EntryKind { ENTRY_FILE = 0, ENTRY_FOLDER = 1 };

// What ParseSetupData returns; 0 is a usable block.
enum SetupDataStatus {
    SETUP_OK = 0,
    SETUP_BAD_SIGNATURE = -1,
    SETUP_BAD_VERSION = -2,     // a layout this engine does not read
    SETUP_TRUNCATED = -3,       // a field or text runs past the block
    SETUP_BAD_HEADER = -4,      // unknown flags, no volume, reserved not 0
    SETUP_BAD_ENTRY = -5,       // kind, volume, sizes or path not acceptable
    SETUP_TRAILING_BYTES = -6,  // bytes after the last entry
};

struct CountedText {
    const char *p;   // not terminated
    uint32_t cch;
};

struct SetupEntry {
    uint8_t bKind;            // EntryKind
    uint16_t iVolume;         // volume in which the record starts
    uint32_t cbSize;          // uncompressed size
    uint32_t dwCrc;           // CRC-32 of the uncompressed bytes
    uint32_t dwRecordOffset;  // from the start of that volume's records area
    uint32_t cbRecord;        // stored size of the record; 0: no record (empty file)
    uint32_t dwTimeLow;       // last-write time, a FILETIME; both 0: none
    uint32_t dwTimeHigh;
    CountedText path;         // relative, '\\' between components
};

struct SetupData {
    uint32_t dwFlags;
    uint32_t dwSetId;         // every volume file carries it
    uint32_t cEntries;
    uint16_t cVolumes;        // 1: everything lies in the setup file
    CountedText product;
    CountedText folder;       // default installation folder, may hold %VARIABLES%
    CountedText followUp;     // command after success, may hold {folder}; may be empty
    const uint8_t *pVolumeNames;  // cVolumes - 1 counted texts, for volumes 1 on
    const uint8_t *pEntries;      // cEntries entries
    const uint8_t *pEnd;
    uint32_t dwTotalHigh;     // sum of the files' sizes, 64 bits
    uint32_t dwTotalLow;
};

// Checks the whole block (header, texts, every entry) and fills *pData.
int ParseSetupData(const uint8_t *p, uint32_t cb, SetupData *pData);

// Reads the entry at *pp (within a block that ParseSetupData accepted) and
// advances *pp past it.
void ReadEntry(const uint8_t **pp, SetupEntry *pEntry);

// The file name of volume iVolume (1 .. cVolumes - 1).
CountedText VolumeName(const SetupData &data, int iVolume);

// Whether a relative path is one the engine may create: no drive, no
// leading or doubled separator, no "." or ".." component, no character
// that Windows refuses in names.
int IsAcceptablePath(const char *p, uint32_t cch);
