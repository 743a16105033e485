/*
 * Passes argv through as it stands and finds the program's own path by reading the /proc/self/exe
 * link; a failed read gives an empty string.
 */
#include "program_arguments.h"

#include <filesystem>
#include <system_error>

namespace setupkit {

std::vector<std::string> ProgramArguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

std::string ProgramPath()
{
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

}  // namespace setupkit
