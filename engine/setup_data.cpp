// Reader of the setup data (layout in FORMAT.md). ParseSetupData checks the
// whole block before the engine acts on any of it, so that a damaged block
// never leaves a half-made installation behind.
#include "setup_data.h"

namespace {

uint16_t Read16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t Read32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Reads a counted text at *pp; 0 when it runs past pEnd.
int ReadText(const uint8_t **pp, const uint8_t *pEnd, CountedText *pText)
{
    if (pEnd - *pp < 2)
        return 0;
    uint32_t cch = Read16(*pp);
    // Subtracting from pEnd and comparing with cch, instead of adding cch to *pp, means a large
    // count never forms a pointer past the block. For example, with 5 bytes left and cch 4, 3 < 4
    // fails.
    if ((uint32_t)(pEnd - *pp - 2) < cch)
        return 0;
    // The text is neither copied nor terminated. It points into the block, so the block must
    // outlive every CountedText read from it.
    pText->p = (const char *)*pp + 2;
    pText->cch = cch;
    *pp += 2 + cch;
    return 1;
}

int IsForbiddenChar(uint8_t c)
{
    // Rejects bytes below 32 and the characters Windows refuses in file names. Backslash is absent
    // because callers split on it, and bytes from 128 up pass.
    return c < 32 || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
           c == '>' || c == '|';
}

int IsDotComponent(const char *p, uint32_t cch)
{
    return (cch == 1 && p[0] == '.') || (cch == 2 && p[0] == '.' && p[1] == '.');
}

int CheckHeader(const uint8_t *p, uint32_t cb, SetupData *pData)
{
    // The signature is tested before the length, so a short file that is not setup data reports a
    // bad signature rather than truncation.
    if (cb < 4 || p[0] != 'R' || p[1] != 'S' || p[2] != 'D' || p[3] != 'T')
        return SETUP_BAD_SIGNATURE;
    if (cb < SETUP_HEADER_SIZE)
        return SETUP_TRUNCATED;
    // A later version may grow the header; this reader knows version 1 only.
    if (Read16(p + 4) != SETUP_DATA_VERSION || Read16(p + 6) != SETUP_HEADER_SIZE)
        return SETUP_BAD_VERSION;
    pData->dwFlags = Read32(p + 8);
    pData->dwSetId = Read32(p + 12);
    pData->cEntries = Read32(p + 16);
    pData->cVolumes = Read16(p + 20);
    // Rejects unknown flag bits, a count of zero volumes, and a nonzero 16-bit field at offset 22.
    if ((pData->dwFlags & ~(uint32_t)SETUP_FLAGS_KNOWN) != 0 || pData->cVolumes == 0 ||
        Read16(p + 22) != 0)
        return SETUP_BAD_HEADER;
    return SETUP_OK;
}

int CheckEntry(const SetupData &data, const SetupEntry &e)
{
    if (e.bKind != ENTRY_FILE && e.bKind != ENTRY_FOLDER)
        return 0;
    if (!IsAcceptablePath(e.path.p, e.path.cch) || e.iVolume >= data.cVolumes)
        return 0;
    // A folder carries no data, so its size, record length and CRC must all be zero.
    if (e.bKind == ENTRY_FOLDER)
        return e.cbSize == 0 && e.cbRecord == 0 && e.dwCrc == 0;
    // An empty file needs no record; any other file does.
    if (e.cbRecord == 0)
        return e.cbSize == 0 && e.dwCrc == 0;
    return 1;
}

}  // namespace

