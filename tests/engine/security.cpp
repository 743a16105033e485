// Commands that look at what the launcher did for the engine's safety: which
// libraries a bare name reaches, and the access list of the folder the
// engine library was written into.
#include "engine.h"

#include <sddl.h>
#include <string.h>

// LoadLibraryA by the name given, as an engine that names a library bare.
static void ReportLoadLibrary(const char *pszName)
{
    SetLastError(0);
    HMODULE h = LoadLibraryA(pszName);
    DWORD dwError = GetLastError();
    char szPath[MAX_PATH + 1] = "";
    if (h != NULL)
        GetModuleFileNameA(h, szPath, sizeof szPath);
    ReportBegin("loadlib");
    ReportText("name", pszName);
    ReportAddress("handle", (uint32_t)(uintptr_t)h);
    ReportNumber("error", h != NULL ? 0 : (long long)dwError);
    ReportText("path", szPath);
    ReportEnd();
}

// The folder of the engine's own file, and its access list as a descriptor
// string (empty where the system keeps none).
static void ReportFolderSecurity()
{
    char szPath[MAX_PATH + 1] = "";
    GetModuleFileNameA(hEngineModule, szPath, sizeof szPath);
    char *pSlash = strrchr(szPath, '\\');
    if (pSlash != NULL)
        *pSlash = '\0';
    static uint8_t abDescriptor[4096];
    DWORD cbNeeded = 0;
    char *pszSddl = NULL;
    DWORD dwError = 0;
    // The owner too: an entry may name the owner by its own identifier.
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (!GetFileSecurityA(szPath, what, abDescriptor, sizeof abDescriptor, &cbNeeded) ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorA(abDescriptor, SDDL_REVISION_1, what,
                                                              &pszSddl, NULL))
        dwError = GetLastError();
    ReportBegin("folder-security");
    ReportText("folder", szPath);
    ReportNumber("error", (long long)dwError);
    ReportText("sddl", pszSddl != NULL ? pszSddl : "");
    ReportEnd();
    if (pszSddl != NULL)
        LocalFree(pszSddl);
}

int SecurityCommand(const char *pszWord, const char *pArgs)
{
    if (strcmp(pszWord, "loadlib") == 0) {
        ReportLoadLibrary(RestOfLine(pArgs));
        return 1;
    }
    if (strcmp(pszWord, "folder-security") == 0) {
        ReportFolderSecurity();
        return 1;
    }
    return 0;
}
