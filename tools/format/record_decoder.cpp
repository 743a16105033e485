#include "record_decoder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "include/archive_header.h"
#include "inflate/decoder.h"
#include "inflate/inflate.h"
#include "stream_record.h"

namespace setupkit {

// The decoder writes file output through pfnFileWrite; these collect it.
static Bytes *pCollected;
static uint64_t cbCollectCap;
static bool fCollectOverflow;

static int WINAPI CollectOutput(HFILE, const void *p, uint32_t cb)
{
    if (pCollected->size() + cb > cbCollectCap) {
        fCollectOverflow = true;
        return 0;    // a short write: the decoder stops with bError 1
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(p);
    pCollected->insert(pCollected->end(), bytes, bytes + cb);
    return (int)cb;
}

DecoderInput::DecoderInput(const Bytes &file) : file_(file)
{
    fd_ = memfd_create("setup-archive", 0);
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
            fixed += Get16(&file_[offset + 26]);
    }
    return cbStream >= fixed ? cbStream - fixed : 0;
}

DecodedRecord DecoderInput::Decode(uint64_t offset, uint32_t cbStream, bool localHeader,
                                   uint64_t outputCap)
{
    DecodedRecord out;
    InstallContextRecord &ctx = InstallContext;
    ctx.dwFlags = localHeader ? ARCHIVE_FLAG_LOCAL_HEADERS : 0;
    ctx.fAbort = 0;
    ctx.bError = 0;
    ctx.pOutCursor = nullptr;
    ctx.pfnFileWrite = CollectOutput;
    ctx.pfnUpdateScreen = nullptr;
    pfnDiskPrompt = nullptr;
    pOutLimit = nullptr;
    pCollected = &out.data;
    cbCollectCap = outputCap;
    fCollectOverflow = false;

    lseek(fd_, (off_t)offset, SEEK_SET);
    out.result = ExtractStream(fd_, 0, cbStream, &out.storedCrc);
    out.error = ctx.bError;
    out.tooLarge = fCollectOverflow;
    out.computedCrc = ctx.dwCrc;
    out.dataArea = DataArea(offset, cbStream, localHeader);
    out.fillerBytes = cFillerBytes;
    if (out.result == INFLATE_OK && ctx.cbStreamLeft >= 0 && ctx.iInPos <= ctx.cbInData) {
        // What the decoder read of the area, less the whole bytes it gave
        // back at the end: the area up to the byte in which the final block
        // ends. The filler byte that the lookup of a final code at the
        // area's very end draws is among the bytes given back, though it
        // never came from the area: it is no unread byte of the area.
        uint64_t unread = (uint64_t)ctx.cbStreamLeft + (ctx.cbInData - ctx.iInPos);
        unread -= std::min<uint64_t>(unread, cFillerBytes);
        out.dataUsed = out.dataArea >= unread ? out.dataArea - unread : 0;
    }
    // The CRC-32 the record states, read from its bytes: after data that ends
    // early the decoder takes its trailer from wherever the file then stands.
    if (localHeader && offset + LOCAL_HEADER_SIZE <= file_.size())
        out.storedCrc = Get32(&file_[offset + 14]);
    else if (!localHeader && cbStream >= TRAILER_SIZE && offset + cbStream <= file_.size())
        out.storedCrc = Get32(&file_[offset + cbStream - TRAILER_SIZE]);
    pCollected = nullptr;
    return out;
}

}  // namespace setupkit
