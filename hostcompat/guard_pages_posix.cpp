/*
 * Maps each block with PROT_NONE, opens only the pages between two guard pages, and records base
 * and length in a fixed table so GuardedFree can unmap it all; a full table or a failed call gives
 * null.
 */
#include "guard_pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Mapping {
    void *block;
    void *base;
    size_t length;
};

// The decoder holds three blocks at a time; a few more leave room.
Mapping live[16];

size_t PageSize()
{
    static const size_t size = (size_t)sysconf(_SC_PAGESIZE);
    return size;
}

}  // namespace

void *GuardedAlloc(size_t cb)
{
    size_t page = PageSize();
    size_t rounded = (cb + 15) / 16 * 16;
    // Example: cb 20 with 4096-byte pages gives rounded 32, inner 4096 and length 12288, and the
    // block starts 4064 bytes into the open page.
    size_t inner = (rounded + page - 1) / page * page;
    size_t length = inner + 2 * page;
    for (Mapping &m : live) {
        if (m.block)
            continue;
        void *base = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return nullptr;
        char *first = static_cast<char *>(base) + page;
        if (mprotect(first, inner, PROT_READ | PROT_WRITE) != 0) {
            munmap(base, length);
            return nullptr;
        }
        m = {first + inner - rounded, base, length};
        return m.block;
    }
    return nullptr;
}

bool GuardedFree(void *p)
{
    for (Mapping &m : live) {
        if (m.block && m.block == p) {
            munmap(m.base, m.length);
            // A null block marks the slot free for GuardedAlloc.
            m = {};
            return true;
        }
    }
    return false;
}
