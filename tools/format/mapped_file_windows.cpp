/*
 * Maps a file read-only on Windows. A folder is refused by its attributes first, so it gets its
 * own message rather than the system's error. Then the file is opened, its size is taken with
 * GetFileSizeEx, and a view of the whole file is mapped. The file and mapping handles are closed
 * before the constructor returns, leaving only the view, which the destructor unmaps. System
 * errors become text through LastErrorText.
 */
#include "mapped_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "wide_text.h"

namespace setupkit {

static std::string LastErrorText()
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, GetLastError(), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // When FormatMessageW fails, text stays null and "error" stands in; LocalFree ignores a null
    // handle.
    std::wstring why = text ? text : L"error";
    LocalFree(text);
    // Trims the trailing period and line break of a system message, so "Access is denied.\r\n"
    // becomes "Access is denied" before more text is appended.
    while (!why.empty() && (why.back() == L'\n' || why.back() == L'\r' || why.back() == L'.'))
        why.pop_back();
    return Narrow(why);
}

MappedFile::MappedFile(const std::string &path, const char *what)
{
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw ToolError(std::string(what) + " " + path + " is a folder, not a file");
    // Other handles may read, delete or rename the file while it is open, but may not write it.
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw ToolError(std::string(what) + " " + path + ": " + LastErrorText());
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        std::string why = LastErrorText();
        CloseHandle(file);
        throw ToolError(std::string(what) + " " + path + ": " + why);
    }
    size_ = (size_t)size.QuadPart;
    // An empty file cannot be mapped; it is read as no bytes.
    if (size_ != 0) {
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        // Offset 0 and size 0 map the whole file.
        address_ = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        // The error text is taken before CloseHandle can replace the last error.
        std::string why = address_ ? "" : LastErrorText();
        if (mapping)
            CloseHandle(mapping);    // the view keeps the mapping
        if (!address_) {
            CloseHandle(file);
            throw ToolError(std::string(what) + " " + path + ": cannot be mapped: " + why);
        }
    }
    CloseHandle(file);
}

MappedFile::~MappedFile()
{
    if (address_)
        UnmapViewOfFile(address_);
}

}  // namespace setupkit
