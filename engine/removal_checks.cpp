// What the uninstaller and an upgrade may delete: only a path they listed,
// reached from the installation folder through no link, and, for a file,
// only while it holds what was installed.
//
// A user who can write the installation folder could replace a folder of
// it by a junction or a symbolic link to a place they cannot write
// (System32); an elevated uninstaller deleting the listed names through it
// would delete that place's files. So the folder itself and every
// component below it, down to the path itself, must not be a reparse point:
// GetFileAttributes reports FILE_ATTRIBUTE_REPARSE_POINT for the link
// itself, junction or symbolic link alike, and it follows no link in the
// last component. A link made between this check and the deletion is not
// noticed (as at installation, engine/README.md).
//
// A file the user changed (its size or its CRC-32 differs from what was
// installed) is the user's now, and stays.
#include "engine.h"

enum {
    CHECK_CHUNK = 65536,
};

static int IsReparsePoint(const char *psz)
{
    DWORD dw = FsAttributes(psz);
    return dw != INVALID_FILE_ATTRIBUTES && (dw & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The path starts with the installation folder and a separator, and no
// component after it is empty, "." or "..": it cannot name anything outside.
static int LiesBelowFolder(const char *psz)
{
    uint32_t cchFolder = TextLength(Setup.szFolder), cch = TextLength(psz);
    if (cchFolder == 0 || cch <= cchFolder + 1 || psz[cchFolder] != '\\')
        return 0;
    for (uint32_t i = 0; i < cchFolder; ++i) {
        if (psz[i] != Setup.szFolder[i])
            return 0;
    }
    uint32_t iPart = cchFolder + 1;
    for (uint32_t i = iPart; i <= cch; ++i) {
        if (psz[i] == '/')
            return 0;
        if (i < cch && psz[i] != '\\')
            continue;
        uint32_t cchPart = i - iPart;
        if (cchPart == 0 || (psz[iPart] == '.' && (cchPart == 1 || (cchPart == 2 && psz[iPart + 1] == '.'))))
            return 0;
        iPart = i + 1;
    }
    return 1;
}

// The installation folder, then each component of the path below it.
static int PassesThroughLink(const char *pszPath)
{
    static char szLink[PATH_BYTES];
    return IsReparsePoint(Setup.szFolder) || FindLinkBelowFolder(pszPath, 1, szLink);
}

const char *WhyPathStays(const char *pszPath)
{
    if (!LiesBelowFolder(pszPath))
        return "outside the installation folder";
    if (PassesThroughLink(pszPath))
        return "reached through a link";
    return NULL;
}

int FolderIsLink(const char *pszFolder)
{
    return IsReparsePoint(pszFolder);
}

int HoldsInstalledBytes(const char *pszPath, uint32_t cbSize, uint32_t dwCrc)
{
    HANDLE h = FsCreateFile(pszPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    DWORD dwHigh = 0;
    DWORD cbLow = GetFileSize(h, &dwHigh);
    int r = cbLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR ? -1
            : dwHigh == 0 && cbLow == cbSize                          ? 1
                                                                      : 0;
    static uint8_t ab[CHECK_CHUNK];
    uint32_t crc = 0, cbLeft = cbSize;
    while (r == 1 && cbLeft > 0) {
        DWORD cbRead = 0;
        DWORD cbAsk = cbLeft < (uint32_t)CHECK_CHUNK ? cbLeft : (uint32_t)CHECK_CHUNK;
        if (!ReadFile(h, ab, cbAsk, &cbRead, NULL)) {
            r = -1;
            break;
        }
        if (cbRead == 0) {
            r = 0;   // shorter than it was a moment ago
            break;
        }
        crc = Crc32Update(crc, ab, cbRead);
        cbLeft -= cbRead;
    }
    CloseHandle(h);
    return r == 1 && crc != dwCrc ? 0 : r;
}

const char *WhyFileStays(const char *pszPath, const SetupEntry &e)
{
    const char *pszWhy = WhyPathStays(pszPath);
    if (pszWhy != NULL)
        return pszWhy;
    int r = HoldsInstalledBytes(pszPath, e.cbSize, e.dwCrc);
    return r == 1 ? NULL : r == 0 ? "changed since it was installed" : "could not be read";
}
