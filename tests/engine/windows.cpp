// Commands that act on the launcher's windows: messages, the message pump,
// timers, showing and repainting.
#include "engine.h"

#include <string.h>

// "send WINDOW MSG WPARAM LPARAM" and "post ...". WPARAM may name a window
// too ("main", "splash"), for messages that carry one.
static void SendOrPost(const char *pszWord, const char *pArgs)
{
    HWND hwnd, hwndParam;
    long long nMsg, nLParam;
    // WPARAM goes through NextWindow, so it takes "main", "splash" or any number.
    if (!NextWindow(&pArgs, &hwnd) || !NextNumber(&pArgs, &nMsg) ||
        !NextWindow(&pArgs, &hwndParam) || !NextNumber(&pArgs, &nLParam))
        return;
    WPARAM wParam = (WPARAM)(uintptr_t)hwndParam;
    // Goes through int32_t, so "-1" and 0xFFFFFFFF give the same sign-extended lParam.
    LPARAM lParam = (LPARAM)(int32_t)(uint32_t)nLParam;
    // For "send" the result is the window procedure's return value; for "post" it is
    // PostMessageA's success flag.
    LRESULT r = strcmp(pszWord, "send") == 0
                    ? SendMessageA(hwnd, (UINT)nMsg, wParam, lParam)
                    : PostMessageA(hwnd, (UINT)nMsg, wParam, lParam);
    ReportBegin(pszWord);
    ReportAddress("hwnd", (uint32_t)(uintptr_t)hwnd);
    ReportAddress("msg", (uint32_t)nMsg);
    ReportNumber("result", (long long)r);
    ReportEnd();
}

// "pump MS": retrieves and dispatches the thread's messages for MS
// milliseconds, as an engine's message loop does.
static void Pump(const char *pArgs)
{
    long long nMs;
    if (!NextNumber(&pArgs, &nMs))
        return;
    DWORD dwStart = GetTickCount();
    int cMessages = 0, cQuit = 0;
    long long nQuitCode = 0;
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                ++cQuit;
                nQuitCode = (long long)msg.wParam;
                // WM_QUIT is only counted, not acted on, so the pump keeps running until its time
                // is up; the code of the last one is kept.
                continue;
            }
            ++cMessages;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // The unsigned subtraction stays right across a wraparound of the tick count.
        DWORD dwElapsed = GetTickCount() - dwStart;
        if (dwElapsed >= (DWORD)nMs)
            break;
        // Waits for new input or the remaining time, e.g. 70 ms when 30 of 100 have passed, then
        // drains the queue again.
        MsgWaitForMultipleObjects(0, NULL, FALSE, (DWORD)nMs - dwElapsed, QS_ALLINPUT);
    }
    ReportBegin("pump");
    ReportNumber("ms", nMs);
    ReportNumber("messages", cMessages);
    ReportNumber("quit", cQuit);
    ReportNumber("quit_code", nQuitCode);
    ReportEnd();
}

static void TimerCommand(const char *pszWord, const char *pArgs)
{
    HWND hwnd;
    long long nId, nMs = 0;
    if (!NextWindow(&pArgs, &hwnd) || !NextNumber(&pArgs, &nId))
        return;
    long long r;
    if (strcmp(pszWord, "settimer") == 0) {
        if (!NextNumber(&pArgs, &nMs))
            return;
        // With no timer procedure, WM_TIMER goes to hwnd's window procedure. The result is the
        // timer's id, or 0 on failure.
        r = (long long)SetTimer(hwnd, (UINT_PTR)nId, (UINT)nMs, NULL);
    } else {
        // killtimer reads no third number, and any extra text is ignored.
        r = KillTimer(hwnd, (UINT_PTR)nId);
    }
    ReportBegin(pszWord);
    ReportNumber("id", nId);
    ReportNumber("result", r);
    ReportEnd();
}

// As with the other handlers, a known word returns 1 even when its arguments fail to parse.
int WindowCommand(const char *pszWord, const char *pArgs)
{
    HWND hwnd;
    long long n;
    if (strcmp(pszWord, "send") == 0 || strcmp(pszWord, "post") == 0) {
        SendOrPost(pszWord, pArgs);
        return 1;
    }
    if (strcmp(pszWord, "pump") == 0) {
        Pump(pArgs);
        return 1;
    }
    if (strcmp(pszWord, "settimer") == 0 || strcmp(pszWord, "killtimer") == 0) {
        TimerCommand(pszWord, pArgs);
        return 1;
    }
    if (strcmp(pszWord, "show") == 0) {
        if (NextWindow(&pArgs, &hwnd) && NextNumber(&pArgs, &n))
            ShowWindow(hwnd, (int)n);
        return 1;
    }
    if (strcmp(pszWord, "redraw") == 0) {
        if (NextWindow(&pArgs, &hwnd)) {
            // Invalidating with erase and then calling UpdateWindow sends WM_PAINT at once,
            // instead of waiting for the queue.
            InvalidateRect(hwnd, NULL, TRUE);
            UpdateWindow(hwnd);
        }
        return 1;
    }
    if (strcmp(pszWord, "destroy") == 0) {
        if (NextWindow(&pArgs, &hwnd)) {
            ReportBegin("destroy");
            ReportNumber("result", DestroyWindow(hwnd) != 0);
            ReportEnd();
        }
        return 1;
    }
    return 0;
}
