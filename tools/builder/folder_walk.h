// The entries of a folder to pack, in the order of installation: folders
// before their contents, each folder's names in byte order, so that the
// output depends on the folder's contents only. Paths are made from the
// names as they are walked, never by resolving links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace setupdata {

// A folder or file to pack, with its installed path ('\\' between
// components) and the time and attributes to store; the caller reads and
// encodes each file.
struct FolderEntry {
    std::filesystem::path source;
    std::string path;
    bool folder;
    uint64_t time;
    uint8_t attributes;   // ENTRY_READ_ONLY for a file its owner cannot write
};

}  // namespace setupdata

struct WalkOptions {
    // Without it a symbolic link is refused; with it the link is stored as
    // the file or folder it points to, under the link's own name.
    bool followLinks = false;
    // Stored times later than this (seconds since 1970) are set to it; the
    // builder takes it from SOURCE_DATE_EPOCH. Negative: times as they are.
    int64_t latestTime = -1;
};

// Throws ToolError naming the path of a link refused, a link that leads
// nowhere or back into its own folders, or anything that is neither a file
// nor a folder.
std::vector<setupdata::FolderEntry> WalkFolder(const std::string &root, const WalkOptions &options);
