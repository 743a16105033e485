// The commit's record on disk: "~rs.jnl" in the installation folder. It is
// written whole and flushed before the commit moves the first file, and
// marked when every new file is in place, so that whatever a crash or a
// power cut interrupts, the next run in that folder can finish the commit or
// take it back (recovery.cpp).
//
// Layout, little-endian:
//   "RSJ1"
//   u32 state     JOURNAL_WRITING until the whole record is on the disk; no
//                 file has moved before it says JOURNAL_PREPARED;
//                 JOURNAL_COMMITTED once every new file is in place and
//                 flushed (only the backups are left to delete)
//   u32 files, u32 folders
//   each file:    u8 flags (JOURNAL_REMOVAL, JOURNAL_HAD_TARGET),
//                 u32 N of ~rsN.tmp, u32 N of ~rsN.bak, u32 size, u32 CRC-32
//                 of the new file, u16 + bytes: its path in the folder
//                 (UTF-8), u16 + bytes: the old file's own spelling of its
//                 name where it differs (else none)
//   each folder:  u16 + bytes: an absolute folder this run created, in the
//                 order created
#include "engine.h"

enum {
    STAGE_BYTES = 16384,
    STATE_AT = 4,
};

static const uint8_t abMagic[4] = {'R', 'S', 'J', '1'};

// The record being written: bytes collect in ab and go to h when it fills.
struct JournalWriter {
    HANDLE h;        // valid while fOpen
    int fOpen;
    uint8_t ab[STAGE_BYTES];
    uint32_t cb;
    DWORD dwError;   // the first write's failure; nothing more is written after it
};
static JournalWriter Writer;

int JournalFilePath(const char *pszFolder, char *pszPath)
{
    pszPath[0] = '\0';
    return AppendText(pszPath, PATH_BYTES, pszFolder) &&
           AppendText(pszPath, PATH_BYTES, "\\" JOURNAL_FILE_NAME);
}

static void WriteStaged()
{
    DWORD cbDone = 0;
    if (Writer.dwError == 0 && Writer.cb != 0 &&
        (!WriteFile(Writer.h, Writer.ab, Writer.cb, &cbDone, NULL) || cbDone != Writer.cb))
        Writer.dwError = GetLastError() != 0 ? GetLastError() : ERROR_DISK_FULL;
    Writer.cb = 0;
}

static void PutBytes(const void *pv, uint32_t cb)
{
    const uint8_t *p = (const uint8_t *)pv;
    for (uint32_t i = 0; i < cb; ++i) {
        if (Writer.cb == STAGE_BYTES)
            WriteStaged();
        Writer.ab[Writer.cb++] = p[i];
    }
}

