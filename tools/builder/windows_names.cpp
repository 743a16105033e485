/*
 * Checks a single name, or a backslash-separated folder path, against the rules Windows puts on
 * names. Each check returns a sentence saying what is wrong, or an empty string when the name is
 * accepted. WindowsFolderProblem splits the path and runs each part through WindowsNameProblem,
 * which ends with the reserved device names.
 */
#include "windows_names.h"

#include <cctype>
#include <vector>

namespace {

// The device names Windows takes for a device in any folder, with or
// without an extension.
bool IsDeviceName(const std::string &name)
{
    // Only the part before the first dot counts, with trailing spaces trimmed and case ignored, so
    // "com1 .txt" is checked as "COM1".
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char &c : stem)
        c = (char)toupper((unsigned char)c);
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *d : kDevices) {
        if (stem == d)
            return true;
    }
    // Only the digits 1 to 9 are reserved, so "COM0" and "COM10" pass.
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string WindowsNameProblem(const std::string &name)
{
    if (name.empty())
        return "it is empty";
    // The limit counts bytes, not characters.
    if (name.size() > 255)
        return "it is " + std::to_string(name.size()) + " bytes long; a name takes at most 255";
    for (unsigned char c : name) {
        // Bytes below 32 and the nine listed characters are refused. Bytes from 128 up pass.
        if (c < 32 || std::string("<>:\"/\\|?*").find((char)c) != std::string::npos)
            return std::string("it holds ") + (c < 32 ? "a control character" : std::string("\"") + (char)c + "\"") +
                   ", which Windows refuses in names (< > : \" / \\ | ? * and control characters)";
    }
    if (name.back() == '.' || name.back() == ' ')
        return "it ends in a dot or a space, which Windows drops from a name";
    if (IsDeviceName(name))
        return "\"" + name.substr(0, name.find('.')) + "\" is the name of a device in every Windows folder";
    return "";
}

std::string WindowsFolderProblem(const std::string &path)
{
    if (path.empty())
        return "it is empty";
    if (path.size() > 259)
        return "it is " + std::to_string(path.size()) + " bytes long; a path takes at most 259";
    std::string rest = path;
    // A drive letter is stripped first, then one leading backslash, leaving just the folder parts.
    if (rest.size() >= 2 && isalpha((unsigned char)rest[0]) && rest[1] == ':')
        rest = rest.substr(2);
    if (!rest.empty() && rest[0] == '\\')
        rest = rest.substr(1);
    // "C:" and "C:\" leave nothing after stripping, and both are accepted as a drive root.
    if (rest.empty() && path.size() >= 2 && path[1] == ':')
        return "";    // a drive's root
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool last = end == std::string::npos;
        // A trailing separator is harmless; an empty part inside is not.
        if (!(part.empty() && last && start > 0)) {
            // The parts "." and ".." are let through unchecked, so "a\\b" is refused for its empty
            // middle part while "C:\Apps\" passes.
            if (part == "." || part == "..")
                ;
            else if (std::string why = WindowsNameProblem(part); !why.empty())
                return "its part \"" + part + "\": " + why;
        }
        if (last)
            break;
        start = end + 1;
    }
    return "";
}
