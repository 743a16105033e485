#include "stream_record.h"

namespace setupkit {

enum : uint16_t { DOS_DATE_1980_01_01 = (1 << 5) | 1 };    // a fixed date keeps the output deterministic

static Bytes EncodeLocalHeader(const RecordContent &content)
{
    Bytes h(STREAM_LOCAL_HEADER_SIZE, 0);    // general-purpose flags, time 00:00:00 and extra length 0
    Put32(&h[offsetof(StreamLocalHeader, dwSignature)], STREAM_LOCAL_SIGNATURE);
    Put16(&h[offsetof(StreamLocalHeader, wVersionNeeded)], STREAM_LOCAL_VERSION);
    Put16(&h[offsetof(StreamLocalHeader, wMethod)], STREAM_LOCAL_METHOD_DEFLATE);
    Put16(&h[offsetof(StreamLocalHeader, wDate)], DOS_DATE_1980_01_01);
    Put32(&h[offsetof(StreamLocalHeader, dwCrc)], content.crc);
    Put32(&h[offsetof(StreamLocalHeader, cbCompressed)], (uint32_t)content.deflated.size());
    Put32(&h[offsetof(StreamLocalHeader, cbUncompressed)], content.rawSize);
    Put16(&h[offsetof(StreamLocalHeader, cbName)], (uint16_t)content.name.size());
    return h;
}

Bytes EncodeRecord(const RecordContent &content, bool localHeader)
{
    Bytes out;
    if (localHeader) {
        if (content.name.size() > 0xFFFF)
            throw ToolError("record name \"" + content.name.substr(0, 40) + "...\" is longer than 65535 bytes");
        out = EncodeLocalHeader(content);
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
    return LocalHeader{Get32(p + offsetof(StreamLocalHeader, dwSignature)),
                       Get32(p + offsetof(StreamLocalHeader, dwCrc)),
                       Get32(p + offsetof(StreamLocalHeader, cbCompressed)),
                       Get32(p + offsetof(StreamLocalHeader, cbUncompressed)),
                       Get16(p + offsetof(StreamLocalHeader, cbName)),
                       Get16(p + offsetof(StreamLocalHeader, cbExtra))};
}

}  // namespace setupkit
