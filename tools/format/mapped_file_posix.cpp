/*
 * Maps a file privately and read-only after measuring it with fstat. The descriptor is closed once
 * the mapping exists, because a POSIX mapping outlives its descriptor; the destructor unmaps.
 */
#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace setupkit {

MappedFile::MappedFile(const std::string &path, const char *what)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw ToolError(std::string(what) + " " + path + ": " + strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        bool folder = S_ISDIR(st.st_mode);
        std::string why = folder ? " is a folder, not a file" : std::string(": ") + strerror(errno);
        close(fd);
        throw ToolError(std::string(what) + " " + path + why);
    }
    size_ = (size_t)st.st_size;
    // An empty file cannot be mapped; it is read as no bytes.
    if (size_ != 0) {
        address_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address_ == MAP_FAILED) {
            // errno is saved before close, which may change it.
            std::string why = strerror(errno);
            address_ = nullptr;
            close(fd);
            throw ToolError(std::string(what) + " " + path + ": cannot be mapped: " + why);
        }
    }
    close(fd);
}

MappedFile::~MappedFile()
{
    // address_ stays null for an empty file, so nothing is unmapped then.
    if (address_)
        munmap(address_, size_);
}

}  // namespace setupkit
