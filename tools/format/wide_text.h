// UTF-8 to and from the UTF-16 of the Windows calls (Windows builds only).
#pragma once

#include <string>

namespace setupkit {

std::wstring Wide(const std::string &utf8);
std::string Narrow(const std::wstring &utf16);

}  // namespace setupkit
