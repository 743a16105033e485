// Test controls of the host layer that stands in for the Win32 file and
// memory calls (declared in platform.h).
#pragma once

// Lets the next cAllowed GlobalAlloc calls succeed and fails the ones after
// them; a negative count (the default) never fails.
void HostFailAllocationsAfter(int cAllowed);

// GlobalAlloc blocks not yet freed.
int HostLiveGlobalBlocks();

// The largest byte count any _lread has asked for since the last reset.
unsigned HostLargestRead();
void HostResetLargestRead();
