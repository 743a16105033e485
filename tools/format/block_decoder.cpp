#include "block_decoder.h"

#include <lzma.h>

#include <algorithm>

#include "lzma_compress.h"
#include "lzma/liblzma_chain.h"

namespace setupkit {

struct BlockDecoder::State {
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_options_lzma lzma{};
    bool open = false;
};

namespace {
constexpr size_t INPUT_SLICE = 1 << 16;
}

BlockDecoder::BlockDecoder(uint8_t dictProperty, bool x86, uint32_t packed, uint32_t unpacked, Reader read)
    : state_(new State), read_(std::move(read)), packed_(packed), input_(INPUT_SLICE)
{
    // The window the engine uses too: no distance may reach before the
    // block's start, so a dictionary larger than the block is never needed.
    uint64_t dictionary = DictionarySize(dictProperty);
    state_->lzma.dict_size = (uint32_t)std::clamp<uint64_t>(std::min<uint64_t>(dictionary, unpacked),
                                                             LZMA_DICTIONARY_MIN, 0xFFFFFFFFu);
    lzma_filter chain[3];
    LiblzmaChain(x86, &state_->lzma, chain);
    if (dictProperty > 40)
        problem_ = "a dictionary byte above 40";
    else if (lzma_raw_decoder(&state_->z, chain) != LZMA_OK)
        problem_ = "liblzma cannot make its decoder (out of memory?)";
    else
        state_->open = true;
}

BlockDecoder::~BlockDecoder()
{
    lzma_end(&state_->z);
    delete state_;
}

uint64_t BlockDecoder::Produced() const
{
    return state_->z.total_out;
}

// More packed bytes for the decoder, never past the packed size.
bool BlockDecoder::Fill()
{
    if (given_ >= packed_)
        return false;
    size_t want = (size_t)std::min<uint64_t>(input_.size(), packed_ - given_);
    size_t got = read_(input_.data(), want);
    if (got == 0)
        return false;
    given_ += got;
    state_->z.next_in = input_.data();
    state_->z.avail_in = got;
    return true;
}

bool BlockDecoder::Read(uint8_t *p, size_t n)
{
    if (!state_->open || !problem_.empty())
        return false;
    lzma_stream &z = state_->z;
    z.next_out = p;
    z.avail_out = n;
    while (z.avail_out > 0) {
        if (ended_) {
            problem_ = "its LZMA2 stream ends (end byte) after " + std::to_string(z.total_out) +
                       " bytes, before the sizes of its files";
            return false;
        }
        bool more = z.avail_in > 0 || Fill();
        lzma_ret r = lzma_code(&z, more ? LZMA_RUN : LZMA_FINISH);
        if (r == LZMA_STREAM_END) {
            ended_ = true;
        } else if (r == LZMA_BUF_ERROR) {    // liblzma: no progress possible twice in a row
            problem_ = "its LZMA2 stream is cut short: its " + std::to_string(packed_) +
                       " packed bytes end before its end byte (after " + std::to_string(z.total_out) +
                       " unpacked bytes)";
            return false;
        } else if (r != LZMA_OK) {
            problem_ = "holds damaged LZMA2 data (liblzma stops after " + std::to_string(z.total_out) +
                       " unpacked bytes, " + std::to_string(z.total_in) + " packed)";
            return false;
        }
    }
    return true;
}

bool BlockDecoder::Finish()
{
    if (!state_->open || !problem_.empty())
        return false;
    lzma_stream &z = state_->z;
    uint8_t extra;
    while (!ended_) {
        z.next_out = &extra;
        z.avail_out = 1;
        bool more = z.avail_in > 0 || Fill();
        lzma_ret r = lzma_code(&z, more ? LZMA_RUN : LZMA_FINISH);
        if (z.avail_out == 0) {
            problem_ = "its LZMA2 stream holds more bytes than the sum of its files' sizes";
            return false;
        }
        if (r == LZMA_STREAM_END)
            ended_ = true;
        else if (r == LZMA_BUF_ERROR)
            return problem_ = "its LZMA2 stream is cut short: no end byte within its " + std::to_string(packed_) +
                              " packed bytes", false;
        else if (r != LZMA_OK)
            return problem_ = "holds damaged LZMA2 data after its last file's bytes", false;
    }
    if (z.total_in != packed_) {
        problem_ = "its LZMA2 stream's end byte is packed byte " + std::to_string(z.total_in) + " of the " +
                   std::to_string(packed_) + " the setup data states";
        return false;
    }
    return true;
}

}  // namespace setupkit
