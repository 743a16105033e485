#include "program_arguments.h"

namespace setupkit {

std::vector<std::string> ProgramArguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace setupkit
