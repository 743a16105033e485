// postmsg.exe: posts one message to a program's window at a chosen moment,
// as a user's click would arrive: for tests that act on a running program
// from outside (the close command in the middle of an installation).
//
//   postmsg.exe /class:NAME /msg:N [/wparam:N] [/lparam:N] [/after:PATH]
//               [/timeout:MS]
//
// /class    class name of the top-level window; among the visible windows of
//           that class the largest receives the message
// /msg      the message; /wparam and /lparam its parameters (default 0);
//           numbers are decimal or 0x hex
// /after    wait until this file exists before looking for the window
// /timeout  milliseconds to wait in all (default 30000)
//
// Exit code 0 when the message was posted, 1 on timeout, 2 on bad usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Search {
    const char *className;
    HWND best;
    long bestArea;
};

BOOL CALLBACK VisitWindow(HWND hwnd, LPARAM param) {
    Search *s = (Search *)param;
    char name[256];
    if (!IsWindowVisible(hwnd) || GetClassNameA(hwnd, name, sizeof name) == 0 ||
        strcmp(name, s->className) != 0)
        return TRUE;
    RECT rc;
    GetWindowRect(hwnd, &rc);
    long area = (long)(rc.right - rc.left) * (rc.bottom - rc.top);
    if (s->best == nullptr || area > s->bestArea) {
        s->best = hwnd;
        s->bestArea = area;
    }
    return TRUE;
}

const char *OptionValue(const char *arg, const char *name) {
    size_t n = strlen(name);
    return _strnicmp(arg, name, n) == 0 ? arg + n : nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    const char *className = nullptr, *after = nullptr;
    unsigned long msg = 0, wparam = 0, lparam = 0, timeoutMs = 30000;
    bool haveMsg = false;
    for (int i = 1; i < argc; ++i) {
        const char *v;
        if ((v = OptionValue(argv[i], "/class:"))) className = v;
        else if ((v = OptionValue(argv[i], "/after:"))) after = v;
        else if ((v = OptionValue(argv[i], "/msg:"))) msg = strtoul(v, nullptr, 0), haveMsg = true;
        else if ((v = OptionValue(argv[i], "/wparam:"))) wparam = strtoul(v, nullptr, 0);
        else if ((v = OptionValue(argv[i], "/lparam:"))) lparam = strtoul(v, nullptr, 0);
        else if ((v = OptionValue(argv[i], "/timeout:"))) timeoutMs = strtoul(v, nullptr, 0);
        else className = nullptr, i = argc;
    }
    if (!className || !haveMsg) {
        fputs("usage: postmsg.exe /class:NAME /msg:N [/wparam:N] [/lparam:N] [/after:PATH] "
              "[/timeout:MS]\n", stderr);
        return 2;
    }
    DWORD start = GetTickCount();
    while (after && GetFileAttributesA(after) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start >= timeoutMs) return 1;
        Sleep(1);
    }
    for (;;) {
        Search s = {className, nullptr, 0};
        EnumWindows(VisitWindow, (LPARAM)&s);
        if (s.best) {
            PostMessageA(s.best, (UINT)msg, (WPARAM)wparam, (LPARAM)lparam);
            return 0;
        }
        if (GetTickCount() - start >= timeoutMs) return 1;
        Sleep(1);
    }
}
