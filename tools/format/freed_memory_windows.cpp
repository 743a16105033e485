/*
 * Returns unused heap memory to the system through the C runtime's _heapmin.
 */
#include "freed_memory.h"

#include <malloc.h>

namespace setupkit {

void ReleaseFreedMemory()
{
    _heapmin();
}

}  // namespace setupkit
