// Whole-file reads and writes. A file is written under a temporary name in
// its folder and renamed at the end, so that a failed run never leaves a
// partial output file behind.
#pragma once

#include <string>

#include "bytes.h"

namespace setupkit {

Bytes ReadWholeFile(const std::string &path, const char *what);
void WriteFileAtomically(const std::string &path, const Bytes &data);

}  // namespace setupkit
