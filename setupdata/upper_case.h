// A code point of the Basic Multilingual Plane upper-cased by Unicode's
// simple mapping, whatever the user's locale: on POSIX C.UTF-8's
// (upper_case_posix.cpp), on Windows the invariant locale's
// (upper_case_windows.cpp). Throws setupkit::ToolError when the system
// has no such mapping.
#pragma once

#include <cstdint>

char32_t UpperCase(uint32_t c);
