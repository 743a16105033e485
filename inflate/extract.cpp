// Stream extraction: locating a stream record's DEFLATE data, the stream
// loop over its blocks, and judging the CRC-32. The bit reader
// (bit_reader.cpp) takes the data from the file and the window
// (window_output.cpp) takes the output; this file starts them for each
// stream and ends them.
//
// The two forms of a stream record are laid out in stream_record.h.
#include "archive_header.h"
#include "bit_reader.h"
#include "stream_record.h"
#include "window_output.h"

static uint32_t ReadLittleEndian32(const uint8_t *p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Bad data is recorded as such unless the user or a failed write stopped
// the stream, which the caller is told by fAbort instead.
static void NoteBadData()
{
    InstallContextRecord &ctx = InstallContext;
    if (!ctx.fAbort)
        ctx.bError = 2;
}

// A record that cannot be what it claims (smaller than its fixed part, a data
// length beyond a non-negative int32, an unreadable local header) is refused
// before anything is decoded, as bad data.
static int RefuseRecord()
{
    NoteBadData();
    return INFLATE_BAD_DATA;
}

// Locates the data of a local-header record. Returns 1 with the expected CRC
// and the input file set, 0 when DiskPrompt declined (the stream is skipped
// without a status), or INFLATE_BAD_DATA when the record is refused.
static int OpenLocalHeaderRecord(HFILE *phfIn, uint32_t cbStream, uint32_t *pdwExpected)
{
    InstallContextRecord &ctx = InstallContext;
    if (cbStream < STREAM_LOCAL_HEADER_SIZE)
        return RefuseRecord();
    if (*phfIn == HFILE_ERROR && pfnDiskPrompt) {
        if (pfnDiskPrompt(0, 0))
            return 0;
        *phfIn = ResumeInArchive();
    }
    uint8_t abHeader[STREAM_LOCAL_READ];
    _llseek(*phfIn, STREAM_LOCAL_SKIPPED, FILE_CURRENT);
    // A header that cannot be read in full (a short read, or hfIn = -1 with
    // no DiskPrompt) gives no CRC and no data position: refused.
    if (_lread(*phfIn, abHeader, STREAM_LOCAL_READ) != STREAM_LOCAL_READ)
        return RefuseRecord();
    uint32_t cbName = abHeader[STREAM_LOCAL_NAME_IN_READ] | abHeader[STREAM_LOCAL_NAME_IN_READ + 1] << 8;
    _llseek(*phfIn, (LONG)cbName, FILE_CURRENT);
    uint32_t cbData = cbStream - STREAM_LOCAL_HEADER_SIZE;
    if (cbData < cbName || cbData - cbName > STREAM_LARGEST_DATA)
        return RefuseRecord();
    ctx.cbStreamLeft = (int32_t)(cbData - cbName);
    *pdwExpected = ReadLittleEndian32(abHeader);
    return 1;
}

// Step of the block loop that decides whether another block follows.
static bool MoreBlocks(int fLast)
{
    InstallContextRecord &ctx = InstallContext;
    return !fLast && !ctx.fAbort && !ctx.bError;
}

// Decodes blocks until the last one, an error or an abort. On a decoder
// error the window is not flushed and the pool is not emptied: the stream
// is over, and the next stream that ends normally empties the pool.
static int DecodeBlocks()
{
    InstallContextRecord &ctx = InstallContext;
    int fLast;
    do {
        if (ctx.pfnUpdateScreen)
            ctx.pfnUpdateScreen(1);
        ctx.cTableEntries = 0;
        int r = DecodeBlock(&fLast);
        if (r) {
            NoteBadData();
            return r;
        }
    } while (MoreBlocks(fLast));
    return INFLATE_OK;
}

void ResetStream(HFILE hfIn, HFILE hfOut)
{
    InstallContextRecord &ctx = InstallContext;
    ctx.dwCrc = UpdateCrc(0, 0);
    ctx.hfInput = hfIn;
    ctx.hfOutput = hfOut;
    ctx.cBitBuf = 0;
    ctx.cbInData = 0;
    ctx.iInPos = 0;
    ctx.iOutPos = 0;
    ctx.dwBitBuf = 0;
    cFillerBytes = 0;
}

void ResetCallerState()
{
    InstallContextRecord &ctx = InstallContext;
    if (ctx.cPoolUsers <= 0 && ctx.pPoolFirst)
        ctx.cPoolUsers = 1;
    while (ctx.cPoolUsers > 0)
        PoolRelease();
    ctx.fAbort = 0;
    ctx.bError = 0;
    ctx.dwFlags = 0;
    ctx.pOutCursor = 0;
    ctx.pfnUpdateScreen = 0;
    ctx.dwReadPos = 0;
    ctx.dwWrittenBytes = ctx.dwCountedBytes = 0;
    pfnDiskPrompt = 0;
    pOutLimit = 0;
}

int WINAPI ExtractStream(HFILE hfIn, HFILE hfOut, uint32_t cbStream, uint32_t *pdwCrc)
{
    InstallContextRecord &ctx = InstallContext;
    ctx.cbStreamLeft = (int32_t)cbStream;
    if (!cbStream)
        return INFLATE_OK;
    uint32_t dwExpected = 0;
    bool fLocalHeader = (ctx.dwFlags & ARCHIVE_FLAG_LOCAL_HEADERS) != 0;
    if (fLocalHeader) {
        int r = OpenLocalHeaderRecord(&hfIn, cbStream, &dwExpected);
        if (r <= 0)
            return r;
    } else {
        if (cbStream < STREAM_TRAILER_SIZE || cbStream - STREAM_TRAILER_SIZE > STREAM_LARGEST_DATA)
            return RefuseRecord();
        ctx.cbStreamLeft = (int32_t)(cbStream - STREAM_TRAILER_SIZE);
    }
    if (!ctx.cbStreamLeft)
        return INFLATE_OK;

    ResetStream(hfIn, hfOut);
    int r = DecodeBlocks();
    if (r)
        return r;
    // Whole bytes still in the bit buffer go back to the input buffer.
    ctx.iInPos -= ctx.cBitBuf / 8;
    ctx.cBitBuf %= 8;
    FlushWindow();

    // The trailer is read wherever the file stands, whatever ended the loop.
    // One that cannot be read in full leaves the expected CRC unknown: it is
    // judged a mismatch, and 0 is stored through pdwCrc.
    bool fExpectedKnown = true;
    if (!fLocalHeader) {
        uint8_t abTrailer[STREAM_TRAILER_SIZE];
        fExpectedKnown = _lread(ctx.hfInput, abTrailer, STREAM_TRAILER_SIZE) == STREAM_TRAILER_SIZE;
        if (fExpectedKnown)
            dwExpected = ReadLittleEndian32(abTrailer);
    }
    if ((!fExpectedKnown || dwExpected != ctx.dwCrc) && !ctx.fAbort && !ctx.bError)
        ctx.bError = 2;
    if (pdwCrc)
        *pdwCrc = dwExpected;
    while (ctx.cPoolUsers > 0)
        PoolRelease();
    return INFLATE_OK;
}
