// The uninstaller: uninstall.exe in the installation folder is one more setup
// of ours. It is the launcher's bytes that this setup was started from (its
// file up to the archive), then an archive: the header, the strings block,
// an empty splash record, the uninstaller's setup data (what this
// installation made: its files, the folders it created, the shortcuts) and
// this engine library as the engine stream. The records are stored DEFLATE
// blocks: the engine has no compressor, and the launcher's decoder reads them.
// The file is written as ~rsN.tmp beside its target and journaled like every
// installed file, so it takes its name in the same transaction.
#include "engine.h"

#include "archive_header.h"
#include "stream_record.h"

enum {
    STORED_BLOCK_MAX = 65535,    // LEN is 16 bits
    STORED_BLOCK_HEADER = 5,     // BFINAL/BTYPE byte (byte-aligned), LEN, NLEN
    COPY_CHUNK = 32768,
};

// The uninstaller's own entry, for the journal: a file, no record.
static uint8_t abUninstallerEntry[SETUP_ENTRY_FIXED_SIZE + sizeof UNINSTALLER_NAME - 1];

// A growing block of bytes on the process heap.
struct ByteBuffer {
    uint8_t *p;
    uint32_t cb, cbCapacity;
    int fFailed;
};

static void Put(ByteBuffer &b, const void *pv, uint32_t cb)
{
    if (b.fFailed || cb == 0)
        return;
    if (b.cb + cb > b.cbCapacity) {
        uint32_t cbNew = (b.cb + cb) * 2 + 256;
        void *p = b.p == NULL ? HeapAlloc(GetProcessHeap(), 0, cbNew)
                              : HeapReAlloc(GetProcessHeap(), 0, b.p, cbNew);
        if (p == NULL) {
            b.fFailed = 1;
            return;
        }
        b.p = (uint8_t *)p;
        b.cbCapacity = cbNew;
    }
    const uint8_t *q = (const uint8_t *)pv;
    for (uint32_t i = 0; i < cb; ++i)
        b.p[b.cb + i] = q[i];
    b.cb += cb;
}

