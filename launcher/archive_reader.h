// Locating and reading the archive header and the strings block.
#pragma once

#include "../include/archive_header.h"
#include "../include/platform.h"

// The archive's file offset as built, stored in the launcher's initialised
// data right behind a marker so that tools find it with a byte search of the
// executable and can patch it. The launcher itself never reads the marker.
// Read-only, so that it needs no writable section in the file; volatile, so
// that the compiler neither folds the value into the code nor drops it.
struct ArchiveLocationRecord {
    uint8_t abOffsetMarker[4];  // A4 E7 9D 72, nowhere else in the file
    uint32_t dwArchiveOffset;   // header offset in the archive file
};
static_assert(sizeof(ArchiveLocationRecord) == 8, "marker and offset are adjacent");
extern const volatile ArchiveLocationRecord ArchiveLocation;

// The header's offset for this run: the stored offset, to which the command
// line may add. Set by start-up before the archive is opened.
extern uint32_t dwArchiveOffset;

// The strings block lands in a buffer two bytes larger than its largest size,
// cleared beforehand: with those two NULs, the three strings that painting
// and window creation walk always end inside the buffer, however damaged the
// block is (a block without its NULs gives shortened or empty strings).
enum { STRINGS_BLOCK_MAX = 255, STRINGS_BUFFER_BYTES = STRINGS_BLOCK_MAX + ARCHIVE_STRING_COUNT };

// Reads the header at dwArchiveOffset of hfArchive into the context fields
// and the strings block into pszStrings (STRINGS_BUFFER_BYTES, cleared by
// the caller). Returns 1 when the file held the whole header and strings
// block, 0 when it ended early.
int ReadArchiveHeader(char *pszStrings);

// Returns the second string of a strings block: the splash title.
const char *NextString(const char *psz);
