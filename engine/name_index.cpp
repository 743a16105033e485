// An index of the new setup's entries by kind and path, so that an upgrade
// asks "does this version install that path?" of each earlier entry in a
// few probes rather than a walk over every new entry. Paths are compared as
// Windows compares names, without regard to case in any script: each is
// converted to UTF-16 and upper-cased by the system (CharUpperBuffW).
//
// Open addressing with linear probing over a power-of-two table kept at most
// half full. Its size is bounded by the setup data's own limit on entries
// (SETUP_ENTRIES_MAX, 2^20: at most 2^21 slots of 8 bytes); a slot holds the
// entry's place in the setup data and the hash, and the path is folded
// again for the one comparison that decides.
#include "engine.h"

enum {
    FIRST_SLOTS = 16,
    PUMP_EVERY = 4096,   // entries between two looks at the window's messages
};

struct IndexSlot {
    const uint8_t *pEntry;   // null: an empty slot
    uint32_t dwHash;
};

struct NameIndexState {
    IndexSlot *pSlots;
    uint32_t cSlots;   // a power of two
};
static NameIndexState Index;

int FoldSetupPath(const CountedText &path, WCHAR *pwsz)
{
    static char sz[PATH_BYTES + 1];
    sz[0] = '\0';
    if (!AppendSetupText(sz, sizeof sz, path) || !Utf8ToWide(sz, pwsz, MAX_PATH))
        return 0;
    DWORD cch = 0;
    while (pwsz[cch] != 0)
        ++cch;
    if (IsWideSystem()) {
        CharUpperBuffW(pwsz, cch);
        return 1;
    }
    // Windows 9x's file systems fold only what its code page holds; the
    // letters of ASCII are the part every code page shares.
    for (DWORD i = 0; i < cch; ++i) {
        if (pwsz[i] >= 'a' && pwsz[i] <= 'z')
            pwsz[i] = (WCHAR)(pwsz[i] - 'a' + 'A');
    }
    return 1;
}

uint32_t WideUnits(const WCHAR *pwsz)
{
    uint32_t n = 0;
    while (pwsz[n] != 0)
        ++n;
    return n;
}

int SameNameUnits(WCHAR *a, WCHAR *b, uint32_t cch)
{
    CharUpperBuffW(a, cch);
    CharUpperBuffW(b, cch);
    for (uint32_t i = 0; i < cch; ++i) {
        if (a[i] != b[i])
            return 0;
    }
    return 1;
}

// FNV-1a over the folded path's units, seeded (with the kind, for the index).
uint32_t FoldedHash(uint32_t dwSeed, const WCHAR *pwsz)
{
    uint32_t h = 2166136261u ^ dwSeed;
    for (; *pwsz != 0; ++pwsz) {
        h ^= *pwsz;
        h *= 16777619u;
    }
    return h;
}

int SameWide(const WCHAR *a, const WCHAR *b)
{
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

void NameIndexFree()
{
    if (Index.pSlots != NULL)
        HeapFree(GetProcessHeap(), 0, Index.pSlots);
    Index.pSlots = NULL;
    Index.cSlots = 0;
}

int NameIndexBuild(const SetupData &data)
{
    NameIndexFree();
    uint32_t cSlots = FIRST_SLOTS;
    while (cSlots < SETUP_ENTRIES_MAX * 2 && cSlots < data.cEntries * 2)
        cSlots *= 2;
    Index.pSlots = (IndexSlot *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                          cSlots * sizeof(IndexSlot));
    if (Index.pSlots == NULL)
        return 0;
    Index.cSlots = cSlots;
    static WCHAR wsz[MAX_PATH];
    const uint8_t *p = data.pEntries;
    for (uint32_t i = 0; i < data.cEntries && i < SETUP_ENTRIES_MAX; ++i) {
        const uint8_t *pEntry = p;
        SetupEntry e;
        ReadEntry(&p, &e);
        if (i % PUMP_EVERY == PUMP_EVERY - 1)
            PumpMessages();   // a stop asked for here is seen by the caller's next look
        if (!FoldSetupPath(e.path, wsz))
            continue;   // a path the system cannot name was refused before (preflight)
        uint32_t dwHash = FoldedHash(e.bKind, wsz), k = dwHash & (cSlots - 1);
        while (Index.pSlots[k].pEntry != NULL)
            k = (k + 1) & (cSlots - 1);
        Index.pSlots[k].pEntry = pEntry;
        Index.pSlots[k].dwHash = dwHash;
    }
    return 1;
}

int NameIndexHas(const SetupEntry &wanted)
{
    static WCHAR wszWanted[MAX_PATH], wszFound[MAX_PATH];
    if (Index.pSlots == NULL || !FoldSetupPath(wanted.path, wszWanted))
        return 0;
    uint32_t dwHash = FoldedHash(wanted.bKind, wszWanted);
    for (uint32_t k = dwHash & (Index.cSlots - 1); Index.pSlots[k].pEntry != NULL;
         k = (k + 1) & (Index.cSlots - 1)) {
        if (Index.pSlots[k].dwHash != dwHash)
            continue;
        const uint8_t *p = Index.pSlots[k].pEntry;
        SetupEntry e;
        ReadEntry(&p, &e);
        if (e.bKind == wanted.bKind && FoldSetupPath(e.path, wszFound) && SameWide(wszWanted, wszFound))
            return 1;
    }
    return 0;
}
