/*
 * Rebuilds the arguments from the system's UTF-16 command line, split by CommandLineToArgvW and
 * narrowed to UTF-8, with argv as the fallback when splitting fails.
 */
#include "program_arguments.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include "wide_text.h"

namespace setupkit {

std::vector<std::string> ProgramArguments(int argc, char **argv)
{
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; i++)
        arguments.push_back(Narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

std::string ProgramPath()
{
    // Long enough for the longest path Windows names a module by.
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), (DWORD)path.size());
    // A length equal to the buffer's size means the name was cut short, so an empty path is
    // returned instead.
    if (length == 0 || length >= path.size())
        return std::string();
    path.resize(length);
    return Narrow(path);
}

}  // namespace setupkit
