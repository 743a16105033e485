// Whether this code is compiled into the 32-bit Windows images (STUB32.EXE,
// the engine, the Wine tests' helpers: no C runtime, fixed layouts) rather
// than into a host program. The host tools built for Windows are host
// programs: their build defines STUB_HOST_TOOLS.
#pragma once

#if defined(_WIN32) && !defined(STUB_HOST_TOOLS)
#define STUB_IMAGE_BUILD 1
#endif
