// Names the installation cannot give as listed, found before anything is
// written: two paths of the setup data that Windows takes for one (it does
// not tell upper from lower case, in any script), a root uninstall.exe
// beside the uninstaller this setup writes, and a name of the engine's own
// temporary files, backups or record. Without this check such a setup would
// extract everything and then fail its commit every time.
//
// Each path is folded to upper case as the system does (FoldSetupPath, shared
// with the upgrade's index of names) and hashed into an open-addressing table
// of entry indexes, so that the check is linear in the entries; paths that
// meet in the table are folded again and compared.
#include "engine.h"

enum { SLOT_EMPTY = 0xFFFFFFFFu };

struct ClashTable {
    uint32_t *pSlots;   // entry indexes (UNINSTALLER_INDEX for uninstall.exe), or SLOT_EMPTY
    uint32_t cSlots;    // a power of two, at least twice the paths
    const uint8_t **ppEntries;   // entry i of the setup data
};
static ClashTable Clashes;

enum : uint32_t { UNINSTALLER_INDEX = 0xFFFFFFFEu };

static const CountedText UninstallerPath = {UNINSTALLER_NAME, sizeof UNINSTALLER_NAME - 1};

static CountedText PathOf(uint32_t iEntry)
{
    if (iEntry == UNINSTALLER_INDEX)
        return UninstallerPath;
    const uint8_t *p = Clashes.ppEntries[iEntry];
    SetupEntry e;
    ReadEntry(&p, &e);
    return e.path;
}

static int RefuseClash(uint32_t iFirst, uint32_t iSecond)
{
    static char szText[2 * PATH_BYTES + 2];
    szText[0] = '\0';
    AppendSetupText(szText, sizeof szText, PathOf(iFirst));
    AppendText(szText, sizeof szText, "\n");
    AppendSetupText(szText, sizeof szText, PathOf(iSecond));
    ShowError("The setup is damaged: it lists two names that Windows takes for one.", szText, 0);
    return EXIT_DAMAGED;
}

// Adds a path; 0, or EXIT_DAMAGED when the table holds its twin.
static int AddPath(uint32_t iEntry)
{
    static WCHAR wszNew[MAX_PATH], wszOld[MAX_PATH];
    if (!FoldSetupPath(PathOf(iEntry), wszNew))
        return 0;   // the name check refuses it with its own words
    uint32_t mask = Clashes.cSlots - 1;
    for (uint32_t i = FoldedHash(0, wszNew) & mask;; i = (i + 1) & mask) {
        uint32_t iOld = Clashes.pSlots[i];
        if (iOld == SLOT_EMPTY) {
            Clashes.pSlots[i] = iEntry;
            return 0;
        }
        if (FoldSetupPath(PathOf(iOld), wszOld) && SameWide(wszNew, wszOld))
            return RefuseClash(iOld, iEntry);
    }
}

static int ClashesIn()
{
    int r = 0;
    const uint8_t *p = Setup.data.pEntries;
    for (uint32_t i = 0; i < Setup.data.cEntries; ++i) {
        Clashes.ppEntries[i] = p;
        SetupEntry e;
        ReadEntry(&p, &e);
    }
    for (uint32_t i = 0; r == 0 && i < Setup.data.cEntries; ++i)
        r = AddPath(i);
    if (r == 0 && WantsUninstaller())
        r = AddPath(UNINSTALLER_INDEX);
    return r;
}

int CheckNameClashes()
{
    uint32_t cPaths = Setup.data.cEntries + 1;
    uint32_t cSlots = 16;
    while (cSlots < 2 * cPaths && cSlots < 0x40000000u)
        cSlots *= 2;
    if (cSlots < 2 * cPaths)
        return WriteFailed(Setup.szFolder, ERROR_NOT_ENOUGH_MEMORY);
    Clashes.cSlots = cSlots;
    Clashes.pSlots = (uint32_t *)HeapAlloc(GetProcessHeap(), 0, cSlots * 4);
    Clashes.ppEntries = (const uint8_t **)HeapAlloc(GetProcessHeap(), 0, cPaths * sizeof(uint8_t *));
    int r = 0;
    if (Clashes.pSlots == NULL || Clashes.ppEntries == NULL) {
        r = WriteFailed(Setup.szFolder, ERROR_NOT_ENOUGH_MEMORY);
    } else {
        FillBytes(Clashes.pSlots, 0xFF, cSlots * 4);
        r = ClashesIn();
    }
    if (Clashes.pSlots != NULL)
        HeapFree(GetProcessHeap(), 0, Clashes.pSlots);
    if (Clashes.ppEntries != NULL)
        HeapFree(GetProcessHeap(), 0, (void *)Clashes.ppEntries);
    Clashes.pSlots = NULL;
    Clashes.ppEntries = NULL;
    return r;
}

static int IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "~rsN.tmp", "~rsN.bak" (N decimal digits) or the record's "~rs.jnl",
// in any case.
int IsEngineOwnName(const char *pszName)
{
    if (pszName[0] != '~' || LowerAscii(pszName[1]) != 'r' || LowerAscii(pszName[2]) != 's')
        return 0;
    const char *p = pszName + 3;
    if (EqualsIgnoreCase(p, ".jnl"))
        return 1;
    if (!IsDigit(*p))
        return 0;
    while (IsDigit(*p))
        ++p;
    return EqualsIgnoreCase(p, ".tmp") || EqualsIgnoreCase(p, ".bak");
}
