// runner.exe: starts one program under test with a command line given byte
// for byte, watches it for message boxes, records and dismisses them, and
// reports how the program ended. The Python harness (wineharness.py) drives it.
//
//   runner.exe /cmdline:FILE /report:FILE [/app:FILE [/swap:FILE]] [/cwd:FILE]
//              [/timeout:MS] [/boxdelay:MS] [/debug:CHANNELS]
//   runner.exe /watch:NAME /report:FILE [/timeout:MS] [/boxdelay:MS]
//
// /cmdline  file whose bytes are the child's command line, exactly
//           (no terminator needed; quotes, tabs and 0x7F pass unchanged)
// /app      file whose bytes are the path of the program to start
//           (lpApplicationName); without it lpApplicationName is NULL and the
//           system finds the program from the command line's first word
// /swap     file whose bytes are the path of another file, which takes the
//           program's name between the child's creation (suspended) and its
//           first instruction; the program's own file becomes "<app>.started"
// /cwd      file whose bytes are the child's current directory
// /timeout  milliseconds before the child is killed (default 30000)
// /boxdelay milliseconds a message box stays up before it is dismissed
//           (default 0), time for a screenshot
// /debug    WINEDEBUG for the child alone (the runner's own calls stay out of
//           the trace)
// /watch    start nothing: wait for a process whose executable's file name
//           is NAME (case-insensitive) and watch that one. For programs that
//           CreateProcess cannot start, such as one whose full path is longer
//           than MAX_PATH, which Wine's loader still starts from Linux.
//
// The report is written line by line as things happen, flushed after each
// line, so that a reader can follow it while the child runs. Text is hex so
// that every byte survives:
//   started <pid>
//   window <pid> <class hex> <title hex>   each new top-level window (Wine's
//                                          own IME windows left out)
//   title <n> <title hex>                  the title of the n-th window (from 0),
//                                          first seen before it had one
//   boxshown <caption hex>                 a message box became visible
//   box <caption hex> <text hex>           each message box, when dismissed
//   timeout                                the child was killed
//   exit <code>                            the child's exit code (unsigned)
//   error <words>                          the runner itself failed
// The runner's own exit code is 0 when the child ran and ended (or was
// killed on timeout), 2 on a usage or start failure.

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

FILE *report;

void ReportLine(const std::string &line) {
    fputs(line.c_str(), report);
    fputc('\n', report);
    fflush(report);
}

std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    // An empty field would make the line's words ambiguous.
    return out.empty() ? "-" : out;
}

bool ReadWholeFile(const char *path, std::string *out) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char chunk[4096];
    size_t got;
    out->clear();
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, got);
    fclose(f);
    return true;
}

std::string WindowText(HWND hwnd) {
    // WM_GETTEXT crosses the process boundary for us; a timeout keeps a hung
    // child from hanging the runner.
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutA(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &len))
        return std::string();
    std::vector<char> buf(len + 2);
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, buf.size(), (LPARAM)buf.data(),
                             SMTO_ABORTIFHUNG, 2000, &got))
        return std::string();
    return std::string(buf.data(), got);
}

std::string ClassName(HWND hwnd) {
    char name[256];
    int n = GetClassNameA(hwnd, name, sizeof name);
    return std::string(name, n > 0 ? n : 0);
}

struct Watch {
    DWORD pid;
    DWORD boxDelayMs;
    std::vector<HWND> seenWindows;
    std::vector<bool> seenTitled;     // per seen window: reported with its title
    std::vector<HWND> pressedBoxes;
    std::vector<DWORD> boxFirstSeen;  // GetTickCount per entry of boxesWaiting
    std::vector<HWND> boxesWaiting;
};

bool Contains(const std::vector<HWND> &v, HWND h) {
    for (HWND x : v)
        if (x == h) return true;
    return false;
}

