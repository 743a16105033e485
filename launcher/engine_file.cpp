#include "launcher.h"

static const char szTempPrefix[] = "QZR";
// Where no temporary directory serves, a new file of a unique name at the
// root of drive C: the name is chosen by the system among those not taken,
// so no file of the user's, nor one that a setup which crashed left
// behind, is ever emptied or blocks the start.
static const char szRootFolder[] = "C:\\";
static const char szWindowsTemp[] = "\\Temp";
static const char szAdvapi[] = "advapi32";
STUB_FAR_CONSTANT static const char szSddlToSecurityDescriptor[] =
    "ConvertStringSecurityDescriptorToSecurityDescriptorA";
// Protected (no inherited entries), inherited by the file made inside: full
// access for the system, the administrators and the folder's owner alone,
// so that no other user's process can replace the engine library between
// its writing and its loading. For an elevated setup the owner is the
// administrators' group, which the same user's unelevated processes are
// not (they hold it for denial only), unless the system's policy makes the
// owner the user who made the folder: the owner-rights entry then gives
// only reading (FR at OWNER_RIGHTS_AT), which also takes away the owner's
// implied right to rewrite the access list.
static const char szFolderSddl[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)";
enum { OWNER_RIGHTS_AT = sizeof szFolderSddl - 1 - 7 };
// GetTempFileNameA writes the directory, a backslash, the prefix, up to four
// hexadecimal digits, ".TMP" and a NUL: a directory longer than this would
// let it write past a 256-byte path buffer.
enum {
    TEMP_NAME_LENGTH = 1 + 3 + 4 + 4,
    TEMP_DIR_MAX = PATH_BUFFER_SIZE - TEMP_NAME_LENGTH - 1 - 1,
    // The private folder is one such name inside the directory, and the
    // engine library's name goes inside that.
    PRIVATE_PARENT_MAX = TEMP_DIR_MAX - TEMP_NAME_LENGTH,
};

// The descriptor-string format of sddl.h, revision 1; the token's elevation
// class of winnt.h (Vista and later).
enum { SDDL_REVISION = 1, TOKEN_ELEVATION_CLASS = 20 };

typedef BOOL(WINAPI *PFN_SDDL_TO_SD)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR *, PULONG);

static HFILE CreateNewFile(const char *pszPath, DWORD dwDisposition)
{
    return (HFILE)(INT_PTR)CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, 0, NULL,
                                       dwDisposition, FILE_ATTRIBUTE_NORMAL, NULL);
}

// An elevated process's token says so; before Vista there is no such class,
// and no split token either.
static int IsElevated()
{
    HANDLE hToken;
    DWORD dwElevated = 0, cb;
    return OpenProcessToken(CURRENT_PROCESS, TOKEN_QUERY, &hToken) &&
           GetTokenInformation(hToken, (TOKEN_INFORMATION_CLASS)TOKEN_ELEVATION_CLASS,
                               &dwElevated, sizeof dwElevated, &cb) &&
           dwElevated != 0;
}

// The Windows folder's Temp.
static DWORD GetWindowsTempPath(char *pszDir)
{
    DWORD cch = GetWindowsDirectoryA(pszDir, PATH_BUFFER_SIZE);
    if (cch == 0 || cch > PRIVATE_PARENT_MAX)
        return cch;
    lstrcpyA(pszDir + cch, szWindowsTemp);
    return cch + sizeof szWindowsTemp - 1;
}

// Wine, which keeps no access lists, makes the folder for a user other than
// root but then fails with "access denied" to give it the list. Only after
// that failure is a folder of the name, empty and removable, replaced by a
// plain one, which inherits its parent's list. Windows applies the list as
// it makes the folder, so a refusal there leaves no folder to remove, and a
// folder someone else made in between fails with "already exists": in both
// cases the start fails.
static int MadePlainFolder(const char *pszFolder)
{
    return RemoveDirectoryA(pszFolder) && CreateDirectoryA(pszFolder, NULL);
}

// Where the system keeps access lists, the library goes only into a new
// folder that no other user may change, made in the temporary directory,
// or for an elevated setup in the Windows folder's Temp, whose parents no
// unelevated process may rename or re-point. Any failure to make that
// folder fails the start, rather than fall back to a place others may
// write; the engine path then names the directory it was to be made in.
// The folder's name comes from GetTempFileNameA, whose file is removed to
// make room: a folder or file of that name made in between by anyone else
// fails the start rather than be used. Systems without access lists
// (Windows 9x) put the library in the temporary directory, or where that
// fails at the root of drive C:.
HFILE CreateEngineFile(LauncherFrame *pFrame)
{
    char szDir[PATH_BUFFER_SIZE];
    char *pszFolder = pFrame->szEngineFolder;
    char *pszPath = pFrame->szEnginePath;
    pszFolder[0] = '\0';
    szDir[0] = '\0';
    // Both calls report the length they need, without filling the buffer,
    // when the directory does not fit it.
    DWORD cch = GetTempPathA(sizeof szDir, szDir);
    PFN_SDDL_TO_SD pfnToSd = (PFN_SDDL_TO_SD)(void (*)(void))GetProcAddress(
        GetModuleHandleA(szAdvapi), szSddlToSecurityDescriptor);
    // Windows 9x reports itself by the high bit of the version; its advapi32
    // has no descriptor strings either.
    if (pfnToSd != NULL && (int32_t)GetVersion() >= 0) {
        SECURITY_ATTRIBUTES sa;
        sa.nLength = sizeof sa;
        sa.bInheritHandle = FALSE;
        char szSddl[sizeof szFolderSddl];
        lstrcpyA(szSddl, szFolderSddl);
        if (IsElevated()) {
            cch = GetWindowsTempPath(szDir);
            szSddl[OWNER_RIGHTS_AT] = 'R';
        }
        // The descriptor is never freed: it lives as long as the process.
        if (cch - 1 >= PRIVATE_PARENT_MAX ||
            !pfnToSd(szSddl, SDDL_REVISION, &sa.lpSecurityDescriptor, NULL) ||
            GetTempFileNameA(szDir, szTempPrefix, 0, pszFolder) == 0 ||
            (DeleteFileA(pszFolder),
             !CreateDirectoryA(pszFolder, &sa) &&
                 !(GetLastError() == ERROR_ACCESS_DENIED && MadePlainFolder(pszFolder))))
            goto failed;
        lstrcpyA(szDir, pszFolder);
    } else if (cch - 1 >= TEMP_DIR_MAX) {
        lstrcpyA(szDir, szRootFolder);
    }
    if (GetTempFileNameA(szDir, szTempPrefix, 0, pszPath) != 0 ||
        (pszFolder[0] == '\0' && GetTempFileNameA(szRootFolder, szTempPrefix, 0, pszPath) != 0))
        return CreateNewFile(pszPath, CREATE_ALWAYS);
failed:
    // A directory too long for the buffer may be left without a NUL.
    szDir[sizeof szDir - 1] = '\0';
    lstrcpyA(pszPath, szDir);
    pszFolder[0] = '\0';
    return HFILE_ERROR;
}

void DeleteEngineFile(LauncherFrame *pFrame)
{
    DeleteFileA(pFrame->szEnginePath);
    RemoveDirectoryA(pFrame->szEngineFolder);
}
