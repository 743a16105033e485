// The checks of every target before anything is written, so that what they
// refuse leaves the user's folders as they were:
// - the system can name the path (not too long; on Windows 9x, every
//   character in the ANSI code page);
// - no existing folder below the installation folder is a reparse point (a
//   junction or a symbolic link): a file written through it would land
//   outside the installation folder, for an elevated setup perhaps in a
//   place its user could not write;
// - a file's target is not an existing folder.
#include "engine.h"

static int IsLink(DWORD dwAttributes)
{
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

static int RefuseLink(const char *pszFolder)
{
    ShowError("A folder inside the installation folder is a link to another place; "
              "the setup does not install through it.",
              pszFolder, 0);
    return EXIT_BAD_OPTION;
}

// Each existing folder of the target below the installation folder, and
// the target itself when it is to be a folder.
static int CheckNoLink(const char *pszTarget, int fFolder)
{
    char sz[PATH_BYTES] = "";
    AppendText(sz, sizeof sz, pszTarget);
    uint32_t cch = TextLength(sz);
    for (uint32_t i = TextLength(Setup.szFolder) + 1; i <= cch; ++i) {
        if (i < cch && sz[i] != '\\')
            continue;
        if (i == cch && !fFolder)
            break;
        sz[i] = '\0';
        DWORD dw = FsAttributes(sz);
        if (dw == INVALID_FILE_ATTRIBUTES)
            return 0;   // nothing deeper exists either
        if (IsLink(dw))
            return RefuseLink(sz);
        sz[i] = '\\';
    }
    return 0;
}

static int CheckTarget(const SetupEntry &e)
{
    char szTarget[PATH_BYTES];
    if (!EntryTarget(e, szTarget))
        return WriteFailed(Setup.szFolder, ERROR_FILENAME_EXCED_RANGE);
    DWORD dwError = SystemNameError(szTarget);
    if (dwError != 0)
        return WriteFailed(szTarget, dwError);
    int r = CheckNoLink(szTarget, e.bKind == ENTRY_FOLDER);
    if (r != 0)
        return r;
    DWORD dw = FsAttributes(szTarget);
    if (e.bKind == ENTRY_FILE && dw != INVALID_FILE_ATTRIBUTES && (dw & FILE_ATTRIBUTE_DIRECTORY))
        return WriteFailed(szTarget, ERROR_ACCESS_DENIED);
    return 0;
}

int CheckTargets()
{
    DWORD dwError = SystemNameError(Setup.szFolder);
    if (dwError != 0)
        return WriteFailed(Setup.szFolder, dwError);
    const uint8_t *p = Setup.data.pEntries;
    for (uint32_t i = 0; i < Setup.data.cEntries; ++i) {
        SetupEntry e;
        ReadEntry(&p, &e);
        int r = CheckTarget(e);
        if (r != 0)
            return r;
    }
    return 0;
}
