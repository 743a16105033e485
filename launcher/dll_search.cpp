#include "launcher.h"

static const char szKernel[] = "kernel32";
static const char szSetDefaultDllDirectories[] = "SetDefaultDllDirectories";
static const char szSetDllDirectory[] = "SetDllDirectoryA";

typedef BOOL(WINAPI *PFN_SET_DEFAULT_DLL_DIRECTORIES)(DWORD);
typedef BOOL(WINAPI *PFN_SET_DLL_DIRECTORY)(LPCSTR);

// Both calls are looked up, since the launcher must start where they are
// missing: SetDefaultDllDirectories came with Windows 8 and an update of 7,
// SetDllDirectoryA with XP SP1. Without either (Windows 9x) the search stays
// as the system has it. An empty DLL directory takes the current folder out
// of the search; the setup's own folder stays in it there.
void RestrictDllSearch()
{
    HMODULE hKernel = GetModuleHandleA(szKernel);
    PFN_SET_DEFAULT_DLL_DIRECTORIES pfnSetDefault = (PFN_SET_DEFAULT_DLL_DIRECTORIES)(
        void (*)(void))GetProcAddress(hKernel, szSetDefaultDllDirectories);
    if (pfnSetDefault != NULL && pfnSetDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    PFN_SET_DLL_DIRECTORY pfnSetDirectory =
        (PFN_SET_DLL_DIRECTORY)(void (*)(void))GetProcAddress(hKernel, szSetDllDirectory);
    if (pfnSetDirectory != NULL)
        pfnSetDirectory("");
}
