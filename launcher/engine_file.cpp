#include "launcher.h"

static const char szTempPrefix[] = "QZR";
static const char szTempFallback[] = "C:\\~QZR1034.TMP";
static const char szAdvapi[] = "advapi32";
static const char szSddlToSecurityDescriptor[] =
    "ConvertStringSecurityDescriptorToSecurityDescriptorA";
// Protected (no inherited entries), full access for the system and for the
// folder's owner alone, inherited by the file made inside. For an elevated
// setup the owner is the administrators' group, so the same user's
// unelevated processes cannot replace the engine library between its
// writing and its loading.
static const char szPrivateFolderSddl[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;OW)";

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

enum FolderResult {
    FOLDER_MADE = 0,
    FOLDER_UNSUPPORTED = 1,   // the system cannot protect one: the directory itself is used
    FOLDER_FAILED = 2,        // no new folder could be made: the start fails
};

// The descriptor-string format of sddl.h, revision 1.
enum { SDDL_REVISION = 1 };

typedef BOOL(WINAPI *PFN_SDDL_TO_SD)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR *, PULONG);

// Makes a new folder with the protected access list in pszDir, named into
// pszFolder. The name comes from GetTempFileNameA, whose file is removed to
// make room: an existing folder or file of that name, made in between by
// anyone else, fails the start rather than be used. Systems without access
// lists for files, or without the owner-rights SID, have no such folder.
static FolderResult MakePrivateFolder(const char *pszDir, char *pszFolder)
{
    PFN_SDDL_TO_SD pfnToSd = (PFN_SDDL_TO_SD)(void (*)(void))GetProcAddress(
        GetModuleHandleA(szAdvapi), szSddlToSecurityDescriptor);
    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof sa;
    sa.bInheritHandle = FALSE;
    // The descriptor is never freed: it lives as long as the process.
    if (pfnToSd == NULL || !pfnToSd(szPrivateFolderSddl, SDDL_REVISION,
                                    &sa.lpSecurityDescriptor, NULL) ||
        GetTempFileNameA(pszDir, szTempPrefix, 0, pszFolder) == 0) {
        pszFolder[0] = '\0';
        return FOLDER_UNSUPPORTED;
    }
    DeleteFileA(pszFolder);
    if (CreateDirectoryA(pszFolder, &sa))
        return FOLDER_MADE;
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        return FOLDER_FAILED;
    // Wine makes the folder but, for a user other than root, cannot give it
    // the access list and fails: the folder is its own and empty.
    RemoveDirectoryA(pszFolder);
    pszFolder[0] = '\0';
    return FOLDER_UNSUPPORTED;
}

HFILE CreateEngineFile(LauncherFrame *pFrame)
{
    char szDir[PATH_BUFFER_SIZE];
    char *pszDir = szDir;
    pFrame->szEngineFolder[0] = '\0';
    // Both calls report the length they need, without filling the buffer,
    // when the directory does not fit it.
    DWORD cch = GetTempPathA(sizeof szDir, szDir);
    if (cch == 0 || cch > TEMP_DIR_MAX)
        cch = GetWindowsDirectoryA(szDir, sizeof szDir);
    if (cch != 0 && cch <= PRIVATE_PARENT_MAX) {
        switch (MakePrivateFolder(szDir, pFrame->szEngineFolder)) {
        case FOLDER_MADE:
            pszDir = pFrame->szEngineFolder;
            break;
        case FOLDER_FAILED:
            lstrcpyA(pFrame->szEnginePath, pFrame->szEngineFolder);
            pFrame->szEngineFolder[0] = '\0';
            return HFILE_ERROR;
        default:
            break;
        }
    }
    // The fallback name is fixed and may be a file of the user's: it is only
    // ever made new, never emptied or replaced.
    DWORD dwDisposition = CREATE_ALWAYS;
    if (cch == 0 || cch > TEMP_DIR_MAX ||
        GetTempFileNameA(pszDir, szTempPrefix, 0, pFrame->szEnginePath) == 0) {
        lstrcpyA(pFrame->szEnginePath, szTempFallback);
        dwDisposition = CREATE_NEW;
    }
    return (HFILE)(INT_PTR)CreateFileA(pFrame->szEnginePath, GENERIC_READ | GENERIC_WRITE, 0,
                                       NULL, dwDisposition, FILE_ATTRIBUTE_NORMAL, NULL);
}

void DeleteEngineFile(LauncherFrame *pFrame)
{
    DeleteFileA(pFrame->szEnginePath);
    RemoveDirectoryA(pFrame->szEngineFolder);
}