static void Put16(uint32_t v)
{
    uint8_t a[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    PutBytes(a, 2);
}

static void Put32(uint32_t v)
{
    uint8_t a[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    PutBytes(a, 4);
}

static void PutText(const char *psz)
{
    uint32_t cch = psz != NULL ? TextLength(psz) : 0;
    Put16(cch);
    PutBytes(psz, cch);
}

DWORD JournalFileCreate(uint32_t cFiles, uint32_t cFolders)
{
    char szPath[PATH_BYTES];
    if (!JournalFilePath(Setup.szFolder, szPath))
        return ERROR_FILENAME_EXCED_RANGE;
    // CREATE_NEW: a record left here was dealt with before this run began,
    // so one that exists now is another run's, at work in the same folder.
    Writer.h = FsCreateFile(szPath, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    if (Writer.h == INVALID_HANDLE_VALUE)
        return GetLastError() != 0 ? GetLastError() : ERROR_ACCESS_DENIED;
    Writer.fOpen = 1;
    Writer.cb = 0;
    Writer.dwError = 0;
    PutBytes(abMagic, sizeof abMagic);
    Put32(JOURNAL_WRITING);
    Put32(cFiles);
    Put32(cFolders);
    return 0;
}

void JournalFilePutFile(const JournalFileEntry &f)
{
    uint8_t bFlags = f.bFlags;
    PutBytes(&bFlags, 1);
    Put32(f.nTemp);
    Put32(f.nBackup);
    Put32(f.cbSize);
    Put32(f.dwCrc);
    PutText(f.pszPath);
    PutText(f.pszOwnName);
}

void JournalFilePutFolder(const char *pszFolder)
{
    PutText(pszFolder);
}

static DWORD WriteState(uint32_t dwState)
{
    uint8_t a[4] = {(uint8_t)dwState, (uint8_t)(dwState >> 8), (uint8_t)(dwState >> 16),
                    (uint8_t)(dwState >> 24)};
    DWORD cbDone = 0;
    if (SetFilePointer(Writer.h, STATE_AT, NULL, FILE_BEGIN) != STATE_AT ||
        !WriteFile(Writer.h, a, sizeof a, &cbDone, NULL) || cbDone != sizeof a ||
        !FlushFileBuffers(Writer.h))
        return GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    return 0;
}

// The whole record reaches the disk before its state says it may be acted
// on: a record cut short by a crash still says JOURNAL_WRITING.
DWORD JournalFileSeal()
{
    WriteStaged();
    if (Writer.dwError != 0)
        return Writer.dwError;
    if (!FlushFileBuffers(Writer.h))
        return GetLastError();
    return WriteState(JOURNAL_PREPARED);
}

DWORD JournalFileMarkCommitted()
{
    return WriteState(JOURNAL_COMMITTED);
}

void JournalFileRemove()
{
    if (!Writer.fOpen)
        return;
    CloseHandle(Writer.h);
    Writer.fOpen = 0;
    char szPath[PATH_BYTES];
    if (JournalFilePath(Setup.szFolder, szPath))
        FsDeleteFile(szPath);
}

// --- reading a record back ---------------------------------------------------

static uint32_t Get16(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

static uint32_t Get32(const uint8_t *p)
{
    return Get16(p) | Get16(p + 2) << 16;
}

// A counted text at *pp into psz (terminated); 0 when it runs past pEnd or
// does not fit.
static int TakeText(const uint8_t **pp, const uint8_t *pEnd, char *psz)
{
    if (pEnd - *pp < 2)
        return 0;
    uint32_t cch = Get16(*pp);
    *pp += 2;
    if ((uint32_t)(pEnd - *pp) < cch || cch >= PATH_BYTES)
        return 0;
    for (uint32_t i = 0; i < cch; ++i) {
        psz[i] = (char)(*pp)[i];
        if (psz[i] == '\0')
            return 0;
    }
    psz[cch] = '\0';
    *pp += cch;
    return 1;
}

int JournalFileParseHeader(const uint8_t *p, uint32_t cb, JournalFileHeader *pHeader)
{
    if (cb < 16)
        return 0;
    for (uint32_t i = 0; i < sizeof abMagic; ++i) {
        if (p[i] != abMagic[i])
            return 0;
    }
    pHeader->dwState = Get32(p + 4);
    pHeader->cFiles = Get32(p + 8);
    pHeader->cFolders = Get32(p + 12);
    return 1;
}

int JournalFileNextFile(const uint8_t **pp, const uint8_t *pEnd, JournalFileRecord *pFile)
{
    const uint8_t *p = *pp;
    if (pEnd - p < 17)
        return 0;
    pFile->bFlags = p[0];
    pFile->nTemp = Get32(p + 1);
    pFile->nBackup = Get32(p + 5);
    pFile->cbSize = Get32(p + 9);
    pFile->dwCrc = Get32(p + 13);
    p += 17;
    if (!TakeText(&p, pEnd, pFile->szPath) || !TakeText(&p, pEnd, pFile->szOwnName))
        return 0;
    *pp = p;
    return 1;
}

int JournalFileNextFolder(const uint8_t **pp, const uint8_t *pEnd, char *pszFolder)
{
    return TakeText(pp, pEnd, pszFolder);
}
