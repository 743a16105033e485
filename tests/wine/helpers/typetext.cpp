// typetext.exe: puts a text into a control of a program's window, as a user
// typing it would, then optionally presses one of the window's buttons: for
// tests that fill in a dialog from outside (the engine's folder dialog).
//
//   typetext.exe /class:NAME /child:ID [/text:TEXT] [/press:ID] [/click]
//                [/title:TEXT] [/after:PATH] [/timeout:MS]
//
// /class    class name of the visible top-level window
// /child    control id of the edit box; WM_SETTEXT is sent to it (the edit
//           box then notifies its window with EN_CHANGE)
// /text     the text, in the ANSI code page
// /press    afterwards, post WM_COMMAND with this button id to the window
// /click    afterwards, post BM_CLICK to the control itself (a button)
// /title    the window's title must be this (ANSI), else exit code 3 and
//           nothing typed: a window may come and go between two looks of the
//           runner, so its title is checked here, where it is found
// /after    wait until this file exists before looking for the window
// /timeout  milliseconds to wait for the window (default 30000)
//
// Exit code 0 when done, 1 on timeout, 2 on bad usage, 3 on another title.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *OptionValue(const char *arg, const char *name) {
    size_t n = strlen(name);
    return _strnicmp(arg, name, n) == 0 ? arg + n : nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    const char *className = nullptr, *text = nullptr, *after = nullptr, *title = nullptr;
    bool click = false;
    int child = -1, press = -1;
    unsigned long timeoutMs = 30000;
    for (int i = 1; i < argc; ++i) {
        const char *v;
        if ((v = OptionValue(argv[i], "/class:"))) className = v;
        else if ((v = OptionValue(argv[i], "/title:"))) title = v;
        else if ((v = OptionValue(argv[i], "/child:"))) child = atoi(v);
        else if ((v = OptionValue(argv[i], "/text:"))) text = v;
        else if ((v = OptionValue(argv[i], "/press:"))) press = atoi(v);
        else if ((v = OptionValue(argv[i], "/after:"))) after = v;
        else if (_stricmp(argv[i], "/click") == 0) click = true;
        else if ((v = OptionValue(argv[i], "/timeout:"))) timeoutMs = strtoul(v, nullptr, 0);
        else className = nullptr, i = argc;
    }
    if (!className || child < 0) {
        fputs("usage: typetext.exe /class:NAME /child:ID [/text:TEXT] [/press:ID] [/click] "
              "[/title:TEXT] [/after:PATH] [/timeout:MS]\n", stderr);
        return 2;
    }
    DWORD start = GetTickCount();
    while (after && GetFileAttributesA(after) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start >= timeoutMs) return 1;
        Sleep(1);
    }
    HWND window;
    while (!(window = FindWindowA(className, nullptr)) || !IsWindowVisible(window)) {
        if (GetTickCount() - start >= timeoutMs) return 1;
        Sleep(10);
    }
    HWND control;
    while (!(control = GetDlgItem(window, child))) {
        if (GetTickCount() - start >= timeoutMs) return 1;
        Sleep(10);
    }
    char shown[256] = "";
    GetWindowTextA(window, shown, sizeof shown);
    if (title && strcmp(shown, title) != 0) {
        fprintf(stderr, "typetext: the window's title is \"%s\", not \"%s\"\n", shown, title);
        return 3;
    }
    if (text)
        SendMessageA(control, WM_SETTEXT, 0, (LPARAM)text);
    if (click)
        PostMessageA(control, BM_CLICK, 0, 0);
    if (press >= 0)
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED), 0);
    return 0;
}
