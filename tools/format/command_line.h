// What both programs do alike on the command line: --help and --version,
// their exit statuses, the numbers they take, and their JSON output.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace setupkit {

// A command line the parser refuses (an unknown option, a missing value).
constexpr int EXIT_BAD_COMMAND_LINE = 2;

// What --help says of a program besides its options, and how it fails.
struct Program {
    const char *name;
    const char *description;
    const char *exitStatuses;    // the --help footer, after "Exit status: "
    int failureStatus;           // when the run throws
};

// Makes the program's command line (--help, --version from
// STUB_TOOLS_VERSION and the options `define` adds), parses it, then calls
// run and returns its status. --help and --version exit 0, a refused command
// line EXIT_BAD_COMMAND_LINE; anything run throws is printed as
// "<program>: <message>" and exits program.failureStatus.
int RunProgram(const Program &program, int argc, char **argv, const std::function<void(CLI::App &)> &define,
               const std::function<int(const CLI::App &)> &run);

// A whole text that is a number: decimal digits, or 0x and hex digits; none
// on anything else or a value beyond 64 bits. A leading 0 is still decimal.
std::optional<uint64_t> NumberFromText(const std::string &text);

// The same, throwing ToolError that names `what` (an option or key).
uint64_t ParseNumber(const std::string &text, const std::string &what);

// JSON as both programs print it: indented by two, bytes that are not UTF-8
// replaced rather than refused.
std::string JsonText(const nlohmann::json &value);

// The same text written to `out` as it is made, rather than built whole
// first: a listing of many records is then not held twice.
void WriteJson(std::ostream &out, const nlohmann::json &value);

// A JSON array of one entry per item of the list.
template <class List, class Entry>
nlohmann::json JsonArray(const List &list, Entry entry)
{
    nlohmann::json array = nlohmann::json::array();
    for (const auto &item : list)
        array.push_back(entry(item));
    return array;
}

}  // namespace setupkit
