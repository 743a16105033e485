// The setup data of the reference engine: the layout (FORMAT.md) and its
// reader. Pure logic on a byte block, so that the host tests compile it too.
// Every number is little-endian; every text is counted (uint16 length, then
// the bytes, no terminator).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    SETUP_DATA_VERSION_BLOCKS = 5, // v4 and blocks of files compressed together (LZMA2)
    SETUP_DATA_VERSION = 4,        // the version the writers write without blocks: v3 and the files' SHA-256
    SETUP_DATA_VERSION_3 = 3,      // still read: no digests (the engine's uninstaller data is v3)
    SETUP_DATA_VERSION_2 = 2,      // still read: no product id, publisher, version, shortcuts
    SETUP_DATA_VERSION_1 = 1,      // still read: ANSI texts, no records' end, no attributes
    SETUP_HEADER_SIZE = 28,
    SETUP_HEADER_SIZE_1 = 24,
    SETUP_ENTRY_FIXED_SIZE = 30,   // an entry before its path
    SETUP_DIGEST_SIZE = 32,        // version 4: a SHA-256 per entry, after the last entry
    SETUP_BLOCK_SIZE = 32,         // version 5: a block's descriptor, after the digests
    VOLUME_HEADER_SIZE = 16,       // "RVOL", set id, index, count, reserved
    // A path's bytes: MAX_PATH less the terminator in version 1; in
    // version 2, UTF-8 of up to 3 bytes for each of those UTF-16 units.
    SETUP_PATH_MAX_1 = 259,
    SETUP_PATH_MAX = 3 * 259,
    // More entries than the engine can journal: the count is refused before
    // any size is computed from it (journal.cpp holds a slot for each).
    SETUP_ENTRIES_MAX = 1 << 20,
};

// The first four bytes of the setup data and of every volume file.
#define SETUP_SIGNATURE "RSDT"
#define VOLUME_SIGNATURE "RVOL"

// Header flags.
enum {
    SETUP_FLAG_RESTART = 0x1,   // restart Windows after a successful installation
    SETUP_FLAG_LOGOFF = 0x2,    // with SETUP_FLAG_RESTART: log off instead
    // Version 3 and 4:
    SETUP_FLAG_UNINSTALLER = 0x4,     // this is an uninstaller's: the entries are what to remove
    SETUP_FLAG_NO_UNINSTALLER = 0x8,  // write no uninstaller and no Programs and Features entry
    SETUP_FLAG_PER_USER = 0x10,       // uninstaller: the entry and shortcuts are the user's
    SETUP_FLAG_FOLDER_CREATED = 0x20, // uninstaller: the installation made its folder
    SETUP_FLAGS_KNOWN_2 = 0x3,
    SETUP_FLAGS_KNOWN = 0x3F,
    // A product id is the name of a registry key: one path component.
    PRODUCT_ID_MAX = 64,
    SHORTCUTS_MAX = 64,
};

// Version 5: how a block's bytes are stored.
enum {
    BLOCK_METHOD_LZMA2 = 1,       // raw LZMA2 chunks, ending with the end byte
    BLOCK_FILTER_NONE = 0,
    BLOCK_FILTER_X86 = 1,         // x86 branch conversion of the whole unpacked stream
    BLOCK_FILTER_X86_CALLS = 2,   // x86 call targets apart from the code (lzma/x86_calls.h)
    BLOCK_DICT_PROPERTY_MAX = 40, // LZMA2's dictionary byte; 40 stands for 4 GiB - 1
};

// Where a shortcut goes (version 3).
enum ShortcutPlace { SHORTCUT_PROGRAMS = 0, SHORTCUT_DESKTOP = 1 };

enum EntryKind { ENTRY_FILE = 0, ENTRY_FOLDER = 1 };

// A file entry's attributes (version 2), with the values of Windows'
// FILE_ATTRIBUTE_READONLY, _HIDDEN and _SYSTEM.
enum {
    ENTRY_READ_ONLY = 0x1,
    ENTRY_HIDDEN = 0x2,
    ENTRY_SYSTEM = 0x4,
    ENTRY_ATTRIBUTES_KNOWN = 0x7,
};

// What ParseSetupData returns; 0 is a usable block.
enum SetupDataStatus {
    SETUP_OK = 0,
    SETUP_BAD_SIGNATURE = -1,
    SETUP_BAD_VERSION = -2,     // a layout this engine does not read
    SETUP_TRUNCATED = -3,       // a field or text runs past the block
    SETUP_BAD_HEADER = -4,      // unknown flags, no volume, reserved not 0
    SETUP_BAD_ENTRY = -5,       // kind, volume, sizes or path not acceptable
    SETUP_TRAILING_BYTES = -6,  // bytes after the last entry
    SETUP_TOO_MANY = -7,        // more entries than SETUP_ENTRIES_MAX
    SETUP_BAD_DIGEST = -8,      // version 4: a folder's digest that is not all zeros
    SETUP_BAD_BLOCK = -9,       // version 5: a block's fields, place or entries not acceptable
};

// Why IsAcceptablePath refuses a path; the builder names the reason.
enum PathProblem {
    PATH_OK = 0,
    PATH_BAD_LENGTH,        // empty, or longer than the version allows
    PATH_EMPTY_PART,        // a leading, trailing or doubled separator
    PATH_DOT_PART,          // a "." or ".." part
    PATH_FORBIDDEN_CHAR,    // below 32, or / : * ? " < > |
    PATH_DEVICE_NAME,       // CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$
    PATH_TRAILING_DOT,      // a part that ends in a dot or a space
    PATH_BAD_UTF8,          // version 2: not well-formed UTF-8
};