// The button that dismisses a box: OK when there is one, else the default.
void PressBox(HWND box) {
    int id = IDOK;
    HWND button = GetDlgItem(box, IDOK);
    if (!button) {
        DWORD_PTR def = 0;
        if (SendMessageTimeoutA(box, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 2000, &def) &&
            HIWORD(def) == DC_HASDEFID)
            id = LOWORD(def);
        button = GetDlgItem(box, id);
    }
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

void RecordBox(HWND box) {
    // A message box shows its text in the static control with id 0xFFFF.
    HWND text = GetDlgItem(box, 0xFFFF);
    ReportLine("box " + Hex(WindowText(box)) + " " + Hex(text ? WindowText(text) : std::string()));
}

BOOL CALLBACK VisitWindow(HWND hwnd, LPARAM param) {
    Watch *w = (Watch *)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != w->pid) return TRUE;
    std::string className = ClassName(hwnd);
    if (className == "IME") return TRUE;
    // A window is in the list before its creation has set its title: one
    // first seen without a title is looked at again, and its title reported
    // once it has one.
    std::string title = WindowText(hwnd);
    if (!Contains(w->seenWindows, hwnd)) {
        w->seenWindows.push_back(hwnd);
        w->seenTitled.push_back(!title.empty());
        ReportLine("window " + std::to_string(pid) + " " + Hex(className) + " " + Hex(title));
    }
    for (size_t i = 0; i < w->seenWindows.size(); ++i) {
        if (w->seenWindows[i] == hwnd && !w->seenTitled[i] && !title.empty()) {
            w->seenTitled[i] = true;
            ReportLine("title " + std::to_string(i) + " " + Hex(title));
        }
    }
    // A box is ready once visible: its text is set during its initialisation.
    if (className == "#32770" && IsWindowVisible(hwnd) &&
        !Contains(w->pressedBoxes, hwnd) && !Contains(w->boxesWaiting, hwnd)) {
        w->boxesWaiting.push_back(hwnd);
        w->boxFirstSeen.push_back(GetTickCount());
        ReportLine("boxshown " + Hex(WindowText(hwnd)));
    }
    return TRUE;
}

void DismissDueBoxes(Watch *w) {
    DWORD now = GetTickCount();
    for (size_t i = 0; i < w->boxesWaiting.size();) {
        if (now - w->boxFirstSeen[i] < w->boxDelayMs) {
            ++i;
            continue;
        }
        HWND box = w->boxesWaiting[i];
        RecordBox(box);
        PressBox(box);
        w->pressedBoxes.push_back(box);
        w->boxesWaiting.erase(w->boxesWaiting.begin() + i);
        w->boxFirstSeen.erase(w->boxFirstSeen.begin() + i);
    }
}

// The child's environment: ours, with WINEDEBUG replaced when asked.
std::vector<char> ChildEnvironment(const char *debug) {
    std::vector<char> env;
    char *block = GetEnvironmentStringsA();
    for (char *p = block; *p; p += strlen(p) + 1) {
        if (_strnicmp(p, "WINEDEBUG=", 10) == 0) continue;
        env.insert(env.end(), p, p + strlen(p) + 1);
    }
    FreeEnvironmentStringsA(block);
    std::string entry = std::string("WINEDEBUG=") + debug;
    env.insert(env.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    env.push_back('\0');
    return env;
}

struct Options {
    const char *cmdlineFile = nullptr;
    const char *reportFile = nullptr;
    const char *appFile = nullptr;
    const char *cwdFile = nullptr;
    const char *swapFile = nullptr;
    const char *debug = nullptr;
    const char *watchName = nullptr;
    DWORD timeoutMs = 30000;
    DWORD boxDelayMs = 0;
};

const char *OptionValue(const char *arg, const char *name) {
    size_t n = strlen(name);
    return _strnicmp(arg, name, n) == 0 ? arg + n : nullptr;
}

bool ParseOptions(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *v;
        if ((v = OptionValue(a, "/cmdline:"))) o->cmdlineFile = v;
        else if ((v = OptionValue(a, "/report:"))) o->reportFile = v;
        else if ((v = OptionValue(a, "/app:"))) o->appFile = v;
        else if ((v = OptionValue(a, "/cwd:"))) o->cwdFile = v;
        else if ((v = OptionValue(a, "/swap:"))) o->swapFile = v;
        else if ((v = OptionValue(a, "/debug:"))) o->debug = v;
        else if ((v = OptionValue(a, "/watch:"))) o->watchName = v;
        else if ((v = OptionValue(a, "/timeout:"))) o->timeoutMs = strtoul(v, nullptr, 10);
        else if ((v = OptionValue(a, "/boxdelay:"))) o->boxDelayMs = strtoul(v, nullptr, 10);
        else return false;
    }
    return (o->cmdlineFile != nullptr) != (o->watchName != nullptr) && o->reportFile &&
           (o->swapFile == nullptr || o->appFile != nullptr);
}

