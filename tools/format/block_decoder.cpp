/*
 * Decodes one block's packed stream on demand, feeding liblzma's raw decoder from a Reader a slice
 * at a time and counting each packed byte read in given_. For a block with its calls apart, the
 * constructor reads the flags raw and takes the calls from the start of the LZMA2 stream; Read
 * then passes decoded code through the calls stage. Any failure is kept in problem_, after which
 * Read and Finish return false. Finish goes after the last Read and checks that nothing is left
 * over.
 */
#include "block_decoder.h"

#include <lzma.h>

#include <algorithm>

#include "lzma_compress.h"
#include "lzma/liblzma_chain.h"
#include "lzma/x86_calls.h"
#include "setup_data.h"

namespace setupkit {

struct BlockDecoder::State {
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_options_lzma lzma{};
    // Set only when liblzma made its decoder; Read and Finish refuse while it is false.
    bool open = false;
    // The calls apart: the stage over side (the flags, then the calls), and
    // decoded code code[at, code.size()) not yet restored.
    bool calls = false;
    X86CallsStage stage;
    Bytes side;
    Bytes code;
    size_t at = 0;
};

namespace {
// Size of each packed read and of each slice of decoded code kept for the calls stage.
constexpr size_t INPUT_SLICE = 1 << 16;
}

BlockDecoder::BlockDecoder(uint8_t dictProperty, uint8_t filter, uint32_t packed, uint32_t unpacked, Reader read)
    : state_(new State), read_(std::move(read)), packed_(packed), unpacked_(unpacked), input_(INPUT_SLICE)
{
    bool x86 = filter == BLOCK_FILTER_X86;
    state_->calls = filter == BLOCK_FILTER_X86_CALLS;
    // The window the engine uses too: no distance may reach before the
    // block's start, so a dictionary larger than the block is never needed.
    uint64_t dictionary = DictionarySize(dictProperty);
    // Example: a dictionary property giving 8 MiB for a block of 300000 unpacked bytes yields a
    // 300000-byte window; the clamp keeps it at least LZMA_DICTIONARY_MIN and within 32 bits.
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
    // A failure is the first file's to report, as any other of the stream's.
    if (state_->open && state_->calls)
        StartCalls();
}

BlockDecoder::~BlockDecoder()
{
    lzma_end(&state_->z);
    delete state_;
}

uint64_t BlockDecoder::Produced() const
{
    // Counts the LZMA2 stream's output, so for a block with its calls apart it includes the calls'
    // bytes and the code before restoring, not the bytes Read returned.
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
    // next_in is only reset once avail_in is used up, so unread input in input_ carries across
    // calls.
    state_->z.next_in = input_.data();
    state_->z.avail_in = got;
    return true;
}

bool BlockDecoder::ReadExactly(uint8_t *p, size_t n)
{
    while (n > 0) {
        // Bypasses the decoder: these bytes go to p raw, yet still count in given_ so that Fill
        // stops at the packed size.
        size_t got = given_ < packed_ ? read_(p, (size_t)std::min<uint64_t>(n, packed_ - given_)) : 0;
        if (got == 0)
            return false;
        given_ += got;
        p += got;
        n -= got;
    }
    return true;
}

// The sizes and flags before the LZMA2 stream, and the calls it starts with.
bool BlockDecoder::StartCalls()
{
    State &s = *state_;
    uint8_t header[X86_CALLS_HEADER_SIZE];
    if (!ReadExactly(header, sizeof header))
        return problem_ = "its packed stream is cut short before its calls' sizes", false;
    uint32_t flags = Get32(header), calls = Get32(header + 4);
    // The sum is taken in 64 bits so two large 32-bit counts cannot wrap below the limit; packed_
    // - given_ is what remains unread.
    if ((uint64_t)flags + calls > X86_CALLS_SIDE_MAX || flags > packed_ - given_)
        return problem_ = "states " + std::to_string(flags) + " bytes of flags and " + std::to_string(calls) +
                          " of calls (at most 64 MiB together, the flags within its packed size)", false;
    s.side.resize((size_t)flags + calls);
    if (!ReadExactly(s.side.data(), flags))
        return problem_ = "its packed stream is cut short inside its calls' flags", false;
    // Marks where the LZMA2 stream starts; Finish adds it to liblzma's total_in to compare with
    // packed_.
    prefix_ = given_;
    // The calls are not raw: they are the first bytes the LZMA2 stream decodes, ahead of the code.
    if (calls != 0 && !ReadLzma(s.side.data() + flags, calls))
        return false;
    if (X86CallsInit(&s.stage, s.side.data(), flags, s.side.data() + flags, calls, unpacked_) != 0)
        return problem_ = "its calls' flags or sizes are damaged (flags not starting with 0, or calls not whole "
                          "targets or more than its size)", false;
    return true;
}

bool BlockDecoder::RestoreCalls(uint8_t *p, size_t n)
{
    State &s = *state_;
    while (n > 0) {
        if (s.at == s.code.size()) {
            // What the LZMA2 stream may still give: unpacked_ less all it has produced, calls
            // included, never below zero. Example: unpacked_ 100000 with 2000 calls bytes and one
            // 65536-byte slice done leaves 32464.
            uint64_t left = unpacked_ - std::min<uint64_t>(unpacked_, Produced());
            size_t more = (size_t)std::min<uint64_t>(INPUT_SLICE, left);
            if (more == 0)
                return problem_ = "its LZMA2 stream holds fewer bytes of code than its calls need", false;
            s.code.resize(more);
            s.at = 0;
            if (!ReadLzma(s.code.data(), more))
                return false;
        }
        uint32_t used = 0;
        uint32_t made = X86CallsRestore(&s.stage, s.code.data() + s.at, (uint32_t)(s.code.size() - s.at), p,
                                        (uint32_t)std::min<size_t>(n, UINT32_MAX), &used);
        s.at += used;
        p += made;
        n -= made;
        // A call that makes no byte while bytes are still wanted would loop forever, so it is
        // taken as damage too.
        if (X86CallsDamaged(&s.stage) || (made == 0 && n > 0))
            return problem_ = "its calls' flags or targets are damaged (after " + std::to_string(Produced()) +
                              " bytes of the LZMA2 stream)", false;
    }
    return true;
}

bool BlockDecoder::Read(uint8_t *p, size_t n)
{
    if (!state_->open || !problem_.empty())
        return false;
    return state_->calls ? RestoreCalls(p, n) : ReadLzma(p, n);
}

bool BlockDecoder::ReadLzma(uint8_t *p, size_t n)
{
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
        // LZMA_FINISH once no packed byte is left, so liblzma reports a stream cut short rather
        // than waiting for input.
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
    if (state_->calls && (state_->at != state_->code.size() || !X86CallsComplete(&state_->stage)))
        return problem_ = "its calls are not all used, or its code not all restored, at its files' end", false;
    lzma_stream &z = state_->z;
    uint8_t extra;
    // Decodes one byte at a time: any byte made is one beyond the files' sizes, and only the end
    // byte may follow.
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
    // Example: with prefix_ 108 and the end byte at liblzma's 4892nd input byte the sum is 5000,
    // matching a packed size of 5000; any other sum is refused.
    if (z.total_in + prefix_ != packed_) {
        problem_ = "its LZMA2 stream's end byte is packed byte " + std::to_string(z.total_in + prefix_) + " of the " +
                   std::to_string(packed_) + " the setup data states";
        return false;
    }
    return true;
}

}  // namespace setupkit
