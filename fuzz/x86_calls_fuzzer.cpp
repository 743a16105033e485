// Fuzzer of the x86 calls apart: the builder's split put back by the
// engine's stage must give every byte back, whatever the pieces; and the
// stage, given any flags, calls and code, stays inside its buffers, gives
// at most the stated size and stops.
//
// Input: byte 0: bit 0 chooses the stage alone on arbitrary parts (then
// bytes 1-4: the flags' and calls' sizes, 16 bits each, and byte 5 the
// stated size beyond the parts', the rest split in that order); bits 1-2
// the code's piece size (1, 5, 4096, all), bits 3-4 the output's (1, 3,
// 4096, 65536); the rest is the data.
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "format/x86_calls_split.h"
#include "lzma/x86_calls.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Pieces {
    uint32_t code;
    uint32_t out;
};

// Runs the stage to its stop; what it gave. *pComplete: it ended complete,
// every code byte used.
Bytes RunStage(const Bytes &flags, const Bytes &calls, const Bytes &code, uint32_t total, Pieces pieces,
               bool *pComplete)
{
    X86CallsStage st;
    Bytes out;
    *pComplete = false;
    if (X86CallsInit(&st, flags.data(), (uint32_t)flags.size(), calls.data(), (uint32_t)calls.size(), total) != 0)
        return out;
    Bytes piece(pieces.out);
    size_t at = 0;
    for (;;) {
        uint32_t n = (uint32_t)std::min<size_t>(pieces.code, code.size() - at), used = 0;
        uint32_t made = X86CallsRestore(&st, code.data() + at, n, piece.data(), pieces.out, &used);
        FUZZ_CHECK(made <= pieces.out && used <= n);
        at += used;
        out.insert(out.end(), piece.begin(), piece.begin() + made);
        FUZZ_CHECK(out.size() <= total);
        if (made == 0 || X86CallsDamaged(&st))
            break;
    }
    *pComplete = X86CallsComplete(&st) && at == code.size();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const uint32_t kCodePieces[] = {1, 5, 4096, 0xFFFFFFFF};
    static const uint32_t kOutPieces[] = {1, 3, 4096, 65536};
    Pieces pieces = {kCodePieces[(data[0] >> 1) & 3], kOutPieces[(data[0] >> 3) & 3]};
    bool complete = false;
    if ((data[0] & 1) == 0) {
        Bytes plain(data + 1, data + size);
        setupkit::X86CallsSplit s = setupkit::SplitX86Calls(plain.data(), plain.size());
        FUZZ_CHECK(s.calls.size() % 4 == 0 && s.calls.size() + s.code.size() == plain.size());
        Bytes back = RunStage(s.flags, s.calls, s.code, (uint32_t)plain.size(), pieces, &complete);
        FUZZ_CHECK(complete && back == plain);
        return 0;
    }
    if (size < 6)
        return 0;
    const uint8_t *p = data + 6, *end = data + size;
    size_t cbFlags = std::min<size_t>(data[1] | data[2] << 8, end - p);
    Bytes flags(p, p + cbFlags);
    p += cbFlags;
    size_t cbCalls = std::min<size_t>(data[3] | data[4] << 8, end - p);
    Bytes calls(p, p + cbCalls);
    p += cbCalls;
    Bytes code(p, end);
    RunStage(flags, calls, code, (uint32_t)(cbCalls + code.size() + data[5]), pieces, &complete);
    return 0;
}
