// The window and the output: decoded bytes are staged in the sliding window
// and leave it through FlushWindow, to a file through pfnFileWrite or to
// memory at pOutCursor (never at or past pOutLimit), with the CRC-32 and the
// byte counters updated on the way.
#pragma once

#include "decoder.h"

// Copies n bytes of output to memory. In STUB32.EXE one `rep movsb`: the
// launcher's own memcpy compiles to a single movsb, a compare and a branch
// per byte, while rep movsb moves whole cache lines at a time on every x86
// of the last twenty years, in 2 bytes of code (forwards: the direction
// flag is clear at every call, as the Win32 calling convention requires).
// On the host, the C library's.
inline void CopyToOutput(uint8_t *pDst, const uint8_t *pSrc, uint32_t n)
{
#if defined(STUB_IMAGE_BUILD) && defined(__i386__)
    __asm__ volatile("rep movsb" : "+D"(pDst), "+S"(pSrc), "+c"(n) : : "memory");
#else
    __builtin_memcpy(pDst, pSrc, n);
#endif
}

// The sliding window: the first 32768 bytes of pWindow. Decoded bytes are
// staged here and leave it through FlushWindow in whole windows.
enum : uint32_t { WINDOW_SIZE = 0x8000 };

// Writes out the iOutPos bytes at the window's start and sets iOutPos to 0.
DECODER_CALL void FlushWindow();

// The window rule: when the write index w reaches the window's end, the full
// window is flushed (FlushWindow expects iOutPos = WINDOW_SIZE and leaves it
// 0) and writing goes on at index 0. Returns the index to write at next.
DECODER_CALL inline uint32_t WrapWindow(uint32_t w)
{
    if (w != WINDOW_SIZE)
        return w;
    InstallContext.iOutPos = WINDOW_SIZE;
    FlushWindow();
    return 0;
}
