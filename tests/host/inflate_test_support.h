// Helpers for the decoder's host tests: a bit writer to build DEFLATE
// streams by hand, stream records in files, and a fixture that gives every
// test a fresh context around the decoder's buffers.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hostcompat.h"
#include "include/archive_header.h"
#include "inflate/bit_reader.h"
#include "inflate/window_output.h"

using Bytes = std::vector<uint8_t>;

// Writes a DEFLATE bit stream: fields least-significant bit first, Huffman
// codes most-significant bit first (RFC 1951, 3.1.1).
class BitWriter {
public:
    BitWriter &Bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; i++)
            PutBit((value >> i) & 1);
        return *this;
    }
    BitWriter &Code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; i--)
            PutBit((code >> i) & 1);
        return *this;
    }
    BitWriter &Align()
    {
        while (cBits_ % 8)
            PutBit(0);
        return *this;
    }
    BitWriter &Raw(const Bytes &bytes)
    {
        Align();
        for (uint8_t b : bytes)
            Bits(b, 8);
        return *this;
    }
    size_t BitCount() const { return cBits_; }
    Bytes Data() const { return bytes_; }

    // Fixed-code literal/length symbol (RFC 1951, 3.2.6).
    BitWriter &FixedSymbol(uint32_t sym)
    {
        if (sym < 144)
            return Code(0x30 + sym, 8);
        if (sym < 256)
            return Code(0x190 + sym - 144, 9);
        if (sym < 280)
            return Code(sym - 256, 7);
        return Code(0xC0 + sym - 280, 8);
    }
    // A length 3..258 in the fixed code, with its extra bits.
    BitWriter &FixedLength(uint32_t len)
    {
        uint32_t sym, base, extra;
        LengthSymbol(len, &sym, &base, &extra);
        return FixedSymbol(sym).Bits(len - base, extra);
    }
    // A distance 1..32768 in the fixed distance code, with its extra bits.
    BitWriter &FixedDistance(uint32_t dist)
    {
        uint32_t sym, base, extra;
        DistanceSymbol(dist, &sym, &base, &extra);
        return Code(sym, 5).Bits(dist - base, extra);
    }

    static void LengthSymbol(uint32_t len, uint32_t *sym, uint32_t *base, uint32_t *extra)
    {
        static const uint16_t kBase[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                         35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                         3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        int i = 28;
        while (kBase[i] > len)
            i--;
        *sym = 257 + i, *base = kBase[i], *extra = kExtra[i];
    }
    static void DistanceSymbol(uint32_t dist, uint32_t *sym, uint32_t *base, uint32_t *extra)
    {
        int i = 29;
        while (DIST_BASE_[i] > dist)
            i--;
        *sym = i, *base = DIST_BASE_[i], *extra = i < 4 ? 0 : i / 2 - 1;
    }

private:
    void PutBit(uint32_t bit)
    {
        if (cBits_ % 8 == 0)
            bytes_.push_back(0);
        bytes_.back() |= bit << (cBits_ % 8);
        cBits_++;
    }
    static constexpr uint16_t DIST_BASE_[30] = {
        1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    Bytes bytes_;
    size_t cBits_ = 0;
};

// Canonical Huffman codes for a list of lengths (RFC 1951, 3.2.2).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint32_t> &lengths)
{
    uint32_t count[17] = {}, next[17] = {};
    for (uint32_t len : lengths)
        count[len]++;
    count[0] = 0;
    for (int bits = 1, code = 0; bits <= 16; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); s++) {
        if (lengths[s])
            codes[s] = next[lengths[s]]++;
    }
    return codes;
}

// The code-length code used by the hand-built dynamic blocks: symbols 0 to 12
// get 4 bits and 13 to 18 get 5 bits, a complete code (13/16 + 6/32 = 1).
inline std::vector<uint32_t> StandardCodeLengthLengths()
{
    std::vector<uint32_t> lengths(19);
    for (uint32_t s = 0; s < 19; s++)
        lengths[s] = s < 13 ? 4 : 5;
    return lengths;
}

