// Locating and reading the archive header and the strings block.
#pragma once

#include "../include/archive_header.h"
#include "../include/platform.h"

// The archive's file offset as built and the launcher options, stored in the
// launcher's initialised data right behind a marker so that tools find them
// with a byte search of the executable and can patch them. The launcher
// itself never reads the marker. Read-only, so that it needs no writable
// section in the file; volatile, so that the compiler neither folds the
// values into the code nor drops them.
struct ArchiveLocationRecord {
    uint8_t abOffsetMarker[LOCATION_MARKER_SIZE];  // A4 E7 9D 72, nowhere else in the file
    uint32_t dwArchiveOffset;                      // header offset in the archive file
    uint32_t dwLauncherOptions;                    // LAUNCHER_OPTION_* bits
};
static_assert(sizeof(ArchiveLocationRecord) == LOCATION_RECORD_SIZE, "one packed record");
static_assert(offsetof(ArchiveLocationRecord, dwArchiveOffset) == LOCATION_OFFSET_AT, "");
static_assert(offsetof(ArchiveLocationRecord, dwLauncherOptions) == LOCATION_OPTIONS_AT, "");
extern const volatile ArchiveLocationRecord ArchiveLocation;

// Reads the header at the context's dwArchiveStart (the stored offset, to
// which the command line may add; set by start-up) of hfArchive into the
// context fields and the strings block into pszStrings (STRINGS_BUFFER_BYTES,
// zero-filled by the caller). Returns 1 when the file held the whole header and strings
// block, 0 when it ended early.
int ReadArchiveHeader(char *pszStrings);
