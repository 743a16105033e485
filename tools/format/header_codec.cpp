/*
 * Converts between HeaderFields and the header's bytes, field by field, at offsets taken from
 * ArchiveHeader. It also builds, splits and names the parts stored after and inside the header.
 * Encoding writes the fixed header and then appends the strings block, with cbStrings as its
 * one-byte length. Decoding reads the same offsets back and copies as much of the block as the
 * given bytes hold. MakeStringsBlock and SplitStringsBlock are inverses for strings without NULs.
 */
#include "header_codec.h"

#include <cstring>

namespace setupkit {

// Where each field of the header lies in its bytes.
enum : size_t {
    // The offsets come from the packed struct, so encoding and decoding follow its layout without
    // arithmetic of their own.
    AT_FLAGS = offsetof(ArchiveHeader, dwFlags),
    AT_COLORS = offsetof(ArchiveHeader, colors),
    AT_EXTRA = offsetof(ArchiveHeader, abHeaderExtra),
    AT_SIZES = offsetof(ArchiveHeader, dwSizes),
    AT_CHARSET = offsetof(ArchiveHeader, bCharSet),
    AT_POINT_SIZE = offsetof(ArchiveHeader, bPointSize),
    AT_CB_STRINGS = offsetof(ArchiveHeader, cbStrings),
};

Bytes EncodeHeader(const HeaderFields &h)
{
    // cbStrings is a single byte, so a 300-byte block would otherwise be recorded as 44.
    if (h.strings.size() > STRINGS_BLOCK_LIMIT)
        throw ToolError("the strings block is " + std::to_string(h.strings.size()) +
                        " bytes; at most 255 fit");
    // The buffer starts zeroed, so any header byte that no field covers is written as 0.
    Bytes out(HEADER_SIZE);
    out[0] = h.reserved;
    Put32(&out[AT_FLAGS], h.flags);
    for (size_t i = 0; i < h.colors.size(); i++)
        Put16(&out[AT_COLORS + 2 * i], (uint16_t)h.colors[i]);
    memcpy(&out[AT_EXTRA], h.extra.data(), h.extra.size());
    for (size_t i = 0; i < h.sizes.size(); i++)
        Put32(&out[AT_SIZES + 4 * i], h.sizes[i]);
    out[AT_CHARSET] = h.charSet;
    out[AT_POINT_SIZE] = h.pointSize;
    out[AT_CB_STRINGS] = (uint8_t)h.strings.size();
    out.insert(out.end(), h.strings.begin(), h.strings.end());
    return out;
}

bool DecodeHeader(const uint8_t *p, size_t available, HeaderFields *h)
{
    h->reserved = p[0];
    h->flags = Get32(p + AT_FLAGS);
    for (size_t i = 0; i < h->colors.size(); i++)
        h->colors[i] = (int16_t)Get16(p + AT_COLORS + 2 * i);
    memcpy(h->extra.data(), p + AT_EXTRA, h->extra.size());
    for (size_t i = 0; i < h->sizes.size(); i++)
        h->sizes[i] = Get32(p + AT_SIZES + 4 * i);
    h->charSet = p[AT_CHARSET];
    h->pointSize = p[AT_POINT_SIZE];
    size_t cbStrings = p[AT_CB_STRINGS];
    // Assumes available is at least HEADER_SIZE. With 10 bytes after the header and cbStrings 20,
    // 10 bytes are taken and false is returned.
    size_t cbThere = available - HEADER_SIZE < cbStrings ? available - HEADER_SIZE : cbStrings;
    h->strings.assign(p + HEADER_SIZE, p + HEADER_SIZE + cbThere);
    return cbThere == cbStrings;
}

Bytes MakeStringsBlock(const std::string &face, const std::string &title, const std::string &text)
{
    static const char *const kNames[3] = {"the font face", "the splash title", "the splash text"};
    const std::string *parts[3] = {&face, &title, &text};
    Bytes block;
    for (int i = 0; i < 3; i++) {
        // A NUL inside would end that string early when the block is split again.
        if (parts[i]->find('\0') != std::string::npos)
            throw ToolError(std::string(kNames[i]) + " contains a NUL character");
        block.insert(block.end(), parts[i]->begin(), parts[i]->end());
        block.push_back(0);
    }
    // For example, face "Arial", title "" and text "Hi" take 5 + 1 + 0 + 1 + 2 + 1 = 10 bytes.
    if (block.size() > STRINGS_BLOCK_LIMIT)
        throw ToolError("the font face, title and text take " + std::to_string(block.size()) +
                        " bytes with their three NULs; the strings block holds at most 255 (" +
                        std::to_string(face.size()) + " + " + std::to_string(title.size()) +
                        " + " + std::to_string(text.size()) + " + 3)");
    return block;
}

std::optional<std::array<std::string, 3>> SplitStringsBlock(const Bytes &block)
{
    std::array<std::string, 3> parts;
    size_t pos = 0;
    for (auto &part : parts) {
        size_t end = pos;
        while (end < block.size() && block[end] != 0)
            end++;
        // Any bytes after the third NUL are ignored.
        if (end == block.size())
            return std::nullopt;
        part.assign(block.begin() + pos, block.begin() + end);
        pos = end + 1;
    }
    return parts;
}

std::vector<std::string> FlagNames(uint32_t flags)
{
    std::vector<std::string> names;
    // The placement entry is always first, even when its value is 0.
    names.push_back("placement=" + std::to_string(flags & ARCHIVE_FLAG_PLACEMENT_MASK));
    static const std::pair<uint32_t, const char *> kNamed[] = {
        {ARCHIVE_FLAG_FRAMED, "framed"},
        {ARCHIVE_FLAG_LOCAL_HEADERS, "local-headers"},
        {ARCHIVE_FLAG_NO_GRADIENT, "no-gradient"},
        {ARCHIVE_FLAG_COUNT_BYTES, "count-bytes"},
        {ARCHIVE_FLAG_NO_SPLASH, "no-splash"},
    };
    for (const auto &[mask, name] : kNamed) {
        if (flags & mask)
            names.push_back(name);
    }
    if (flags & ~LAUNCHER_FLAG_BITS)
        names.push_back("engine-bits=" + Hex(flags & ~LAUNCHER_FLAG_BITS, 8));
    return names;
}

std::string SizeName(int index)
{
    switch (index) {
    case SIZE_SETUP_DATA: return "cbSetupData";
    case SIZE_SETUP_DATA_STREAM: return "cbSetupDataStream";
    case SIZE_ENGINE_STREAM: return "cbEngineStream";
    case SIZE_ARCHIVE_FILE: return "cbArchiveFile";
    case SIZE_SPLASH_STREAM: return "cbSplashStream";
    case SIZE_SPLASH: return "cbSplash";
    // Any index without a name becomes "engine" followed by its number.
    default: return "engine" + std::to_string(index);
    }
}

}  // namespace setupkit
