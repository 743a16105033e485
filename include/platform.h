// The few Win32 types and calls shared by the launcher, the decoder and the
// host builds. In the Windows images this is <windows.h>; in host programs
// (on Linux, or the host tools built for Windows) the decoder and the
// pure-logic parts of the launcher compile against the declarations below,
// which hostcompat/ implements with C runtime file descriptors and malloc.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "image_build.h"

#if defined(STUB_IMAGE_BUILD)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// For the routines the executable exports through its module-definition
// file: link-time optimisation would otherwise make them local symbols,
// which the export directory can no longer name.
#define STUB_EXPORTED __attribute__((externally_visible))
#else
#define STUB_EXPORTED

#define WINAPI
#define CALLBACK

typedef int HFILE;
typedef void *HWND;
typedef void *HINSTANCE;
typedef void *HMODULE;
typedef void *HPALETTE;
typedef void *HGLOBAL;
typedef void *HDC;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef int BOOL;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

#define HFILE_ERROR ((HFILE)-1)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define OF_READ 0
#define OF_READWRITE 2
#define BI_RGB 0

UINT _lread(HFILE hf, void *p, UINT cb);
UINT _lwrite(HFILE hf, const char *p, UINT cb);
LONG _llseek(HFILE hf, LONG offset, int origin);
HGLOBAL GlobalAlloc(UINT flags, size_t cb);
void *GlobalLock(HGLOBAL h);
BOOL GlobalUnlock(HGLOBAL h);
HGLOBAL GlobalFree(HGLOBAL h);

#endif
