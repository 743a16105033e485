// Writing a finished set (the setup file and its volume files) so that it
// appears whole or not at all: every file is written under a temporary name
// first, then all are renamed into place; a rename that fails puts back the
// files of the set it was replacing and removes the new names.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "setup_package.h"

// How a written file is moved onto its final name: rename(2), or a stand-in
// that fails on purpose in the tests. Returns 0 or sets errno.
using RenameFile = std::function<int(const std::string &from, const std::string &to)>;

// Refuses a set in which the setup file and a volume file would be one file
// (--output setup.002 with volumes), or a folder stands where a file goes.
void CheckSetNames(const std::string &output, const std::vector<setupdata::VolumeFile> &volumes);

// Writes the volume files into the output's folder and the setup itself.
void WriteSetupAndVolumes(const std::string &output, const setupkit::Bytes &setup,
                          const std::vector<setupdata::VolumeFile> &volumes, const RenameFile &rename = nullptr);