static void Put16(ByteBuffer &b, uint32_t v)
{
    uint8_t a[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    Put(b, a, 2);
}

static void Put32(ByteBuffer &b, uint32_t v)
{
    uint8_t a[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    Put(b, a, 4);
}

static void PutText(ByteBuffer &b, const char *p, uint32_t cch)
{
    Put16(b, cch);
    Put(b, p, cch);
}

static void PutCounted(ByteBuffer &b, const CountedText &t)
{
    PutText(b, t.p, t.cch);
}

static void FreeBuffer(ByteBuffer &b)
{
    if (b.p != NULL)
        HeapFree(GetProcessHeap(), 0, b.p);
    b.p = NULL;
}

// The uninstaller, the entry and the shortcuts use NT's wide functions; on
// Windows 9x the setup installs the files alone, as before.
int WantsUninstaller()
{
    const SetupData &d = Setup.data;
    return d.productId.cch != 0 && IsWideSystem() &&
           !(d.dwFlags & (SETUP_FLAG_NO_UNINSTALLER | SETUP_FLAG_UNINSTALLER));
}

static void PutEntryHead(ByteBuffer &b, uint8_t bKind, uint8_t bAttributes, uint32_t cbSize,
                         uint32_t dwCrc, uint32_t cchPath)
{
    uint8_t a[2] = {bKind, bAttributes};
    Put(b, a, 2);
    Put16(b, 0);       // volume
    Put32(b, cbSize);
    Put32(b, dwCrc);
    Put32(b, 0);       // record offset
    Put32(b, 0);       // no record
    Put32(b, 0);       // no time
    Put32(b, 0);
    Put16(b, cchPath);
}

// The folders this installation created below its folder, relative to it,
// after those the earlier versions created (an upgrade): the uninstaller
// removes them newest first, inner folders before outer ones. Whether an
// installation created the folder itself.
static uint32_t PutCreatedFolders(ByteBuffer &b, int *pfFolderCreated)
{
    uint32_t cPut = 0;
    const uint8_t *p = NULL;
    uint32_t iPrevious = 0;
    SetupEntry e;
    while (NextPreviousFolder(&p, &iPrevious, &e) != NULL) {
        PutEntryHead(b, ENTRY_FOLDER, 0, 0, 0, e.path.cch);
        Put(b, e.path.p, e.path.cch);
        ++cPut;
    }
    *pfFolderCreated = PreviousFolderCreated();
    uint32_t cchFolder = TextLength(Setup.szFolder);
    for (uint32_t i = 0; i < JournalFolderCount(); ++i) {
        const char *psz = JournalFolder(i);
        uint32_t cch = TextLength(psz);
        if (cch == cchFolder && EqualsIgnoreCase(psz, Setup.szFolder))
            *pfFolderCreated = 1;
        if (cch <= cchFolder + 1 || psz[cchFolder] != '\\')
            continue;   // the folder itself, or one above it
        PutEntryHead(b, ENTRY_FOLDER, 0, 0, 0, cch - cchFolder - 1);
        Put(b, psz + cchFolder + 1, cch - cchFolder - 1);
        ++cPut;
    }
    return cPut;
}

// The installed files, then the folders created: the uninstaller removes
// them newest first. The uninstaller itself is not listed.
static uint32_t PutInstalledEntries(ByteBuffer &b, int *pfFolderCreated)
{
    const uint8_t *p = Setup.data.pEntries;
    uint32_t cPut = 0;
    for (uint32_t i = 0; i < Setup.data.cEntries; ++i) {
        SetupEntry e;
        ReadEntry(&p, &e);
        if (e.bKind != ENTRY_FILE)
            continue;
        PutEntryHead(b, ENTRY_FILE, 0, e.cbSize, e.dwCrc, e.path.cch);
        Put(b, e.path.p, e.path.cch);
        ++cPut;
    }
    return cPut + PutCreatedFolders(b, pfFolderCreated);
}

// The uninstaller's setup data, version 3, flagged as an uninstaller's: its
// files have no records to check, so it carries no digests (version 4).
static int BuildUninstallData(ByteBuffer &b)
{
    ByteBuffer body = {};
    const SetupData &d = Setup.data;
    PutCounted(body, d.product);
    PutText(body, Setup.szFolder, TextLength(Setup.szFolder));
    PutText(body, "", 0);
    PutCounted(body, d.productId);
    PutCounted(body, d.publisher);
    PutCounted(body, d.displayVersion);
    Put16(body, d.cShortcuts);
    Put(body, d.pShortcuts, (uint32_t)(d.pEntries - d.pShortcuts));
    int fFolderCreated;
    uint32_t cEntries = PutInstalledEntries(body, &fFolderCreated);
    uint32_t dwFlags = SETUP_FLAG_UNINSTALLER | (fFolderCreated ? SETUP_FLAG_FOLDER_CREATED : 0) |
                       (IsPerMachine() ? 0 : SETUP_FLAG_PER_USER);
    Put(b, SETUP_SIGNATURE, 4);
    Put16(b, SETUP_DATA_VERSION_3);
    Put16(b, SETUP_HEADER_SIZE);
    Put32(b, dwFlags);
    Put32(b, 0);          // set id: no volumes
    Put32(b, cEntries);
    Put16(b, 1);          // volume count
    Put16(b, 0);
    Put32(b, 0);          // no records
    Put(b, body.p, body.cb);
    int fOk = !body.fFailed && !b.fFailed;
    FreeBuffer(body);
    return fOk;
}

// A plain record of stored blocks: at least one block, even for no bytes.
static uint32_t StoredRecordSize(uint32_t cb)
{
    uint32_t cBlocks = cb == 0 ? 1 : (cb + STORED_BLOCK_MAX - 1) / STORED_BLOCK_MAX;
    return cb + cBlocks * STORED_BLOCK_HEADER + STREAM_TRAILER_SIZE;
}

static void PutStoredRecord(ByteBuffer &b, const uint8_t *p, uint32_t cb)
{
    uint32_t iAt = 0;
    do {
        uint32_t cbBlock = cb - iAt > (uint32_t)STORED_BLOCK_MAX ? (uint32_t)STORED_BLOCK_MAX : cb - iAt;
        uint8_t bFinal = iAt + cbBlock == cb ? 1 : 0;   // BTYPE 00: stored
        Put(b, &bFinal, 1);
        Put16(b, cbBlock);
        Put16(b, ~cbBlock & 0xFFFF);
        Put(b, p + iAt, cbBlock);
        iAt += cbBlock;
    } while (iAt < cb);
    Put32(b, Crc32Update(0, p, cb));
}

static HMODULE hEngineModule;

void KeepEngineModule(HMODULE h)
{
    hEngineModule = h;
}

// Reads a whole file, or its first cbWanted bytes, into a buffer.
static int ReadFileInto(HANDLE h, ByteBuffer &b, uint32_t cbWanted)
{
    static uint8_t abChunk[COPY_CHUNK];
    while (cbWanted > 0) {
        DWORD cbRead = 0;
        DWORD cbAsk = cbWanted < (uint32_t)COPY_CHUNK ? cbWanted : (uint32_t)COPY_CHUNK;
        if (!ReadFile(h, abChunk, cbAsk, &cbRead, NULL) || cbRead == 0)
            return cbWanted == 0xFFFFFFFF ? 1 : 0;
        Put(b, abChunk, cbRead);
        if (cbWanted != 0xFFFFFFFF)
            cbWanted -= cbRead;
    }
    return !b.fFailed;
}

// A signed setup's launcher names its certificate table in its security
// directory; the uninstaller has none after its archive, so the directory
// is cleared (the launcher then checks the archive's length exactly). The
// setup's PE checksum covered the setup's own archive: the uninstaller's is
// left 0, "not set", which Windows accepts for a program.
static void ClearSecurityDirectory(ByteBuffer &b)
{
    enum { PE_OFFSET_AT = 0x3C, CHECKSUM_AT = 24 + 64, SECURITY_DIRECTORY_AT = 24 + 128, DIRECTORY_SIZE = 8 };
    if (b.cb < PE_OFFSET_AT + 4 || b.p[0] != 'M' || b.p[1] != 'Z')
        return;
    uint32_t pe = (uint32_t)b.p[PE_OFFSET_AT] | (uint32_t)b.p[PE_OFFSET_AT + 1] << 8 |
                  (uint32_t)b.p[PE_OFFSET_AT + 2] << 16 | (uint32_t)b.p[PE_OFFSET_AT + 3] << 24;
    if (pe >= b.cb || b.cb - pe < SECURITY_DIRECTORY_AT + DIRECTORY_SIZE || b.p[pe] != 'P' ||
        b.p[pe + 1] != 'E')
        return;
    FillBytes(b.p + pe + SECURITY_DIRECTORY_AT, 0, DIRECTORY_SIZE);
    FillBytes(b.p + pe + CHECKSUM_AT, 0, 4);
}

// The launcher's bytes, up to the archive of the setup that runs.
static int ReadLauncherPart(ByteBuffer &b)
{
    const InstallContextRecord &c = *Setup.pContext;
    HANDLE h = CreateFileA(c.pszArchivePath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    int fOk = ReadFileInto(h, b, c.dwArchiveStart);
    CloseHandle(h);
    if (fOk)
        ClearSecurityDirectory(b);
    return fOk;
}

static int ReadEngineFile(ByteBuffer &b)
{
    WCHAR wsz[MAX_PATH];
    DWORD cch = GetModuleFileNameW(hEngineModule, wsz, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        return 0;
    HANDLE h = CreateFileW(wsz, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    int fOk = ReadFileInto(h, b, 0xFFFFFFFF);
    CloseHandle(h);
    return fOk;
}

// The archive header: the running setup's, with the sizes of the new
// streams, no splash, plain records (dwFlags bit 8 clear) and the whole
// file's length for the launcher's check.
static void PutArchiveHeader(ByteBuffer &b, uint32_t cbData, uint32_t cbEngine, uint32_t cbLauncher)
{
    const InstallContextRecord &c = *Setup.pContext;
    ArchiveHeader header = {};
    header.dwFlags = (c.dwFlags & ~(ARCHIVE_FLAG_LOCAL_HEADERS | ARCHIVE_FLAG_COUNT_BYTES)) |
                     ARCHIVE_FLAG_NO_SPLASH;
    for (int i = 0; i < 6; ++i)
        header.colors[i] = c.colors[i];
    for (int i = 0; i < 8; ++i)
        header.abHeaderExtra[i] = c.abHeaderExtra[i];
    for (int i = 0; i < 16; ++i)
        header.dwSizes[i] = c.dwSizes[i];
    header.dwSizes[SIZE_SETUP_DATA] = cbData;
    header.dwSizes[SIZE_SETUP_DATA_STREAM] = StoredRecordSize(cbData);
    header.dwSizes[SIZE_ENGINE_STREAM] = StoredRecordSize(cbEngine);
    header.dwSizes[SIZE_SPLASH] = 0;
    header.dwSizes[SIZE_SPLASH_STREAM] = StoredRecordSize(0);
    header.dwSizes[SIZE_ARCHIVE_FILE] = cbLauncher + sizeof header + c.cbStrings +
                                        header.dwSizes[SIZE_SPLASH_STREAM] +
                                        header.dwSizes[SIZE_SETUP_DATA_STREAM] +
                                        header.dwSizes[SIZE_ENGINE_STREAM];
    header.bCharSet = c.bCharSet;
    header.bPointSize = c.bPointSize;
    header.cbStrings = c.cbStrings;
    Put(b, &header, sizeof header);
    Put(b, c.pszStrings, c.cbStrings);
}

static int WriteAll(HANDLE h, const ByteBuffer &b)
{
    DWORD cbWritten = 0;
    return WriteFile(h, b.p, b.cb, &cbWritten, NULL) && cbWritten == b.cb;
}

// The whole uninstaller into h; 0, or the system's error.
// The uninstaller's size and CRC-32 in its journal entry, as an extracted
// file's are in its own: a recovery deletes a new file only when it holds
// these bytes.
static void NoteUninstallerBytes(const uint8_t *p, uint32_t cb)
{
    uint32_t dwCrc = Crc32Update(0, p, cb);
    for (int i = 0; i < 4; ++i) {
        abUninstallerEntry[4 + i] = (uint8_t)(cb >> (8 * i));
        abUninstallerEntry[8 + i] = (uint8_t)(dwCrc >> (8 * i));
    }
}

static DWORD WriteUninstallerTo(HANDLE h)
{
    ByteBuffer file = {}, data = {}, engine = {};
    DWORD dwError = ERROR_NOT_ENOUGH_MEMORY;
    if (!ReadLauncherPart(file) || !ReadEngineFile(engine)) {
        dwError = GetLastError() != 0 ? GetLastError() : ERROR_READ_FAULT;
    } else if (BuildUninstallData(data)) {
        uint32_t cbLauncher = file.cb;
        PutArchiveHeader(file, data.cb, engine.cb, cbLauncher);
        PutStoredRecord(file, NULL, 0);
        PutStoredRecord(file, data.p, data.cb);
        PutStoredRecord(file, engine.p, engine.cb);
        if (!file.fFailed)
            dwError = WriteAll(h, file) && FlushFileBuffers(h) ? 0 : GetLastError();
        if (dwError == 0)
            NoteUninstallerBytes(file.p, file.cb);
    }
    FreeBuffer(file);
    FreeBuffer(data);
    FreeBuffer(engine);
    return dwError;
}

int AddUninstaller()
{
    if (!WantsUninstaller())
        return 0;
    uint8_t *p = abUninstallerEntry;
    FillBytes(p, 0, sizeof abUninstallerEntry);
    uint32_t cchName = sizeof UNINSTALLER_NAME - 1;
    p[28] = (uint8_t)cchName;
    for (uint32_t i = 0; i < cchName; ++i)
        p[SETUP_ENTRY_FIXED_SIZE + i] = (uint8_t)UNINSTALLER_NAME[i];
    char szTarget[PATH_BYTES], szTemp[PATH_BYTES];
    szTarget[0] = '\0';
    if (!AppendText(szTarget, sizeof szTarget, Setup.szFolder) ||
        !AppendText(szTarget, sizeof szTarget, "\\" UNINSTALLER_NAME))
        return WriteFailed(Setup.szFolder, ERROR_FILENAME_EXCED_RANGE);
    uint32_t nTemp;
    HANDLE h = CreateTempFile(szTarget, &nTemp, szTemp);
    if (h == INVALID_HANDLE_VALUE)
        return WriteFailed(szTarget, GetLastError());
    if (!JournalAddFile(abUninstallerEntry, nTemp)) {
        CloseHandle(h);
        FsDeleteFile(szTemp);
        return WriteFailed(szTarget, ERROR_NOT_ENOUGH_MEMORY);
    }
    DWORD dwError = WriteUninstallerTo(h);
    CloseHandle(h);
    return dwError == 0 ? 0 : WriteFailed(szTarget, dwError);
}
