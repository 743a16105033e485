// The file calls the tools make beyond the C++ library, on C runtime file
// descriptors: one implementation for POSIX (file_system_posix.cpp), one for
// Windows (file_system_windows.cpp), where paths, always UTF-8 here, are
// turned into the wide paths of the system's own calls. Every call that can
// fail returns -1 (or false) and leaves the reason in errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace setupkit {

struct PathFacts {
    bool folder = false;
    bool regular = false;
    bool link = false;     // a symbolic link itself (from StatLink only)
    bool readOnly = false; // its owner may not write it
    uint64_t size = 0;
    uint64_t fileTime = 0; // last write, in 100 ns steps from 1601
};

// Follows links; StatLink describes a link itself.
bool StatPath(const std::string &path, PathFacts &facts);
bool StatLink(const std::string &path, PathFacts &facts);
bool StatOpen(int fd, PathFacts &facts);

// Binary, read only.
int OpenForReading(const std::string &path);
// A new file of its own under a name made from `pathTemplate`, which ends in
// XXXXXX; the name made is left in it.
int CreateUniqueFile(std::string &pathTemplate);
// A file of no name (or one deleted when closed) for bytes on their way.
int CreateScratchFile();
// Gives a file made by CreateUniqueFile the mode a new file usually has,
// writes it through to the disk when `flush` and closes it.
bool FinishUniqueFile(int fd, bool flush);
// Sets a file's last write (and access) time, in 100 ns steps from 1601.
void SetFileTime(int fd, uint64_t fileTime);
long long ReadAt(int fd, void *p, size_t cb, uint64_t offset);

// Replaces `to` by `from` (an existing `to` is replaced in one step).
int RenameOver(const std::string &from, const std::string &to);
int RemoveFile(const std::string &path);
// A folder, made with the usual mode; errno EEXIST when something is there.
int MakeFolder(const std::string &path);
// A second name for an existing file.
int LinkFile(const std::string &existing, const std::string &newName);

}  // namespace setupkit
