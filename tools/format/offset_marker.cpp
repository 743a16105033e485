/*
 * Locates the launcher's location record by searching for its marker bytes, and updates the
 * options word stored in that record. FindMarkers lists every match; FindLauncherMarker requires
 * exactly one in the whole launcher. SetLauncherOptions then ORs new bits into that record's
 * options word, after checking that the word holds only known bits.
 */
#include "offset_marker.h"

#include <algorithm>

namespace setupkit {

static const uint8_t kMarker[LOCATION_MARKER_SIZE] = OFFSET_MARKER_BYTES;

std::vector<size_t> FindMarkers(ByteView file, size_t limit)
{
    std::vector<size_t> found;
    // The whole marker must lie within the first `limit` bytes, while its record may extend past
    // `limit` up to the file's end.
    size_t end = std::min(limit, file.size());
    auto from = file.begin();
    for (;;) {
        auto it = std::search(from, file.begin() + end, kMarker, kMarker + LOCATION_MARKER_SIZE);
        if (it == file.begin() + end)
            break;
        size_t pos = (size_t)(it - file.begin());
        // A marker whose full record would run past the file's end is skipped, so its reader never
        // indexes past the bytes.
        if (pos + LOCATION_RECORD_SIZE <= file.size())
            found.push_back(pos);
        // Resuming one byte after the match also finds occurrences that overlap it.
        from = it + 1;
    }
    return found;
}

size_t FindLauncherMarker(const Bytes &launcher)
{
    std::vector<size_t> found = FindMarkers(launcher, launcher.size());
    if (found.empty())
        throw ToolError("the launcher has no offset marker (bytes A4 E7 9D 72 followed by the "
                        "archive offset and the launcher's options): not a STUB32.EXE");
    if (found.size() > 1)
        throw ToolError("the launcher holds the offset marker " + std::to_string(found.size()) +
                        " times (at " + Hex(found[0]) + " and " + Hex(found[1]) +
                        "); it must occur once");
    return found[0];
}

void SetLauncherOptions(Bytes &launcher, size_t marker, uint32_t bits)
{
    uint32_t options = StoredOptions(launcher, marker);
    if (options & ~LAUNCHER_OPTION_BITS)
        throw ToolError("the launcher's options word after its archive offset is " + Hex(options, 8) +
                        ", with bits this builder does not know: a launcher without the options word?");
    // Bits already set are kept, since the new word is options | bits, so this never clears a bit.
    Put32(&launcher[marker + LOCATION_OPTIONS_AT], options | bits);
}

}  // namespace setupkit
