// The Win32 16-bit-compatible file calls and moveable global memory, on
// POSIX descriptors and malloc, for the host builds of the decoder. A handle
// is the block's address; locking returns it unchanged.
#include "../include/platform.h"
#include "hostcompat.h"
#include "guard_pages.h"

#include <stdlib.h>
#include <unistd.h>

static int cAllocsAllowed = -1;
static int cLiveBlocks;
static unsigned cbLargestRead;
static unsigned cbReadLimit;
static bool fGuarded;

void HostLimitReads(unsigned cbMost)
{
    cbReadLimit = cbMost;
}

void HostGuardAllocations(bool fOn)
{
    fGuarded = fOn;
}

void HostFailAllocationsAfter(int cAllowed)
{
    cAllocsAllowed = cAllowed;
}

int HostLiveGlobalBlocks()
{
    return cLiveBlocks;
}

unsigned HostLargestRead()
{
    return cbLargestRead;
}

void HostResetLargestRead()
{
    cbLargestRead = 0;
}

UINT _lread(HFILE hf, void *p, UINT cb)
{
    if (cb > cbLargestRead)
        cbLargestRead = cb;
    if (cbReadLimit && cb > cbReadLimit)
        cb = cbReadLimit;
    ssize_t r = read(hf, p, cb);
    return r < 0 ? (UINT)-1 : (UINT)r;
}

UINT _lwrite(HFILE hf, const char *p, UINT cb)
{
    ssize_t r = write(hf, p, cb);
    return r < 0 ? (UINT)-1 : (UINT)r;
}

LONG _llseek(HFILE hf, LONG offset, int origin)
{
    int whence = origin == FILE_BEGIN ? SEEK_SET : origin == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    off_t r = lseek(hf, offset, whence);
    return r < 0 ? -1 : (LONG)r;
}

HGLOBAL GlobalAlloc(UINT flags, size_t cb)
{
    if (cAllocsAllowed == 0)
        return nullptr;
    if (cAllocsAllowed > 0)
        cAllocsAllowed--;
    void *p = fGuarded ? GuardedAlloc(cb ? cb : 1)
              : (flags & GMEM_ZEROINIT) ? calloc(1, cb ? cb : 1) : malloc(cb ? cb : 1);
    if (p)
        cLiveBlocks++;
    return p;
}

void *GlobalLock(HGLOBAL h)
{
    return h;
}

BOOL GlobalUnlock(HGLOBAL)
{
    return 0;    // the lock count is now 0
}

HGLOBAL GlobalFree(HGLOBAL h)
{
    if (h) {
        cLiveBlocks--;
        if (!GuardedFree(h))
            free(h);
    }
    return nullptr;
}
