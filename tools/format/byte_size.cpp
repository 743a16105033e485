/*
 * Turns a size written as a medium's name, a number or a number with K, M or G into bytes, through
 * NumberFromText once any suffix is taken off.
 */
#include "byte_size.h"

#include <cctype>
#include <optional>

#include "bytes.h"
#include "command_line.h"

namespace setupkit {

const NamedSize NAMED_SIZES[2] = {{"floppy", 1457664}, {"cd", 650ull << 20}};

uint64_t ParseByteSize(const std::string &text, const std::string &what)
{
    for (const NamedSize &n : NAMED_SIZES) {
        if (text == n.name)
            return n.bytes;
    }
    std::string number = text;
    int shift = 0;
    if (!number.empty()) {
        switch (toupper((unsigned char)number.back())) {
        case 'K': shift = 10; break;
        case 'M': shift = 20; break;
        case 'G': shift = 30; break;
        }
    }
    // A suffix after 0x is kept, so NumberFromText refuses it as a non-hex digit.
    if (shift != 0 && number.compare(0, 2, "0x") != 0 && number.compare(0, 2, "0X") != 0)
        number.pop_back();
    else
        shift = 0;
    std::optional<uint64_t> value = NumberFromText(number);
    // Example: "64K" gives 64 << 10 = 65536; a value whose shift would lose high bits is refused.
    if (!value || (shift && *value > (UINT64_MAX >> shift)))
        throw ToolError(what + ": \"" + text +
                        "\" is not a size (a number of bytes, with K, M or G for 1024, 1024^2 or 1024^3, "
                        "or floppy or cd)");
    return *value << shift;
}

}  // namespace setupkit
