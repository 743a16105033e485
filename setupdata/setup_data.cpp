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
    if ((uint32_t)(pEnd - *pp - 2) < cch)
        return 0;
    pText->p = (const char *)*pp + 2;
    pText->cch = cch;
    *pp += 2 + cch;
    return 1;
}

int IsForbiddenChar(uint8_t c)
{
    return c < 32 || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
           c == '>' || c == '|';
}

int IsDotComponent(const char *p, uint32_t cch)
{
    return (cch == 1 && p[0] == '.') || (cch == 2 && p[0] == '.' && p[1] == '.');
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

int EqualsLower(const char *p, uint32_t cch, const char *pszLower)
{
    uint32_t i = 0;
    for (; i < cch && pszLower[i] != '\0'; ++i) {
        if (LowerAscii(p[i]) != pszLower[i])
            return 0;
    }
    return i == cch && pszLower[i] == '\0';
}

// Windows opens a device for these base names whatever the extension and
// the letter case, and ignores blanks before the extension ("nul .txt").
int IsDeviceName(const char *p, uint32_t cch)
{
    uint32_t cchBase = 0;
    while (cchBase < cch && p[cchBase] != '.')
        ++cchBase;
    while (cchBase > 0 && p[cchBase - 1] == ' ')
        --cchBase;
    static const char *const aszDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char *psz : aszDevices) {
        if (EqualsLower(p, cchBase, psz))
            return 1;
    }
    if (cchBase == 4 && p[3] >= '1' && p[3] <= '9')
        return EqualsLower(p, 3, "com") || EqualsLower(p, 3, "lpt");
    return 0;
}

PathProblem CheckPart(const char *p, uint32_t cch)
{
    if (cch == 0)
        return PATH_EMPTY_PART;
    if (IsDotComponent(p, cch))
        return PATH_DOT_PART;
    if (p[cch - 1] == '.' || p[cch - 1] == ' ')
        return PATH_TRAILING_DOT;
    if (IsDeviceName(p, cch))
        return PATH_DEVICE_NAME;
    return PATH_OK;
}

int IsWellFormedUtf8(const char *p, uint32_t cch)
{
    uint32_t i = 0, dwChar;
    while (i < cch) {
        if (!DecodeUtf8(p, cch, &i, &dwChar))
            return 0;
    }
    return 1;
}

// Versions 3 and 4 carry the product texts, the shortcuts and flags 2 to 5.
int HasProduct(const SetupData &data)
{
    return data.nVersion >= SETUP_DATA_VERSION_3;
}

int CheckHeader(const uint8_t *p, uint32_t cb, SetupData *pData)
{
    if (cb < 4 || p[0] != 'R' || p[1] != 'S' || p[2] != 'D' || p[3] != 'T')
        return SETUP_BAD_SIGNATURE;
    if (cb < SETUP_HEADER_SIZE_1)
        return SETUP_TRUNCATED;
    // A later version may grow the header; this reader knows versions 1 to 5.
    pData->nVersion = Read16(p + 4);
    uint16_t cbHeader = Read16(p + 6);
    if (!(pData->nVersion == SETUP_DATA_VERSION_1 && cbHeader == SETUP_HEADER_SIZE_1) &&
        !(pData->nVersion >= SETUP_DATA_VERSION_2 && pData->nVersion <= SETUP_DATA_VERSION_BLOCKS &&
          cbHeader == SETUP_HEADER_SIZE))
        return SETUP_BAD_VERSION;
    if (cb < cbHeader)
        return SETUP_TRUNCATED;
    pData->dwFlags = Read32(p + 8);
    pData->dwSetId = Read32(p + 12);
    pData->cEntries = Read32(p + 16);
    pData->cVolumes = Read16(p + 20);
    pData->cbRecords0 = pData->nVersion == SETUP_DATA_VERSION_1 ? 0xFFFFFFFF : Read32(p + 24);
    uint32_t dwKnown = HasProduct(*pData) ? SETUP_FLAGS_KNOWN : SETUP_FLAGS_KNOWN_2;
    if ((pData->dwFlags & ~dwKnown) != 0 || pData->cVolumes == 0 ||
        Read16(p + 22) != 0)
        return SETUP_BAD_HEADER;
    if (pData->cEntries > SETUP_ENTRIES_MAX)
        return SETUP_TOO_MANY;
    return SETUP_OK;
}

