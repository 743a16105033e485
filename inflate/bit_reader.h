// The bit reader: every routine of the decoder takes its input bits here.
//
// State, in the installation context and in each routine's working copy:
//   dwBitBuf  bits read from the input and not yet consumed; the next bit of
//             the stream is bit 0, later bits above it (RFC 1951 packs data
//             least-significant bit first).
//   cBitBuf   number of valid bits in dwBitBuf. Every bit at and above
//             position cBitBuf is 0, so a new byte can be ORed in at cBitBuf.
//   Largest count: no request asks for more than 16 bits and bytes are added
//   only while fewer bits are held than asked, so at most 15 + 8 = 23 bits
//   are ever valid and a byte shifted in never leaves the 32-bit buffer.
//   Working copy: DecodeBlock, CopyStoredBlock, DecodeDynamicBlock and
//   DecodeCodes copy dwBitBuf and cBitBuf into WorkBits when they start
//   (LoadWorkBits), take their bits from it, and write it back into the
//   context only where they succeed (StoreWorkBits); a routine that fails
//   leaves the context's copy as it was. One working copy serves them all:
//   they run one after the other, each writing the copy back (or failing)
//   before the next one loads it, never one inside another. A module
//   variable rather than two locals per routine because every call of the
//   reader would otherwise pass two addresses (STUB32.EXE's size).
//   iInPos/cbInData: the next unread byte of pInBuf and the bytes it holds.
//   When they meet, FillInput refills the buffer; when it cannot (end of the
//   stream's data, read failure, abort) it returns -1, whose low 8 bits enter
//   the buffer as the filler byte 0xFF, and it counts the filler drawn.
#pragma once

#include "decoder.h"

// Largest read into the input buffer (the buffer holds 32832 bytes).
enum : int32_t { MAX_READ = 0x8000 };

// Filler bytes a well-formed stream can draw: the lookup of its final
// end-of-block code reads at most 8 bits past that code (the widest lookup
// that a complete code can be decoded with is 9 bits, and the code has at
// least 1), which is one byte. A sub-table lookup of a final code longer
// than the top width reads at most 6 bits past it (sub-tables of a 9-bit
// top table index at most 15 - 9 + 1 bits). So one byte, no margin needed.
enum : uint32_t { MAX_FILLER_BYTES = 1 };

// Refills pInBuf and returns its first byte, or -1 (see above).
DECODER_CALL int FillInput();

// Filler bytes (0xFF, from a failed FillInput) drawn during the current
// stream; reset with the rest of the per-stream state.
extern uint32_t cFillerBytes;

// The decoder's abort check: the user or a failed write raised fAbort, or the
// stream ran out of input and has drawn more filler than any well-formed
// stream needs. Either way the block stops with INFLATE_BAD_DATA; only the
// first leaves bError alone (ExtractStream records a data error otherwise).
inline bool StreamStopped()
{
    return InstallContext.fAbort || cFillerBytes > MAX_FILLER_BYTES;
}

// The engine has opened the file that holds the next bytes in hfArchive
// (after DiskPrompt); positions it and returns it.
DECODER_CALL HFILE ResumeInArchive();

struct BitState {
    uint32_t dwBitBuf;
    uint32_t cBitBuf;
};
extern BitState WorkBits;

inline void LoadWorkBits()
{
    WorkBits.dwBitBuf = InstallContext.dwBitBuf;
    WorkBits.cBitBuf = InstallContext.cBitBuf;
}

inline void StoreWorkBits()
{
    InstallContext.dwBitBuf = WorkBits.dwBitBuf;
    InstallContext.cBitBuf = WorkBits.cBitBuf;
}

// Makes at least n bits (n <= 16) available in the working copy.
DECODER_CALL inline void NeedBits(uint32_t n)
{
    uint32_t *pdwBitBuf = &WorkBits.dwBitBuf, *pcBits = &WorkBits.cBitBuf;
    while (*pcBits < n) {
        InstallContextRecord &ctx = InstallContext;
        uint32_t b;
        if (ctx.iInPos < ctx.cbInData)
            b = ctx.pInBuf[ctx.iInPos++];
        else
            b = (uint8_t)FillInput();
        *pdwBitBuf |= b << *pcBits;
        *pcBits += 8;
    }
}

// Drops the n lowest bits; only bits that NeedBits made available.
DECODER_CALL inline void DumpBits(uint32_t n)
{
    WorkBits.dwBitBuf >>= n;
    WorkBits.cBitBuf -= n;
}
