// The files and folders the engine touches, named in UTF-8. On NT each call
// goes to the wide-character function; on Windows 9x to the ANSI one, and a
// name the ANSI code page cannot represent exactly fails with
// ERROR_NO_UNICODE_TRANSLATION rather than reach a file of another name.
#include "engine.h"

// A path as the system takes it; only the member of this system is filled.
struct SystemPath {
    WCHAR wsz[MAX_PATH];
    char sz[MAX_PATH];
};

static int ToSystemPath(const char *psz, SystemPath *pPath)
{
    if (IsWideSystem()) {
        if (Utf8ToWide(psz, pPath->wsz, MAX_PATH))
            return 1;
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    if (Utf8ToAnsi(psz, pPath->sz, MAX_PATH, 1))
        return 1;
    WCHAR wsz[MAX_PATH];
    SetLastError(Utf8ToWide(psz, wsz, MAX_PATH) ? ERROR_NO_UNICODE_TRANSLATION
                                                : ERROR_FILENAME_EXCED_RANGE);
    return 0;
}

DWORD SystemNameError(const char *psz)
{
    SystemPath path;
    return ToSystemPath(psz, &path) ? 0 : GetLastError();
}

DWORD FsAttributes(const char *psz)
{
    SystemPath p;
    if (!ToSystemPath(psz, &p))
        return INVALID_FILE_ATTRIBUTES;
    return IsWideSystem() ? GetFileAttributesW(p.wsz) : GetFileAttributesA(p.sz);
}

int FsSetAttributes(const char *psz, DWORD dwAttributes)
{
    SystemPath p;
    if (!ToSystemPath(psz, &p))
        return 0;
    return IsWideSystem() ? SetFileAttributesW(p.wsz, dwAttributes)
                          : SetFileAttributesA(p.sz, dwAttributes);
}

int FsCreateFolder(const char *psz)
{
    SystemPath p;
    if (!ToSystemPath(psz, &p))
        return 0;
    return IsWideSystem() ? CreateDirectoryW(p.wsz, NULL) : CreateDirectoryA(p.sz, NULL);
}

int FsRemoveFolder(const char *psz)
{
    SystemPath p;
    if (!ToSystemPath(psz, &p))
        return 0;
    return IsWideSystem() ? RemoveDirectoryW(p.wsz) : RemoveDirectoryA(p.sz);
}

// The engine deletes only files it made or moved aside: a read-only one
// is made deletable first.
int FsDeleteFile(const char *psz)
{
    SystemPath p;
    if (!ToSystemPath(psz, &p))
        return 0;
    if (IsWideSystem()) {
        SetFileAttributesW(p.wsz, FILE_ATTRIBUTE_NORMAL);
        return DeleteFileW(p.wsz);
    }
    SetFileAttributesA(p.sz, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(p.sz);
}

// Deletes the file, trying again every 100 ms up to cTries times while
// another program (a scanner, an image still mapped) holds it; 1 when it is
// gone.
int FsDeleteSoon(const char *psz, int cTries)
{
    for (int i = 0; i < cTries; ++i) {
        if (FsDeleteFile(psz))
            return 1;
        if (FsAttributes(psz) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND)
            return 1;
        Sleep(100);
    }
    return 0;
}

// Never replaces: a file already at pszTo makes it fail. On NT the rename
// is on the disk when the call returns (write-through), so that the commit's
// record can say what has moved; Windows 9x has no such flag.
int FsMoveFile(const char *pszFrom, const char *pszTo)
{
    SystemPath from, to;
    if (!ToSystemPath(pszFrom, &from) || !ToSystemPath(pszTo, &to))
        return 0;
    return IsWideSystem() ? MoveFileExW(from.wsz, to.wsz, MOVEFILE_WRITE_THROUGH)
                          : MoveFileA(from.sz, to.sz);
}

// The name of the existing file at psz as the folder spells it, which may
// differ in case from psz's last component; 0 when there is none.
int FsOwnName(const char *psz, char *pszName, uint32_t cbName)
{
    SystemPath p;
    if (!ToSystemPath(psz, &p))
        return 0;
    int fOk = 0;
    if (IsWideSystem()) {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(p.wsz, &fd);
        if (h == INVALID_HANDLE_VALUE)
            return 0;
        FindClose(h);
        fOk = WideToUtf8(fd.cFileName, pszName, cbName);
    } else {
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA(p.sz, &fd);
        if (h == INVALID_HANDLE_VALUE)
            return 0;
        FindClose(h);
        fOk = AnsiToUtf8(fd.cFileName, pszName, cbName);
    }
    return fOk;
}

// UTF-16 units of a path as NT takes it; 0 when it is malformed.
uint32_t WideLength(const char *psz)
{
    static WCHAR wsz[TEXT_UNITS];
    if (!Utf8ToWide(psz, wsz, TEXT_UNITS))
        return 0;
    uint32_t n = 0;
    while (wsz[n] != 0)
        ++n;
    return n;
}

HANDLE FsCreateFile(const char *psz, DWORD dwAccess, DWORD dwShare, DWORD dwCreation)
{
    SystemPath p;
    if (!ToSystemPath(psz, &p))
        return INVALID_HANDLE_VALUE;
    if (IsWideSystem())
        return CreateFileW(p.wsz, dwAccess, dwShare, NULL, dwCreation, FILE_ATTRIBUTE_NORMAL, NULL);
    return CreateFileA(p.sz, dwAccess, dwShare, NULL, dwCreation, FILE_ATTRIBUTE_NORMAL, NULL);
}

// The installation folder: environment variables expanded, made absolute.
int FsFullFolder(const char *pszRaw, char *pszFull, uint32_t cbFull)
{
    if (IsWideSystem()) {
        WCHAR wszRaw[MAX_PATH], wszExpanded[MAX_PATH], wszFull[MAX_PATH];
        if (!Utf8ToWide(pszRaw, wszRaw, MAX_PATH))
            return 0;
        DWORD cch = ExpandEnvironmentStringsW(wszRaw, wszExpanded, MAX_PATH);
        if (cch == 0 || cch > MAX_PATH)
            return 0;
        cch = GetFullPathNameW(wszExpanded, MAX_PATH, wszFull, NULL);
        return cch != 0 && cch < MAX_PATH && WideToUtf8(wszFull, pszFull, cbFull);
    }
    char szRaw[MAX_PATH], szExpanded[MAX_PATH], szFull[MAX_PATH];
    if (!Utf8ToAnsi(pszRaw, szRaw, sizeof szRaw, 1))
        return 0;
    DWORD cch = ExpandEnvironmentStringsA(szRaw, szExpanded, sizeof szExpanded);
    if (cch == 0 || cch > sizeof szExpanded)
        return 0;
    cch = GetFullPathNameA(szExpanded, sizeof szFull, szFull, NULL);
    return cch != 0 && cch < sizeof szFull && AnsiToUtf8(szFull, pszFull, cbFull);
}