// Version 2: a record of volume 0 starts inside its records area, and with
// no other volume to go on in, ends there too. (Version 1 does not say
// where the area ends.)
int InsideRecords0(const SetupData &data, const SetupEntry &e)
{
    if (data.nVersion == SETUP_DATA_VERSION_1 || e.cbRecord == 0 || e.iVolume != 0)
        return 1;
    if (e.dwRecordOffset >= data.cbRecords0)
        return 0;
    return data.cVolumes > 1 || e.cbRecord <= data.cbRecords0 - e.dwRecordOffset;
}

int CheckEntry(const SetupData &data, const SetupEntry &e)
{
    if (e.bKind != ENTRY_FILE && e.bKind != ENTRY_FOLDER)
        return 0;
    if (!IsAcceptablePath(e.path.p, e.path.cch, data.nVersion) || e.iVolume >= data.cVolumes)
        return 0;
    if ((e.bAttributes & ~ENTRY_ATTRIBUTES_KNOWN) != 0 ||
        (data.nVersion == SETUP_DATA_VERSION_1 && e.bAttributes != 0))
        return 0;
    if (!InsideRecords0(data, e))
        return 0;
    if (e.bKind == ENTRY_FOLDER)
        return e.cbSize == 0 && e.cbRecord == 0 && e.dwCrc == 0 && e.bAttributes == 0;
    // An uninstaller's files were installed: it lists them, without records.
    if (data.dwFlags & SETUP_FLAG_UNINSTALLER)
        return e.cbRecord == 0;
    // An empty file needs no record; any other file does, or lies in a
    // block (version 5: ReadBlocks holds each such file to one).
    if (e.cbRecord == 0)
        return (e.cbSize == 0 && e.dwCrc == 0) ||
               (data.nVersion == SETUP_DATA_VERSION_BLOCKS && e.cbSize != 0 && e.iVolume == 0 &&
                e.dwRecordOffset == 0);
    return 1;
}

int IsUsableText(const SetupData &data, const CountedText &text)
{
    return data.nVersion == SETUP_DATA_VERSION_1 || IsWellFormedUtf8(text.p, text.cch);
}

int Contains(const CountedText &t, char c)
{
    for (uint32_t i = 0; i < t.cch; ++i) {
        if (t.p[i] == c)
            return 1;
    }
    return 0;
}


// Version 3: the product id is one path component (it names a registry
// key), at most PRODUCT_ID_MAX bytes, or empty.
int IsUsableProductId(const CountedText &id)
{
    return id.cch == 0 || (id.cch <= PRODUCT_ID_MAX && CheckPath(id.p, id.cch, SETUP_DATA_VERSION) ==
                                                           PATH_OK && !Contains(id, '\\'));
}

int ReadProductTexts(const uint8_t **pp, const uint8_t *pEnd, SetupData *pData)
{
    CountedText none = {nullptr, 0};
    pData->productId = pData->publisher = pData->displayVersion = none;
    if (!HasProduct(*pData))
        return SETUP_OK;
    if (!ReadText(pp, pEnd, &pData->productId) || !ReadText(pp, pEnd, &pData->publisher) ||
        !ReadText(pp, pEnd, &pData->displayVersion))
        return SETUP_TRUNCATED;
    if (!IsUsableText(*pData, pData->publisher) || !IsUsableText(*pData, pData->displayVersion) ||
        !IsUsableProductId(pData->productId))
        return SETUP_BAD_HEADER;
    return SETUP_OK;
}

// A shortcut's name is one component; its target an acceptable path.
int ReadShortcuts(const uint8_t **pp, const uint8_t *pEnd, SetupData *pData)
{
    pData->cShortcuts = 0;
    pData->pShortcuts = *pp;
    if (!HasProduct(*pData))
        return SETUP_OK;
    if (pEnd - *pp < 2)
        return SETUP_TRUNCATED;
    pData->cShortcuts = Read16(*pp);
    *pp += 2;
    pData->pShortcuts = *pp;
    if (pData->cShortcuts > SHORTCUTS_MAX)
        return SETUP_BAD_HEADER;
    for (uint32_t i = 0; i < pData->cShortcuts; ++i) {
        SetupShortcut s;
        if (pEnd == *pp)
            return SETUP_TRUNCATED;
        s.bPlace = **pp;
        ++*pp;
        if (!ReadText(pp, pEnd, &s.name) || !ReadText(pp, pEnd, &s.target))
            return SETUP_TRUNCATED;
        if (s.bPlace > SHORTCUT_DESKTOP || Contains(s.name, '\\') ||
            !IsAcceptablePath(s.name.p, s.name.cch, SETUP_DATA_VERSION) ||
            !IsAcceptablePath(s.target.p, s.target.cch, SETUP_DATA_VERSION))
            return SETUP_BAD_ENTRY;
    }
    return SETUP_OK;
}

