// Where an installed toolkit keeps the launcher and the reference engine,
// so that the builder needs no --launcher or --engine there: beside the
// program (the toolkit's own setup installs them into one folder on
// Windows), or in share/stub32-tools beside its bin folder (the Debian
// package).
#pragma once

#include <string>

namespace setupkit {

// The path of the toolkit's file of that name, or empty when there is none.
std::string InstalledToolkitFile(const std::string &name);

}  // namespace setupkit
