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

}  // namespace

std::string FollowUpWarning(const std::string &command)
{
    size_t start = 0;
    while (start < command.size() && IsBlank(command[start]))
        ++start;
    if (start == command.size() || command[start] == '"')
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