// Version 4: one digest per entry fills the rest of the block exactly
// (version 5: up to the blocks); a folder has none (all zeros), so that a
// block has one spelling. *pp ends after the digests.
int ReadDigests(const uint8_t **pp, const uint8_t *pEnd, SetupData *pData)
{
    const uint8_t *q = *pp;
    pData->pDigests = nullptr;
    if (pData->nVersion < SETUP_DATA_VERSION)
        return q == pEnd ? SETUP_OK : SETUP_TRAILING_BYTES;
    // cEntries is at most SETUP_ENTRIES_MAX: the product cannot wrap.
    uint32_t cbDigests = pData->cEntries * (uint32_t)SETUP_DIGEST_SIZE;
    if ((uint32_t)(pEnd - q) < cbDigests)
        return SETUP_TRUNCATED;
    if (pData->nVersion == SETUP_DATA_VERSION && (uint32_t)(pEnd - q) > cbDigests)
        return SETUP_TRAILING_BYTES;
    pData->pDigests = q;
    *pp = q + cbDigests;
    const uint8_t *pEntry = pData->pEntries;
    for (uint32_t i = 0; i < pData->cEntries; ++i, q += SETUP_DIGEST_SIZE) {
        SetupEntry e;
        ReadEntry(&pEntry, &e);
        uint8_t bAny = 0;
        for (int k = 0; k < SETUP_DIGEST_SIZE; ++k)
            bAny |= q[k];
        if (e.bKind == ENTRY_FOLDER && bAny != 0)
            return SETUP_BAD_DIGEST;
    }
    return SETUP_OK;
}

// A block's packed stream starts where a record could (InsideRecords0).
int IsPlacedBlock(const SetupData &data, const SetupBlock &b)
{
    if (b.iVolume >= data.cVolumes)
        return 0;
    if (b.iVolume != 0)
        return 1;
    if (b.dwOffset >= data.cbRecords0)
        return 0;
    return data.cVolumes > 1 || b.cbPacked <= data.cbRecords0 - b.dwOffset;
}

int IsUsableBlock(const SetupData &data, const uint8_t *p, const SetupBlock &b, uint32_t iNextFree)
{
    if (b.bMethod != BLOCK_METHOD_LZMA2 || b.bFilter > BLOCK_FILTER_X86_CALLS ||
        b.bDictProperty > BLOCK_DICT_PROPERTY_MAX || p[3] != 0 || Read16(p + 6) != 0 ||
        Read32(p + 28) != 0)
        return 0;
    if (b.cbPacked == 0 || b.cbUnpacked == 0 || b.cEntries == 0 || b.iFirstEntry < iNextFree ||
        b.iFirstEntry >= data.cEntries || b.cEntries > data.cEntries - b.iFirstEntry)
        return 0;
    return IsPlacedBlock(data, b);
}

// Whether every file with bytes lies in exactly one block or has a record,
// and each block's unpacked size is the sum of its files' sizes. Blocks are
// in ascending order and apart (IsUsableBlock), so one walk of the entries
// beside one of the blocks decides it.
int BlocksMatchEntries(const SetupData &data)
{
    const uint8_t *pEntry = data.pEntries;
    uint32_t iBlock = 0;
    SetupBlock b = {};
    uint64_t cbInBlock = 0;
    if (data.cBlocks != 0)
        ReadBlock(data, 0, &b);
    for (uint32_t i = 0; i < data.cEntries; ++i) {
        SetupEntry e;
        ReadEntry(&pEntry, &e);
        int fInBlock = iBlock < data.cBlocks && i >= b.iFirstEntry;
        // Inside a block no entry has a record (an empty file's either);
        // outside, a file with bytes has one. Only a block's files count
        // towards its unpacked size.
        if (fInBlock && e.cbRecord != 0)
            return 0;
        if (e.bKind == ENTRY_FILE && e.cbSize != 0) {
            if (!fInBlock && e.cbRecord == 0)
                return 0;
            if (fInBlock)
                cbInBlock += e.cbSize;
        }
        if (fInBlock && i == b.iFirstEntry + b.cEntries - 1) {
            if (cbInBlock != b.cbUnpacked)
                return 0;
            cbInBlock = 0;
            if (++iBlock < data.cBlocks)
                ReadBlock(data, iBlock, &b);
        }
    }
    return 1;
}

