#include "guard_pages.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The decoder holds three blocks at a time; a few more leave room.
void *live[16];

size_t PageSize()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

}  // namespace

void *GuardedAlloc(size_t cb)
{
    size_t page = PageSize();
    size_t rounded = (cb + 15) / 16 * 16;
    size_t inner = (rounded + page - 1) / page * page;
    for (void *&block : live) {
        if (block)
            continue;
        // Reserved as a whole, committed only between the two guard pages;
        // committed pages start zeroed.
        char *base = static_cast<char *>(VirtualAlloc(nullptr, inner + 2 * page, MEM_RESERVE, PAGE_NOACCESS));
        if (!base)
            return nullptr;
        if (!VirtualAlloc(base + page, inner, MEM_COMMIT, PAGE_READWRITE)) {
            VirtualFree(base, 0, MEM_RELEASE);
            return nullptr;
        }
        block = base + page + inner - rounded;
        return block;
    }
    return nullptr;
}

bool GuardedFree(void *p)
{
    for (void *&block : live) {
        if (block && block == p) {
            MEMORY_BASIC_INFORMATION info;
            VirtualQuery(block, &info, sizeof info);
            VirtualFree(info.AllocationBase, 0, MEM_RELEASE);
            block = nullptr;
            return true;
        }
    }
    return false;
}
