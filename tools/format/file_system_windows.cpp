/*
 * Implements the file-system helpers on Windows with Win32 calls and the C runtime's descriptor
 * functions. Each path is widened with Wide before the call. Each Win32 failure passes through
 * Failed, which turns GetLastError into errno and yields -1. The stat functions fill a PathFacts
 * through Describe, and descriptor-based functions reach the Win32 handle through _get_osfhandle.
 */
#include "file_system.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <cwchar>

#include "wide_text.h"

namespace setupkit {

// errno for the last Win32 error, as near as the C runtime's codes go.
static int ErrnoOf(DWORD error)
{
    // Any code not listed becomes EACCES, so a caller testing for ENOENT or EEXIST sees only the
    // errors named here.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOTSUP;
    default: return EACCES;
    }
}

static int Failed()
{
    errno = ErrnoOf(GetLastError());
    return -1;
}

static uint64_t Join(DWORD high, DWORD low)
{
    // The cast comes before the shift so the high word is kept: high 1 and low 5 give 0x100000005.
    return (uint64_t)high << 32 | low;
}

static void Describe(DWORD attributes, uint64_t size, FILETIME written, PathFacts &facts)
{
    // Anything that is not a folder counts as regular, and a folder's size is reported as 0.
    facts.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.regular = !facts.folder;
    facts.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    facts.size = facts.folder ? 0 : size;
    facts.fileTime = Join(written.dwHighDateTime, written.dwLowDateTime);
}

bool StatPath(const std::string &path, PathFacts &facts)
{
    // Opening the file follows a link to what it points to.
    HANDLE h = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Failed(), false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    // errno is set before CloseHandle so that call cannot replace the error being reported.
    if (!ok)
        Failed();
    CloseHandle(h);
    if (ok)
        Describe(info.dwFileAttributes, Join(info.nFileSizeHigh, info.nFileSizeLow), info.ftLastWriteTime, facts);
    return ok;
}

bool StatLink(const std::string &path, PathFacts &facts)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
        return Failed(), false;
    Describe(data.dwFileAttributes, Join(data.nFileSizeHigh, data.nFileSizeLow), data.ftLastWriteTime, facts);
    // Only StatLink sets link; the other stat functions leave it as the caller had it.
    facts.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return true;
}

bool StatOpen(int fd, PathFacts &facts)
{
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
        return Failed(), false;
    Describe(info.dwFileAttributes, Join(info.nFileSizeHigh, info.nFileSizeLow), info.ftLastWriteTime, facts);
    return true;
}

int OpenForReading(const std::string &path)
{
    PathFacts facts;
    // The C runtime opens a folder too; a folder is no file to read.
    if (StatPath(path, facts) && facts.folder) {
        errno = EISDIR;
        return -1;
    }
    int fd = -1;
    // _wsopen_s returns its error code, so errno is 0 after a successful open.
    errno = _wsopen_s(&fd, Wide(path).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    return fd;
}

// Six letters and digits from a counter the process keeps, its id and the time.
static void FillUnique(std::wstring &name, size_t from, unsigned attempt)
{
    static const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t seed = GetTickCount64() * 2654435761u ^ (uint64_t)GetCurrentProcessId() << 20 ^ attempt * 40503u;
    // Each character from `from` to the end takes the seed's next base-36 digit.
    for (size_t i = from; i < name.size(); i++) {
        name[i] = letters[seed % 36];
        seed /= 36;
    }
}

int CreateUniqueFile(std::string &pathTemplate)
{
    std::wstring name = Wide(pathTemplate);
    size_t from = name.size() - 6;
    // attempts persists across calls, so each call starts from a number that no earlier call has
    // used.
    static unsigned attempts;
    for (unsigned tries = 0; tries < 100; tries++) {
        FillUnique(name, from, ++attempts);
        int fd = -1;
        int error = _wsopen_s(&fd, name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO,
                              _S_IREAD | _S_IWRITE);
        if (error == 0) {
            pathTemplate = Narrow(name);
            return fd;
        }
        // Only a clash with an existing name retries; any other error ends the loop at once, and
        // after 100 clashes EEXIST is reported.
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int CreateScratchFile()
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // GetTempFileNameW with 0 creates the file itself; _O_TEMPORARY has it deleted once the
    // descriptor is closed.
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"stb", 0, name))
        return Failed();
    int fd = -1;
    errno = _wsopen_s(&fd, name, _O_RDWR | _O_BINARY | _O_TEMPORARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    return fd;
}

bool FinishUniqueFile(int fd, bool flush)
{
    // The descriptor is closed even when the commit fails, and either failure makes the result
    // false.
    bool flushed = !flush || _commit(fd) == 0;
    return _close(fd) == 0 && flushed;
}

void SetFileTime(int fd, uint64_t fileTime)
{
    // FILETIME holds the low word first: 0x100000002 gives low 2 and high 1. The creation time is
    // left unchanged, while the access and write times both change.
    FILETIME t = {(DWORD)fileTime, (DWORD)(fileTime >> 32)};
    ::SetFileTime((HANDLE)_get_osfhandle(fd), nullptr, &t, &t);
}

long long ReadAt(int fd, void *p, size_t cb, uint64_t offset)
{
    if (_lseeki64(fd, (long long)offset, SEEK_SET) < 0)
        return -1;
    // _read takes an unsigned count, so each read is capped at 1 GiB; asking for 3 GiB returns at
    // most 1 GiB.
    return _read(fd, p, (unsigned)(cb > 0x40000000 ? 0x40000000 : cb));
}

int RenameOver(const std::string &from, const std::string &to)
{
    // An existing target is replaced; a move to another volume fails and reaches the caller as
    // EXDEV.
    if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return Failed();
    return 0;
}

int RemoveFile(const std::string &path)
{
    if (!DeleteFileW(Wide(path).c_str()))
        return Failed();
    return 0;
}

int MakeFolder(const std::string &path)
{
    if (!CreateDirectoryW(Wide(path).c_str(), nullptr))
        return Failed();
    return 0;
}

int LinkFile(const std::string &existing, const std::string &newName)
{
    // CreateHardLinkW takes the new name first, the reverse of this function's argument order.
    if (!CreateHardLinkW(Wide(newName).c_str(), Wide(existing).c_str(), nullptr))
        return Failed();
    return 0;
}

}  // namespace setupkit
