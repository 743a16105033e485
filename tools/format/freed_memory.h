// Hands memory the program has freed back to the system, where the C
// library would keep it for later allocations (glibc's per-thread arenas):
// freed_memory_posix.cpp, freed_memory_windows.cpp.
#pragma once

namespace setupkit {

void ReleaseFreedMemory();

}  // namespace setupkit