int Fail(const char *what) {
    ReportLine(std::string("error ") + what + " " + std::to_string(GetLastError()));
    return 2;
}

// Starts the child as the options say; returns its process handle or null.
HANDLE StartChild(const Options &o, DWORD *pid) {
    std::string cmdline, app, cwd, swap;
    if (!ReadWholeFile(o.cmdlineFile, &cmdline)) return nullptr;
    if (o.appFile && !ReadWholeFile(o.appFile, &app)) return nullptr;
    if (o.swapFile && !ReadWholeFile(o.swapFile, &swap)) return nullptr;
    if (o.cwdFile && !ReadWholeFile(o.cwdFile, &cwd)) return nullptr;
    // CreateProcessA may write into the command line, so it gets its own copy.
    std::vector<char> cmdlineBuf(cmdline.begin(), cmdline.end());
    cmdlineBuf.push_back('\0');
    std::vector<char> env;
    if (o.debug) env = ChildEnvironment(o.debug);

    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(o.appFile ? app.c_str() : nullptr, cmdlineBuf.data(), nullptr, nullptr,
                        FALSE, o.swapFile ? CREATE_SUSPENDED : 0, o.debug ? env.data() : nullptr,
                        o.cwdFile ? cwd.c_str() : nullptr, &si, &pi))
        return nullptr;
    if (o.swapFile) {
        std::string started = app + ".started";
        if (!MoveFileA(app.c_str(), started.c_str()) || !MoveFileA(swap.c_str(), app.c_str())) {
            TerminateProcess(pi.hProcess, 0xDEAD);
            return nullptr;
        }
        ReportLine("swapped");
        ResumeThread(pi.hThread);
    }
    CloseHandle(pi.hThread);
    *pid = pi.dwProcessId;
    return pi.hProcess;
}

DWORD FindProcessByName(const char *name) {
    DWORD pid = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 pe;
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32First(snap, &pe); more; more = Process32Next(snap, &pe)) {
        if (_stricmp(pe.szExeFile, name) == 0 && pe.th32ProcessID != GetCurrentProcessId()) {
            pid = pe.th32ProcessID;
            break;
        }
    }
    CloseHandle(snap);
    return pid;
}

// Waits for the named process to appear; returns its handle or null.
HANDLE WatchChild(const Options &o, DWORD *pid) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < o.timeoutMs) {
        DWORD found = FindProcessByName(o.watchName);
        if (found) {
            HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE,
                                   FALSE, found);
            if (h) {
                *pid = found;
                return h;
            }
        }
        Sleep(20);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        fputs("usage: runner.exe /cmdline:FILE /report:FILE [/app:FILE [/swap:FILE]] [/cwd:FILE] "
              "[/timeout:MS] [/boxdelay:MS] [/debug:CHANNELS]\n"
              "       runner.exe /watch:NAME /report:FILE [/timeout:MS] [/boxdelay:MS]\n",
              stderr);
        return 2;
    }
    report = fopen(o.reportFile, "wb");
    if (!report) {
        fprintf(stderr, "runner: cannot write %s\n", o.reportFile);
        return 2;
    }

    DWORD pid = 0;
    HANDLE process = o.watchName ? WatchChild(o, &pid) : StartChild(o, &pid);
    if (!process) return Fail(o.watchName ? "watch-process" : "create-process");
    ReportLine("started " + std::to_string(pid));

    Watch w;
    w.pid = pid;
    w.boxDelayMs = o.boxDelayMs;
    DWORD start = GetTickCount();
    for (;;) {
        DWORD r = WaitForSingleObject(process, 20);
        if (r == WAIT_OBJECT_0) break;
        EnumWindows(VisitWindow, (LPARAM)&w);
        DismissDueBoxes(&w);
        if (GetTickCount() - start >= o.timeoutMs) {
            TerminateProcess(process, 0xDEAD);
            WaitForSingleObject(process, 5000);
            ReportLine("timeout");
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    ReportLine("exit " + std::to_string(code));
    CloseHandle(process);
    fclose(report);
    return 0;
}
