// Differential fuzzer: arbitrary bytes as a plain-form stream record (DEFLATE
// data, then a 4-byte CRC-32 trailer) through ExtractStream into memory,
// against zlib's raw inflate of the same data. Wherever zlib decodes the
// data to a final block, our result must be 0 and our output and CRC-32 must
// match zlib's byte for byte; the trailer is judged as zlib's CRC says.
//
// Where the two differ by design (each tested in
// tests/host/inflate_zlib_differences_tests.cpp), zlib refuses and we decode:
//  1. A distance reaching before the stream's first byte: we copy whatever
//     the window holds there (the previous stream's bytes); zlib reports
//     "invalid distance too far back".
//  2. A code-length code with a single code of one bit: we accept it, and
//     its unused pattern decodes as that symbol; zlib refuses every
//     incomplete code-length code ("invalid code lengths set").
//  3. A repeat of the previous length (code-length symbol 16) as the first
//     length: we repeat 0; zlib reports "invalid bit length repeat".
//  4. Bytes after the final block: both stop at its end; ExtractStream then
//     reads its trailer wherever the file stands, not at the record's end.
// Where both refuse, they may refuse at different points (a literal/length
// code without an end-of-block code: zlib at the header, we when the input
// runs out) and the partial output is not compared.
//
// Before that, the same record is decoded with the fast loop of DecodeCodes
// off and on: whatever the engine could see must be the same, every flush
// handed to FileWrite included, whether the data is good or bad.
//
// Output is capped for each input: at 4 MB for one input in 256 (chosen by
// its last byte), at 64 KB for the rest; each byte of output costs several
// decodes and their coverage tracing, so high-ratio inputs stay cheap. A
// stream whose output passes the cap is compared with zlib as far as the cap:
// what the fast-loop run wrote must be the first bytes of zlib's output (the
// decode into memory, which would go on to the end of its block, is then left
// out). Every stream that ends within the cap goes through all four decodes.
//
// One input in eight (by its trailer's third byte) is read in short pieces,
// as at the end of a volume file: every read returns at most a few bytes to
// a few KB, never what was asked. The output must not change.
#include "fuzz_support.h"

#include <cstring>
#include <tuple>

namespace {

const size_t OUTPUT_CAPACITY = 4 << 20;
const size_t SMALL_OUTPUT_CAPACITY = 64 << 10;

// The output cap of this input: the whole capacity for one input in 256.
size_t outputCap = OUTPUT_CAPACITY;

size_t OutputCapFor(const uint8_t *data, size_t size)
{
    return data[size - 1] == 0 ? OUTPUT_CAPACITY : SMALL_OUTPUT_CAPACITY;
}

// The most bytes a read of this input returns; 0: all that is asked. Not so
// few that an input takes more than 64 reads, and never fewer than the
// trailer's 4 bytes: the trailer is read in one piece, and the builder
// never cuts a volume inside it (it carries it over with a byte of data).
unsigned ReadLimitFor(const uint8_t *data, size_t size)
{
    uint8_t b = data[size - 2];
    if (b % 8 != 0)
        return 0;
    return (unsigned)std::max<size_t>(4 + (b >> 3) * 131u, size / 64);
}

enum class ZlibVerdict {
    Finished,    // a final block within the cap
    Filled,      // the cap reached, nothing refused so far
    Refused,     // bad data, or the input ended before a final block
};

// zlib's verdict on the data; *pcbOut receives the output length.
ZlibVerdict ZlibInflate(const uint8_t *p, size_t n, uint8_t *pOut, size_t *pcbOut)
{
    static z_stream zs;
    static bool fInit = false;
    if (!fInit) {
        FUZZ_CHECK(inflateInit2(&zs, -15) == Z_OK);
        fInit = true;
    }
    FUZZ_CHECK(inflateReset(&zs) == Z_OK);
    zs.next_in = const_cast<uint8_t *>(p);
    zs.avail_in = (uInt)n;
    zs.next_out = pOut;
    zs.avail_out = (uInt)outputCap;
    int r = inflate(&zs, Z_FINISH);
    *pcbOut = zs.total_out;
    if (r == Z_STREAM_END)
        return ZlibVerdict::Finished;
    return r == Z_BUF_ERROR && zs.avail_out == 0 ? ZlibVerdict::Filled : ZlibVerdict::Refused;
}

// What the engine can see of one extraction to a file.
struct Outcome {
    int rc;
    uint32_t crcOut, dwCrc, iInPos, cbInData, dwBitBuf, cBitBuf, iOutPos;
    uint32_t dwReadPos, dwWrittenBytes, cTableEntries;
    int32_t fAbort, cPoolUsers;
    uint8_t bError;
    std::vector<uint32_t> flushes;    // the byte count of each FileWrite
    Bytes output;
    bool capped;                      // a write refused: the output would pass the cap

