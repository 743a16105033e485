// Decoder throughput, side by side: our ExtractStream (a plain-form record
// read from a file, output to memory, CRC-32 judged, as an engine calls it),
// zlib (raw inflate in 32768-byte output pieces, crc32 over each piece) and
// libdeflate (whole-buffer decompression, then its crc32), on the same raw
// DEFLATE streams. Prints the median MB/s of each over the repetitions and
// the ratios of ours to the other two. Every run's output and CRC-32 are
// checked against zlib's, so a figure is never that of a wrong result.
//
// For instruction counts under callgrind, --only picks one decoder, and the
// timed work of each lies in its own function (RunOurs, RunZlib,
// RunLibdeflate) for --toggle-collect.
#include <libdeflate.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corpus_file.h"
#include "hostcompat.h"
#include "inflate/decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum Decoder { OURS, ZLIB, LIBDEFLATE, DECODER_COUNT };
const char *const kDecoderNames[DECODER_COUNT] = {"ours", "zlib", "libdeflate"};

// zlib's output pieces: what an extractor with a 32 KiB window hands on.
const uInt ZLIB_PIECE = 32768;

struct Options {
    int cReps = 9;
    bool fOnly[DECODER_COUNT] = {true, true, true};
    std::vector<std::string> files;
};

struct Corpus {
    std::string name;
    Bytes packed;      // raw DEFLATE
    Bytes expected;    // zlib's output
    uint32_t crc;
    int fdRecord;      // packed + CRC-32 trailer: the record ExtractStream reads
};

[[noreturn]] void Fail(const std::string &message)
{
    fprintf(stderr, "inflate_bench: %s\n", message.c_str());
    exit(1);
}

void Usage(FILE *f)
{
    fprintf(f,
            "usage: inflate_bench [--reps N] [--only ours|zlib|libdeflate] FILE.deflate...\n"
            "Decodes each raw DEFLATE file with our decoder, zlib and libdeflate, CRC-32\n"
            "included, checks every result against zlib's, and prints the median MB/s\n"
            "(10^6 output bytes per second) of N runs (default 9) with the ratios of\n"
            "ours to zlib and to libdeflate. --only runs one decoder (for callgrind).\n");
}

Options ParseOptions(int argc, char **argv)
{
    Options opt;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            exit(0);
        } else if (arg == "--reps" && i + 1 < argc) {
            opt.cReps = atoi(argv[++i]);
            if (opt.cReps < 1)
                Fail("--reps needs a count of at least 1");
        } else if (arg == "--only" && i + 1 < argc) {
            std::string name = argv[++i];
            int found = -1;
            for (int d = 0; d < DECODER_COUNT; d++) {
                if (name == kDecoderNames[d])
                    found = d;
            }
            if (found < 0)
                Fail("--only takes ours, zlib or libdeflate, not '" + name + "'");
            for (int d = 0; d < DECODER_COUNT; d++)
                opt.fOnly[d] = d == found;
        } else if (!arg.empty() && arg[0] == '-') {
            Usage(stderr);
            Fail("unknown option '" + arg + "'");
        } else {
            opt.files.push_back(arg);
        }
    }
    if (opt.files.empty()) {
        Usage(stderr);
        Fail("no input file");
    }
    return opt;
}

Bytes ReadFile(const std::string &path)
{
    std::string error;
    Bytes data = ReadCorpusFile(path, &error);
    if (!error.empty())
        Fail(error);
    return data;
}

Bytes ZlibReference(const Bytes &packed, const std::string &path)
{
    z_stream zs = {};
    if (inflateInit2(&zs, -15) != Z_OK)
        Fail("zlib inflateInit2 failed");
    Bytes out;
    uint8_t piece[ZLIB_PIECE];
    zs.next_in = const_cast<uint8_t *>(packed.data());
    zs.avail_in = (uInt)packed.size();
    int r;
    do {
        zs.next_out = piece;
        zs.avail_out = sizeof piece;
        r = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), piece, piece + (sizeof piece - zs.avail_out));
    } while (r == Z_OK);
    inflateEnd(&zs);
    if (r != Z_STREAM_END)
        Fail(path + " is not a complete raw DEFLATE stream");
    return out;
}

std::string BaseName(const std::string &path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    size_t dot = name.find(".deflate");
    return dot == std::string::npos ? name : name.substr(0, dot);
}

Corpus LoadCorpus(const std::string &path)
{
    Corpus c;
    c.name = BaseName(path);
    c.packed = ReadFile(path);
    c.expected = ZlibReference(c.packed, path);
    c.crc = (uint32_t)crc32(0, c.expected.data(), (uInt)c.expected.size());
    Bytes record = c.packed;
    for (int i = 0; i < 4; i++)
        record.push_back((uint8_t)(c.crc >> (8 * i)));
    c.fdRecord = memfd_create("inflate-bench", 0);
    if (c.fdRecord < 0 || write(c.fdRecord, record.data(), record.size()) != (ssize_t)record.size())
        Fail("cannot hold the record of " + path + " in memory");
    return c;
}

