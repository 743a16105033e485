// The entry points the launcher calls back: each counts and logs its calls
// and runs the hooks set for it. DiskPrompt switches volumes and FileWrite
// writes short as the script asked.
#include "engine.h"

#include <string.h>

CallCounts Counts;

enum { HOOK_SLOTS = 16, HOOK_LINE_CHARS = 256 };

struct Hook {
    HookEvent event;
    int nCallsLeft;   // the hook runs at the call that brings this to 0
    char szLine[HOOK_LINE_CHARS];
};
static Hook aHooks[HOOK_SLOTS];
static int fLogCalls = 1;

struct FillRequest {
    int fActive;
    RECT rc;
    COLORREF cr;
};
static FillRequest GraphicsFill;

// A hook is spent before its line runs, so that the line may set new hooks
// and a nested call of the same entry point does not run it twice.
void FireHooks(HookEvent event)
{
    for (Hook &h : aHooks) {
        if (h.nCallsLeft <= 0 || h.event != event || --h.nCallsLeft != 0)
            continue;
        char szLine[HOOK_LINE_CHARS];
        memcpy(szLine, h.szLine, sizeof szLine);
        ExecuteLine(szLine);
    }
}

static void LogCall(const char *pszName)
{
    if (!fLogCalls)
        return;
    ReportBegin("call");
    ReportWord("fn", pszName);
}

static void LogCallEnd()
{
    if (fLogCalls)
        ReportEnd();
}

extern "C" int WINAPI UpdateScreen(int nValue)
{
    if (nValue == 0)
        ++Counts.cUpdateZero;
    else if (nValue == 1)
        ++Counts.cUpdateOne;
    else
        ++Counts.cUpdateOther;
    LogCall("UpdateScreen");
    if (fLogCalls)
        ReportNumber("value", nValue);
    LogCallEnd();
    FireHooks(HOOK_UPDATE);
    return 0;
}

extern "C" int WINAPI DisplayGraphics(HWND hwnd, HDC hdc)
{
    ++Counts.cGraphics;
    LogCall("DisplayGraphics");
    if (fLogCalls) {
        ReportAddress("hwnd", (uint32_t)(uintptr_t)hwnd);
        ReportAddress("hdc", (uint32_t)(uintptr_t)hdc);
    }
    LogCallEnd();
    if (GraphicsFill.fActive) {
        HBRUSH hbr = CreateSolidBrush(GraphicsFill.cr);
        FillRect(hdc, &GraphicsFill.rc, hbr);
        DeleteObject(hbr);
    }
    FireHooks(HOOK_GRAPHICS);
    return 0;
}

// Opens the next queued volume as hfArchive, or declines.
extern "C" int WINAPI DiskPrompt(int32_t cbStreamLeft, int32_t cbWant)
{
    ++Counts.cDisk;
    FireHooks(HOOK_DISK);
    InstallContextRecord &c = *Call.pContext;
    int nAnswer = 1;
    HFILE hf = HFILE_ERROR;
    if (Volumes.iNext < Volumes.cQueued) {
        const VolumeEntry &v = Volumes.aEntries[Volumes.iNext++];
        hf = _lopen(v.szPath, OF_READ);
        if (hf != HFILE_ERROR) {
            c.hfArchive = hf;
            c.dwVolumeBase = v.dwBase;
            nAnswer = 0;
        }
    }
    LogCall("DiskPrompt");
    if (fLogCalls) {
        ReportNumber("left", cbStreamLeft);
        ReportNumber("want", cbWant);
        ReportNumber("opened", hf);
        ReportNumber("result", nAnswer);
    }
    LogCallEnd();
    return nAnswer;
}

extern "C" int WINAPI FileWrite(HFILE hf, const void *p, uint32_t cb)
{
    ++Counts.cWrite;
    FireHooks(HOOK_WRITE);
    uint32_t cbWrite = cb;
    if (cbShortWrite >= 0 && (uint32_t)cbShortWrite < cb)
        cbWrite = (uint32_t)cbShortWrite;
    UINT r = cbWrite != 0 ? _lwrite(hf, (LPCCH)p, cbWrite) : 0;
    LogCall("FileWrite");
    if (fLogCalls) {
        ReportNumber("hf", hf);
        ReportNumber("count", cb);
        ReportNumber("result", (int)r);
    }
    LogCallEnd();
    return (int)r;
}

extern "C" int WINAPI HandleFtp(UINT msg, WPARAM wParam, LPARAM lParam)
{
    ++Counts.cFtp;
    LogCall("HandleFtp");
    if (fLogCalls) {
        ReportAddress("msg", msg);
        ReportAddress("wparam", (uint32_t)wParam);
        ReportAddress("lparam", (uint32_t)lParam);
    }
    LogCallEnd();
    FireHooks(HOOK_FTP);
    return 0;
}

static const char *const apszEvents[HOOK_EVENTS] = {"update", "graphics", "disk", "write", "ftp"};

// "on EVENT N COMMAND...": runs COMMAND at the N-th call of the event's
// entry point from now on.
static void SetHook(const char *pArgs)
{
    char szEvent[16];
    long long n;
    if (!NextWord(&pArgs, szEvent, sizeof szEvent) || !NextNumber(&pArgs, &n) || n <= 0)
        return;
    for (int e = 0; e < HOOK_EVENTS; ++e) {
        if (strcmp(szEvent, apszEvents[e]) != 0)
            continue;
        for (Hook &h : aHooks) {
            if (h.nCallsLeft > 0)
                continue;
            h.event = (HookEvent)e;
            h.nCallsLeft = (int)n;
            strncpy(h.szLine, RestOfLine(pArgs), sizeof h.szLine - 1);
            h.szLine[sizeof h.szLine - 1] = '\0';
            return;
        }
    }
}

// "graphics-fill LEFT TOP RIGHT BOTTOM 0xBBGGRR" or "graphics-fill off".
static void SetGraphicsFill(const char *pArgs)
{
    long long l, t, r, b, cr;
    if (strcmp(RestOfLine(pArgs), "off") == 0) {
        GraphicsFill.fActive = 0;
        return;
    }
    if (!NextNumber(&pArgs, &l) || !NextNumber(&pArgs, &t) || !NextNumber(&pArgs, &r) ||
        !NextNumber(&pArgs, &b) || !NextNumber(&pArgs, &cr))
        return;
    GraphicsFill.rc.left = (LONG)l;
    GraphicsFill.rc.top = (LONG)t;
    GraphicsFill.rc.right = (LONG)r;
    GraphicsFill.rc.bottom = (LONG)b;
    GraphicsFill.cr = (COLORREF)cr;
    GraphicsFill.fActive = 1;
}

int CallbackCommand(const char *pszWord, const char *pArgs)
{
    if (strcmp(pszWord, "on") == 0) {
        SetHook(pArgs);
        return 1;
    }
    if (strcmp(pszWord, "log") == 0) {
        fLogCalls = strcmp(RestOfLine(pArgs), "off") != 0;
        return 1;
    }
    if (strcmp(pszWord, "graphics-fill") == 0) {
        SetGraphicsFill(pArgs);
        return 1;
    }
    return 0;
}
