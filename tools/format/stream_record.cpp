#include "stream_record.h"

namespace setupkit {

enum : uint16_t {
    ZIP_VERSION_NEEDED = 20,
    ZIP_METHOD_DEFLATE = 8,
    DOS_DATE_1980_01_01 = (1 << 5) | 1,    // a fixed date keeps the output deterministic
};

Bytes EncodeRecord(const RecordContent &content, bool localHeader)
{
    Bytes out;
    if (localHeader) {
        if (content.name.size() > 0xFFFF)
            throw ToolError("record name \"" + content.name.substr(0, 40) + "...\" is longer than 65535 bytes");
        Append32(out, LOCAL_SIGNATURE);
        Append16(out, ZIP_VERSION_NEEDED);
        Append16(out, 0);    // general-purpose flags
        Append16(out, ZIP_METHOD_DEFLATE);
        Append16(out, 0);    // time 00:00:00
        Append16(out, DOS_DATE_1980_01_01);
        Append32(out, content.crc);
        Append32(out, (uint32_t)content.deflated.size());
        Append32(out, content.rawSize);
        Append16(out, (uint16_t)content.name.size());
        Append16(out, 0);    // the launcher expects no extra field
        out.insert(out.end(), content.name.begin(), content.name.end());
        out.insert(out.end(), content.deflated.begin(), content.deflated.end());
    } else {
        out = content.deflated;
        Append32(out, content.crc);
    }
    if (out.size() > LARGEST_RECORD)
        throw ToolError("a stream record of " + std::to_string(out.size()) +
                        " bytes is more than the decoder accepts (2 GiB)");
    return out;
}

LocalHeader DecodeLocalHeader(const uint8_t *p)
{
    return LocalHeader{Get32(p), Get32(p + 14), Get32(p + 18), Get32(p + 22), Get16(p + 26),
                       Get16(p + 28)};
}

}  // namespace setupkit