// One extraction as an engine makes it: the record from its file, output to
// memory, the trailer judged. Returns the CRC-32 of the output, or ~crc of
// the corpus when the decoder reports an error.
__attribute__((noinline)) uint32_t RunOurs(const Corpus &c, uint8_t *pOut)
{
    InstallContextRecord &ctx = InstallContext;
    lseek(c.fdRecord, 0, SEEK_SET);
    ResetCallerState();
    ctx.pOutCursor = pOut;
    pOutLimit = pOut + c.expected.size();
    uint32_t dwTrailer;
    int r = ExtractStream(c.fdRecord, -1, (uint32_t)c.packed.size() + 4, &dwTrailer);
    bool fGood = r == 0 && !ctx.bError && ctx.pOutCursor == pOutLimit;
    ctx.pOutCursor = nullptr;
    return fGood ? ctx.dwCrc : ~c.crc;
}

__attribute__((noinline)) uint32_t RunZlib(const Corpus &c, uint8_t *pOut, z_stream *pzs)
{
    if (inflateReset(pzs) != Z_OK)
        return ~c.crc;
    pzs->next_in = const_cast<uint8_t *>(c.packed.data());
    pzs->avail_in = (uInt)c.packed.size();
    uLong crc = crc32(0, nullptr, 0);
    size_t cbOut = 0;
    int r;
    do {
        uInt cbPiece = (uInt)std::min<size_t>(ZLIB_PIECE, c.expected.size() - cbOut);
        pzs->next_out = pOut + cbOut;
        pzs->avail_out = cbPiece;
        r = inflate(pzs, Z_NO_FLUSH);
        uInt cbMade = cbPiece - pzs->avail_out;
        crc = crc32(crc, pOut + cbOut, cbMade);
        cbOut += cbMade;
    } while (r == Z_OK && cbOut < c.expected.size());
    if (r == Z_OK)
        r = inflate(pzs, Z_FINISH);    // the end-of-block code may still be unread
    return r == Z_STREAM_END ? (uint32_t)crc : ~c.crc;
}

__attribute__((noinline)) uint32_t RunLibdeflate(const Corpus &c, uint8_t *pOut,
                                                 libdeflate_decompressor *pd)
{
    size_t cbOut;
    libdeflate_result r = libdeflate_deflate_decompress(pd, c.packed.data(), c.packed.size(), pOut,
                                                        c.expected.size(), &cbOut);
    if (r != LIBDEFLATE_SUCCESS || cbOut != c.expected.size())
        return ~c.crc;
    return libdeflate_crc32(0, pOut, cbOut);
}

double Seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs each chosen decoder once per repetition, taking turns so that a
// change in the machine's load touches all of them alike.
void Measure(const Corpus &c, const Options &opt, z_stream *pzs, libdeflate_decompressor *pd,
             double mbps[DECODER_COUNT])
{
    Bytes out(c.expected.size());
    std::vector<double> times[DECODER_COUNT];
    for (int rep = 0; rep < opt.cReps; rep++) {
        for (int d = 0; d < DECODER_COUNT; d++) {
            if (!opt.fOnly[d])
                continue;
            std::fill(out.begin(), out.end(), 0);
            double t0 = Seconds();
            uint32_t crc = d == OURS ? RunOurs(c, out.data())
                         : d == ZLIB ? RunZlib(c, out.data(), pzs)
                                     : RunLibdeflate(c, out.data(), pd);
            double t = Seconds() - t0;
            if (crc != c.crc || out != c.expected)
                Fail(std::string(kDecoderNames[d]) + " decoded " + c.name + " wrongly");
            times[d].push_back(t);
        }
    }
    for (int d = 0; d < DECODER_COUNT; d++)
        mbps[d] = opt.fOnly[d] ? c.expected.size() / Median(times[d]) / 1e6 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options opt = ParseOptions(argc, argv);
    if (AllocDecoderBuffers() != INFLATE_OK)
        Fail("no memory for the decoder's buffers");
    InstallContext.pfnFileWrite = StubFileWrite;
    InstallContext.hfArchive = HFILE_ERROR;
    z_stream zs = {};
    if (inflateInit2(&zs, -15) != Z_OK)
        Fail("zlib inflateInit2 failed");
    libdeflate_decompressor *pd = libdeflate_alloc_decompressor();
    if (!pd)
        Fail("libdeflate_alloc_decompressor failed");

    std::vector<Corpus> corpora;
    for (const std::string &path : opt.files)
        corpora.push_back(LoadCorpus(path));
    printf("%zu-bit build, median of %d runs, MB/s = 10^6 output bytes per second, CRC-32 "
           "included\n",
           sizeof(void *) * 8, opt.cReps);
    printf("%-8s %10s %9s %9s %11s %10s %16s\n", "corpus", "out bytes", "ours", "zlib",
           "libdeflate", "ours/zlib", "ours/libdeflate");
    for (const Corpus &c : corpora) {
        double mbps[DECODER_COUNT];
        Measure(c, opt, &zs, pd, mbps);
        printf("%-8s %10zu %9.1f %9.1f %11.1f", c.name.c_str(), c.expected.size(), mbps[OURS],
               mbps[ZLIB], mbps[LIBDEFLATE]);
        if (mbps[OURS] && mbps[ZLIB] && mbps[LIBDEFLATE])
            printf(" %10.2f %16.2f", mbps[OURS] / mbps[ZLIB], mbps[OURS] / mbps[LIBDEFLATE]);
        printf("\n");
        close(c.fdRecord);
    }
    inflateEnd(&zs);
    libdeflate_free_decompressor(pd);
    FreeDecoderBuffers();
    return 0;
}