// One code-length symbol with its repeat bits.
struct LengthCode {
    uint32_t sym;
    uint32_t extra;
};

// Each length as its own code-length symbol.
inline std::vector<LengthCode> PlainLengthCodes(const std::vector<uint32_t> &lengths)
{
    std::vector<LengthCode> codes;
    for (uint32_t len : lengths)
        codes.push_back({len, 0});
    return codes;
}

// Writes a dynamic block's header: HLIT, HDIST, HCLEN, the code-length code
// lengths in their sending order, then the given code-length symbols.
inline void WriteDynamicHeader(BitWriter &bw, uint32_t nl, uint32_t nd,
                               const std::vector<LengthCode> &sequence,
                               const std::vector<uint32_t> &clLengths = StandardCodeLengthLengths(),
                               uint32_t nb = 19)
{
    static const uint32_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    static const int kRepeatBits[3] = {2, 3, 7};
    std::vector<uint32_t> clCodes = CanonicalCodes(clLengths);
    bw.Bits(nl - 257, 5);                     // HLIT
    bw.Bits(nd - 1, 5);                       // HDIST
    bw.Bits(nb - 4, 4);                       // HCLEN
    for (uint32_t i = 0; i < nb; i++)
        bw.Bits(clLengths[kOrder[i]], 3);     // code-length code lengths
    for (const LengthCode &lc : sequence) {
        bw.Code(clCodes[lc.sym], clLengths[lc.sym]);
        if (lc.sym >= 16)
            bw.Bits(lc.extra, kRepeatBits[lc.sym - 16]);
    }
}

inline uint32_t Crc32Of(const Bytes &data)
{
    return (uint32_t)crc32(0, data.data(), (uInt)data.size());
}

// Raw DEFLATE (no wrapper) by zlib.
inline Bytes ZlibDeflate(const Bytes &data, int level = 6, int strategy = Z_DEFAULT_STRATEGY,
                         int windowBits = 15, int memLevel = 8)
{
    z_stream zs = {};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -windowBits, memLevel, strategy), Z_OK);
    Bytes out(deflateBound(&zs, data.size()) + 16);
    zs.next_in = const_cast<uint8_t *>(data.data());
    zs.avail_in = (uInt)data.size();
    zs.next_out = out.data();
    zs.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Raw inflate by zlib: true when the data decodes to a final block.
inline bool ZlibInflate(const Bytes &data, Bytes *out)
{
    z_stream zs = {};
    if (inflateInit2(&zs, -15) != Z_OK)
        return false;
    out->clear();
    zs.next_in = const_cast<uint8_t *>(data.data());
    zs.avail_in = (uInt)data.size();
    int r;
    uint8_t chunk[16384];
    do {
        zs.next_out = chunk;
        zs.avail_out = sizeof(chunk);
        r = inflate(&zs, Z_NO_FLUSH);
        out->insert(out->end(), chunk, chunk + (sizeof(chunk) - zs.avail_out));
    } while (r == Z_OK && zs.avail_out == 0);
    inflateEnd(&zs);
    return r == Z_STREAM_END;
}

inline Bytes PlainRecord(const Bytes &data, uint32_t crc)
{
    Bytes record = data;
    for (int i = 0; i < 4; i++)
        record.push_back((uint8_t)(crc >> (8 * i)));
    return record;
}