    auto Fields() const
    {
        return std::tie(rc, crcOut, dwCrc, iInPos, cbInData, dwBitBuf, cBitBuf, iOutPos,
                        dwReadPos, dwWrittenBytes, cTableEntries, fAbort, cPoolUsers, bError,
                        flushes, output, capped);
    }
};

Outcome *pRecording;

// Records each flush; refuses (a short write, which aborts the stream) once
// the output would pass the capacity, so that any stream ends.
int WINAPI RecordingFileWrite(HFILE, const void *p, uint32_t cb)
{
    Bytes &out = pRecording->output;
    if (out.size() + cb > outputCap) {
        pRecording->capped = true;
        return 0;
    }
    pRecording->flushes.push_back(cb);
    out.insert(out.end(), (const uint8_t *)p, (const uint8_t *)p + cb);
    return (int)cb;
}

// Both runs start from the same window, since a distance reaching before the
// stream's first byte reads it.
Outcome ExtractToFile(const uint8_t *data, size_t size, bool fFast)
{
    InstallContextRecord &ctx = InstallContext;
    FuzzResetContext();
    // memset, not a loop of this file's: the fuzzer's coverage tracing
    // would instrument every byte of it.
    memset(ctx.pWindow, 0, WINDOW_SIZE);
    Outcome o{};
    pRecording = &o;
    ctx.pfnFileWrite = RecordingFileWrite;
    fFastCodesAllowed = fFast;
    o.rc = ExtractStream(FuzzFile(data, size), -1, (uint32_t)size, &o.crcOut);
    fFastCodesAllowed = true;
    ctx.pfnFileWrite = StubFileWrite;
    o.dwCrc = ctx.dwCrc, o.iInPos = ctx.iInPos, o.cbInData = ctx.cbInData;
    o.dwBitBuf = ctx.dwBitBuf, o.cBitBuf = ctx.cBitBuf, o.iOutPos = ctx.iOutPos;
    o.dwReadPos = ctx.dwReadPos, o.dwWrittenBytes = ctx.dwWrittenBytes;
    o.cTableEntries = ctx.cTableEntries, o.fAbort = ctx.fAbort;
    o.cPoolUsers = ctx.cPoolUsers, o.bError = ctx.bError;
    return o;
}

// The memory decode of a stream that ends within the cap, judged against
// zlib where zlib decodes it to a final block.
void CheckMemoryDecode(const uint8_t *data, size_t size)
{
    FuzzResetContext();
    static Bytes dest(OUTPUT_CAPACITY);
    InstallContextRecord &ctx = InstallContext;
    ctx.pOutCursor = dest.data();
    pOutLimit = dest.data() + outputCap;
    int fd = FuzzFile(data, size);
    uint32_t crcOut = 0xDEADBEEF;
    int rc = ExtractStream(fd, -1, (uint32_t)size, &crcOut);
    FUZZ_CHECK(ctx.pOutCursor >= dest.data() && ctx.pOutCursor <= pOutLimit);
    FUZZ_CHECK(rc == 0 || ctx.bError == 2);
    FUZZ_CHECK(ctx.dwReadPos <= size - 4);

    static Bytes expected(OUTPUT_CAPACITY);
    size_t cbExpected;
    if (ZlibInflate(data, size - 4, expected.data(), &cbExpected) != ZlibVerdict::Finished)
        return;
    size_t cbOut = (size_t)(ctx.pOutCursor - dest.data());
    FUZZ_CHECK(rc == 0);
    FUZZ_CHECK(cbOut == cbExpected);
    FUZZ_CHECK(std::equal(expected.begin(), expected.begin() + cbExpected, dest.begin()));
    uint32_t crc = (uint32_t)crc32(0, expected.data(), (uInt)cbExpected);
    FUZZ_CHECK(ctx.dwCrc == crc);
    // With the whole data read, the trailer is the record's last 4 bytes.
    if (ctx.dwReadPos == size - 4) {
        uint32_t trailer = LittleEndian32(data + size - 4);
        FUZZ_CHECK(crcOut == trailer);
        FUZZ_CHECK(ctx.bError == (trailer == crc ? 0 : 2));
    }
    FUZZ_CHECK(ctx.cPoolUsers == 0 && ctx.pPoolFirst == nullptr);
}

// A stream cut short by the cap: where zlib reaches the cap without
// refusing anything, our output so far is the start of zlib's.
void CheckCappedOutput(const uint8_t *data, size_t size, const Bytes &ours)
{
    static Bytes expected(OUTPUT_CAPACITY);
    size_t cbExpected;
    if (ZlibInflate(data, size - 4, expected.data(), &cbExpected) != ZlibVerdict::Filled)
        return;
    FUZZ_CHECK(ours.size() <= cbExpected && cbExpected - ours.size() < WINDOW_SIZE);
    FUZZ_CHECK(std::equal(ours.begin(), ours.end(), expected.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5 || size > (1 << 20))
        return 0;
    FuzzInitOnce();
    outputCap = OutputCapFor(data, size);
    HostLimitReads(ReadLimitFor(data, size));
    Outcome slow = ExtractToFile(data, size, false);
    Outcome fast = ExtractToFile(data, size, true);
    FUZZ_CHECK(slow.Fields() == fast.Fields());
    if (fast.capped)
        CheckCappedOutput(data, size, fast.output);
    else
        CheckMemoryDecode(data, size);
    HostLimitReads(0);
    return 0;
}
