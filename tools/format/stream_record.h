// Stream records as the launcher reads them. Plain form: raw DEFLATE data,
// then the CRC-32 of the decompressed data. Local-header form: a 30-byte
// header laid out as a ZIP local file header (the launcher uses only its
// CRC-32 and name length), the name, then the raw DEFLATE data.
#pragma once

#include <string>

#include "bytes.h"

namespace setupkit {

enum : uint32_t {
    TRAILER_SIZE = 4,
    LOCAL_HEADER_SIZE = 30,
    LOCAL_SIGNATURE = 0x04034B50,    // "PK\3\4"
    LARGEST_RECORD = 0x7FFFFFFF,     // the decoder refuses longer data areas
};

struct RecordContent {
    Bytes deflated;       // raw DEFLATE data
    uint32_t crc = 0;     // CRC-32 of the decompressed data
    uint32_t rawSize = 0; // decompressed length
    std::string name;     // local-header form only
};

Bytes EncodeRecord(const RecordContent &content, bool localHeader);

// Fields of a local header that the tools read (the launcher reads only crc
// and nameLength).
struct LocalHeader {
    uint32_t signature;
    uint32_t crc;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
};
LocalHeader DecodeLocalHeader(const uint8_t *p);

}  // namespace setupkit
