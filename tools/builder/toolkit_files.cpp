/*
 * Looks for a toolkit file first in the running program's folder, then in share/stub32-tools
 * beside that folder's parent. It returns the first regular file found, or an empty string.
 */
#include "toolkit_files.h"

#include <filesystem>
#include <system_error>

#include "format/program_arguments.h"

namespace fs = std::filesystem;

namespace setupkit {

std::string InstalledToolkitFile(const std::string &name)
{
    std::string self = ProgramPath();
    if (self.empty())
        return std::string();
    fs::path folder = fs::u8path(self).parent_path();
    for (const fs::path &candidate : {folder / fs::u8path(name),
                                      folder.parent_path() / "share" / "stub32-tools" / fs::u8path(name)}) {
        // Any filesystem error just counts as the file not being there.
        std::error_code error;
        if (fs::is_regular_file(candidate, error))
            return candidate.u8string();
    }
    return std::string();
}

}  // namespace setupkit
