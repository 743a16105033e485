#include "upper_case.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "format/bytes.h"

char32_t UpperCase(uint32_t c)
{
    // A lone surrogate is no character; it stays as it is.
    if (c >= 0xD800 && c <= 0xDFFF)
        return (char32_t)c;
    wchar_t in = (wchar_t)c, out = 0;
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) != 1)
        throw setupkit::ToolError("the system cannot upper-case U+" + std::to_string(c));
    return (char32_t)out;
}
