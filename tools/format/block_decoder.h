// Decoding a block's packed stream (setup data version 5) with liblzma's
// raw decoder, streaming: the packed bytes come from a reader in slices, the
// unpacked ones are asked for a file at a time, so that a block costs the
// decoder's memory (its window: the smaller of the dictionary and the
// unpacked size) and two small buffers, never the whole block.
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

    BlockDecoder(uint8_t dictProperty, bool x86, uint32_t packed, uint32_t unpacked, Reader read);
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
    struct State;
    State *state_;
    Reader read_;
    uint32_t packed_;
    uint64_t given_ = 0;      // packed bytes handed to the decoder
    bool ended_ = false;      // the end byte was read
    std::string problem_;
    Bytes input_;
};

}  // namespace setupkit
