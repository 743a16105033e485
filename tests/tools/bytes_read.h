// Bytes this process has asked the kernel to read so far, from any file
// (rchar of /proc/self/io); none when the kernel does not say.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

inline std::optional<uint64_t> BytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return std::nullopt;
}
