// Block dispatch and stored blocks. The routines return the codes listed
// in inflate.h.
//
// Window rule, all block types: a decoded byte goes to pWindow[w], w being
// the routine's copy of iOutPos, then WrapWindow flushes a full window. The
// window is never cleared, so it always holds the latest WINDOW_SIZE bytes
// of output for copies to refer back to. w is written back to iOutPos only
// when a block ends successfully.
#include "bit_reader.h"
#include "window_output.h"

enum : uint32_t {
    BTYPE_STORED = 0,
    BTYPE_FIXED = 1,
    BTYPE_DYNAMIC = 2,
};

int DecodeBlock(int *pfLast)
{
    LoadWorkBits();
    NeedBits(1);
    *pfLast = WorkBits.dwBitBuf & 1;
    DumpBits(1);
    NeedBits(2);
    uint32_t type = WorkBits.dwBitBuf & 3;
    DumpBits(2);
    StoreWorkBits();
    if (type == BTYPE_STORED)
        return CopyStoredBlock();
    if (type == BTYPE_FIXED)
        return DecodeFixedBlock();
    if (type == BTYPE_DYNAMIC)
        return DecodeDynamicBlock();
    return INFLATE_RESERVED_BLOCK;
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
    LoadWorkBits();
    DumpBits(WorkBits.cBitBuf & 7);
    NeedBits(16);
    uint32_t len = WorkBits.dwBitBuf & 0xFFFF;
    DumpBits(16);
    NeedBits(16);
    if (len != (~WorkBits.dwBitBuf & 0xFFFF))
        return INFLATE_BAD_DATA;    // NLEN does not match LEN
    DumpBits(16);
    uint8_t *pWindow = ctx.pWindow;
    for (; len; len--) {
        if (StreamStopped())
            return INFLATE_BAD_DATA;
        NeedBits(8);
        pWindow[w++] = (uint8_t)WorkBits.dwBitBuf;
        w = WrapWindow(w);
        DumpBits(8);
    }
    ctx.iOutPos = w;
    StoreWorkBits();
    return INFLATE_OK;
}
