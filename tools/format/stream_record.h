// Stream records as the builder writes them and the tools read them; the
// two forms are laid out in include/stream_record.h.
#pragma once

#include <string>

#include "bytes.h"
#include "include/stream_record.h"

namespace setupkit {

// The names the tools use for the layout's sizes.
constexpr uint32_t TRAILER_SIZE = STREAM_TRAILER_SIZE;
constexpr uint32_t LOCAL_HEADER_SIZE = STREAM_LOCAL_HEADER_SIZE;
constexpr uint32_t LOCAL_SIGNATURE = STREAM_LOCAL_SIGNATURE;
// A whole record no longer than the decoder's largest data area always
// has a data area the decoder accepts.
constexpr uint32_t LARGEST_RECORD = STREAM_LARGEST_DATA;

struct RecordContent {
    Bytes deflated;       // raw DEFLATE data
    uint32_t crc = 0;     // CRC-32 of the decompressed data
    uint32_t rawSize = 0; // decompressed length
    std::string name;     // local-header form only
};

Bytes EncodeRecord(const RecordContent &content, bool localHeader);

// The local header at p (at least LOCAL_HEADER_SIZE bytes).
StreamLocalHeader DecodeLocalHeader(const uint8_t *p);

}  // namespace setupkit