struct CountedText {
    const char *p;   // not terminated
    uint32_t cch;
};

struct SetupEntry {
    uint8_t bKind;            // EntryKind
    uint8_t bAttributes;      // ENTRY_READ_ONLY, _HIDDEN, _SYSTEM; 0 in version 1
    uint16_t iVolume;         // volume in which the record starts
    uint32_t cbSize;          // uncompressed size
    uint32_t dwCrc;           // CRC-32 of the uncompressed bytes
    uint32_t dwRecordOffset;  // from the start of that volume's records area
    uint32_t cbRecord;        // stored size of the record; 0: no record (empty file)
    uint32_t dwTimeLow;       // last-write time, a FILETIME; both 0: none
    uint32_t dwTimeHigh;
    CountedText path;         // relative, '\\' between components
};

// A block (version 5): the bytes of the files with bytes among entries
// [iFirstEntry, iFirstEntry + cEntries), one after the other in the
// entries' order, compressed as one stream that lies in the records areas
// as a record does.
struct SetupBlock {
    uint8_t bMethod;          // BLOCK_METHOD_LZMA2
    uint8_t bFilter;          // BLOCK_FILTER_NONE, _X86 or _X86_CALLS
    uint8_t bDictProperty;    // 0 .. BLOCK_DICT_PROPERTY_MAX
    uint16_t iVolume;         // volume in which the packed stream starts
    uint32_t dwOffset;        // from the start of that volume's records area
    uint32_t cbPacked;
    uint32_t cbUnpacked;      // the sum of its files' sizes
    uint32_t iFirstEntry;
    uint32_t cEntries;
};

// A shortcut (version 3): its name without ".lnk", in the Programs folder or
// on the desktop, and the installed file it starts.
struct SetupShortcut {
    uint8_t bPlace;           // ShortcutPlace
    CountedText name;         // one path component
    CountedText target;       // relative to the installation folder
};

struct SetupData {
    uint16_t nVersion;        // 1: texts in the ANSI code page; 2 to 4: UTF-8
    uint32_t dwFlags;
    uint32_t dwSetId;         // every volume file carries it
    uint32_t cEntries;
    uint16_t cVolumes;        // 1: everything lies in the setup file
    // Bytes of volume 0's records area (version 2): what follows it in the
    // setup file (a signature's certificate table) is no record. Version 1:
    // 0xFFFFFFFF, the records go on to the end of the file.
    uint32_t cbRecords0;
    CountedText product;
    CountedText folder;       // default installation folder, may hold %VARIABLES%
    CountedText followUp;     // command after success, may hold {folder}; may be empty
    // Version 3; empty before. No id: no uninstaller and no entry.
    CountedText productId;    // the entry's key name, the same for every version of a product
    CountedText publisher;
    CountedText displayVersion;
    uint32_t cShortcuts;
    const uint8_t *pShortcuts;
    const uint8_t *pVolumeNames;  // cVolumes - 1 counted texts, for volumes 1 on
    const uint8_t *pEntries;      // cEntries entries
    // Version 4: cEntries SHA-256 digests, in the entries' order; NULL before.
    const uint8_t *pDigests;
    // Version 5: cBlocks descriptors, in the order of their first entries.
    uint32_t cBlocks;
    const uint8_t *pBlocks;
    const uint8_t *pEnd;
    uint32_t dwTotalHigh;     // sum of the files' sizes, 64 bits
    uint32_t dwTotalLow;
};

// Checks the whole block (header, texts, every entry) and fills *pData.
int ParseSetupData(const uint8_t *p, uint32_t cb, SetupData *pData);

// Reads the entry at *pp (within a block that ParseSetupData accepted) and
// advances *pp past it.
void ReadEntry(const uint8_t **pp, SetupEntry *pEntry);

// Reads the shortcut at *pp (within an accepted block) and advances *pp.
void ReadShortcut(const uint8_t **pp, SetupShortcut *pShortcut);

// Version 4: the SHA-256 of entry iEntry's bytes (a folder's: zeros); NULL
// in earlier versions, which a file's CRC-32 alone vouches for.
const uint8_t *EntryDigest(const SetupData &data, uint32_t iEntry);

// Version 5: block iBlock (below cBlocks) of an accepted block.
void ReadBlock(const SetupData &data, uint32_t iBlock, SetupBlock *pBlock);

// The file name of volume iVolume (1 .. cVolumes - 1).
CountedText VolumeName(const SetupData &data, int iVolume);

// Whether a relative path is one the engine may create: no drive, no
// leading or doubled separator, no "." or ".." component, no character
// that Windows refuses in names, no device name, no part ending in a dot or
// a space (Windows would drop it), and in version 2 well-formed UTF-8.
int IsAcceptablePath(const char *p, uint32_t cch, int nVersion);
PathProblem CheckPath(const char *p, uint32_t cch, int nVersion);

// Decodes the UTF-8 character at p[*pi] (of cch bytes) into *pdwChar and
// advances *pi; 0 for a malformed, overlong or surrogate sequence.
int DecodeUtf8(const char *p, uint32_t cch, uint32_t *pi, uint32_t *pdwChar);
