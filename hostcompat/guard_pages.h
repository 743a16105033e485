// Blocks placed between pages that cannot be touched, for the fuzzers: a
// read or write past either end of the decoder's window or input buffer
// faults at once, in the 32-bit builds too, which run the hand-written loop
// without the sanitizers.
#pragma once

#include <stddef.h>

// A zeroed block of cb bytes that ends where an inaccessible page begins
// (rounded up to 16 bytes, so that the block stays aligned), with another
// such page before its first page; null when the system refuses.
void *GuardedAlloc(size_t cb);

// At most 16 blocks live at a time: meant for a few long-lived buffers.
// Frees a block GuardedAlloc made; false for any other pointer.
bool GuardedFree(void *p);
