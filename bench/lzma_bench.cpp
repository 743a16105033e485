// LZMA2 decoding speed, side by side: our block decoder (LzmaBlockRead in
// 64 KiB pieces, as the engine reads a file, the packed stream read from
// memory in 64 KiB pieces) and liblzma's raw decoder (64 KiB output pieces,
// the whole packed stream as input), in the same process, on the same
// streams. Each input file is compressed first by liblzma's raw encoder at
// preset 9 (extreme with --extreme), through the x86 converter where its
// name is given as x86:FILE. Prints the median output MB/s of each over the
// runs and the ratio of ours to liblzma; every run's output is compared
// with the input, so a figure is never that of a wrong result.
//
// --only ours|liblzma times one decoder (for callgrind: RunOurs and
// RunLiblzma hold the timed work).
#include <lzma.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corpus_file.h"
#include "lzma/liblzma_chain.h"
#include "lzma/lzma_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint32_t PIECE = 65536;

struct Corpus {
    std::string name;
    bool fX86;
    Bytes plain;
    Bytes packed;
    uint8_t bDictProp;
    uint32_t cbDict;
};

[[noreturn]] void Fail(const std::string &message)
{
    fprintf(stderr, "lzma_bench: %s\n", message.c_str());
    exit(1);
}

Bytes ReadFile(const std::string &path)
{
    std::string error;
    Bytes data = ReadCorpusFile(path, &error);
    if (!error.empty())
        Fail(error);
    return data;
}

void Compress(Corpus &c, uint32_t preset)
{
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, preset))
        Fail("bad preset");
    lzma_filter filters[3];
    if (lzma_properties_encode(&filters[LiblzmaChain(c.fX86, &opt, filters)], &c.bDictProp) != LZMA_OK)
        Fail("lzma_properties_encode failed");
    c.cbDict = opt.dict_size;
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK)
        Fail("lzma_raw_encoder failed");
    c.packed.resize(c.plain.size() + c.plain.size() / 8 + 4096);
    strm.next_in = c.plain.data();
    strm.avail_in = c.plain.size();
    strm.next_out = c.packed.data();
    strm.avail_out = c.packed.size();
    if (lzma_code(&strm, LZMA_FINISH) != LZMA_STREAM_END)
        Fail("compressing " + c.name + " failed");
    c.packed.resize(strm.total_out);
    lzma_end(&strm);
}

double Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct MemoryReader {
    const Bytes *p;
    size_t iPos;
};

uint32_t ReadMemory(void *pv, uint8_t *pb, uint32_t cb)
{
    MemoryReader *r = (MemoryReader *)pv;
    size_t n = std::min<size_t>(cb, r->p->size() - r->iPos);
    memcpy(pb, r->p->data() + r->iPos, n);
    r->iPos += n;
    return (uint32_t)n;
}

// Decodes into out (sized to the plain bytes); false on any failure.
__attribute__((noinline)) bool RunOurs(const Corpus &c, Bytes &window, Bytes &out)
{
    static LzmaBlockDecoder d;
    static uint8_t input[PIECE];
    MemoryReader reader = {&c.packed, 0};
    if (LzmaBlockInit(&d, c.bDictProp, c.fX86, window.data(), (uint32_t)window.size(), input, sizeof input,
                      ReadMemory, &reader) != LZMA_DEC_OK)
        return false;
    size_t iOut = 0;
    for (;;) {
        uint32_t cbWant = (uint32_t)std::min<size_t>(PIECE, out.size() - iOut), cb;
        int rc = LzmaBlockRead(&d, out.data() + iOut, cbWant, &cb);
        iOut += cb;
        if (rc == LZMA_DEC_END)
            return iOut == out.size() && LzmaBlockInputUsed(&d) == c.packed.size();
        if (rc != LZMA_DEC_OK)
            return false;
    }
}

