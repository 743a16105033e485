// Test controls of the host layer that stands in for the Win32 file and
// memory calls (declared in platform.h).
#pragma once

// Lets the next cAllowed GlobalAlloc calls succeed and fails the ones after
// them; a negative count (the default) never fails.
void HostFailAllocationsAfter(int cAllowed);

// GlobalAlloc blocks not yet freed.
int HostLiveGlobalBlocks();

// Makes every _lread return at most cbMost bytes, fewer than asked as at the
// end of a volume file; 0 (the default) reads all that is asked.
void HostLimitReads(unsigned cbMost);

// Places every GlobalAlloc block from now on between inaccessible pages
// (guard_pages.h); off by default.
void HostGuardAllocations(bool fOn);

// The largest byte count any _lread has asked for since the last reset.
unsigned HostLargestRead();
void HostResetLargestRead();
