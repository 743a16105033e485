// The bit reader's input: the working copy of the bit state, and FillInput,
// which refills pInBuf from the stream record's DEFLATE data in chunks of up
// to MAX_READ bytes, never beyond the data's area (cbStreamLeft), asking the
// engine for the next volume when a read fails. The state's invariants are
// in bit_reader.h.
#include "bit_reader.h"

BitState WorkBits;
uint32_t cFillerBytes;

// dwVolumeBase is the logical position at which hfArchive begins.
HFILE ResumeInArchive()
{
    InstallContextRecord &ctx = InstallContext;
    _llseek(ctx.hfArchive, (LONG)(ctx.dwReadPos - ctx.dwVolumeBase), FILE_BEGIN);
    return ctx.hfArchive;
}

static int InputRefused()
{
    cFillerBytes++;
    return -1;
}

// A read result is good when it is 1 to cbWant bytes: 0 is the end of a
// volume file, (UINT)-1 a failure, and a request for 0 bytes always fails.
static bool ReadFailed(UINT r, UINT cbWant)
{
    return r - 1 >= cbWant;
}

int FillInput()
{
    InstallContextRecord &ctx = InstallContext;
    if (ctx.fAbort)
        return InputRefused();
    ctx.dwReadMark = 0;
    // cbStreamLeft is never negative here (ExtractStream refuses records
    // smaller than their fixed part), but the engine can write the record,
    // so the request is clamped to 0 to MAX_READ all the same.
    int32_t cbWant = ctx.cbStreamLeft;
    if (cbWant > MAX_READ)
        cbWant = MAX_READ;
    if (cbWant < 0)
        cbWant = 0;
    UINT r = _lread(ctx.hfInput, ctx.pInBuf, (UINT)cbWant);
    if (ReadFailed(r, (UINT)cbWant)) {
        if (!pfnDiskPrompt || pfnDiskPrompt(ctx.cbStreamLeft, cbWant))
            return InputRefused();
        ctx.hfInput = ResumeInArchive();
        r = _lread(ctx.hfInput, ctx.pInBuf, (UINT)cbWant);
        if (ReadFailed(r, (UINT)cbWant))
            return InputRefused();
    }
    ctx.cbStreamLeft -= (int32_t)r;
    ctx.dwReadPos += r;
    ctx.cbInData = r;
    ctx.iInPos = 1;
    return ctx.pInBuf[0];
}
