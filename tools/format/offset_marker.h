// The marker record in the launcher's read-only data, which tools find and
// patch: the marker A4 E7 9D 72, the archive's file offset, then the
// launcher's options word (LAUNCHER_OPTION_* bits; 0 as built), both
// little-endian.
#pragma once

#include <optional>

#include "bytes.h"

namespace setupkit {

enum : uint32_t { MARKER_SIZE = 4, MARKER_RECORD_SIZE = 12, MARKER_OPTIONS_AT = 8 };
enum : uint32_t { LAUNCHER_OPTION_NO_REDIRECTION = 0x1, LAUNCHER_OPTION_BITS = 0x1 };

// Positions of every marker (the first MARKER_RECORD_SIZE bytes must lie in
// the file) within the first `limit` bytes.
std::vector<size_t> FindMarkers(const Bytes &file, size_t limit);

// The one marker of a launcher executable; refuses none and several.
size_t FindLauncherMarker(const Bytes &launcher);

inline uint32_t StoredOffset(const Bytes &file, size_t marker)
{
    return Get32(&file[marker + MARKER_SIZE]);
}

inline void PatchOffset(Bytes &file, size_t marker, uint32_t offset)
{
    Put32(&file[marker + MARKER_SIZE], offset);
}

inline uint32_t StoredOptions(const Bytes &file, size_t marker)
{
    return Get32(&file[marker + MARKER_OPTIONS_AT]);
}

// Sets option bits; refuses a launcher whose options word holds bits it does
// not know (a launcher whose marker record lacks the word would show
// whatever data follows it there).
void SetLauncherOptions(Bytes &launcher, size_t marker, uint32_t bits);

}  // namespace setupkit