// Version 5: the block count, then that many descriptors, to the end.
int ReadBlocks(const uint8_t *q, const uint8_t *pEnd, SetupData *pData)
{
    pData->cBlocks = 0;
    pData->pBlocks = q;
    if (pData->nVersion != SETUP_DATA_VERSION_BLOCKS)
        return SETUP_OK;
    if (pEnd - q < 4)
        return SETUP_TRUNCATED;
    uint32_t cBlocks = Read32(q);
    q += 4;
    // At most one block per entry: the product below cannot wrap. An
    // uninstaller's data lists installed files, never blocks.
    if (cBlocks > pData->cEntries || (pData->dwFlags & SETUP_FLAG_UNINSTALLER))
        return SETUP_BAD_BLOCK;
    uint32_t cbBlocks = cBlocks * (uint32_t)SETUP_BLOCK_SIZE;
    if ((uint32_t)(pEnd - q) < cbBlocks)
        return SETUP_TRUNCATED;
    if ((uint32_t)(pEnd - q) > cbBlocks)
        return SETUP_TRAILING_BYTES;
    pData->cBlocks = cBlocks;
    pData->pBlocks = q;
    uint32_t iNextFree = 0;
    for (uint32_t i = 0; i < cBlocks; ++i) {
        SetupBlock b;
        ReadBlock(*pData, i, &b);
        if (!IsUsableBlock(*pData, q + i * SETUP_BLOCK_SIZE, b, iNextFree))
            return SETUP_BAD_BLOCK;
        iNextFree = b.iFirstEntry + b.cEntries;
    }
    return BlocksMatchEntries(*pData) ? SETUP_OK : SETUP_BAD_BLOCK;
}

}  // namespace

void ReadBlock(const SetupData &data, uint32_t iBlock, SetupBlock *b)
{
    const uint8_t *p = data.pBlocks + iBlock * (uint32_t)SETUP_BLOCK_SIZE;
    b->bMethod = p[0];
    b->bFilter = p[1];
    b->bDictProperty = p[2];
    b->iVolume = Read16(p + 4);
    b->dwOffset = Read32(p + 8);
    b->cbPacked = Read32(p + 12);
    b->cbUnpacked = Read32(p + 16);
    b->iFirstEntry = Read32(p + 20);
    b->cEntries = Read32(p + 24);
}

const uint8_t *EntryDigest(const SetupData &data, uint32_t iEntry)
{
    if (data.pDigests == nullptr || iEntry >= data.cEntries)
        return nullptr;
    return data.pDigests + iEntry * (uint32_t)SETUP_DIGEST_SIZE;
}

void ReadShortcut(const uint8_t **pp, SetupShortcut *s)
{
    const uint8_t *pEnd = *pp + 4 + 2 * 0xFFFF;
    s->bPlace = **pp;
    ++*pp;
    ReadText(pp, pEnd, &s->name);
    ReadText(pp, pEnd, &s->target);
}

// Format note: four bytes at most, no overlong form, no UTF-16 surrogate,
// nothing above U+10FFFF, as RFC 3629 requires; Windows' own converter
// would put U+FFFD in place of such bytes and install a name nobody wrote.
int DecodeUtf8(const char *p, uint32_t cch, uint32_t *pi, uint32_t *pdwChar)
{
    uint32_t i = *pi;
    uint8_t b = (uint8_t)p[i];
    uint32_t cTrail, dwLeast;
    if (b < 0x80) {
        *pdwChar = b;
        *pi = i + 1;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        cTrail = 1, dwLeast = 0x80, b &= 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        cTrail = 2, dwLeast = 0x800, b &= 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        cTrail = 3, dwLeast = 0x10000, b &= 0x07;
    } else {
        return 0;
    }
    if (cch - i <= cTrail)
        return 0;
    uint32_t dw = b;
    for (uint32_t k = 1; k <= cTrail; ++k) {
        uint8_t t = (uint8_t)p[i + k];
        if ((t & 0xC0) != 0x80)
            return 0;
        dw = dw << 6 | (t & 0x3F);
    }
    if (dw < dwLeast || dw > 0x10FFFF || (dw >= 0xD800 && dw <= 0xDFFF))
        return 0;
    *pdwChar = dw;
    *pi = i + 1 + cTrail;
    return 1;
}

