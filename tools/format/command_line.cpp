/*
 * Runs a command-line program through CLI11, mapping help, version, parse errors and thrown errors
 * to exit statuses, and parses numbers and writes JSON for both programs.
 */
#include "command_line.h"

#include <cctype>
#include <cstdio>

#include "bytes.h"
#include "program_arguments.h"

namespace setupkit {

int RunProgram(const Program &program, int argc, char **argv, const std::function<void(CLI::App &)> &define,
               const std::function<int(const CLI::App &)> &run)
{
    CLI::App app(program.description, program.name);
    app.footer(std::string("Exit status: ") + program.exitStatuses);
    app.set_version_flag("--version", STUB_TOOLS_VERSION);
    define(app);
    std::vector<std::string> arguments = ProgramArguments(argc, argv);
    // The pointers point into arguments, which must outlive parse.
    std::vector<char *> pointers;
    for (std::string &a : arguments)
        pointers.push_back(a.data());
    try {
        app.parse((int)pointers.size(), pointers.data());
    } catch (const CLI::ParseError &e) {
        // --help and --version arrive here too, as successes.
        return app.exit(e) == 0 ? 0 : EXIT_BAD_COMMAND_LINE;
    }
    try {
        return run(app);
    } catch (const std::exception &e) {
        fprintf(stderr, "%s: %s\n", program.name, e.what());
        return program.failureStatus;
    }
}

std::optional<uint64_t> NumberFromText(const std::string &text)
{
    // Exactly "0x" is not taken as hex, so its x fails the decimal check.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    if (digits.empty())
        return std::nullopt;
    // Checking every character first refuses signs and spaces, which stoull would otherwise
    // accept.
    for (unsigned char c : digits) {
        if (!(hex ? isxdigit(c) : isdigit(c)))
            return std::nullopt;
    }
    try {
        // Digits beyond 64 bits raise out_of_range, turned into no value.
        return std::stoull(digits, nullptr, hex ? 16 : 10);
    } catch (const std::out_of_range &) {
        return std::nullopt;
    }
}

uint64_t ParseNumber(const std::string &text, const std::string &what)
{
    std::optional<uint64_t> value = NumberFromText(text);
    if (!value)
        throw ToolError(what + ": \"" + text + "\" is not a number (decimal, or hex with 0x)");
    return *value;
}

std::string JsonText(const nlohmann::json &value)
{
    // Indent 2 with spaces, ensure_ascii off so UTF-8 is kept, invalid UTF-8 replaced.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WriteJson(std::ostream &out, const nlohmann::json &value)
{
    // The serializer writes into the stream as it walks the value; dump's arguments are pretty
    // printing on, ensure_ascii off and an indent of 2.
    nlohmann::detail::serializer<nlohmann::json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                            nlohmann::json::error_handler_t::replace);
    serializer.dump(value, true, false, 2);
}

}  // namespace setupkit
