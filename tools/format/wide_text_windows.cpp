/*
 * Converts between UTF-8 and UTF-16 in two passes each way: a first call with no buffer returns
 * the needed length, and a second fills a string of exactly that size.
 */
#include "wide_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace setupkit {

std::wstring Wide(const std::string &utf8)
{
    // Empty input returns at once, as a zero length makes these calls fail.
    if (utf8.empty())
        return {};
    int cch = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring out((size_t)cch, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), out.data(), cch);
    return out;
}

std::string Narrow(const std::wstring &utf16)
{
    if (utf16.empty())
        return {};
    int cb = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), (int)utf16.size(), nullptr, 0, nullptr, nullptr);
    std::string out((size_t)cb, '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), (int)utf16.size(), out.data(), cb, nullptr, nullptr);
    return out;
}

}  // namespace setupkit
