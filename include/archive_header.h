// The archive inside a setup executable: its fixed 92-byte header, the
// strings block after it, the flags word and the sizes table.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "strings_block.h"

// File offset of the archive as built, and the marker bytes that precede the
// stored offset in the launcher's data so that tools can find and patch it.
enum : uint32_t { DEFAULT_ARCHIVE_OFFSET = 0x3A00 };
#define OFFSET_MARKER_BYTES {0xA4, 0xE7, 0x9D, 0x72}

// The launcher's location record: the marker, the archive offset and the
// launcher options, little-endian, side by side in the launcher's read-only
// data. Tools find it by the marker and patch the offset and the options.
enum : uint32_t {
    LOCATION_MARKER_SIZE = 4,
    LOCATION_OFFSET_AT = 4,        // archive offset
    LOCATION_OPTIONS_AT = 8,       // LAUNCHER_OPTION_* bits
    LOCATION_RECORD_SIZE = 12,
};

// Launcher options; as built, none is set.
enum : uint32_t {
    // The 0x7F redirection of the command line is refused: a signature covers
    // only the setup's own file, and a redirected launcher runs whatever
    // archive and engine it is pointed at.
    LAUNCHER_OPTION_NO_REDIRECTION = 0x1,
};

#pragma pack(push, 1)
// Little-endian, no alignment padding: dwFlags starts at the odd offset 1.
struct ArchiveHeader {
    uint8_t bReserved;         // 0  reserved, 0
    uint32_t dwFlags;          // 1  ARCHIVE_FLAG_* bits
    int16_t colors[6];         // 5  gradient start R, G, B, change R, G, B
    uint8_t abHeaderExtra[8];  // 17 carried for the engine
    uint32_t dwSizes[16];      // 25 SIZE_* indexes
    uint8_t bCharSet;          // 89 splash font character set
    uint8_t bPointSize;        // 90 splash font size in points
    uint8_t cbStrings;         // 91 length of the strings block that follows
};
#pragma pack(pop)
static_assert(sizeof(ArchiveHeader) == 92, "the archive header is 92 bytes");
#define HEADER_OFFSET(field, off) \
    static_assert(offsetof(ArchiveHeader, field) == (off), #field " moved")
HEADER_OFFSET(bReserved, 0);
HEADER_OFFSET(dwFlags, 1);
HEADER_OFFSET(colors, 5);
HEADER_OFFSET(abHeaderExtra, 17);
HEADER_OFFSET(dwSizes, 25);
HEADER_OFFSET(bCharSet, 89);
HEADER_OFFSET(bPointSize, 90);
HEADER_OFFSET(cbStrings, 91);
#undef HEADER_OFFSET
// The strings block (strings_block.h) follows the header directly.

// Bits of dwFlags read by the launcher; every other bit is the engine's.
enum : uint32_t {
    ARCHIVE_FLAG_PLACEMENT_MASK = 0x3,       // main window placement mode 0-3
    ARCHIVE_FLAG_FRAMED = 0x8,               // caption and sizing frame
    ARCHIVE_FLAG_LOCAL_HEADERS = 0x100,      // stream records in the local-header form
    ARCHIVE_FLAG_NO_GRADIENT = 0x1000,       // start-up sets bDisplayFlags to DISPLAY_NO_GRADIENT
    ARCHIVE_FLAG_COUNT_BYTES = 0x10000,      // file output also counted in dwCountedBytes
    ARCHIVE_FLAG_NO_SPLASH = 0x40000000,     // as the /M4 switch
};

// Indexes into dwSizes used by the launcher; 3 to 12 are the engine's.
enum {
    SIZE_SETUP_DATA = 0,          // decompressed setup data
    SIZE_SETUP_DATA_STREAM = 1,   // stored setup data record
    SIZE_ENGINE_STREAM = 2,       // stored engine library record
    SIZE_ARCHIVE_FILE = 13,       // whole archive file length, 0 = no check
    SIZE_SPLASH_STREAM = 14,      // stored splash bitmap record
    SIZE_SPLASH = 15,             // decompressed splash bitmap
};
