#include "stream_record.h"

#include <cstring>

namespace setupkit {

enum : uint16_t { DOS_DATE_1980_01_01 = (1 << 5) | 1 };    // a fixed date keeps the output deterministic

// The packed struct is the header's bytes on a little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the tools copy little-endian layouts as they are");

static Bytes EncodeLocalHeader(const RecordContent &content)
{
    StreamLocalHeader h = {};    // general-purpose flags, time 00:00:00 and no extra field
    h.dwSignature = STREAM_LOCAL_SIGNATURE;
    h.wVersionNeeded = STREAM_LOCAL_VERSION;
    h.wMethod = STREAM_LOCAL_METHOD_DEFLATE;
    h.wDate = DOS_DATE_1980_01_01;
    h.dwCrc = content.crc;
    h.cbCompressed = (uint32_t)content.deflated.size();
    h.cbUncompressed = content.rawSize;
    h.cbName = (uint16_t)content.name.size();
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&h);
    return Bytes(p, p + sizeof h);
}

Bytes EncodeRecord(const RecordContent &content, bool localHeader)
{
    // Sized once: a record grown by appends would keep up to twice its size
    // in memory, and a packed folder holds every record at once.
    Bytes out;
    if (localHeader) {
        if (content.name.size() > 0xFFFF)
            throw ToolError("record name \"" + content.name.substr(0, 40) + "...\" is longer than 65535 bytes");
        Bytes header = EncodeLocalHeader(content);
        out.reserve(header.size() + content.name.size() + content.deflated.size());
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), content.name.begin(), content.name.end());
        out.insert(out.end(), content.deflated.begin(), content.deflated.end());
    } else {
        out.reserve(content.deflated.size() + TRAILER_SIZE);
        out.insert(out.end(), content.deflated.begin(), content.deflated.end());
        Append32(out, content.crc);
    }
    if (out.size() > LARGEST_RECORD)
        throw ToolError("a stream record of " + std::to_string(out.size()) +
                        " bytes is more than the decoder accepts (2 GiB)");
    return out;
}

StreamLocalHeader DecodeLocalHeader(const uint8_t *p)
{
    StreamLocalHeader h;
    memcpy(&h, p, sizeof h);
    return h;
}

}  // namespace setupkit
