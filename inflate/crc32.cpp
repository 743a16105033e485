// CRC-32 (ISO 3309 / ITU-T V.42, as in ZIP and gzip): reflected polynomial
// 0xEDB88320, register preset to all ones, result complemented. One register
// serves the whole process, so the engine's own UpdateCrc calls and the
// extractor's share it.
#include "decoder.h"

// The register is kept complemented, so that its preset is the 0 every
// module variable starts with and the launcher needs no initialised data.
static uint32_t dwCrcComplement;

enum : uint32_t { CRC32_POLYNOMIAL = 0xEDB88320 };

// Slicing by 8: aCrcSlices[k][b] is the register after the byte b and k zero
// bytes were fed to a register of 0, so eight bytes cost eight independent
// lookups; aCrcSlices[0] is the standard table. Our own copy in module
// storage (8 KiB of .bss, no room in the file); pCrcTable keeps the 256
// entries the engine is given.
enum : uint32_t { CRC_SLICES = 8, SLICES_PER_WORD = 4 };
DECODER_SCRATCH static uint32_t aCrcSlices[CRC_SLICES][256];

// Fills the 256-entry table in pCrcTable (entry 1 = 0x77073096) and the
// slices, bit by bit: slice k of b is 8 (k + 1) steps of the register.
void BuildCrcTable()
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (uint32_t bit = 0; bit < 8 * CRC_SLICES; bit++) {
            c = (c & 1) ? (c >> 1) ^ CRC32_POLYNOMIAL : c >> 1;
            if (bit % 8 == 7)
                aCrcSlices[bit / 8][i] = c;
        }
        InstallContext.pCrcTable[i] = aCrcSlices[0][i];
    }
}

static uint32_t Load32(const uint8_t *p)
{
    uint32_t v;
    __builtin_memcpy(&v, p, sizeof v);    // little-endian: the first byte lowest
    return v;
}

uint32_t WINAPI UpdateCrc(const void *p, uint32_t cb)
{
    if (!p) {
        dwCrcComplement = 0;
        return 0;
    }
    const uint8_t *pb = (const uint8_t *)p;
    uint32_t c = ~dwCrcComplement;
    // Eight bytes a step, as two words: the first word's four lookups use
    // the slices 7 to 4, the second's 3 to 0, and only the first depends on
    // the register. The four lookups of a word are written out (as a loop,
    // -Oz kept the bytes in a stack array and computed each table's index
    // anew); the two words share them, which costs 20 bytes less than eight
    // written out in STUB32.EXE.
    for (; cb >= CRC_SLICES; cb -= CRC_SLICES, pb += CRC_SLICES) {
        uint32_t v = c ^ Load32(pb);
        c = 0;
        for (const uint32_t(*pSlice)[256] = aCrcSlices + SLICES_PER_WORD;; pSlice -= SLICES_PER_WORD) {
            c ^= pSlice[3][v & 0xFF] ^ pSlice[2][(v >> 8) & 0xFF]
               ^ pSlice[1][(v >> 16) & 0xFF] ^ pSlice[0][v >> 24];
            if (pSlice == aCrcSlices)
                break;
            v = Load32(pb + SLICES_PER_WORD);
        }
    }
    for (; cb; cb--)
        c = (c >> 8) ^ aCrcSlices[0][(c ^ *pb++) & 0xFF];
    dwCrcComplement = ~c;
    return dwCrcComplement;
}
