/*
 * Finds and rewrites the version-resource strings that the launcher reserves at fixed widths. Each
 * slot pairs a key with the command-line option that sets it and with its width in UTF-16 units,
 * counting the terminating NUL. FindVersionValue searches the executable's bytes for the key in
 * UTF-16 and accepts a match only when the node around it has exactly the reserved shape.
 * FillVersionString converts UTF-8 text to UTF-16, checks that it fits, and overwrites the whole
 * slot. ReadVersionString reads the slot back up to the first NUL and converts it to UTF-8.
 */
#include "version_strings.h"

#include <algorithm>

namespace setupkit {

const std::array<VersionSlot, VERSION_STRING_COUNT> VERSION_SLOTS = {{
    {"CompanyName", "--company", 44},
    {"FileDescription", "--description", 44},
    {"FileVersion", "--version-string", 16},
    {"LegalCopyright", "--copyright", 44},
}};

// NODE_FIXED counts the three 16-bit fields ahead of the key; TYPE_TEXT is the wType that marks a
// text value.
enum : uint32_t { NODE_FIXED = 6, TYPE_TEXT = 1 };

static Bytes Utf16Key(const char *key)
{
    Bytes out;
    // Each key character is widened to a 16-bit unit by zero extension, which is right for the
    // ASCII keys in VERSION_SLOTS.
    for (const char *p = key; *p; ++p)
        Append16(out, (uint8_t)*p);
    Append16(out, 0);
    return out;
}

// A string node: wLength, wValueLength (in characters), wType, the key with
// its NUL, padding to 32 bits from the node's start, the value.
static bool IsReservedNode(ByteView exe, size_t keyAt, const Bytes &key, uint32_t width,
                           size_t *valueAt)
{
    // The key must have room for the 6 fixed bytes in front of it and must start at an even
    // offset.
    if (keyAt < NODE_FIXED || keyAt % 2)
        return false;
    size_t node = keyAt - NODE_FIXED;
    // The value starts at the next multiple of 4 after the key. "CompanyName" plus its NUL is 24
    // bytes, and 6 + 24 = 30 rounds up to 32.
    size_t valueOffset = (NODE_FIXED + key.size() + 3) & ~(size_t)3;
    if (node + valueOffset + 2 * width > exe.size())
        return false;
    // wValueLength must equal the slot width, the type must be text, and wLength must cover
    // exactly the header and the value: CompanyName gives 32 + 2 * 44 = 120.
    if (Get16(&exe[node + 2]) != width || Get16(&exe[node + 4]) != TYPE_TEXT ||
        Get16(&exe[node]) != valueOffset + 2 * width)
        return false;
    *valueAt = node + valueOffset;
    return true;
}

std::optional<size_t> FindVersionValue(ByteView exe, VersionString which)
{
    const VersionSlot &slot = VERSION_SLOTS[which];
    Bytes key = Utf16Key(slot.key);
    std::optional<size_t> found;
    // After each match the search restarts one byte past the match's start, so overlapping matches
    // are found as well.
    for (auto it = exe.begin();; ++it) {
        it = std::search(it, exe.end(), key.begin(), key.end());
        if (it == exe.end())
            break;
        size_t valueAt;
        if (IsReservedNode(exe, (size_t)(it - exe.begin()), key, slot.width, &valueAt)) {
            // A second node of the same shape makes the place ambiguous, so no place is returned
            // at all.
            if (found)
                return std::nullopt;
            found = valueAt;
        }
    }
    return found;
}

// UTF-8 to UTF-16 code units; nothing for malformed input.
static std::optional<std::u16string> Utf16(const std::string &s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        uint8_t b = (uint8_t)s[i];
        // The lead byte gives the number of continuation bytes; any other lead byte is malformed.
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        // Every continuation byte must lie within the string.
        if (extra < 0 || i + extra >= s.size())
            return std::nullopt;
        // Only the lead byte's payload bits are kept: for one extra byte the mask is 0x3F >> 1 =
        // 0x1F.
        uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; k++) {
            uint8_t t = (uint8_t)s[i + k];
            if ((t & 0xC0) != 0x80)
                return std::nullopt;
            c = c << 6 | (t & 0x3F);
        }
        static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
        // Overlong forms, values past U+10FFFF and surrogates are refused. For example, C0 80
        // decodes to 0, which is below the two-byte minimum of 0x80.
        if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
            return std::nullopt;
        if (c >= 0x10000) {
            // A value above the BMP becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
            // giving 0xD83D and 0xDE00.
            out.push_back((char16_t)(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back((char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back((char16_t)c);
        }
        i += extra + 1;
    }
    return out;
}

static std::string Utf8(const std::u16string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t c = s[i];
        // Only a high surrogate followed by a low one is combined; a lone surrogate is written out
        // as a three-byte sequence.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | c >> 6);
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | c >> 12);
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | c >> 18);
            out += (char)(0x80 | (c >> 12 & 0x3F));
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void FillVersionString(Bytes &exe, VersionString which, const std::string &utf8)
{
    const VersionSlot &slot = VERSION_SLOTS[which];
    std::optional<std::u16string> text = Utf16(utf8);
    if (!text)
        throw ToolError(std::string(slot.option) + ": the text is not valid UTF-8");
    // An embedded NUL would cut the text short when it is read back.
    if (text->find(u'\0') != std::u16string::npos)
        throw ToolError(std::string(slot.option) + ": the text contains a NUL character");
    // The width includes the terminating NUL, so FileVersion's 16 units hold at most 15
    // characters.
    if (text->size() + 1 > slot.width)
        throw ToolError(std::string(slot.option) + ": \"" + utf8 + "\" is " +
                        std::to_string(text->size()) + " characters (UTF-16 units); " + slot.key +
                        " holds at most " + std::to_string(slot.width - 1));
    std::optional<size_t> at = FindVersionValue(exe, which);
    if (!at)
        throw ToolError(std::string("the launcher has no version string ") + slot.key +
                        " reserved at " + std::to_string(slot.width) + " characters");
    // The whole slot is written and its tail zeroed, so a shorter text leaves nothing of the old
    // one behind.
    for (uint32_t i = 0; i < slot.width; i++)
        Put16(&exe[*at + 2 * i], i < text->size() ? (uint16_t)(*text)[i] : 0);
}

std::optional<std::string> ReadVersionString(ByteView exe, VersionString which)
{
    std::optional<size_t> at = FindVersionValue(exe, which);
    if (!at)
        return std::nullopt;
    std::u16string text;
    // Reading stops at the first NUL or at the slot's width, whichever comes first.
    for (uint32_t i = 0; i < VERSION_SLOTS[which].width; i++) {
        char16_t c = Get16(&exe[*at + 2 * i]);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return Utf8(text);
}

}  // namespace setupkit
