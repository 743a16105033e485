// The installation context: the one record through which the launcher, its
// decompressor, its window procedure and the installation engine share state.
// The engine receives its address, so the layout is an interface fixed to the
// byte for a 32-bit process: never reorder, resize or insert fields. Natural
// alignment gives exactly the offsets noted; the checks at the end hold them.
#pragma once

#include "engine_api.h"
#include "platform.h"

struct InstallContextRecord {
    // --- launcher and engine state -----------------------------------------
    HWND hwndMain;                // 0   main window; set once both windows exist; read by engine
    HWND hwndSplash;              // 4   splash window or 0; set by window creation; read by painting, timers
    HINSTANCE hInstance;          // 8   launcher module; set with hwndMain; read by engine
    uint32_t dwReadPos;           // 12  logical read position: archive offset + every byte FillInput read
    uint32_t dwVolumeBase;        // 16  logical position where the file in hfArchive begins; engine only
    uint32_t dwArchiveStart;      // 20  file offset of the archive header after the command line's shift
    uint32_t dwCountedBytes;      // 24  bytes flushed to files while flag bit 16 is set; never reset
    uint32_t dwWrittenBytes;      // 28  bytes flushed to files; never reset
    HFILE hfArchive;              // 32  archive file (or the next volume, opened by the engine)
    int32_t fAbort;               // 36  non-zero stops extraction; set by close command or short write
    uint8_t bError;               // 40  0 none, 1 short write, 2 bad data or CRC mismatch; sticky
    uint8_t abPad41[3];           // 41
    int32_t cxScreen;             // 44  screen width, then the main window's client width
    int32_t cyScreen;             // 48  screen height, then the main window's client height
    int32_t fTimerWait;           // 52  set by the engine, cleared by IDT_WAIT on the main window
    int32_t fSilent;              // 56  /S switch
    int32_t fSplashTimer;         // 60  1 from splash creation until its first timer tick
    uint32_t dwFlags;             // 64  the archive header's flags word
    uint8_t bDisplayFlags;        // 68  DISPLAY_* bits; set by start-up and the engine, read by painting
    uint8_t abPad69[3];           // 69
    HPALETTE hpalEngine;          // 72  engine's palette, preferred by palette messages
    HPALETTE hpalSplash;          // 76  palette of the splash bitmap or 0; deleted at shutdown
    uint32_t dwReserved1;         // 80  stays 0
    uint32_t dwSizes[16];         // 84  sizes from the archive header (indexes in archive_header.h)
    uint8_t abHeaderExtra[8];     // 148 carried for the engine
    int16_t *pColors;             // 156 points at colors below
    HGLOBAL hSetupDataMem;        // 160 setup data block, kept locked
    uint8_t *pSetupData;          // 164 decompressed setup data (cbSetupData + 1 bytes)
    HGLOBAL hSplashMem;           // 168 splash bitmap block, kept locked
    uint8_t *pSplashDib;          // 172 decompressed splash bitmap, a packed DIB (cbSplash + 1 bytes)
    uint8_t *pOutCursor;          // 176 non-null: extraction writes to memory here and advances
    char *pszArchivePath;         // 180 path of the archive file (entry routine's 256-byte buffer)
    PFN_EXTRACT_STREAM pfnExtractStream;     // 184 ExtractStream
    PFN_UPDATE_CRC pfnUpdateCrc;             // 188 UpdateCrc
    uint32_t dwReserved2;                    // 192 stays 0
    PFN_DISPLAY_GRAPHICS pfnDisplayGraphics; // 196 engine's DisplayGraphics or null
    PFN_UPDATE_SCREEN pfnUpdateScreen;       // 200 engine's UpdateScreen or null
    int32_t fNoSplash;                       // 204 /M4 switch or flag bit 30
    PFN_FILE_WRITE pfnFileWrite;             // 208 StubFileWrite or the engine's FileWrite; never null
    char *pszStrings;                        // 212 strings block (entry routine's 256-byte buffer)
    uint8_t bCharSet;                        // 216 splash font character set
    uint8_t bPointSize;                      // 217 splash font size in points
    uint8_t cbStrings;                       // 218 length of the strings block
    uint8_t bPad219;                         // 219
    PFN_HANDLE_FTP pfnHandleFtp;             // 220 engine's HandleFtp or null
    int16_t colors[6];                       // 224 gradient: start R, G, B, then change R, G, B
    PFN_ENGINE_MAIN pfnEngineMain;           // 236 engine's MirelMain or null

