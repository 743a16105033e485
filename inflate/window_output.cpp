// The window's way out: FlushWindow writes the staged bytes to a file
// through pfnFileWrite or copies them to memory, within pOutLimit, and
// updates the CRC-32 and the byte counters; StubFileWrite is the default
// write routine.
#include "archive_header.h"
#include "window_output.h"

uint8_t *pOutLimit;

// Memory output never writes at or past pOutLimit (null: no limit). A flush
// that does not fit copies nothing at all, rather than the part that fits:
// the destination then holds only whole windows, pOutCursor stays within the
// block, and the stream counts as bad data (its declared size was wrong).
static void CopyToMemory(uint32_t n)
{
    InstallContextRecord &ctx = InstallContext;
    if (pOutLimit && pOutLimit - ctx.pOutCursor < (ptrdiff_t)n) {
        if (!ctx.bError)
            ctx.bError = 2;
        return;
    }
    CopyToOutput(ctx.pOutCursor, ctx.pWindow, n);
    ctx.pOutCursor += n;
}

void FlushWindow()
{
    InstallContextRecord &ctx = InstallContext;
    uint32_t n = ctx.iOutPos;
    if (!n)
        return;
    if (!ctx.pOutCursor) {
        // The counters include the bytes whether or not the write succeeds.
        if (ctx.dwFlags & ARCHIVE_FLAG_COUNT_BYTES)
            ctx.dwCountedBytes += n;
        ctx.dwWrittenBytes += n;
        if ((uint32_t)ctx.pfnFileWrite(ctx.hfOutput, ctx.pWindow, n) != n) {
            ctx.fAbort = 1;
            ctx.bError = 1;
        }
    }
    ctx.dwCrc = UpdateCrc(ctx.pWindow, n);
    if (ctx.pOutCursor)
        CopyToMemory(n);
    ctx.iOutPos = 0;
}

int WINAPI StubFileWrite(HFILE hf, const void *p, uint32_t cb)
{
    return (int)_lwrite(hf, (const char *)p, cb);
}
