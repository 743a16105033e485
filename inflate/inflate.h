// Stream decompression: the routines the launcher and the engine use to
// inflate one stream record of the archive into a file or into memory.
#pragma once

#include "../include/install_context.h"

// The decoder's return codes, the one list of them: ExtractStream and every
// internal routine return one of these. The values are what engines have
// always been given; -2 has two names because it has two meanings.
enum {
    INFLATE_OK = 0,
    // Bad data (stored length check, invalid code, code lengths out of range,
    // an incomplete code where none is allowed), or the stream stopped:
    // fAbort set, or the input ran out (StreamStopped in bit_reader.h).
    INFLATE_BAD_DATA = -1,
    INFLATE_NO_MEMORY = -2,          // no memory for the buffers or the tables
    INFLATE_RESERVED_BLOCK = -2,     // block type 3, which DEFLATE reserves
    INFLATE_OVERSUBSCRIBED = -3,     // more codes of some length than the code space
};

// Capacity of a memory destination: one past the last byte that memory
// output may write, or null for no limit. The record has no room for it, so
// it lives beside the record. The launcher sets it around its own memory
// extractions; an engine that extracts to memory is responsible for its own
// block, as before.
extern uint8_t *pOutLimit;

// Set when the decoding tables' pool could not grow because memory ran out,
// so that the failure, which the stream reports as bad data, can be told
// apart; never cleared.
extern uint8_t fDecoderOutOfMemory;

int WINAPI ExtractStream(HFILE hfIn, HFILE hfOut, uint32_t cbStream, uint32_t *pdwCrc);
uint32_t WINAPI UpdateCrc(const void *p, uint32_t cb);
// Exported by name, so it keeps its C (decorated stdcall) symbol.
extern "C" STUB_EXPORTED int WINAPI StubFileWrite(HFILE hf, const void *p, uint32_t cb);
// Returns INFLATE_OK, or INFLATE_NO_MEMORY when a buffer could not be had
// (nothing may be extracted then; FreeDecoderBuffers still releases the rest).
int AllocDecoderBuffers();
void FreeDecoderBuffers();
