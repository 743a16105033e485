// A file mapped into memory read-only, for the inspector: a setup of any
// size is read through the page cache rather than copied into the
// process's own memory, which then holds only what the budget allows.
#pragma once

#include <string>

#include "bytes.h"

namespace setupkit {

class MappedFile {
public:
    // Throws ToolError naming `what` when the file cannot be opened or mapped.
    MappedFile(const std::string &path, const char *what);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    ByteView Bytes() const { return {static_cast<const uint8_t *>(address_), size_}; }

private:
    void *address_ = nullptr;
    size_t size_ = 0;
};

}  // namespace setupkit
