// Block dispatch and stored blocks.
//
// Return codes of every routine of the decoder (inflate.h):
//    0  INFLATE_OK             success
//   -1  INFLATE_BAD_DATA       bad data (stored length check, invalid code,
//                              code lengths out of range, incomplete code
//                              where none is allowed), or the stream stopped
//                              (fAbort set, or input exhausted: StreamStopped)
//   -2  INFLATE_NO_MEMORY      reserved block type 3, or no memory for tables
//   -3  INFLATE_OVERSUBSCRIBED more codes of some length than the code space
//
// Window rule, all block types: a decoded byte goes to pWindow[w], w being
// the routine's copy of iOutPos, then WrapWindow flushes a full window. The
// window is never cleared, so it always holds the latest WINDOW_SIZE bytes
// of output for copies to refer back to. w is written back to iOutPos only
// when a block ends successfully.
#include "bit_reader.h"

enum : uint32_t {
    BTYPE_STORED = 0,
    BTYPE_FIXED = 1,
    BTYPE_DYNAMIC = 2,
};

int DecodeBlock(int *pfLast)
{
    InstallContextRecord &ctx = InstallContext;
    uint32_t b = ctx.dwBitBuf, k = ctx.cBitBuf;
    NeedBits(1, &b, &k);
    *pfLast = b & 1;
    DumpBits(1, &b, &k);
    NeedBits(2, &b, &k);
    uint32_t type = b & 3;
    DumpBits(2, &b, &k);
    ctx.dwBitBuf = b;
    ctx.cBitBuf = k;
    if (type == BTYPE_STORED)
        return CopyStoredBlock();
    if (type == BTYPE_FIXED)
        return DecodeFixedBlock();
    if (type == BTYPE_DYNAMIC)
        return DecodeDynamicBlock();
    return INFLATE_NO_MEMORY;    // reserved type 3
}

// Format notes: a stored block starts at the next byte boundary, so the rest
// of the current byte is dropped; the bit buffer then holds whole bytes only
// (0, 8 or 16 bits), which are used before further bytes of pInBuf. LEN and
// NLEN follow, NLEN the one's complement of LEN. The data bytes travel one
// at a time through the bit buffer, with an abort check before each.
int CopyStoredBlock()
{
    InstallContextRecord &ctx = InstallContext;
    uint32_t w = ctx.iOutPos;
    uint32_t b = ctx.dwBitBuf, k = ctx.cBitBuf;
    DumpBits(k & 7, &b, &k);
    NeedBits(16, &b, &k);
    uint32_t len = b & 0xFFFF;
    DumpBits(16, &b, &k);
    NeedBits(16, &b, &k);
    if (len != (~b & 0xFFFF))
        return INFLATE_BAD_DATA;    // NLEN does not match LEN
    DumpBits(16, &b, &k);
    uint8_t *pWindow = ctx.pWindow;
    for (; len; len--) {
        if (StreamStopped())
            return INFLATE_BAD_DATA;
        NeedBits(8, &b, &k);
        pWindow[w++] = (uint8_t)b;
        w = WrapWindow(w);
        DumpBits(8, &b, &k);
    }
    ctx.iOutPos = w;
    ctx.dwBitBuf = b;
    ctx.cBitBuf = k;
    return INFLATE_OK;
}
