// keeper.exe READYFILE: joins the session's desktop, writes READYFILE once the
// desktop is up, and waits until it is killed, so that the desktop lives for
// the whole test session. Wine closes a desktop about a second after its last
// program has gone and starts it anew for the next one, which costs every
// run seconds in an emulated machine. It shows nothing: GetDesktopWindow
// starts the desktop and waits for it, without a window of its own.

#include <windows.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    GetDesktopWindow();
    HANDLE ready = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