PathProblem CheckPath(const char *p, uint32_t cch, int nVersion)
{
    uint32_t cchMax = nVersion == SETUP_DATA_VERSION_1 ? SETUP_PATH_MAX_1 : SETUP_PATH_MAX;
    if (cch == 0 || cch > cchMax)
        return PATH_BAD_LENGTH;
    if (nVersion != SETUP_DATA_VERSION_1 && !IsWellFormedUtf8(p, cch))
        return PATH_BAD_UTF8;
    uint32_t iStart = 0;
    for (uint32_t i = 0; i <= cch; ++i) {
        if (i < cch && p[i] != '\\') {
            if (IsForbiddenChar((uint8_t)p[i]))
                return PATH_FORBIDDEN_CHAR;
            continue;
        }
        PathProblem problem = CheckPart(p + iStart, i - iStart);
        if (problem != PATH_OK)
            return problem;
        iStart = i + 1;
    }
    return PATH_OK;
}

int IsAcceptablePath(const char *p, uint32_t cch, int nVersion)
{
    return CheckPath(p, cch, nVersion) == PATH_OK;
}

void ReadEntry(const uint8_t **pp, SetupEntry *e)
{
    const uint8_t *p = *pp;
    e->bKind = p[0];
    e->bAttributes = p[1];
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
    const uint8_t *q = p + Read16(p + 6);
    if (!ReadText(&q, pEnd, &pData->product) || !ReadText(&q, pEnd, &pData->folder) ||
        !ReadText(&q, pEnd, &pData->followUp))
        return SETUP_TRUNCATED;
    if (!IsUsableText(*pData, pData->product) || !IsUsableText(*pData, pData->folder) ||
        !IsUsableText(*pData, pData->followUp))
        return SETUP_BAD_HEADER;
    status = ReadProductTexts(&q, pEnd, pData);
    if (status != SETUP_OK)
        return status;
    pData->pVolumeNames = q;
    for (uint32_t i = 1; i < pData->cVolumes; ++i) {
        CountedText name;
        if (!ReadText(&q, pEnd, &name))
            return SETUP_TRUNCATED;
        if (!IsAcceptablePath(name.p, name.cch, pData->nVersion))
            return SETUP_BAD_HEADER;
    }
    status = ReadShortcuts(&q, pEnd, pData);
    if (status != SETUP_OK)
        return status;
    pData->pEntries = q;
    pData->dwTotalHigh = pData->dwTotalLow = 0;
    for (uint32_t i = 0; i < pData->cEntries; ++i) {
        if (pEnd - q < SETUP_ENTRY_FIXED_SIZE ||
            pEnd - q - SETUP_ENTRY_FIXED_SIZE < Read16(q + 28))
            return SETUP_TRUNCATED;
        SetupEntry e;
        ReadEntry(&q, &e);
        if (!CheckEntry(*pData, e))
            return SETUP_BAD_ENTRY;
        uint32_t dwLow = pData->dwTotalLow + e.cbSize;
        pData->dwTotalHigh += dwLow < pData->dwTotalLow;
        pData->dwTotalLow = dwLow;
    }
    status = ReadDigests(&q, pEnd, pData);
    if (status != SETUP_OK)
        return status;
    status = ReadBlocks(q, pEnd, pData);
    if (status != SETUP_OK)
        return status;
    pData->pEnd = pEnd;
    return SETUP_OK;
}

CountedText VolumeName(const SetupData &data, int iVolume)
{
    const uint8_t *q = data.pVolumeNames;
    CountedText name = {nullptr, 0};
    for (int i = 1; i <= iVolume; ++i)
        ReadText(&q, data.pEntries, &name);
    return name;
}