inline Bytes LocalHeaderRecord(const Bytes &data, uint32_t crc, const std::string &name)
{
    Bytes record(30, 0xA5);    // signature to date: never examined
    for (int i = 0; i < 4; i++)
        record[14 + i] = (uint8_t)(crc >> (8 * i));
    record[26] = (uint8_t)name.size();
    record[27] = (uint8_t)(name.size() >> 8);
    record[28] = record[29] = 0;    // no extra field
    record.insert(record.end(), name.begin(), name.end());
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

// An anonymous file holding bytes, positioned at its start.
class TempFile {
public:
    explicit TempFile(const Bytes &bytes = {})
    {
        fd_ = memfd_create("inflate-test", 0);
        if (!bytes.empty())
            EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        lseek(fd_, 0, SEEK_SET);
    }
    ~TempFile() { close(fd_); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    int fd() const { return fd_; }
    off_t Position() const { return lseek(fd_, 0, SEEK_CUR); }
    Bytes Contents() const
    {
        off_t size = lseek(fd_, 0, SEEK_END);
        Bytes bytes((size_t)size);
        EXPECT_EQ(pread(fd_, bytes.data(), bytes.size(), 0), (ssize_t)size);
        return bytes;
    }

private:
    int fd_;
};

// A fresh context for each test around buffers allocated once per process.
class InflateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool fAllocated = false;
        if (!fAllocated) {
            ASSERT_EQ(AllocDecoderBuffers(), INFLATE_OK);
            fAllocated = true;
        }
        ResetCallerState();
        InstallContextRecord &ctx = InstallContext;
        uint8_t *pWindow = ctx.pWindow, *pInBuf = ctx.pInBuf;
        uint32_t *pCrcTable = ctx.pCrcTable;
        HGLOBAL h1 = ctx.hWindowMem, h2 = ctx.hInBufMem, h3 = ctx.hCrcTableMem;
        ctx = InstallContextRecord();
        ctx.pWindow = pWindow, ctx.pInBuf = pInBuf, ctx.pCrcTable = pCrcTable;
        ctx.hWindowMem = h1, ctx.hInBufMem = h2, ctx.hCrcTableMem = h3;
        ctx.hfArchive = -1;
        ctx.pfnFileWrite = StubFileWrite;
        HostFailAllocationsAfter(-1);
    }
    // Also releases tables a failed stream left counted.
    void TearDown() override { ResetCallerState(); }

    struct Result {
        int rc;
        Bytes out;
        uint32_t crcOut;
    };

    // Extracts a record to memory; the destination holds capacity bytes.
    Result ExtractToMemory(const Bytes &record, size_t capacity = 1 << 20, uint32_t cbStream = 0)
    {
        TempFile file(record);
        Bytes dest(capacity);
        InstallContext.pOutCursor = dest.data();
        Result res;
        res.crcOut = 0xDEADBEEF;
        res.rc = ExtractStream(file.fd(), -1, cbStream ? cbStream : (uint32_t)record.size(), &res.crcOut);
        res.out.assign(dest.data(), InstallContext.pOutCursor);
        InstallContext.pOutCursor = nullptr;
        return res;
    }

    // Prepares the context as ExtractStream's reset does, for calling a block
    // decoder directly on data read from a file.
    void StartStream(const TempFile &file, size_t cbData)
    {
        ResetStream(file.fd(), InstallContext.hfOutput);
        InstallContext.cbStreamLeft = (int32_t)cbData;
    }

    // Bits consumed so far from the stream's data.
    static uint32_t BitsConsumed()
    {
        InstallContextRecord &ctx = InstallContext;
        return 8 * (ctx.dwReadPos) - 8 * (ctx.cbInData - ctx.iInPos) - ctx.cBitBuf;
    }
};

// A write routine that records each call; it writes nothing.
struct WriteLog {
    static std::vector<uint32_t> sizes;
    static Bytes data;
    static int64_t cbShortAt;    // the call that writes less (its index), or -1
    static bool fAbortOnWrite;
    static void Reset()
    {
        sizes.clear();
        data.clear();
        cbShortAt = -1;
        fAbortOnWrite = false;
    }
    static int WINAPI Write(HFILE, const void *p, uint32_t cb)
    {
        const uint8_t *pb = (const uint8_t *)p;
        data.insert(data.end(), pb, pb + cb);
        sizes.push_back(cb);
        if (fAbortOnWrite)
            InstallContext.fAbort = 1;
        if ((int64_t)sizes.size() - 1 == cbShortAt)
            return (int)cb - 1;
        return (int)cb;
    }
};
inline std::vector<uint32_t> WriteLog::sizes;
inline Bytes WriteLog::data;
inline int64_t WriteLog::cbShortAt = -1;
inline bool WriteLog::fAbortOnWrite = false;
