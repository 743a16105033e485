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

}  // namespace setupkit
