// Names that Windows can create: the product's name becomes a folder's name
// (%ProgramFiles%\<product>), and the default installation folder is created
// part by part. Refused at build time rather than at installation.
#pragma once

#include <string>

// Why Windows could not create a file or folder of this name, or "".
std::string WindowsNameProblem(const std::string &name);

// Why Windows could not create this folder path, or "". A drive ("C:") may
// begin it, and %NAME% variables are taken as they stand.
std::string WindowsFolderProblem(const std::string &path);
