#include "record_decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "file_system.h"
#include "include/archive_header.h"
#include "sha256.h"
#include "inflate/bit_reader.h"
#include "inflate/inflate.h"
#include "stream_record.h"

namespace setupkit {

// The decoder writes file output through pfnFileWrite; these take it.
static const OutputSink *pSink;
static DecodedRecord *pDecoded;
static Sha256 outputHash;

static int WINAPI TakeOutput(HFILE, const void *p, uint32_t cb)
{
    DecodedRecord &d = *pDecoded;
    if (d.produced + cb > pSink->cap) {
        d.tooLarge = true;
        return 0;    // a short write: the decoder stops with bError 1
    }
    d.produced += cb;
    const uint8_t *bytes = static_cast<const uint8_t *>(p);
    Sha256Add(&outputHash, bytes, cb);
    if (pSink->keep)
        d.data.insert(d.data.end(), bytes, bytes + cb);
    for (uint32_t done = 0; pSink->fd >= 0 && done < cb;) {
        ssize_t r = write(pSink->fd, bytes + done, cb - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            d.writeFailed = true;
            return 0;
        }
        done += (uint32_t)r;
    }
    return (int)cb;
}

// Bytes of the input buffer the decoder left unread at the end of a stream.
// At the end it gives back the whole bytes still in its bit buffer; those
// may include the filler bytes it drew past the end of the data (a lookup
// may read a few bits ahead), which were never in the buffer.
static uint64_t UnreadInBuffer()
{
    InstallContextRecord &ctx = InstallContext;
    uint64_t givenBack = ctx.iInPos <= ctx.cbInData ? ctx.cbInData - ctx.iInPos : 0;
    return givenBack > cFillerBytes ? givenBack - cFillerBytes : 0;
}

// The context as a fresh stream needs it, output to the sink.
static void PrepareContext(bool localHeader, const OutputSink &sink, DecodedRecord &out)
{
    ResetCallerState();
    InstallContextRecord &ctx = InstallContext;
    ctx.dwFlags = localHeader ? (uint32_t)ARCHIVE_FLAG_LOCAL_HEADERS : 0;
    ctx.pfnFileWrite = TakeOutput;
    pSink = &sink;
    pDecoded = &out;
    Sha256Begin(&outputHash);
}

static void FinishHash(DecodedRecord &out)
{
    Sha256End(&outputHash, out.sha256.data());
}

DecoderInput::DecoderInput(ByteView file, const std::string &path) : file_(file)
{
    if (!path.empty()) {
        // The file itself, rather than a second copy of it in memory.
        fd_ = OpenForReading(path);
        if (fd_ < 0)
            throw ToolError("cannot open " + path + ": " + strerror(errno));
        AllocateBuffers();
        return;
    }
    fd_ = CreateScratchFile();
    if (fd_ < 0)
        throw ToolError(std::string("cannot make a memory file: ") + strerror(errno));
    size_t done = 0;
    while (done < file.size()) {
        ssize_t r = write(fd_, file.data() + done, file.size() - done);
        if (r <= 0) {
            close(fd_);
            throw ToolError(std::string("cannot fill a memory file: ") + strerror(errno));
        }
        done += (size_t)r;
    }
    AllocateBuffers();
}

void DecoderInput::AllocateBuffers()
{
    if (AllocDecoderBuffers() != INFLATE_OK) {
        FreeDecoderBuffers();
        close(fd_);
        throw ToolError("out of memory for the decoder's buffers");
    }
}

DecoderInput::~DecoderInput()
{
    FreeDecoderBuffers();
    close(fd_);
}

uint64_t DecoderInput::DataArea(uint64_t offset, uint32_t cbStream, bool localHeader) const
{
    uint64_t fixed = TRAILER_SIZE;
    if (localHeader) {
        fixed = LOCAL_HEADER_SIZE;
        if (offset + LOCAL_HEADER_SIZE <= file_.size())
            fixed += Get16(&file_[offset + offsetof(StreamLocalHeader, cbName)]);
    }
    return cbStream >= fixed ? cbStream - fixed : 0;
}

DecodedRecord DecoderInput::Decode(uint64_t offset, uint32_t cbStream, bool localHeader,
                                   uint64_t outputCap)
{
    OutputSink sink;
    sink.keep = true;
    sink.cap = outputCap;
    return Decode(offset, cbStream, localHeader, sink);
}

DecodedRecord DecoderInput::Decode(uint64_t offset, uint32_t cbStream, bool localHeader,
                                   const OutputSink &sink)
{
    DecodedRecord out;
    InstallContextRecord &ctx = InstallContext;
    PrepareContext(localHeader, sink, out);
    lseek(fd_, (off_t)offset, SEEK_SET);
    out.result = ExtractStream(fd_, 0, cbStream, &out.storedCrc);
    out.error = ctx.bError;
    out.computedCrc = ctx.dwCrc;
    FinishHash(out);
    out.dataArea = DataArea(offset, cbStream, localHeader);
    out.fillerBytes = cFillerBytes;
    if (out.result == INFLATE_OK && ctx.cbStreamLeft >= 0 && ctx.iInPos <= ctx.cbInData) {
        // What the decoder read of the area, less the whole bytes it gave
        // back at the end: the area up to the byte in which the final block
        // ends.
        uint64_t unread = (uint64_t)ctx.cbStreamLeft + UnreadInBuffer();
        out.dataUsed = out.dataArea >= unread ? out.dataArea - unread : 0;
    }
    // The CRC-32 the record states, read from its bytes: after data that ends
    // early the decoder takes its trailer from wherever the file then stands.
    if (localHeader && offset + LOCAL_HEADER_SIZE <= file_.size())
        out.storedCrc = Get32(&file_[offset + offsetof(StreamLocalHeader, dwCrc)]);
    else if (!localHeader && cbStream >= TRAILER_SIZE && offset + cbStream <= file_.size())
        out.storedCrc = Get32(&file_[offset + cbStream - TRAILER_SIZE]);
    pSink = nullptr;
    pDecoded = nullptr;
    return out;
}

bool DecoderBuffers::live_;

DecoderBuffers::DecoderBuffers()
{
    if (AllocDecoderBuffers() != INFLATE_OK) {
        FreeDecoderBuffers();
        throw ToolError("out of memory for the decoder's buffers");
    }
    live_ = true;
}

DecoderBuffers::~DecoderBuffers()
{
    FreeDecoderBuffers();
    live_ = false;
}

SpannedRecord DecodeSpanned(int fd, uint32_t cbStream, bool localHeader, const OutputSink &sink,
                            NextInputFile nextInput)
{
    SpannedRecord out;
    InstallContextRecord &ctx = InstallContext;
    std::optional<DecoderBuffers> own;
    if (!DecoderBuffers::Live())
        own.emplace();
    PrepareContext(localHeader, sink, out.decoded);
    pfnDiskPrompt = nextInput;
    ctx.hfArchive = fd;
    ctx.dwReadPos = 0;
    ctx.dwVolumeBase = 0;
    out.decoded.result = ExtractStream(fd, 0, cbStream, &out.decoded.storedCrc);
    out.decoded.error = ctx.bError;
    out.decoded.computedCrc = ctx.dwCrc;
    FinishHash(out.decoded);
    // Every byte of the area read, and none of them given back unused.
    out.dataFilled = out.decoded.result == INFLATE_OK && ctx.cbStreamLeft == 0 && UnreadInBuffer() == 0;
    out.dataRead = ctx.dwReadPos;
    pfnDiskPrompt = nullptr;
    pSink = nullptr;
    pDecoded = nullptr;
    return out;
}

}  // namespace setupkit
