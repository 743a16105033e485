// The marker A4 E7 9D 72 in the launcher's data, directly followed by the
// archive's file offset (little-endian), which tools find and patch.
#pragma once

#include <optional>

#include "bytes.h"

namespace setupkit {

enum : uint32_t { MARKER_SIZE = 4, MARKER_RECORD_SIZE = 8 };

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

}  // namespace setupkit
