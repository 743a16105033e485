// CRC-32 of ISO 3309 (as ZIP and gzip), the one the setup data's entries
// carry: for the files of a block, which the engine decodes itself, for
// the checks of installed files and for the uninstaller's own record.
#include "engine.h"

enum : uint32_t { CRC_POLYNOMIAL = 0xEDB88320 };

// Filled on first use; entry 1 is never 0 once filled.
static uint32_t CrcTable[256];

static void MakeCrcTable()
{
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (CRC_POLYNOMIAL & (0 - (c & 1)));
        CrcTable[n] = c;
    }
}

uint32_t Crc32Update(uint32_t dwCrc, const uint8_t *p, uint32_t cb)
{
    if (CrcTable[1] == 0)
        MakeCrcTable();
    uint32_t crc = ~dwCrc;
    for (uint32_t i = 0; i < cb; ++i)
        crc = CrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
