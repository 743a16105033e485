// Stream decompression: the routines the launcher and the engine use to
// inflate one stream record of the archive into a file or into memory.
#pragma once

#include "../include/install_context.h"

// Decoder return codes, shared by every routine of the decoder.
enum {
    INFLATE_OK = 0,
    INFLATE_BAD_DATA = -1,     // bad data, invalid or incomplete code, or fAbort set
    INFLATE_NO_MEMORY = -2,    // reserved block type 3, or no memory for tables
    INFLATE_OVERSUBSCRIBED = -3,
};

// Capacity of a memory destination: one past the last byte that memory
// output may write, or null for no limit. The record has no room for it, so
// it lives beside the record. The launcher sets it around its own memory
// extractions; an engine that extracts to memory is responsible for its own
// block, as before.
extern uint8_t *pOutLimit;

int WINAPI ExtractStream(HFILE hfIn, HFILE hfOut, uint32_t cbStream, uint32_t *pdwCrc);
uint32_t WINAPI UpdateCrc(const void *p, uint32_t cb);
// Exported by name, so it keeps its C (decorated stdcall) symbol.
extern "C" STUB_EXPORTED int WINAPI StubFileWrite(HFILE hf, const void *p, uint32_t cb);
// Returns INFLATE_OK, or INFLATE_NO_MEMORY when a buffer could not be had
// (nothing may be extracted then; FreeDecoderBuffers still releases the rest).
int AllocDecoderBuffers();
void FreeDecoderBuffers();