__attribute__((noinline)) bool RunLiblzma(const Corpus &c, Bytes &out)
{
    lzma_options_lzma opt = {};
    opt.dict_size = c.cbDict;
    lzma_filter filters[3];
    LiblzmaChain(c.fX86, &opt, filters);
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK)
        return false;
    strm.next_in = c.packed.data();
    strm.avail_in = c.packed.size();
    lzma_ret ret;
    size_t iOut = 0;
    do {
        strm.next_out = out.data() + iOut;
        strm.avail_out = std::min<size_t>(PIECE, out.size() - iOut);
        size_t avail = strm.avail_out;
        ret = lzma_code(&strm, LZMA_RUN);
        iOut += avail - strm.avail_out;
    } while (ret == LZMA_OK && (iOut < out.size() || strm.avail_in));
    lzma_end(&strm);
    return (ret == LZMA_STREAM_END || ret == LZMA_OK) && iOut == out.size();
}

}  // namespace

int main(int argc, char **argv)
{
    int cReps = 9;
    bool fOurs = true, fLiblzma = true;
    uint32_t preset = 9;
    std::vector<Corpus> corpora;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--reps" && i + 1 < argc) {
            cReps = atoi(argv[++i]);
            if (cReps < 1)
                Fail("--reps needs a count of at least 1");
        } else if (arg == "--only" && i + 1 < argc) {
            std::string name = argv[++i];
            fOurs = name == "ours";
            fLiblzma = name == "liblzma";
            if (!fOurs && !fLiblzma)
                Fail("--only takes ours or liblzma");
        } else if (arg == "--extreme") {
            preset |= LZMA_PRESET_EXTREME;
        } else if (arg == "-h" || arg == "--help") {
            printf("usage: lzma_bench [--reps N] [--extreme] [--only ours|liblzma] [x86:]FILE...\n");
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            Fail("unknown option '" + arg + "'");
        } else {
            Corpus c;
            c.fX86 = arg.compare(0, 4, "x86:") == 0;
            std::string path = c.fX86 ? arg.substr(4) : arg;
            c.name = path.substr(path.find_last_of('/') + 1) + (c.fX86 ? " (x86)" : "");
            c.plain = ReadFile(path);
            corpora.push_back(std::move(c));
        }
    }
    if (corpora.empty())
        Fail("no input file (see --help)");

    printf("%-22s %11s %11s %10s %10s %7s\n", "corpus", "unpacked", "packed", "ours MB/s", "liblzma", "ratio");
    for (Corpus &c : corpora) {
        Compress(c, preset);
        Bytes window(LzmaWindowSize(c.bDictProp, (uint32_t)c.plain.size()));
        Bytes out(c.plain.size());
        std::vector<double> tOurs, tLiblzma;
        for (int r = 0; r < cReps; r++) {
            if (fOurs) {
                std::fill(out.begin(), out.end(), 0);
                double t0 = Now();
                bool ok = RunOurs(c, window, out);
                tOurs.push_back(Now() - t0);
                if (!ok || out != c.plain)
                    Fail("ours decoded " + c.name + " wrongly");
            }
            if (fLiblzma) {
                std::fill(out.begin(), out.end(), 0);
                double t0 = Now();
                bool ok = RunLiblzma(c, out);
                tLiblzma.push_back(Now() - t0);
                if (!ok || out != c.plain)
                    Fail("liblzma decoded " + c.name + " wrongly");
            }
        }
        double mbOurs = fOurs ? c.plain.size() / Median(tOurs) / 1e6 : 0;
        double mbLiblzma = fLiblzma ? c.plain.size() / Median(tLiblzma) / 1e6 : 0;
        printf("%-22s %11zu %11zu %10.1f %10.1f %7.2f\n", c.name.c_str(), c.plain.size(), c.packed.size(), mbOurs,
               mbLiblzma, fOurs && fLiblzma ? mbOurs / mbLiblzma : 0.0);
        fflush(stdout);
    }
    return 0;
}
