// Round-trip fuzzer: data compressed by zlib as raw DEFLATE, at a level,
// strategy, window size, memory level and flush pattern taken from the
// input, must come back exactly, in both record forms and to both
// destinations, with the CRC-32 judged correct.
#include "fuzz_support.h"

#include "include/archive_header.h"

namespace {

// Input: 6 parameter bytes, then the payload.
struct Params {
    int level, strategy, windowBits, memLevel;
    uint32_t cRepeats;    // the payload is repeated (varied) to pass window ends
    uint8_t bMode;        // bits 0-2 flush kind in the middle, 3 form, 4 destination
};

// Folds each parameter byte into zlib's accepted range by modulo; for example, p[2] = 200 gives
// windowBits 9 + 200 % 7 = 13, and p[4] gives 1 to 16 repeats.
Params ReadParams(const uint8_t *p)
{
    static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    Params params;
    params.level = p[0] % 10;
    params.strategy = kStrategies[p[1] % 5];
    params.windowBits = 9 + p[2] % 7;
    params.memLevel = 1 + p[3] % 9;
    params.cRepeats = 1 + p[4] % 16;
    params.bMode = p[5];
    return params;
}

// Compresses the first half, then issues the flush picked by bMode bits 0-2 (values 5 to 7 wrap to
// 0 to 2), then finishes with the rest. The negative windowBits makes it raw DEFLATE with no zlib
// header.
Bytes Deflate(const Bytes &data, const Params &params)
{
    static const int kFlushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK};
    z_stream zs = {};
    FUZZ_CHECK(deflateInit2(&zs, params.level, Z_DEFLATED, -params.windowBits, params.memLevel,
                            params.strategy) == Z_OK);
    Bytes out(deflateBound(&zs, data.size()) + 64);
    zs.next_out = out.data();
    zs.avail_out = (uInt)out.size();
    size_t half = data.size() / 2;
    zs.next_in = const_cast<uint8_t *>(data.data());
    zs.avail_in = (uInt)half;
    FUZZ_CHECK(deflate(&zs, kFlushes[(params.bMode & 7) % 5]) != Z_STREAM_ERROR);
    // next_in has already moved past the bytes deflate consumed, so adding the second half's count
    // with += continues from there, keeping any first-half bytes left unconsumed.
    zs.avail_in += (uInt)(data.size() - half);
    FUZZ_CHECK(deflate(&zs, Z_FINISH) == Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Collects every FileWrite of a file-destination run, so the whole output can be compared with the
// data.
Bytes Sink;
int WINAPI WriteToSink(HFILE, const void *p, uint32_t cb)
{
    const uint8_t *pb = (const uint8_t *)p;
    Sink.insert(Sink.end(), pb, pb + cb);
    return (int)cb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size < 6)
        return 0;
    FuzzInitOnce();
    FuzzResetContext();
    Params params = ReadParams(input);
    Bytes payload(input + 6, input + size);
    Bytes data;
    // Odd repeats XOR each byte with the low byte of r * 0x3B (r = 1: 0x3B, r = 3: 0xB1), and even
    // repeats stay plain, so the copies differ.
    for (uint32_t r = 0; r < params.cRepeats; r++) {
        for (uint8_t b : payload)
            data.push_back((uint8_t)(b ^ (r * 0x3B & (r & 1 ? 0xFF : 0))));
    }
    uint32_t crc = (uint32_t)crc32(0, data.data(), (uInt)data.size());
    Bytes stream = Deflate(data, params);

    bool fLocalHeader = params.bMode & 8;
    Bytes record;
    // Local-header form: a 30-byte header with the CRC-32 little-endian at offset 14 and the name
    // length 3 at offset 26, then the name and the stream, with no trailer.
    if (fLocalHeader) {
        record.assign(30, 0);
        for (int i = 0; i < 4; i++)
            record[14 + i] = (uint8_t)(crc >> (8 * i));
        record[26] = 3;
        record.insert(record.end(), {'a', 'b', 'c'});
        record.insert(record.end(), stream.begin(), stream.end());
    } else {
        record = stream;
        for (int i = 0; i < 4; i++)
            record.push_back((uint8_t)(crc >> (8 * i)));
    }

    InstallContextRecord &ctx = InstallContext;
    ctx.dwFlags = fLocalHeader ? ARCHIVE_FLAG_LOCAL_HEADERS : 0;
    bool fToFile = params.bMode & 16;
    // One byte beyond the data, so the check below shows the decode stopped exactly at the data's
    // end rather than at the buffer's.
    Bytes dest(data.size() + 1);
    Sink.clear();
    if (fToFile) {
        ctx.pfnFileWrite = WriteToSink;
    } else {
        ctx.pOutCursor = dest.data();
        pOutLimit = dest.data() + dest.size();
    }
    int fd = FuzzFile(record.data(), record.size());
    uint32_t crcOut = 0;
    int rc = ExtractStream(fd, 7, (uint32_t)record.size(), &crcOut);
    // Puts the stub back so no later run appends to Sink.
    ctx.pfnFileWrite = StubFileWrite;

    FUZZ_CHECK(rc == 0);
    FUZZ_CHECK(ctx.bError == 0);
    FUZZ_CHECK(crcOut == crc);
    // In both forms only the DEFLATE bytes count as read, not the header or the trailer.
    FUZZ_CHECK(ctx.dwReadPos == stream.size());
    if (fToFile) {
        FUZZ_CHECK(Sink == data);
        FUZZ_CHECK(ctx.dwWrittenBytes == data.size());
    } else {
        FUZZ_CHECK(ctx.pOutCursor == dest.data() + data.size());
        FUZZ_CHECK(std::equal(data.begin(), data.end(), dest.begin()));
        FUZZ_CHECK(ctx.dwWrittenBytes == 0);
    }
    FUZZ_CHECK(ctx.cPoolUsers == 0 && ctx.pPoolFirst == nullptr);
    return 0;
}
