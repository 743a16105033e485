// marker.exe [anything]: writes "<its own path>.ran" holding its command
// line, so that a test can tell whether Windows started it, under whatever
// name it was copied to (a planted C:\Program.exe, for instance).

#include <windows.h>

int main()
{
    char path[MAX_PATH + 8];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return 1;
    lstrcatA(path, ".ran");
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 1;
    const char *line = GetCommandLineA();
    DWORD done;
    WriteFile(h, line, (DWORD)lstrlenA(line), &done, nullptr);
    CloseHandle(h);
    return 0;
}
