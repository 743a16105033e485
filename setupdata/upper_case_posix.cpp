/*
 * Upper-cases through towupper_l in a C.UTF-8 locale created once, so the user's own locale never
 * changes the result.
 */
#include "upper_case.h"

#include <cwctype>
#include <locale.h>

#include "format/bytes.h"

char32_t UpperCase(uint32_t c)
{
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    if (unicode == (locale_t)0)
        throw setupkit::ToolError("the C.UTF-8 locale, which holds Unicode's case mapping, is missing");
    return (char32_t)towupper_l((wint_t)c, unicode);
}
