/*
 * Returns free heap memory to the system through glibc's malloc_trim, keeping no spare padding.
 */
#include "freed_memory.h"

#include <malloc.h>

namespace setupkit {

void ReleaseFreedMemory()
{
    malloc_trim(0);
}

}  // namespace setupkit
