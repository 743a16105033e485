// Decompressing one stream record with the launcher's own decoder
// (ExtractStream on the host), into memory, with what the decoder found.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace setupkit {

struct DecodedRecord {
    int result = 0;              // ExtractStream's return value
    int error = 0;               // bError afterwards: 0, 1 (output cap), 2 bad data or CRC
    bool tooLarge = false;       // output passed the cap
    Bytes data;                  // the decompressed bytes
    uint32_t storedCrc = 0;      // the record's CRC-32 (trailer or local header)
    uint32_t computedCrc = 0;    // CRC-32 of the output
    uint64_t dataUsed = 0;       // bytes of the DEFLATE area up to the end of the final block
    uint64_t dataArea = 0;       // bytes of the DEFLATE area
    uint32_t fillerBytes = 0;    // drawn past the area's end (a final code's lookup may take one)
};

// The archive bytes (which the caller keeps) as a file the decoder reads.
class DecoderInput {
public:
    explicit DecoderInput(const Bytes &file);
    ~DecoderInput();
    DecoderInput(const DecoderInput &) = delete;
    DecoderInput &operator=(const DecoderInput &) = delete;

    // Bytes of the record's DEFLATE area (its stored size less the trailer,
    // or less the local header and name).
    uint64_t DataArea(uint64_t offset, uint32_t cbStream, bool localHeader) const;

    // Decodes the record of cbStream bytes at offset. outputCap bounds the
    // decompressed size (a damaged stream cannot make it grow without end).
    DecodedRecord Decode(uint64_t offset, uint32_t cbStream, bool localHeader, uint64_t outputCap);

private:
    const Bytes &file_;
    int fd_;
};

}  // namespace setupkit
