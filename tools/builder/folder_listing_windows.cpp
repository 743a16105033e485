/*
 * Windows versions of the folder listing through wide-character Win32 calls, with names converted
 * to and from UTF-8. Win32 errors are mapped to errno values, so callers see failures as on POSIX.
 */
#include "folder_listing.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>

#include "format/wide_text.h"

using setupkit::Narrow;
using setupkit::Wide;

bool FolderNames(const std::string &dir, std::vector<std::string> &names)
{
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(Wide(dir + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        // Only access denied becomes EACCES; every other failure, a missing folder among them,
        // reads as ENOENT.
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return false;
    }
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(Narrow(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return true;
}

bool IdentifyFolder(const std::string &dir, FolderId &id)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder; only attributes are asked for,
    // with every sharing mode.
    HANDLE h = CreateFileW(Wide(dir).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = ENOENT;
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) {
        errno = EACCES;
        return false;
    }
    // The volume serial number stands for the device, and the file index, joined from its two
    // 32-bit halves, for the file number.
    id = {info.dwVolumeSerialNumber, (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow};
    return true;
}
