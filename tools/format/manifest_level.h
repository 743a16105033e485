// The requested execution level in the launcher's manifest (an RT_MANIFEST
// resource, UTF-8 XML), set in place. The manifest holds the tag
// `<requestedExecutionLevel ` once; the 28 bytes from the `l` of its level
// attribute are the slot, `level="requireAdministrator"` as built. Another
// level is written as `level="asInvoker"` or `level="highestAvailable"`
// followed by spaces to the slot's end, so the tag stays well-formed and no
// byte outside the slot moves.
#pragma once

#include <optional>
#include <string>

#include "bytes.h"

namespace setupkit {

enum class ExecutionLevel { AsInvoker, HighestAvailable, RequireAdministrator };

enum : size_t { LEVEL_SLOT_SIZE = 28 };

const char *ExecutionLevelName(ExecutionLevel level);

// "asInvoker", "highestAvailable" or "requireAdministrator" (exactly).
std::optional<ExecutionLevel> ParseExecutionLevel(const std::string &name);

// Refuses an executable without the tag, with it several times, or with a
// slot that is not one of the three forms above.
void SetExecutionLevel(Bytes &exe, ExecutionLevel level);

struct ManifestLevel {
    size_t tags = 0;                   // how often `<requestedExecutionLevel ` occurs
    std::optional<std::string> level;  // the slot's value when it occurs once and is a slot
};
ManifestLevel ReadExecutionLevel(ByteView exe);

}  // namespace setupkit
