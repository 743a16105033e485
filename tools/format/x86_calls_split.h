// The x86 calls filter's forward direction (lzma/x86_calls.h states the
// conversion and the packed layout): a block's bytes split into coded
// flags, call targets and the code without them.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace setupkit {

struct X86CallsSplit {
    Bytes flags;    // range-coded, its first byte 0
    Bytes calls;    // 4 bytes a converted call, big-endian targets
    Bytes code;
};

// Converts every call whose target lies inside the block (below size):
// those are the calls that repeat. size < 4 GiB.
X86CallsSplit SplitX86Calls(const uint8_t *data, size_t size);

}  // namespace setupkit
