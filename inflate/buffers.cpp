// The decoder's three buffers, allocated once when the archive is opened and
// freed once after the engine has returned.
#include "decoder.h"
#include "deflate_tables.h"

void BuildCrcTable();
void BuildLowMasks();

enum : uint32_t {
    WINDOW_ALLOC = 0x10000,    // the window; the first WINDOW_SIZE bytes are used
    INBUF_ALLOC = 32832,       // reads of at most MAX_READ bytes
    CRC_TABLE_ALLOC = 256 * sizeof(uint32_t),
};

// Allocates and locks one moveable block; returns its address or null. The
// blocks start zeroed, so that a copy reaching back before the first stream's
// first byte reads zeros rather than whatever the memory held.
static void *AllocLocked(uint32_t cb, HGLOBAL *phMem)
{
    *phMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cb);
    return *phMem ? GlobalLock(*phMem) : 0;
}

// Returns INFLATE_NO_MEMORY when any block could not be had; the caller then
// must not extract (the buffers that were had are freed by FreeDecoderBuffers
// as usual, which accepts the null handles of the others).
int AllocDecoderBuffers()
{
    InstallContextRecord &ctx = InstallContext;
    ctx.pWindow = (uint8_t *)AllocLocked(WINDOW_ALLOC, &ctx.hWindowMem);
    ctx.pInBuf = (uint8_t *)AllocLocked(INBUF_ALLOC, &ctx.hInBufMem);
    ctx.pCrcTable = (uint32_t *)AllocLocked(CRC_TABLE_ALLOC, &ctx.hCrcTableMem);
    if (!ctx.pWindow || !ctx.pInBuf || !ctx.pCrcTable)
        return INFLATE_NO_MEMORY;
    BuildCrcTable();
    BuildBaseTables();
    BuildLowMasks();
    return INFLATE_OK;
}

static void FreeLocked(HGLOBAL hMem)
{
    if (hMem) {
        GlobalUnlock(hMem);
        GlobalFree(hMem);
    }
}

// The pointer and handle fields keep their old values.
void FreeDecoderBuffers()
{
    InstallContextRecord &ctx = InstallContext;
    FreeLocked(ctx.hWindowMem);
    FreeLocked(ctx.hInBufMem);
    FreeLocked(ctx.hCrcTableMem);
}
