// Decoding a block's packed stream (setup data version 5) with liblzma's
// raw decoder, streaming: the packed bytes come from a reader in slices, the
// unpacked ones are asked for a file at a time, so that a block costs the
// decoder's memory (its window: the smaller of the dictionary and the
// unpacked size) and two small buffers, never the whole block. A block with
// its calls apart (lzma/x86_calls.h) also keeps its flags and calls, which
// the engine's own stage puts back into the code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bytes.h"

namespace setupkit {

class BlockDecoder {
public:
    // Fills up to n bytes; 0 when no more packed bytes can be had.
    using Reader = std::function<size_t(uint8_t *p, size_t n)>;

    // filter: BLOCK_FILTER_NONE, _X86 or _X86_CALLS.
    BlockDecoder(uint8_t dictProperty, uint8_t filter, uint32_t packed, uint32_t unpacked, Reader read);
    ~BlockDecoder();
    BlockDecoder(const BlockDecoder &) = delete;
    BlockDecoder &operator=(const BlockDecoder &) = delete;

    // The next n unpacked bytes into p; false (with Problem()) when the
    // stream cannot give them.
    bool Read(uint8_t *p, size_t n);
    // After the last file: true when the stream ends here, with its end byte
    // the last of its packed size.
    bool Finish();
    const std::string &Problem() const { return problem_; }
    uint64_t Produced() const;
    uint64_t PackedRead() const { return given_; }

private:
    bool Fill();
    bool ReadExactly(uint8_t *p, size_t n);
    bool ReadLzma(uint8_t *p, size_t n);
    bool StartCalls();
    bool RestoreCalls(uint8_t *p, size_t n);
    struct State;
    State *state_;
    Reader read_;
    uint32_t packed_;
    uint32_t unpacked_;
    uint64_t prefix_ = 0;     // packed bytes before the LZMA2 stream
    uint64_t given_ = 0;      // packed bytes handed to the decoder
    bool ended_ = false;      // the end byte was read
    std::string problem_;
    Bytes input_;
};

}  // namespace setupkit
