// A corpus file read whole, for the host benchmarks.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The file's bytes; *pError says why when it cannot be read (else empty).
inline std::vector<uint8_t> ReadCorpusFile(const std::string &path, std::string *pError)
{
    std::vector<uint8_t> data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        *pError = "cannot open " + path + ": " + strerror(errno);
        return data;
    }
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    if (ferror(f))
        *pError = "cannot read " + path;
    fclose(f);
    return data;
}
