// Installing over an installed product is an upgrade. The uninstaller already
// in the installation folder, when it is ours and of the same product id,
// says what the earlier version installed: its files that this version no
// longer has are removed in the same transaction that puts the new files in
// place (moved aside with the replaced ones, deleted with them on success,
// moved back on failure), and the folders it created stay listed in the new
// uninstaller, which replaces the old one. The product keeps one entry (its
// key is the product id) and one uninstaller.
//
// Only an uninstaller this engine wrote is read: the launcher's location
// record gives the archive, whose setup data record must be stored DEFLATE
// blocks, and whose setup data must parse as an uninstaller's. Anything else
// counts as no earlier installation.
#include "engine.h"

#include "archive_header.h"

enum {
    MARKER_SEARCH_BYTES = 0x10000,   // the launcher's location record lies in its first sectors
    PREVIOUS_DATA_MAX = 64 << 20,
    PUMP_EVERY = 256,   // entries between two looks at the window's messages
};

struct PreviousInstall {
    uint8_t *pBlock;     // the earlier uninstaller's setup data
    SetupData data;      // valid when pBlock is not null
};
static PreviousInstall Previous;

static uint32_t Get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int ReadAt(HANDLE h, uint32_t dwOffset, void *p, uint32_t cb)
{
    DWORD cbRead = 0;
    return SetFilePointer(h, (LONG)dwOffset, NULL, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(h, p, cb, &cbRead, NULL) && cbRead == cb;
}

// The archive offset from the launcher's location record, or 0.
static uint32_t FindArchiveOffset(HANDLE h)
{
    static uint8_t ab[MARKER_SEARCH_BYTES];
    DWORD cbRead = 0;
    if (SetFilePointer(h, 0, NULL, FILE_BEGIN) != 0 || !ReadFile(h, ab, sizeof ab, &cbRead, NULL))
        return 0;
    static const uint8_t abMarker[] = OFFSET_MARKER_BYTES;
    for (uint32_t i = 0; i + LOCATION_RECORD_SIZE <= cbRead; ++i) {
        if (ab[i] == abMarker[0] && ab[i + 1] == abMarker[1] && ab[i + 2] == abMarker[2] &&
            ab[i + 3] == abMarker[3])
            return Get32(ab + i + LOCATION_OFFSET_AT);
    }
    return 0;
}

// A record of stored blocks holding exactly cbData bytes, into pOut.
static int ReadStoredRecord(HANDLE h, uint32_t dwAt, uint32_t cbRecord, uint8_t *pOut, uint32_t cbData)
{
    uint32_t cbDone = 0, dwEnd = dwAt + cbRecord;
    for (;;) {
        uint8_t abHead[5];
        if (dwAt + 5 > dwEnd || !ReadAt(h, dwAt, abHead, 5) || (abHead[0] & 0x6) != 0)
            return 0;
        uint32_t cb = abHead[1] | abHead[2] << 8;
        if ((cb ^ (abHead[3] | abHead[4] << 8)) != 0xFFFF || cb > cbData - cbDone ||
            dwAt + 5 + cb > dwEnd || !ReadAt(h, dwAt + 5, pOut + cbDone, cb))
            return 0;
        cbDone += cb;
        dwAt += 5 + cb;
        if (abHead[0] & 1)
            return cbDone == cbData;
    }
}

static int ReadPreviousData(HANDLE h)
{
    uint32_t dwArchive = FindArchiveOffset(h);
    ArchiveHeader header;
    if (dwArchive == 0 || !ReadAt(h, dwArchive, &header, sizeof header))
        return 0;
    uint32_t cbData = header.dwSizes[SIZE_SETUP_DATA];
    uint32_t cbDataRecord = header.dwSizes[SIZE_SETUP_DATA_STREAM];
    uint32_t cbSplashRecord = header.dwSizes[SIZE_SPLASH_STREAM];
    if (header.dwFlags & ARCHIVE_FLAG_LOCAL_HEADERS || cbData == 0 ||
        cbData > PREVIOUS_DATA_MAX || cbDataRecord > PREVIOUS_DATA_MAX || cbSplashRecord > PREVIOUS_DATA_MAX)
        return 0;
    uint32_t dwAt = dwArchive + sizeof header + header.cbStrings + cbSplashRecord;
    Previous.pBlock = (uint8_t *)HeapAlloc(GetProcessHeap(), 0, cbData);
    return Previous.pBlock != NULL && ReadStoredRecord(h, dwAt, cbDataRecord, Previous.pBlock, cbData) &&
           ParseSetupData(Previous.pBlock, cbData, &Previous.data) == SETUP_OK;
}

static int SameText(const CountedText &a, const CountedText &b)
{
    if (a.cch != b.cch)
        return 0;
    for (uint32_t i = 0; i < a.cch; ++i) {
        if (LowerAscii(a.p[i]) != LowerAscii(b.p[i]))
            return 0;
    }
    return 1;
}

void LoadPreviousInstall()
{
    if (!WantsUninstaller())
        return;
    char szPath[PATH_BYTES] = "";
    if (!AppendText(szPath, sizeof szPath, Setup.szFolder) ||
        !AppendText(szPath, sizeof szPath, "\\" UNINSTALLER_NAME))
        return;
    HANDLE h = FsCreateFile(szPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE)
        return;
    int fOk = ReadPreviousData(h);
    CloseHandle(h);
    fOk = fOk && (Previous.data.dwFlags & SETUP_FLAG_UNINSTALLER) &&
          SameText(Previous.data.productId, Setup.data.productId);
    if (!fOk)
        FreePreviousInstall();
}

void FreePreviousInstall()
{
    NameIndexFree();
    if (Previous.pBlock != NULL)
        HeapFree(GetProcessHeap(), 0, Previous.pBlock);
    Previous.pBlock = NULL;
}

uint32_t PreviousEntryCount()
{
    return Previous.pBlock != NULL ? Previous.data.cEntries : 0;
}

int PreviousFolderCreated()
{
    return Previous.pBlock != NULL && (Previous.data.dwFlags & SETUP_FLAG_FOLDER_CREATED);
}

// A dropped file is removed only as the uninstaller would remove it:
// reached through no link, and not changed since it was installed
// (removal_checks.cpp). A changed one stays where it is, the user's now, and
// the new uninstaller does not list it. One that cannot be read is
// journaled all the same: if it is gone, the commit finds nothing to move;
// if it is in use, the commit fails on it and takes everything back, as for
// any file it cannot move.
static int MayRemoveDropped(const SetupEntry &e)
{
    char szTarget[PATH_BYTES];
    if (!EntryTarget(e, szTarget))
        return 0;
    const char *pszWhy = WhyPathStays(szTarget);
    if (pszWhy == NULL && HoldsInstalledBytes(szTarget, e.cbSize, e.dwCrc) == 0)
        pszWhy = "changed since it was installed";
    if (pszWhy == NULL)
        return 1;
    // Gone already: nothing to keep or to say.
    if (FsAttributes(szTarget) != INVALID_FILE_ATTRIBUTES)
        NoteKeptPath(szTarget, pszWhy);
    return 0;
}

// The earlier version's files that this one does not install, journaled for
// removal. Each is looked up in the index of the new setup's paths
// (name_index.cpp), built here and kept for RemoveEmptiedPreviousFolders:
// linear in the counts.
int JournalDroppedFiles()
{
    if (Previous.pBlock == NULL)
        return 0;
    if (!NameIndexBuild(Setup.data))
        return WriteFailed(Setup.szFolder, ERROR_NOT_ENOUGH_MEMORY);
    const uint8_t *p = Previous.data.pEntries;
    for (uint32_t i = 0; i < Previous.data.cEntries; ++i) {
        const uint8_t *pEntry = p;
        SetupEntry e;
        ReadEntry(&p, &e);
        if (i % PUMP_EVERY == 0 && PumpMessages())
            return EXIT_CANCELLED;
        if (e.bKind == ENTRY_FILE && !NameIndexHas(e) && MayRemoveDropped(e) &&
            !JournalAddRemoval(pEntry))
            return WriteFailed(Setup.szFolder, ERROR_NOT_ENOUGH_MEMORY);
    }
    return 0;
}

// The folders the earlier versions created that this one lists no more
// (it created none of them: they existed), for the new uninstaller.
const uint8_t *NextPreviousFolder(const uint8_t **pp, uint32_t *pi, SetupEntry *pEntry)
{
    if (Previous.pBlock == NULL)
        return NULL;
    if (*pp == NULL)
        *pp = Previous.data.pEntries;
    while (*pi < Previous.data.cEntries) {
        ++*pi;
        const uint8_t *pEntry0 = *pp;
        ReadEntry(pp, pEntry);
        if (pEntry->bKind == ENTRY_FOLDER)
            return pEntry0;
    }
    return NULL;
}

// Newest first; a folder that holds anything stays, and so does one reached
// through a link or that is one. The folders' entries are gathered in one
// walk and visited backwards. The window's messages are dispatched now and
// then; the files are committed by now, so a stop asked for here comes too
// late and changes nothing.
void RemoveEmptiedPreviousFolders()
{
    if (Previous.pBlock == NULL)
        return;
    const uint8_t **ppFolders = (const uint8_t **)HeapAlloc(
        GetProcessHeap(), 0, (Previous.data.cEntries + 1) * sizeof(const uint8_t *));
    if (ppFolders == NULL)
        return;   // the folders stay; the new uninstaller lists them
    const uint8_t *p = Previous.data.pEntries;
    uint32_t cFolders = 0;
    for (uint32_t i = 0; i < Previous.data.cEntries; ++i) {
        const uint8_t *pEntry = p;
        SetupEntry e;
        ReadEntry(&p, &e);
        if (e.bKind == ENTRY_FOLDER)
            ppFolders[cFolders++] = pEntry;
    }
    for (uint32_t k = cFolders; k-- > 0;) {
        if (k % PUMP_EVERY == 0)
            PumpMessages();
        SetupEntry e;
        p = ppFolders[k];
        ReadEntry(&p, &e);
        char szTarget[PATH_BYTES];
        if (!NameIndexHas(e) && EntryTarget(e, szTarget) && WhyPathStays(szTarget) == NULL)
            FsRemoveFolder(szTarget);
    }
    HeapFree(GetProcessHeap(), 0, ppFolders);
}
