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
