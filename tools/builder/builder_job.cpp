/*
 * Turns single command-line texts into parts of a BuilderJob: an engine size assignment, the eight
 * extra header bytes, and a record file's path and name. Each refuses malformed input with a
 * ToolError that quotes what was given.
 */
#include "builder_job.h"

#include "format/command_line.h"

using setupkit::ParseNumber;
using setupkit::ToolError;

void SetEngineSize(BuilderJob &job, const std::string &assignment)
{
    size_t eq = assignment.find('=');
    if (eq == std::string::npos)
        throw ToolError("--size wants N=VALUE, got \"" + assignment + "\"");
    uint64_t index = ParseNumber(assignment.substr(0, eq), "--size index");
    if (index < 3 || index > 12)
        throw ToolError("--size " + assignment + ": the engine's sizes are 3 to 12 (the builder sets the others)");
    uint64_t value = ParseNumber(assignment.substr(eq + 1), "--size " + std::to_string(index));
    if (value > UINT32_MAX)
        throw ToolError("--size " + assignment + ": the value does not fit in 32 bits");
    // Sizes 3 to 12 land in engineSizes[0] to [9]; "5=4096" sets engineSizes[2] to 4096.
    job.settings.engineSizes[index - 3] = value;
}

void SetHeaderExtra(BuilderJob &job, const std::string &hex)
{
    if (hex.size() != 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw ToolError("the extra header bytes must be 16 hex digits (8 bytes), got \"" + hex + "\"");
    // Each pair of digits is one byte, first pair first: "0aff..." gives headerExtra[0] = 10 and
    // headerExtra[1] = 255.
    for (int i = 0; i < 8; i++)
        job.settings.headerExtra[i] = (uint8_t)std::stoul(hex.substr(2 * i, 2), nullptr, 16);
}

RecordFile ParseRecordFile(const std::string &text)
{
    // The last '=' splits, so "a=b=c" gives path "a=b" and name "c".
    size_t eq = text.rfind('=');
    RecordFile record;
    record.path = eq == std::string::npos ? text : text.substr(0, eq);
    record.name = eq == std::string::npos ? "" : text.substr(eq + 1);
    // Without a name, or with a trailing '=', the name is the part after the last '/':
    // "dir/app.exe=" gives "app.exe", and "app.exe" names itself.
    if (record.name.empty()) {
        size_t slash = record.path.rfind('/');
        record.name = slash == std::string::npos ? record.path : record.path.substr(slash + 1);
    }
    // Checked after the split, so "=NAME" is refused.
    if (record.path.empty())
        throw ToolError("--record wants PATH or PATH=NAME, got \"" + text + "\"");
    return record;
}
