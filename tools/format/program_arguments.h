// The command line as UTF-8 strings, the program's name first. On Windows
// it is read in UTF-16 from the system, whatever the code page, and the
// console is switched to UTF-8 for what the program prints.
#pragma once

#include <string>
#include <vector>

namespace setupkit {

std::vector<std::string> ProgramArguments(int argc, char **argv);

// The running program's own file, as UTF-8; empty when the system does not say.
std::string ProgramPath();

}  // namespace setupkit
