// Decompressing one stream record with the launcher's own decoder
// (ExtractStream on the host), into memory, with what the decoder found.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "bytes.h"

namespace setupkit {

// Where a record's decompressed bytes go. They are always counted and their
// CRC-32 and SHA-256 taken; they are kept in memory only when asked, or written to an
// open file. Past `cap` bytes the decoder is stopped (a short write), so a
// damaged or hostile record costs at most `cap` bytes of work and memory.
struct OutputSink {
    bool keep = false;
    int fd = -1;
    uint64_t cap = UINT64_MAX;
};

struct DecodedRecord {
    int result = 0;              // ExtractStream's return value
    int error = 0;               // bError afterwards: 0, 1 (output cap or write), 2 bad data or CRC
    bool tooLarge = false;       // output passed the cap
    bool writeFailed = false;    // the sink's file refused a write
    uint64_t produced = 0;       // decompressed bytes, kept or not
    Bytes data;                  // the decompressed bytes, when the sink keeps them
    uint32_t storedCrc = 0;      // the record's CRC-32 (trailer or local header)
    uint32_t computedCrc = 0;    // CRC-32 of the output
    std::array<uint8_t, 32> sha256{};   // SHA-256 of the output (up to the cap)
    uint64_t dataUsed = 0;       // bytes of the DEFLATE area up to the end of the final block
    uint64_t dataArea = 0;       // bytes of the DEFLATE area
    uint32_t fillerBytes = 0;    // drawn past the area's end (a final code's lookup may take one)
};

// The archive bytes (which the caller keeps) as a file the decoder reads:
// the file at `path` when one is given (it must hold the same bytes), else a
// memory file filled with them.
class DecoderInput {
public:
    explicit DecoderInput(ByteView file, const std::string &path = "");
    ~DecoderInput();
    DecoderInput(const DecoderInput &) = delete;
    DecoderInput &operator=(const DecoderInput &) = delete;

    // Bytes of the record's DEFLATE area (its stored size less the trailer,
    // or less the local header and name).
    uint64_t DataArea(uint64_t offset, uint32_t cbStream, bool localHeader) const;

    // Decodes the record of cbStream bytes at offset. outputCap bounds the
    // decompressed size (a damaged stream cannot make it grow without end).
    DecodedRecord Decode(uint64_t offset, uint32_t cbStream, bool localHeader, uint64_t outputCap);
    DecodedRecord Decode(uint64_t offset, uint32_t cbStream, bool localHeader, const OutputSink &sink);

private:
    void AllocateBuffers();
    ByteView file_;
    int fd_;
};

// The decoder's buffers held for a run of DecodeSpanned calls, allocated
// once rather than once per record (building them costs about 100 KB of
// zeroing and the tables). At most one may live at a time, and no
// DecoderInput meanwhile: the decoder has one set of buffers.
class DecoderBuffers {
public:
    DecoderBuffers();
    ~DecoderBuffers();
    DecoderBuffers(const DecoderBuffers &) = delete;
    DecoderBuffers &operator=(const DecoderBuffers &) = delete;
    static bool Live() { return live_; }

private:
    static bool live_;
};

// The decoder's host-side callback when the input file ends inside a record:
// it may open the next file, set the context's hfArchive and dwVolumeBase and
// return 0, as the engine's volume change does; any other value stops it.
// (The decoder's PFN_DISK_PROMPT: WINAPI is empty on the host.)
using NextInputFile = int (*)(int32_t cbStreamLeft, int32_t cbWant);

// Decodes the record of cbStream bytes that starts where fd stands. With
// nextInput, a record may go on in further files. dataUsed and dataArea are
// not filled in; dataFilled tells whether the DEFLATE data ended exactly at
// the end of its area. Uses the live DecoderBuffers, or buffers of its own.
struct SpannedRecord {
    DecodedRecord decoded;
    bool dataFilled = false;
    uint64_t dataRead = 0;    // bytes of the DEFLATE area read, across files
};
SpannedRecord DecodeSpanned(int fd, uint32_t cbStream, bool localHeader, const OutputSink &sink,
                            NextInputFile nextInput);

}  // namespace setupkit