// Because ':' and '/' count as forbidden, a drive-qualified or forward-slash path fails here. An
// empty component also fails, which rules out a leading, trailing or doubled backslash.
int IsAcceptablePath(const char *p, uint32_t cch)
{
    if (cch == 0 || cch > SETUP_PATH_MAX)
        return 0;
    uint32_t iStart = 0;
    // Letting i reach cch treats the end as one more separator, so the last component is checked
    // too. For example, "a\.." ends in a two-byte ".." part and fails.
    for (uint32_t i = 0; i <= cch; ++i) {
        if (i < cch && p[i] != '\\') {
            if (IsForbiddenChar((uint8_t)p[i]))
                return 0;
            continue;
        }
        uint32_t cchPart = i - iStart;
        if (cchPart == 0 || IsDotComponent(p + iStart, cchPart))
            return 0;
        iStart = i + 1;
    }
    return 1;
}

void ReadEntry(const uint8_t **pp, SetupEntry *e)
{
    const uint8_t *p = *pp;
    e->bKind = p[0];
    e->iVolume = Read16(p + 2);
    e->cbSize = Read32(p + 4);
    e->dwCrc = Read32(p + 8);
    e->dwRecordOffset = Read32(p + 12);
    e->cbRecord = Read32(p + 16);
    e->dwTimeLow = Read32(p + 20);
    e->dwTimeHigh = Read32(p + 24);
    e->path.cch = Read16(p + 28);
    e->path.p = (const char *)p + SETUP_ENTRY_FIXED_SIZE;
    *pp = p + SETUP_ENTRY_FIXED_SIZE + e->path.cch;
}

int ParseSetupData(const uint8_t *p, uint32_t cb, SetupData *pData)
{
    int status = CheckHeader(p, cb, pData);
    if (status != SETUP_OK)
        return status;
    const uint8_t *pEnd = p + cb;
    const uint8_t *q = p + SETUP_HEADER_SIZE;
    if (!ReadText(&q, pEnd, &pData->product) || !ReadText(&q, pEnd, &pData->folder) ||
        !ReadText(&q, pEnd, &pData->followUp))
        return SETUP_TRUNCATED;
    pData->pVolumeNames = q;
    // Starts at 1, so only cVolumes - 1 names are stored. Volume 0 has none, matching VolumeName.
    for (uint32_t i = 1; i < pData->cVolumes; ++i) {
        CountedText name;
        if (!ReadText(&q, pEnd, &name))
            return SETUP_TRUNCATED;
        if (!IsAcceptablePath(name.p, name.cch))
            return SETUP_BAD_HEADER;
    }
    pData->pEntries = q;
    pData->dwTotalHigh = pData->dwTotalLow = 0;
    for (uint32_t i = 0; i < pData->cEntries; ++i) {
        // Checks that the fixed part fits, then that the path length read at offset 28 fits,
        // before ReadEntry touches any byte.
        if (pEnd - q < SETUP_ENTRY_FIXED_SIZE ||
            pEnd - q - SETUP_ENTRY_FIXED_SIZE < Read16(q + 28))
            return SETUP_TRUNCATED;
        SetupEntry e;
        ReadEntry(&q, &e);
        if (!CheckEntry(*pData, e))
            return SETUP_BAD_ENTRY;
        // Keeps a 64-bit sum in two words. A carry shows as the low word wrapping below its old
        // value: 0xFFFFFFF0 + 0x20 gives 0x10, and the high word grows by one.
        uint32_t dwLow = pData->dwTotalLow + e.cbSize;
        pData->dwTotalHigh += dwLow < pData->dwTotalLow;
        pData->dwTotalLow = dwLow;
    }
    // Every byte must belong to some field, so data after the last entry fails the parse.
    if (q != pEnd)
        return SETUP_TRAILING_BYTES;
    pData->pEnd = pEnd;
    return SETUP_OK;
}

// Rewalks the name list from its start on each call, with pEntries as its end. Index 0 or a
// negative index returns a null text of length 0.
CountedText VolumeName(const SetupData &data, int iVolume)
{
    const uint8_t *q = data.pVolumeNames;
    CountedText name = {nullptr, 0};
    for (int i = 1; i <= iVolume; ++i)
        ReadText(&q, data.pEntries, &name);
    return name;
}
