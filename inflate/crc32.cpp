// CRC-32 (ISO 3309 / ITU-T V.42, as in ZIP and gzip): reflected polynomial
// 0xEDB88320, register preset to all ones, result complemented. One register
// serves the whole process, so the engine's own UpdateCrc calls and the
// extractor's share it.
#include "decoder.h"

// The register is kept complemented, so that its preset is the 0 every
// module variable starts with and the launcher needs no initialised data.
static uint32_t dwCrcComplement;

enum : uint32_t { CRC32_POLYNOMIAL = 0xEDB88320 };

// Fills the 256-entry table in pCrcTable (entry 1 = 0x77073096).
void BuildCrcTable()
{
    uint32_t *pTable = InstallContext.pCrcTable;
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ CRC32_POLYNOMIAL : c >> 1;
        pTable[i] = c;
    }
}

uint32_t WINAPI UpdateCrc(const void *p, uint32_t cb)
{
    if (!p) {
        dwCrcComplement = 0;
        return 0;
    }
    const uint32_t *pTable = InstallContext.pCrcTable;
    const uint8_t *pb = (const uint8_t *)p;
    uint32_t c = ~dwCrcComplement;
    while (cb--)
        c = (c >> 8) ^ pTable[(c ^ *pb++) & 0xFF];
    dwCrcComplement = ~c;
    return dwCrcComplement;
}