    // --- decompressor state (written only by the decoder) ------------------
    uint32_t cTableEntries;       // 240 decoding-table entries built for the current block
    uint8_t *pPoolLast;           // 244 newest table-pool chunk
    HFILE hfInput;                // 248 file the current stream is read from
    uint8_t *pWindow;             // 252 sliding window and output staging (65536 allocated, 32768 used)
    HGLOBAL hWindowMem;           // 256 block of pWindow
    uint32_t *pCrcTable;          // 260 the 256-entry CRC-32 table
    uint8_t *pPoolNext;           // 264 next free byte of the newest pool chunk
    uint32_t iInPos;              // 268 next unread byte of pInBuf
    uint32_t cbInData;            // 272 bytes held in pInBuf
    uint32_t iOutPos;             // 276 bytes in the window since the last flush
    HGLOBAL hCrcTableMem;         // 280 block of pCrcTable
    HFILE hfOutput;               // 284 file the current stream is written to
    int32_t cPoolUsers;           // 288 live table-pool allocations
    uint32_t dwCrc;               // 292 CRC-32 of the current stream's output so far
    uint8_t *pInBuf;              // 296 input buffer (32832 allocated, reads of at most 32768)
    uint32_t cBitBuf;             // 300 valid bits in dwBitBuf
    uint8_t *pPoolFirst;          // 304 oldest table-pool chunk
    int32_t cbStreamLeft;         // 308 compressed bytes of the stream not yet read
    HGLOBAL hInBufMem;            // 312 block of pInBuf
    uint32_t dwBitBuf;            // 316 bit buffer; next unread bit is bit 0
    uint32_t dwReadMark;          // 320 zeroed by each FillInput made while fAbort is 0
};

// Values of bError, which the launcher never clears.
enum : uint8_t {
    BERROR_NONE = 0,
    BERROR_SHORT_WRITE = 1,   // a write took fewer bytes than it was given
    BERROR_BAD_DATA = 2,      // bad DEFLATE data, a damaged record or a CRC-32 mismatch
};

// Bits of bDisplayFlags. The launcher reads them; start-up sets the byte to
// DISPLAY_NO_GRADIENT (the whole byte, not one bit added) for
// ARCHIVE_FLAG_NO_GRADIENT, and the engine may set any of them.
enum : uint8_t {
    DISPLAY_NO_GRADIENT = 0x1,         // the value start-up stores
    DISPLAY_NO_GRADIENT_BITS = 0x3,    // either bit set: the gradient is not painted
    DISPLAY_ALT_CLOSE = 0x4,           // close requests send WM_ALT_CLOSE instead of WM_CLOSE
};

// The one record, in static storage, zero at process start.
extern InstallContextRecord InstallContext;

// Module data kept outside the record.
extern HWND hwndMainWindow;            // main window; owner of the launcher's message boxes
extern PFN_DISK_PROMPT pfnDiskPrompt;  // engine's DiskPrompt or null

