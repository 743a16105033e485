// The two forms of a stream record, as the launcher's decoder reads them and
// the builder writes them. Little-endian. The archive header's flag
// ARCHIVE_FLAG_LOCAL_HEADERS chooses the form for every record of a setup.
//
//   plain form:         DEFLATE data, then the trailer: the CRC-32 of the
//                       decompressed data.
//   local-header form:  a StreamLocalHeader, the cbName-byte name (skipped
//                       unread), then the DEFLATE data; no extra field and
//                       no trailer.
//
// The DEFLATE data fills the rest of the record exactly.
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)
// Laid out as a ZIP local file header. The launcher seeks over the first
// STREAM_LOCAL_SKIPPED bytes without looking at them and reads the rest; of
// that it uses only dwCrc and cbName.
struct StreamLocalHeader {
    uint32_t dwSignature;      // 0  STREAM_LOCAL_SIGNATURE (written, never checked by the launcher)
    uint16_t wVersionNeeded;   // 4  STREAM_LOCAL_VERSION
    uint16_t wGeneralFlags;    // 6  0
    uint16_t wMethod;          // 8  STREAM_LOCAL_METHOD_DEFLATE
    uint16_t wTime;            // 10 DOS time
    uint16_t wDate;            // 12 DOS date
    uint32_t dwCrc;            // 14 CRC-32 of the decompressed data
    uint32_t cbCompressed;     // 18 length of the DEFLATE data
    uint32_t cbUncompressed;   // 22 decompressed length
    uint16_t cbName;           // 26 length of the name that follows
    uint16_t cbExtra;          // 28 0: the launcher skips no extra field
};
#pragma pack(pop)

enum : uint32_t {
    STREAM_TRAILER_SIZE = 4,
    STREAM_LOCAL_HEADER_SIZE = sizeof(StreamLocalHeader),
    // The launcher reads the local header from dwCrc on, in one read.
    STREAM_LOCAL_SKIPPED = offsetof(StreamLocalHeader, dwCrc),
    STREAM_LOCAL_READ = STREAM_LOCAL_HEADER_SIZE - STREAM_LOCAL_SKIPPED,
    STREAM_LOCAL_NAME_IN_READ = offsetof(StreamLocalHeader, cbName) - STREAM_LOCAL_SKIPPED,
    // The smallest records that hold any DEFLATE data (one byte of it): a
    // smaller one leaves the decoder a negative count of bytes to read.
    STREAM_SMALLEST_PLAIN = STREAM_TRAILER_SIZE + 1,
    STREAM_SMALLEST_LOCAL = STREAM_LOCAL_HEADER_SIZE + 1,
    // The decoder counts the bytes of the DEFLATE data left in an int32 and
    // refuses a longer data area.
    STREAM_LARGEST_DATA = 0x7FFFFFFF,
};

enum : uint32_t { STREAM_LOCAL_SIGNATURE = 0x04034B50 };    // "PK\3\4"
enum : uint16_t { STREAM_LOCAL_VERSION = 20, STREAM_LOCAL_METHOD_DEFLATE = 8 };

static_assert(sizeof(StreamLocalHeader) == 30, "the local header is 30 bytes");
static_assert(offsetof(StreamLocalHeader, dwCrc) == 14, "dwCrc moved");
static_assert(offsetof(StreamLocalHeader, cbCompressed) == 18, "cbCompressed moved");
static_assert(offsetof(StreamLocalHeader, cbUncompressed) == 22, "cbUncompressed moved");
static_assert(offsetof(StreamLocalHeader, cbName) == 26, "cbName moved");
static_assert(offsetof(StreamLocalHeader, cbExtra) == 28, "cbExtra moved");
static_assert(STREAM_LOCAL_READ == 16 && STREAM_LOCAL_NAME_IN_READ == 12,
              "the launcher reads 16 bytes, the name length at 12 of them");
