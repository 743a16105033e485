/*
 * Formats numbers and bytes as hex, reads a whole file into memory, and writes files atomically by
 * writing a uniquely named temporary file beside the target and renaming it over the target.
 */
#include "file_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "file_system.h"

namespace setupkit {

std::string Hex(uint64_t value, int digits)
{
    char text[32];
    // Example: Hex(255, 4) gives "0x00FF"; digits 0 gives "0xFF".
    snprintf(text, sizeof text, "0x%0*llX", digits, (unsigned long long)value);
    return text;
}

std::string HexBytes(ByteView bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

Bytes ReadWholeFile(const std::string &path, const char *what)
{
    PathFacts st;
    // StatPath leaves errno set on failure, so strerror names the reason.
    if (!StatPath(path, st))
        throw ToolError(std::string(what) + " " + path + ": " + strerror(errno));
    if (st.folder)
        throw ToolError(std::string(what) + " " + path + " is a folder, not a file");
    // Through a path, which is wide where the system's names are.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in)
        throw ToolError(std::string(what) + " " + path + ": cannot be opened");
    // Room for the size the file has now, so that a large file costs its
    // size and not up to twice that while a growing buffer is moved; a file
    // that grows meanwhile is read to its end all the same.
    Bytes data((size_t)st.size);
    in.read(reinterpret_cast<char *>(data.data()), (std::streamsize)data.size());
    // gcount is what was read; a file that shrank since the stat ends up shorter.
    data.resize((size_t)in.gcount());
    if (in.bad())
        throw ToolError(std::string(what) + " " + path + ": read error");
    // Only a full read can have more behind it; the rest is appended through the stream.
    if (data.size() == (size_t)st.size)
        data.insert(data.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return data;
}

static void WriteAll(int fd, const Bytes &data, const std::string &tempPath)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t r = write(fd, data.data() + done, data.size() - done);
        // A write interrupted by a signal before writing anything is retried.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            throw ToolError("cannot write " + tempPath + ": " + strerror(errno));
        done += (size_t)r;
    }
}

std::string WriteTemporaryBeside(const std::string &path, const Bytes &data)
{
    // CreateUniqueFile replaces the XXXXXX in place, so tempPath then holds the real name.
    std::string tempPath = path + ".partial-XXXXXX";
    int fd = CreateUniqueFile(tempPath);
    if (fd < 0)
        throw ToolError("cannot create a file next to " + path + ": " + strerror(errno));
    try {
        WriteAll(fd, data, tempPath);
        if (!FinishUniqueFile(fd, true)) {
            // FinishUniqueFile has closed the descriptor even when it fails, so the handler must
            // not close it again.
            fd = -1;
            throw ToolError("cannot write " + tempPath + ": " + strerror(errno));
        }
    } catch (...) {
        if (fd >= 0)
            close(fd);
        // Any failure removes the temporary file before rethrowing.
        RemoveFile(tempPath);
        throw;
    }
    return tempPath;
}

void WriteFileAtomically(const std::string &path, const Bytes &data)
{
    std::string tempPath = WriteTemporaryBeside(path, data);
    if (RenameOver(tempPath, path) != 0) {
        // The reason is kept before RemoveFile can change errno.
        std::string why = strerror(errno);
        RemoveFile(tempPath);
        throw ToolError("cannot create " + path + ": " + why);
    }
}

}  // namespace setupkit
