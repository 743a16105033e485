// holdfile.exe FILE READY STOP: keeps FILE open as a program that uses it
// would, sharing reading and writing but not deletion (so it can be neither
// renamed nor deleted), creates READY once it holds it, and lets go when
// STOP exists (or after a minute). Exits 0 when it held the file, 1 if not.

#include <windows.h>

static bool Exists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    HANDLE h = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 1;
    HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(ready);
    for (int i = 0; i < 600 && !Exists(argv[3]); i++)
        Sleep(100);
    CloseHandle(h);
    return 0;
}
