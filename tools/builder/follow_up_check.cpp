#include "follow_up_check.h"

#include <algorithm>
#include <cctype>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// What Windows runs as a program when no extension is typed is .exe, and
// the command may name .com, .bat or .cmd files as well.
bool EndsAsProgram(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    for (const char *ext : {".exe", ".com", ".bat", ".cmd"}) {
        std::string e = ext;
        if (text.size() > e.size() && text.compare(text.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    return false;
}

// The launcher starts the program only by a full path: a drive and a colon,
// or a leading backslash; {folder} becomes one.
bool NamesItsPlace(const std::string &program)
{
    return program.rfind("{folder}", 0) == 0 || program.rfind("\\", 0) == 0 ||
           (program.size() >= 2 && std::isalpha((unsigned char)program[0]) && program[1] == ':');
}

}  // namespace

std::string FollowUpWarning(const std::string &command)
{
    size_t start = 0;
    while (start < command.size() && IsBlank(command[start]))
        ++start;
    if (start == command.size())
        return "";
    bool quoted = command[start] == '"';
    size_t from = start + quoted;
    size_t to = command.find(quoted ? '"' : ' ', from);
    std::string program = command.substr(from, to == std::string::npos ? std::string::npos : to - from);
    if (!NamesItsPlace(program))
        return "the --follow-up program \"" + program + "\" is not named by a full path or {folder}: the "
               "launcher never searches for the program (a search would look first in the setup's own "
               "folder), so the command will not run; name it by its full path";
    if (quoted)
        return "";
    // The program's path runs to the first word end that names a program.
    for (size_t end = start; end <= command.size(); ++end) {
        if (end < command.size() && !IsBlank(command[end]))
            continue;
        std::string path = command.substr(start, end - start);
        if (!EndsAsProgram(path))
            continue;
        if (std::none_of(path.begin(), path.end(), IsBlank))
            return "";
        return "the --follow-up program \"" + path + "\" has a space in its path and is not in double quotes: "
               "Windows would first look for a program named by the part before the space; put the path in "
               "double quotes";
    }
    return "";
}
