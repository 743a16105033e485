// What the folder walk asks of the system beyond a path's facts
// (format/file_system.h): a folder's names and an identity that tells two
// paths to the same folder apart from two folders. POSIX in
// folder_listing_posix.cpp, Windows in folder_listing_windows.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The names in a folder (UTF-8, without "." and ".."), in no order; false
// with errno set when it cannot be read.
bool FolderNames(const std::string &dir, std::vector<std::string> &names);

// The device and file number of a folder; false with errno set when unknown.
using FolderId = std::pair<uint64_t, uint64_t>;
bool IdentifyFolder(const std::string &dir, FolderId &id);
