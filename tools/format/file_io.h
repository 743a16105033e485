// Whole-file reads and writes. A file is written under a temporary name in
// its folder and renamed at the end, so that a failed run never leaves a
// partial output file behind.
#pragma once

#include <string>

#include "bytes.h"

namespace setupkit {

Bytes ReadWholeFile(const std::string &path, const char *what);
// Writes the bytes to a new file beside `path` and returns its name: the
// first half of an atomic write, for writing several files together.
std::string WriteTemporaryBeside(const std::string &path, const Bytes &data);

void WriteFileAtomically(const std::string &path, const Bytes &data);

}  // namespace setupkit
