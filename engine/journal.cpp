// The journal: every folder the engine created and every file it wrote, so
// that a cancel or a failure takes the installation back completely. Files
// are written under temporary names beside their targets and get their own
// names only once every file has been written and checked (JournalCommit):
// until then, no file the user had before is touched.
#include "engine.h"

struct FilePaths {
    char szTemp[MAX_PATH];    // empty once the file has its own name
    char szFinal[MAX_PATH];
};
typedef char FolderPath[MAX_PATH];

struct JournalState {
    FilePaths *pFiles;
    uint32_t cFiles, cFileSlots;
    FolderPath *pFolders;
    uint32_t cFolders, cFolderSlots;
};
static JournalState Journal;

enum { FIRST_FOLDER_SLOTS = 16 };

static void *Allocate(uint32_t cb)
{
    return HeapAlloc(GetProcessHeap(), 0, cb);
}

static void CopyPath(char *pszTo, const char *pszFrom)
{
    pszTo[0] = '\0';
    AppendText(pszTo, MAX_PATH, pszFrom);
}

int JournalInit(uint32_t cEntries)
{
    Journal.cFileSlots = cEntries != 0 ? cEntries : 1;
    Journal.pFiles = (FilePaths *)Allocate(Journal.cFileSlots * sizeof(FilePaths));
    Journal.cFolderSlots = FIRST_FOLDER_SLOTS;
    Journal.pFolders = (FolderPath *)Allocate(Journal.cFolderSlots * sizeof(FolderPath));
    Journal.cFiles = Journal.cFolders = 0;
    return Journal.pFiles != NULL && Journal.pFolders != NULL;
}

int JournalAddFolder(const char *pszPath)
{
    if (Journal.cFolders == Journal.cFolderSlots) {
        uint32_t cSlots = Journal.cFolderSlots * 2;
        void *p = HeapReAlloc(GetProcessHeap(), 0, Journal.pFolders, cSlots * sizeof(FolderPath));
        if (p == NULL)
            return 0;
        Journal.pFolders = (FolderPath *)p;
        Journal.cFolderSlots = cSlots;
    }
    CopyPath(Journal.pFolders[Journal.cFolders++], pszPath);
    return 1;
}

int JournalAddFile(const char *pszTemp, const char *pszFinal)
{
    if (Journal.cFiles == Journal.cFileSlots)
        return 0;
    FilePaths &f = Journal.pFiles[Journal.cFiles++];
    CopyPath(f.szTemp, pszTemp);
    CopyPath(f.szFinal, pszFinal);
    return 1;
}

// Newest first, so that each folder is empty when its turn comes.
void JournalRollBack()
{
    for (uint32_t i = Journal.cFiles; i-- > 0;) {
        if (Journal.pFiles[i].szTemp[0] != '\0')
            DeleteFileA(Journal.pFiles[i].szTemp);
    }
    for (uint32_t i = Journal.cFolders; i-- > 0;)
        RemoveDirectoryA(Journal.pFolders[i]);
    Journal.cFiles = Journal.cFolders = 0;
}

DWORD JournalCommit(char *pszFailedPath)
{
    for (uint32_t i = 0; i < Journal.cFiles; ++i) {
        FilePaths &f = Journal.pFiles[i];
        if (!MoveFileExA(f.szTemp, f.szFinal, MOVEFILE_REPLACE_EXISTING)) {
            DWORD dwError = GetLastError();
            CopyPath(pszFailedPath, f.szFinal);
            return dwError != 0 ? dwError : ERROR_ACCESS_DENIED;
        }
        f.szTemp[0] = '\0';
    }
    return 0;
}

void JournalFree()
{
    if (Journal.pFiles != NULL)
        HeapFree(GetProcessHeap(), 0, Journal.pFiles);
    if (Journal.pFolders != NULL)
        HeapFree(GetProcessHeap(), 0, Journal.pFolders);
    Journal.pFiles = NULL;
    Journal.pFolders = NULL;
}
