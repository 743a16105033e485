// A library that an attacker plants beside a setup or in the current folder,
// under a name the system does not ship: an engine that loads it by its bare
// name must not get it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
