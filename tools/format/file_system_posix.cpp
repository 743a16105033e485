/*
 * Implements the file calls on POSIX: stat results turned into PathFacts with times as FILETIME
 * counts, temporary and scratch files, and thin wrappers over open, pread, rename, unlink, mkdir
 * and link.
 */
#include "file_system.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace setupkit {

static void Describe(const struct stat &st, PathFacts &facts)
{
    facts.folder = S_ISDIR(st.st_mode);
    facts.regular = S_ISREG(st.st_mode);
    facts.link = S_ISLNK(st.st_mode);
    // Only the owner's write bit counts for readOnly.
    facts.readOnly = (st.st_mode & S_IWUSR) == 0;
    facts.size = (uint64_t)st.st_size;
    // FILETIME counts 100 ns steps from 1601.
    facts.fileTime = (uint64_t)((int64_t)st.st_mtim.tv_sec * 10000000 + st.st_mtim.tv_nsec / 100 +
                                116444736000000000LL);
}

bool StatPath(const std::string &path, PathFacts &facts)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    Describe(st, facts);
    return true;
}

bool StatLink(const std::string &path, PathFacts &facts)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    Describe(st, facts);
    return true;
}

bool StatOpen(int fd, PathFacts &facts)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    Describe(st, facts);
    return true;
}

int OpenForReading(const std::string &path)
{
    return open(path.c_str(), O_RDONLY);
}

int CreateUniqueFile(std::string &pathTemplate)
{
    return mkstemp(pathTemplate.data());
}

int CreateScratchFile()
{
    // memfd_create gives a file that lives in memory and has no name in any folder.
    return memfd_create("setup-archive", 0);
}

bool FinishUniqueFile(int fd, bool flush)
{
    // mkstemp makes the file private; an output file gets the usual mode.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    // fsync runs before close, and close runs even when fsync fails.
    bool flushed = !flush || fsync(fd) == 0;
    return close(fd) == 0 && flushed;
}

void SetFileTime(int fd, uint64_t fileTime)
{
    int64_t since1970 = (int64_t)(fileTime - 116444736000000000ULL);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = since1970 / 10000000;
    // Before 1970 the remainder is negative, and such a time is not set.
    times[0].tv_nsec = times[1].tv_nsec = (since1970 % 10000000) * 100;
    if (times[0].tv_nsec >= 0)
        futimens(fd, times);
}

long long ReadAt(int fd, void *p, size_t cb, uint64_t offset)
{
    return pread(fd, p, cb, (off_t)offset);
}

int RenameOver(const std::string &from, const std::string &to)
{
    return rename(from.c_str(), to.c_str());
}

int RemoveFile(const std::string &path)
{
    return unlink(path.c_str());
}

int MakeFolder(const std::string &path)
{
    // 0777 is reduced by the process's umask.
    return mkdir(path.c_str(), 0777);
}

int LinkFile(const std::string &existing, const std::string &newName)
{
    return link(existing.c_str(), newName.c_str());
}

}  // namespace setupkit
