#include "display.h"
#include "painting.h"

enum { WM_FTP_FIRST = WM_USER + 1, WM_FTP_SECOND = WM_USER + 2 };

// The splash window's ticks only end its first period, whatever the timer.
// On every other window IDT_WAIT ends the engine's wait and any other timer
// gives the engine a chance to redraw. No timer is ever killed here.
static void OnTimer(HWND hwnd, WPARAM idTimer)
{
    InstallContextRecord &c = InstallContext;
    if (hwnd == c.hwndSplash)
        c.fSplashTimer = 0;
    else if (idTimer == IDT_WAIT)
        c.fTimerWait = 0;
    else if (c.pfnUpdateScreen != NULL)
        c.pfnUpdateScreen(0);
}

// Only a request carrying the key is obeyed; the target decides what its
// close message means.
static void OnCloseRequest(WPARAM wParam, LPARAM lParam)
{
    if (lParam != CLOSE_REQUEST_KEY)
        return;
    UINT msgClose = (InstallContext.bDisplayFlags & DISPLAY_ALT_CLOSE) ? WM_ALT_CLOSE : WM_CLOSE;
    SendMessageA((HWND)wParam, msgClose, 0, 0);
}

// The procedure keeps no state: what it reads and sets lies in the context.
// Every result below is returned directly; all other messages, including the
// rest of the private range, go to DefWindowProcA. That call is not made a
// tail jump: a jump would leave the window manager as its caller, and the
// Wine tests' call trace, which keeps the calls made from inside the
// launcher, would miss every message the procedure passes on.
__attribute__((optimize("no-optimize-sibling-calls")))
LRESULT CALLBACK MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    InstallContextRecord &c = InstallContext;
    switch (msg) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_SIZE:
        InvalidateRect(hwnd, NULL, TRUE);
        return 0;
    case WM_PAINT:
        PaintWindow(hwnd);
        return 0;
    case WM_ERASEBKGND:
        // Painting covers the window, so the class's white brush never shows.
        return 1;
    case WM_SYSCOMMAND:
        // Compared whole: the low four bits make 0xF061 another command.
        if (wParam != SC_CLOSE)
            break;
        // The close command asks the extraction to stop; the window stays.
        c.fAbort = 1;
        return 0;
    case WM_TIMER:
        OnTimer(hwnd, wParam);
        return 0;
    case WM_PALETTECHANGED:
        // This window's own realisation caused the change.
        if ((HWND)wParam == hwnd)
            return 0;
        return RealizeWindowPalette(hwnd);
    case WM_QUERYNEWPALETTE:
        return RealizeWindowPalette(hwnd);
    case WM_FTP_FIRST:
    case WM_FTP_SECOND:
        if (c.pfnHandleFtp != NULL)
            c.pfnHandleFtp(msg, wParam, lParam);
        return 0;
    case WM_CLOSE_REQUEST:
        OnCloseRequest(wParam, lParam);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
