// What both fuzzers share: the decoder's buffers, an in-memory file to hold
// the stream record, and a context reset between inputs.
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_check.h"
#include "hostcompat.h"
#include "inflate/bit_reader.h"
#include "inflate/window_output.h"

using Bytes = std::vector<uint8_t>;

inline void FuzzInitOnce()
{
    static bool fDone = false;
    if (!fDone) {
        // The window and the input buffer between inaccessible pages: an
        // access past either end faults, in the 32-bit builds without the
        // sanitizers too. Only these: the table pool's blocks come and go
        // with every stream, and a mapping each would cost more than the
        // decoding.
        HostGuardAllocations(true);
        FUZZ_CHECK(AllocDecoderBuffers() == INFLATE_OK);
        HostGuardAllocations(false);
        InstallContext.pfnFileWrite = StubFileWrite;
        InstallContext.hfArchive = -1;
        fDone = true;
    }
}

// The per-stream state a caller owns, as a new caller has it.
inline void FuzzResetContext()
{
    ResetCallerState();
}

// A file descriptor holding exactly the given bytes, positioned at 0.
inline int FuzzFile(const uint8_t *p, size_t n)
{
    static int fd = memfd_create("inflate-fuzz", 0);
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, p, n, 0) == (ssize_t)n);
    lseek(fd, 0, SEEK_SET);
    return fd;
}

inline uint32_t LittleEndian32(const uint8_t *p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
