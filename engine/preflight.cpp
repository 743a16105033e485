// The checks of every target before anything is written, so that what they
// refuse leaves the user's folders as they were:
// - the system can name the path (not too long; on Windows 9x, every
//   character in the ANSI code page);
// - no existing folder below the installation folder is a reparse point (a
//   junction or a symbolic link): a file written through it would land
//   outside the installation folder, for an elevated setup perhaps in a
//   place its user could not write;
// - a file's target is not an existing folder;
// - no name is one the engine gives its own files (~rsN.tmp, ~rsN.bak,
//   ~rs.jnl), and no two names are one for Windows (name_clashes.cpp);
// - every folder to create is shorter than the 248 UTF-16 units
//   CreateDirectory takes, and a file's temporary and backup names, which
//   may be longer than the file's own, still fit MAX_PATH.
#include "engine.h"

enum {
    FOLDER_UNITS_MAX = MAX_PATH - 12 - 1,   // CreateDirectory's limit, less the terminator
    // "~rs", up to 10 digits, ".tmp": the longest name the engine gives a
    // file beside its target.
    SIBLING_NAME_UNITS = 3 + 10 + 4,
};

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

int FindLinkBelowFolder(const char *pszPath, int fLast, char *pszLink)
{
    pszLink[0] = '\0';
    AppendText(pszLink, PATH_BYTES, pszPath);
    uint32_t cch = TextLength(pszLink);
    for (uint32_t i = TextLength(Setup.szFolder) + 1; i <= cch; ++i) {
        if (i < cch && pszLink[i] != '\\')
            continue;
        if (i == cch && !fLast)
            break;
        pszLink[i] = '\0';
        DWORD dw = FsAttributes(pszLink);
        if (dw == INVALID_FILE_ATTRIBUTES)
            return 0;   // nothing deeper exists either
        if (IsLink(dw))
            return 1;
        pszLink[i] = '\\';
    }
    return 0;
}

// Each existing folder of the target below the installation folder, and
// the target itself when it is to be a folder.
static int CheckNoLink(const char *pszTarget, int fFolder)
{
    char szLink[PATH_BYTES];
    return FindLinkBelowFolder(pszTarget, fFolder, szLink) ? RefuseLink(szLink) : 0;
}

static int RefuseOwnName(const char *pszTarget)
{
    ShowError("The setup is damaged: it lists a file under a name the installation gives its own "
              "temporary files.",
              pszTarget, 0);
    return EXIT_DAMAGED;
}

// The UTF-16 units of the folder part of pszTarget (without its separator).
static uint32_t FolderUnits(const char *pszTarget)
{
    static char szFolder[PATH_BYTES];
    CountedText folder = {pszTarget, (uint32_t)(LastPart(pszTarget) - pszTarget)};
    if (folder.cch != 0)
        --folder.cch;
    szFolder[0] = '\0';
    AppendCounted(szFolder, sizeof szFolder, folder);
    return WideLength(szFolder);
}

// On NT the limits are in UTF-16 units; Windows 9x's ANSI names are
// checked whole by SystemNameError.
static int CheckLengths(const char *pszTarget, int fFolder)
{
    if (!IsWideSystem())
        return 0;
    uint32_t cchFolder = fFolder ? WideLength(pszTarget) : FolderUnits(pszTarget);
    if (cchFolder > FOLDER_UNITS_MAX)
        return WriteFailed(pszTarget, ERROR_FILENAME_EXCED_RANGE);
    if (!fFolder && cchFolder + 1 + SIBLING_NAME_UNITS > MAX_PATH - 1)
        return WriteFailed(pszTarget, ERROR_FILENAME_EXCED_RANGE);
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
    if (IsEngineOwnName(LastPart(szTarget)))
        return RefuseOwnName(szTarget);
    int rLength = CheckLengths(szTarget, e.bKind == ENTRY_FOLDER);
    if (rLength != 0)
        return rLength;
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
    if (IsWideSystem() && WideLength(Setup.szFolder) > FOLDER_UNITS_MAX)
        return WriteFailed(Setup.szFolder, ERROR_FILENAME_EXCED_RANGE);
    int rClash = CheckNameClashes();
    if (rClash != 0)
        return rClash;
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
