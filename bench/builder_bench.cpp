// The builder's compression against zlib at level 9 and libdeflate at level
// 12 on one corpus file: compressed sizes, times and ratios. The builder's
// figure is the setup-data record of a setup that BuildSetup makes with the
// corpus as its setup data, less its 4-byte CRC-32 trailer, so that all
// three are raw DEFLATE sizes.
//
// Usage: builder_bench CORPUS [--level N]   (see bench/builder_bench.sh)
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "format/file_io.h"
#include "format/setup_builder.h"

using namespace setupkit;
using Clock = std::chrono::steady_clock;

namespace {

// One table row: a compressor's name, its raw DEFLATE size in bytes, and the seconds of one run.
struct Figure {
    const char *name;
    size_t bytes;
    double seconds;
};

// Times one call by the steady clock. The figure includes all the work inside the callable, so the
// builder's time covers the whole of BuildSetup and not only its compression.
Figure Timed(const char *name, const std::function<size_t()> &compress)
{
    auto start = Clock::now();
    size_t bytes = compress();
    return {name, bytes, std::chrono::duration<double>(Clock::now() - start).count()};
}

size_t Zlib9(const Bytes &data)
{
    z_stream zs{};
    // Negative window bits (-15) give raw DEFLATE with a 32 KiB window and no zlib header or
    // Adler-32, so the size compares directly with the other two.
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ToolError("zlib would not start");
    // deflateBound sizes the buffer so that one Z_FINISH call can end the stream; in too small a
    // buffer, r would not be Z_STREAM_END and the run would throw.
    Bytes out(deflateBound(&zs, data.size()));
    zs.next_in = const_cast<uint8_t *>(data.data());
    zs.avail_in = (uInt)data.size();
    zs.next_out = out.data();
    zs.avail_out = (uInt)out.size();
    int r = deflate(&zs, Z_FINISH);
    // Read before deflateEnd, which releases the stream's state.
    size_t n = zs.total_out;
    deflateEnd(&zs);
    if (r != Z_STREAM_END)
        throw ToolError("zlib failed");
    return n;
}

size_t Libdeflate12(const Bytes &data)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(12);
    Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
    size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    return n;
}

// A launcher stand-in: the compression does not depend on it.
Bytes Launcher()
{
    Bytes exe(1024, 0);
    exe[0] = 'M';
    exe[1] = 'Z';
    const uint8_t marker[8] = {0xA4, 0xE7, 0x9D, 0x72, 0x00, 0x3A, 0x00, 0x00};
    memcpy(&exe[512], marker, sizeof marker);
    return exe;
}

size_t Builder(const Bytes &data, int level)
{
    BuildSettings s;
    s.launcher = Launcher();
    s.engine = Bytes(16, 0);
    s.setupData = data;
    s.noSplash = true;
    s.level = level;
    BuildResult r = BuildSetup(s);
    // streams[1] is the setup-data record; its stored size includes a 4-byte CRC-32 trailer, so a
    // record of 1,000,004 bytes counts as 1,000,000.
    return r.streams[1].storedSize - 4;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || !strcmp(argv[1], "--help")) {
        fprintf(stderr, "usage: builder_bench CORPUS [--level N]\n");
        return 2;
    }
    int level = DEFAULT_LEVEL;
    // --level is honoured only as exactly the second and third arguments; atoi gives 0 for a
    // non-number.
    if (argc == 4 && !strcmp(argv[2], "--level"))
        level = atoi(argv[3]);
    try {
        Bytes data = ReadWholeFile(argv[1], "corpus");
        printf("corpus %s: %zu bytes\n", argv[1], data.size());
        // Each compressor runs once, in this order, so each time is a single sample.
        Figure figures[] = {
            Timed("zlib level 9", [&] { return Zlib9(data); }),
            Timed("libdeflate level 12", [&] { return Libdeflate12(data); }),
            Timed("builder", [&] { return Builder(data, level); }),
        };
        const Figure &zlib = figures[0], &ld12 = figures[1], &ours = figures[2];
        printf("%-22s %12s %8s %14s %9s %8s\n", "", "bytes", "ratio", "vs zlib 9", "seconds", "MB/s");
        for (const Figure &f : figures)
            printf("%-22s %12zu %7.2f%% %+13.2f%% %9.2f %8.2f\n", f.name, f.bytes, 100.0 * f.bytes / data.size(),
                   100.0 * ((double)f.bytes / zlib.bytes - 1), f.seconds, data.size() / f.seconds / 1e6);
        double smaller = 100.0 * (1 - (double)ours.bytes / zlib.bytes);
        printf("builder (level %d): %.2f%% smaller than zlib level 9 (goal: at least 5.5%%) %s\n", level, smaller,
               smaller >= 5.5 ? "met" : "NOT MET");
        // Subtracting as long long lets a smaller builder size print as negative instead of
        // wrapping.
        printf("builder against libdeflate level 12: %+lld bytes (goal: never larger) %s\n",
               (long long)ours.bytes - (long long)ld12.bytes, ours.bytes <= ld12.bytes ? "met" : "NOT MET");
        printf("builder time: %.2f times zlib level 9's\n", ours.seconds / zlib.seconds);
    } catch (const std::exception &e) {
        fprintf(stderr, "builder_bench: %s\n", e.what());
        // Exit status is 1 for a failed read or compression and 2 for usage.
        return 1;
    }
    return 0;
}
