// The launcher's location record (include/archive_header.h), found by its
// marker A4 E7 9D 72: the archive's file offset, then the launcher's options
// word (LAUNCHER_OPTION_* bits; 0 as built).
#pragma once

#include <optional>

#include "bytes.h"
#include "include/archive_header.h"

namespace setupkit {

// Every option bit the tools know; a launcher with others is not one they know.
enum : uint32_t { LAUNCHER_OPTION_BITS = LAUNCHER_OPTION_NO_REDIRECTION };

// Positions of every marker (the first LOCATION_RECORD_SIZE bytes must lie in
// the file) within the first `limit` bytes.
std::vector<size_t> FindMarkers(ByteView file, size_t limit);

// The one marker of a launcher executable; refuses none and several.
size_t FindLauncherMarker(const Bytes &launcher);

inline uint32_t StoredOffset(ByteView file, size_t marker)
{
    return Get32(&file[marker + LOCATION_OFFSET_AT]);
}

inline void PatchOffset(Bytes &file, size_t marker, uint32_t offset)
{
    Put32(&file[marker + LOCATION_OFFSET_AT], offset);
}

inline uint32_t StoredOptions(ByteView file, size_t marker)
{
    return Get32(&file[marker + LOCATION_OPTIONS_AT]);
}

// Sets option bits; refuses a launcher whose options word holds bits it does
// not know (a launcher whose marker record lacks the word would show
// whatever data follows it there).
void SetLauncherOptions(Bytes &launcher, size_t marker, uint32_t bits);

}  // namespace setupkit
