/*
 * Finds the manifest's `<requestedExecutionLevel ` tag by a byte search of the whole executable,
 * then reads or rewrites the LEVEL_SLOT_SIZE bytes that follow it. Reading and writing both start
 * from FindTags, which gives the offset just past each occurrence; SlotValue then checks that
 * those bytes have the form level="..." followed only by spaces. Writing refuses anything but
 * exactly one tag whose slot holds a known level, and it replaces only the slot's bytes, so the
 * executable's length is unchanged.
 */
#include "manifest_level.h"

#include <algorithm>
#include <cstring>

namespace setupkit {

namespace {

const char kTag[] = "<requestedExecutionLevel ";
const char kAttribute[] = "level=\"";
// Indexed by the ExecutionLevel value, so this order must match the enum's: AsInvoker 0,
// HighestAvailable 1, RequireAdministrator 2.
const char *const kNames[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

std::vector<size_t> FindTags(ByteView exe)
{
    std::vector<size_t> found;
    size_t n = strlen(kTag);
    for (auto it = exe.begin();; ++it) {
        it = std::search(it, exe.end(), kTag, kTag + n);
        if (it == exe.end())
            return found;
        // Records the offset just past the tag, where the slot begins; the loop's ++it resumes the
        // search one byte after the match.
        found.push_back((size_t)(it - exe.begin()) + n);
    }
}

// The value of a slot `level="VALUE"` padded with spaces to its full size,
// or nothing when the bytes at `slot` are not such a slot.
std::optional<std::string> SlotValue(ByteView exe, size_t slot)
{
    if (slot + LEVEL_SLOT_SIZE > exe.size())
        return std::nullopt;
    std::string text(exe.begin() + slot, exe.begin() + slot + LEVEL_SLOT_SIZE);
    size_t open = strlen(kAttribute);
    // For `level="asInvoker"` plus 11 spaces, open is 7, close is 16, the value is the 9 bytes
    // between them, and everything from 17 to 27 must be spaces.
    size_t close = text.find('"', open);
    if (text.compare(0, open, kAttribute) != 0 || close == std::string::npos ||
        text.find_first_not_of(' ', close + 1) != std::string::npos)
        return std::nullopt;
    return text.substr(open, close - open);
}

}  // namespace

const char *ExecutionLevelName(ExecutionLevel level)
{
    return kNames[(int)level];
}

std::optional<ExecutionLevel> ParseExecutionLevel(const std::string &name)
{
    for (int i = 0; i < 3; i++) {
        if (name == kNames[i])
            return (ExecutionLevel)i;
    }
    return std::nullopt;
}

void SetExecutionLevel(Bytes &exe, ExecutionLevel level)
{
    std::vector<size_t> slots = FindTags(exe);
    if (slots.empty())
        throw ToolError("the launcher has no manifest with a requested execution level (the text "
                        "<requestedExecutionLevel level=...) to set: a launcher older than its manifest?");
    if (slots.size() > 1)
        throw ToolError("the launcher holds <requestedExecutionLevel " + std::to_string(slots.size()) +
                        " times; its manifest must hold it once");
    std::optional<std::string> current = SlotValue(exe, slots[0]);
    if (!current || !ParseExecutionLevel(*current))
        throw ToolError("the launcher's <requestedExecutionLevel at " + Hex(slots[0]) + " does not begin with the " +
                        std::to_string(LEVEL_SLOT_SIZE) + "-byte slot level=\"requireAdministrator\" (or another "
                        "level padded with spaces)");
    std::string text = std::string(kAttribute) + ExecutionLevelName(level) + "\"";
    // For highestAvailable the text is 24 bytes, so 4 spaces fill it out to 28.
    text.resize(LEVEL_SLOT_SIZE, ' ');
    std::copy(text.begin(), text.end(), exe.begin() + slots[0]);
}

ManifestLevel ReadExecutionLevel(ByteView exe)
{
    std::vector<size_t> slots = FindTags(exe);
    ManifestLevel out;
    out.tags = slots.size();
    // The value is any quoted text in a well-formed slot, not necessarily a known level name.
    if (slots.size() == 1)
        out.level = SlotValue(exe, slots[0]);
    return out;
}

}  // namespace setupkit
