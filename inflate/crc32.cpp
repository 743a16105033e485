// CRC-32 (ISO 3309 / ITU-T V.42, as in ZIP and gzip): reflected polynomial
// 0xEDB88320, register preset to all ones, result complemented. One register
// serves the whole process, so the engine's own UpdateCrc calls and the
// extractor's share it.
#include "decoder.h"

// The register is kept complemented, so that its preset is the 0 every
// module variable starts with and the launcher needs no initialised data.
static uint32_t dwCrcComplement;

enum : uint32_t { CRC32_POLYNOMIAL = 0xEDB88320 };

// Slicing by 4: aCrcSlices[k][b] is the register after the byte b and k zero
// bytes were fed to a register of 0, so four bytes cost four independent
// lookups; aCrcSlices[0] is the standard table. Our own copy in module
// storage (4 KiB of .bss, no room in the file); pCrcTable keeps the 256
// entries the engine is given. Four rather than eight slices: in STUB32.EXE
// the eight lookups written out cost 60 bytes more for little speed.
enum : uint32_t { CRC_SLICES = 4 };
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
    // Written out: at -Oz GCC keeps a loop over the lookups, with the bytes
    // in a stack array and each table's index computed anew.
    for (; cb >= CRC_SLICES; cb -= CRC_SLICES, pb += CRC_SLICES) {
        uint32_t v = c ^ Load32(pb);
        c = aCrcSlices[3][v & 0xFF] ^ aCrcSlices[2][(v >> 8) & 0xFF]
          ^ aCrcSlices[1][(v >> 16) & 0xFF] ^ aCrcSlices[0][v >> 24];
    }
    for (; cb; cb--)
        c = (c >> 8) ^ aCrcSlices[0][(c ^ *pb++) & 0xFF];
    dwCrcComplement = ~c;
    return dwCrcComplement;
}
