// What the LZMA fuzzers share: decoding with ours through a reader of a
// chosen piece size into pieces of a chosen size, and liblzma's raw decoder
// on the same stream, both capped in output.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lzma/lzma_decoder.h"
#include "lzma/liblzma_chain.h"

namespace lzma_fuzz {

using Bytes = std::vector<uint8_t>;

struct Reader {
    const uint8_t *p;
    size_t cb, iPos;
    uint32_t cbChunk;
};

inline uint32_t Read(void *pv, uint8_t *pb, uint32_t cb)
{
    Reader *r = (Reader *)pv;
    size_t n = r->cb - r->iPos;
    if (n > cb)
        n = cb;
    if (n > r->cbChunk)
        n = r->cbChunk;
    if (n)
        memcpy(pb, r->p + r->iPos, n);
    r->iPos += n;
    return (uint32_t)n;
}

struct OursResult {
    int status;          // LZMA_DEC_OK: the cap was reached first
    Bytes output;
    uint32_t cbUsed;
};

// Ours on p[0, cb): pieces of cbWant until END, a failure or cbCap bytes.
// Checks the read contract on every call.
inline OursResult DecodeOurs(const uint8_t *p, size_t cb, uint8_t bDictProp, bool fX86, uint32_t cbWindow,
                             uint32_t cbWant, uint32_t cbReaderChunk, uint32_t cbInputBuffer, size_t cbCap)
{
    static LzmaBlockDecoder d;
    static Bytes window, input, piece;
    window.resize(cbWindow);
    input.resize(cbInputBuffer);
    piece.resize(cbWant);
    Reader reader = {p, cb, 0, cbReaderChunk};
    OursResult r = {};
    r.status = LzmaBlockInit(&d, bDictProp, fX86, window.data(), cbWindow, input.data(), cbInputBuffer,
                             Read, &reader);
    FUZZ_CHECK(r.status == LZMA_DEC_OK);
    while (r.output.size() < cbCap) {
        uint32_t cbOut = 0xFFFFFFFF;
        r.status = LzmaBlockRead(&d, piece.data(), cbWant, &cbOut);
        FUZZ_CHECK(cbOut <= cbWant);
        FUZZ_CHECK(r.status != LZMA_DEC_OK || cbOut == cbWant);
        r.output.insert(r.output.end(), piece.begin(), piece.begin() + cbOut);
        if (r.status != LZMA_DEC_OK)
            break;
    }
    if (r.status != LZMA_DEC_OK) {
        uint32_t cbOut = 0xFFFFFFFF;
        FUZZ_CHECK(LzmaBlockRead(&d, piece.data(), cbWant, &cbOut) == r.status && cbOut == 0);
    }
    r.cbUsed = LzmaBlockInputUsed(&d);
    FUZZ_CHECK(r.cbUsed <= cb);
    return r;
}

enum class Verdict {
    End,        // LZMA_STREAM_END within the cap
    Filled,     // the cap reached, nothing refused so far
    Refused,    // an error
    Truncated,  // the input ran out before the end byte
};

struct LiblzmaResult {
    Verdict verdict;
    Bytes output;
    size_t cbUsed;
};

inline LiblzmaResult DecodeLiblzma(const uint8_t *p, size_t cb, uint32_t cbDict, bool fX86, size_t cbCap)
{
    lzma_options_lzma opt = {};
    opt.dict_size = cbDict;
    lzma_filter filters[3];
    LiblzmaChain(fX86, &opt, filters);
    lzma_stream strm = LZMA_STREAM_INIT;
    FUZZ_CHECK(lzma_raw_decoder(&strm, filters) == LZMA_OK);
    LiblzmaResult r;
    r.output.resize(cbCap);
    strm.next_in = p;
    strm.avail_in = cb;
    strm.next_out = r.output.data();
    strm.avail_out = cbCap;
    lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    r.output.resize(strm.total_out);
    r.cbUsed = strm.total_in;
    if (ret == LZMA_STREAM_END)
        r.verdict = Verdict::End;
    else if (ret == LZMA_BUF_ERROR && strm.avail_out == 0)
        r.verdict = Verdict::Filled;
    else if (ret == LZMA_BUF_ERROR || ret == LZMA_OK)
        r.verdict = Verdict::Truncated;
    else
        r.verdict = Verdict::Refused;
    lzma_end(&strm);
    return r;
}

inline bool IsPrefixOf(const Bytes &a, const Bytes &b)
{
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace lzma_fuzz