#if defined(STUB_IMAGE_BUILD) || (UINTPTR_MAX == 0xFFFFFFFFu)
#define CONTEXT_OFFSET(field, off) \
    static_assert(offsetof(InstallContextRecord, field) == (off), #field " moved")
CONTEXT_OFFSET(hwndMain, 0);
CONTEXT_OFFSET(hwndSplash, 4);
CONTEXT_OFFSET(hInstance, 8);
CONTEXT_OFFSET(dwReadPos, 12);
CONTEXT_OFFSET(dwVolumeBase, 16);
CONTEXT_OFFSET(dwArchiveStart, 20);
CONTEXT_OFFSET(dwCountedBytes, 24);
CONTEXT_OFFSET(dwWrittenBytes, 28);
CONTEXT_OFFSET(hfArchive, 32);
CONTEXT_OFFSET(fAbort, 36);
CONTEXT_OFFSET(bError, 40);
CONTEXT_OFFSET(cxScreen, 44);
CONTEXT_OFFSET(cyScreen, 48);
CONTEXT_OFFSET(fTimerWait, 52);
CONTEXT_OFFSET(fSilent, 56);
CONTEXT_OFFSET(fSplashTimer, 60);
CONTEXT_OFFSET(dwFlags, 64);
CONTEXT_OFFSET(bDisplayFlags, 68);
CONTEXT_OFFSET(hpalEngine, 72);
CONTEXT_OFFSET(hpalSplash, 76);
CONTEXT_OFFSET(dwReserved1, 80);
CONTEXT_OFFSET(dwSizes, 84);
CONTEXT_OFFSET(abHeaderExtra, 148);
CONTEXT_OFFSET(pColors, 156);
CONTEXT_OFFSET(hSetupDataMem, 160);
CONTEXT_OFFSET(pSetupData, 164);
CONTEXT_OFFSET(hSplashMem, 168);
CONTEXT_OFFSET(pSplashDib, 172);
CONTEXT_OFFSET(pOutCursor, 176);
CONTEXT_OFFSET(pszArchivePath, 180);
CONTEXT_OFFSET(pfnExtractStream, 184);
CONTEXT_OFFSET(pfnUpdateCrc, 188);
CONTEXT_OFFSET(dwReserved2, 192);
CONTEXT_OFFSET(pfnDisplayGraphics, 196);
CONTEXT_OFFSET(pfnUpdateScreen, 200);
CONTEXT_OFFSET(fNoSplash, 204);
CONTEXT_OFFSET(pfnFileWrite, 208);
CONTEXT_OFFSET(pszStrings, 212);
CONTEXT_OFFSET(bCharSet, 216);
CONTEXT_OFFSET(bPointSize, 217);
CONTEXT_OFFSET(cbStrings, 218);
CONTEXT_OFFSET(pfnHandleFtp, 220);
CONTEXT_OFFSET(colors, 224);
CONTEXT_OFFSET(pfnEngineMain, 236);
CONTEXT_OFFSET(cTableEntries, 240);
CONTEXT_OFFSET(pPoolLast, 244);
CONTEXT_OFFSET(hfInput, 248);
CONTEXT_OFFSET(pWindow, 252);
CONTEXT_OFFSET(hWindowMem, 256);
CONTEXT_OFFSET(pCrcTable, 260);
CONTEXT_OFFSET(pPoolNext, 264);
CONTEXT_OFFSET(iInPos, 268);
CONTEXT_OFFSET(cbInData, 272);
CONTEXT_OFFSET(iOutPos, 276);
CONTEXT_OFFSET(hCrcTableMem, 280);
CONTEXT_OFFSET(hfOutput, 284);
CONTEXT_OFFSET(cPoolUsers, 288);
CONTEXT_OFFSET(dwCrc, 292);
CONTEXT_OFFSET(pInBuf, 296);
CONTEXT_OFFSET(cBitBuf, 300);
CONTEXT_OFFSET(pPoolFirst, 304);
CONTEXT_OFFSET(cbStreamLeft, 308);
CONTEXT_OFFSET(hInBufMem, 312);
CONTEXT_OFFSET(dwBitBuf, 316);
CONTEXT_OFFSET(dwReadMark, 320);
static_assert(sizeof(InstallContextRecord) == 324, "the context record is 324 bytes");
#undef CONTEXT_OFFSET
#endif
