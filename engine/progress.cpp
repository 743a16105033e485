// The installation on the launcher's main window: the product's name, the
// file being installed and a progress bar, drawn by DisplayGraphics over the
// launcher's gradient; the message pump that keeps the windows responsive
// while the decompressor works (UpdateScreen); the close command.
#include "engine.h"

enum {
    SPLASH_WAIT_LIMIT_MS = 10000,   // the splash's timer fires after 3000 ms
    BAR_MAX_WIDTH = 480,
    BAR_HEIGHT = 22,
    MARGIN = 32,
    PERMILLE = 1000,
};

// The bar's colours; the tests look for the fill colour on the screen.
static const COLORREF BAR_FRAME = RGB(255, 255, 255);
static const COLORREF BAR_EMPTY = RGB(32, 32, 32);
static const COLORREF BAR_FILL = RGB(0, 170, 0);

enum { ID_CANCEL_BUTTON = 2, CANCEL_CX = 96, CANCEL_CY = 28 };

struct ProgressState {
    int fActive;              // the main window shows the installation
    HWND hwndCancel;          // the Cancel button on the main window
    WNDPROC pfnButtonProc;    // the button's own procedure, which ours calls
    int fAsking;              // the confirmation box is up
    char szStatus[PATH_BYTES + 32];   // UTF-8
    int nPermille;
    uint64_t cbTotal;
    uint64_t cbFileBase;      // bytes of the files before the current one
    HFONT hfontTitle;
    HFONT hfontText;
};
static ProgressState Progress;

static void Redraw()
{
    HWND hwnd = Setup.pContext->hwndMain;
    if (!Progress.fActive || hwnd == NULL)
        return;
    InvalidateRect(hwnd, NULL, FALSE);
    UpdateWindow(hwnd);
}

static HFONT MakeFont(int cyPixels, int nWeight)
{
    return CreateFontA(-cyPixels, 0, 0, 0, nWeight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0,
                       0, 0, "Arial");
}

// Lets the splash window finish its first period over the main window, then
// hides it.
static void WaitForSplash()
{
    InstallContextRecord &c = *Setup.pContext;
    HWND hwndSplash = c.hwndSplash;
    if (hwndSplash == NULL || !IsWindowVisible(hwndSplash))
        return;
    SetWindowPos(hwndSplash, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    DWORD dwStart = GetTickCount();
    while (c.fSplashTimer != 0 && GetTickCount() - dwStart < SPLASH_WAIT_LIMIT_MS) {
        if (PumpMessages())
            break;
        MsgWaitForMultipleObjects(0, NULL, FALSE, 50, QS_ALLINPUT);
    }
    ShowWindow(hwndSplash, SW_HIDE);
}

// A click on Cancel counts as the close command: CheckCancel asks, and
// a Yes rolls the installation back. The button's own procedure still
// runs; its notification would go to the launcher's window, which has no
// use for it, so the click is caught here, while the button is pressed.
static LRESULT CALLBACK CancelButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    int fClick = (msg == WM_LBUTTONUP &&
                  (SendMessageW(hwnd, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0) ||
                 (msg == WM_KEYUP && wParam == VK_SPACE);
    LRESULT r = CallWindowProcW(Progress.pfnButtonProc, hwnd, msg, wParam, lParam);
    if (fClick && !Progress.fAsking)
        Setup.pContext->fAbort = 1;
    return r;
}

static void MakeCancelButton(HWND hwndMain)
{
    InstallContextRecord &c = *Setup.pContext;
    int cxBar = c.cxScreen - 2 * MARGIN;
    if (cxBar > BAR_MAX_WIDTH)
        cxBar = BAR_MAX_WIDTH;
    int x = (c.cxScreen + cxBar) / 2 - CANCEL_CX, y = c.cyScreen * 2 / 3 + BAR_HEIGHT + 8;
    // Over the gradient the launcher paints, the button must not be painted over.
    SetWindowLongW(hwndMain, GWL_STYLE, GetWindowLongW(hwndMain, GWL_STYLE) | WS_CLIPCHILDREN);
    Progress.hwndCancel = CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                                          x, y, CANCEL_CX, CANCEL_CY, hwndMain,
                                          (HMENU)(intptr_t)ID_CANCEL_BUTTON,
                                          (HINSTANCE)GetModuleHandleW(NULL), NULL);
    if (Progress.hwndCancel == NULL)
        return;
    SendMessageW(Progress.hwndCancel, WM_SETFONT, (WPARAM)Progress.hfontText, FALSE);
    Progress.pfnButtonProc = (WNDPROC)SetWindowLongPtrW(Progress.hwndCancel, GWLP_WNDPROC,
                                                        (LONG_PTR)CancelButtonProc);
}

void ProgressBegin()
{
    Progress.cbTotal = (uint64_t)Setup.data.dwTotalHigh << 32 | Setup.data.dwTotalLow;
    HWND hwnd = Setup.pContext->hwndMain;
    if (Setup.fSilent || hwnd == NULL)
        return;
    Progress.hfontTitle = MakeFont(36, FW_BOLD);
    Progress.hfontText = MakeFont(16, FW_NORMAL);
    Progress.szStatus[0] = '\0';
    Progress.fActive = 1;
    if (!IsWindowVisible(hwnd))
        ShowWindow(hwnd, SW_SHOW);
    WaitForSplash();
    if (IsWideSystem())
        MakeCancelButton(hwnd);
    Redraw();
}

void ProgressFile(const char *pszPath)
{
    Progress.szStatus[0] = '\0';
    AppendText(Progress.szStatus, sizeof Progress.szStatus, "Installing ");
    AppendText(Progress.szStatus, sizeof Progress.szStatus, pszPath);
    Redraw();
}

void ProgressFileDone(uint32_t cbFile)
{
    Progress.cbFileBase += cbFile;
}

void ProgressDone()
{
    if (Progress.hwndCancel != NULL)
        EnableWindow(Progress.hwndCancel, FALSE);
    Progress.szStatus[0] = '\0';
    AppendText(Progress.szStatus, sizeof Progress.szStatus, "Installation complete");
    Progress.nPermille = PERMILLE;
    Redraw();
}

void ProgressEnd()
{
    Progress.fActive = 0;
    if (Progress.hwndCancel != NULL)
        DestroyWindow(Progress.hwndCancel);
    Progress.hwndCancel = NULL;
    if (Progress.hfontTitle != NULL)
        DeleteObject(Progress.hfontTitle);
    if (Progress.hfontText != NULL)
        DeleteObject(Progress.hfontText);
    Progress.hfontTitle = Progress.hfontText = NULL;
}

// MulDiv takes 32-bit values: both counts are scaled down together.
static int Permille(uint64_t cbDone, uint64_t cbTotal)
{
    if (cbTotal == 0)
        return PERMILLE;
    while (cbTotal > 0x7FFFFFFF) {
        cbTotal >>= 1;
        cbDone >>= 1;
    }
    if (cbDone > cbTotal)
        cbDone = cbTotal;
    return MulDiv((int)cbDone, PERMILLE, (int)cbTotal);
}

static void UpdateBar()
{
    int n = Permille(Progress.cbFileBase + OutputWritten(), Progress.cbTotal);
    if (n != Progress.nPermille) {
        Progress.nPermille = n;
        Redraw();
    }
}

int CheckCancel()
{
    InstallContextRecord &c = *Setup.pContext;
    if (Stop.fCancelled)
        return 1;
    // fAbort that the engine or a failed write raised is no request of the user.
    if (c.fAbort == 0 || Progress.fAsking || c.bError != 0 || Stop.fVolumeMissing ||
        Stop.fVolumeDamaged || Stop.fOverrun || Stop.dwWriteError != 0)
        return 0;
    if (Setup.fSilent) {
        Stop.fCancelled = 1;
        return 1;
    }
    Progress.fAsking = 1;
    int fStop = ConfirmCancel();
    Progress.fAsking = 0;
    if (fStop)
        Stop.fCancelled = 1;
    c.fAbort = fStop;
    return fStop;
}

int PumpMessages()
{
    MSG msg;
    // WM_QUIT comes from a destroyed launcher window; the installation goes on.
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return CheckCancel();
}

static void FillBox(HDC hdc, int l, int t, int r, int b, COLORREF cr)
{
    RECT rc = {l, t, r, b};
    HBRUSH hbr = CreateSolidBrush(cr);
    FillRect(hdc, &rc, hbr);
    DeleteObject(hbr);
}

// A UTF-8 text in a rectangle, with the wide-character function on NT.
// A long path is shortened in its middle to fit.
static void DrawUtf8(HDC hdc, HFONT hfont, RECT rc, const char *psz, COLORREF cr)
{
    HGDIOBJ hOld = SelectObject(hdc, hfont);
    SetTextColor(hdc, cr);
    const UINT uFormat = DT_SINGLELINE | DT_NOPREFIX | DT_PATH_ELLIPSIS;
    static WCHAR wsz[sizeof Progress.szStatus];
    static char sz[sizeof Progress.szStatus];
    if (IsWideSystem() && Utf8ToWide(psz, wsz, sizeof Progress.szStatus))
        DrawTextW(hdc, wsz, -1, &rc, uFormat);
    else if (Utf8ToAnsi(psz, sz, sizeof sz, 0))
        DrawTextA(hdc, sz, -1, &rc, uFormat);
    SelectObject(hdc, hOld);
}

static void DrawTextAt(HDC hdc, HFONT hfont, int x, int y, const char *psz, COLORREF cr)
{
    HGDIOBJ hOld = SelectObject(hdc, hfont);
    SetTextColor(hdc, cr);
    static WCHAR wsz[sizeof Setup.szProduct];
    static char sz[sizeof Setup.szProduct * 2];
    if (IsWideSystem() && Utf8ToWide(psz, wsz, sizeof Setup.szProduct))
        TextOutW(hdc, x, y, wsz, lstrlenW(wsz));
    else if (Utf8ToAnsi(psz, sz, sizeof sz, 0))
        TextOutA(hdc, x, y, sz, (int)TextLength(sz));
    SelectObject(hdc, hOld);
}

static void DrawStatus(HDC hdc, int l, int t, int cx)
{
    RECT rc = {l, t, l + cx, t + 22};
    DrawUtf8(hdc, Progress.hfontText, rc, Progress.szStatus, RGB(255, 255, 255));
}

static void DrawBar(HDC hdc, int l, int t, int cx)
{
    FillBox(hdc, l, t, l + cx, t + BAR_HEIGHT, BAR_FRAME);
    FillBox(hdc, l + 1, t + 1, l + cx - 1, t + BAR_HEIGHT - 1, BAR_EMPTY);
    int cxFill = MulDiv(cx - 4, Progress.nPermille, PERMILLE);
    if (cxFill > 0)
        FillBox(hdc, l + 2, t + 2, l + 2 + cxFill, t + BAR_HEIGHT - 2, BAR_FILL);
}

extern "C" int WINAPI DisplayGraphics(HWND hwnd, HDC hdc)
{
    InstallContextRecord &c = *Setup.pContext;
    if (!Progress.fActive || hwnd != c.hwndMain)
        return 0;
    int cxBar = c.cxScreen - 2 * MARGIN;
    if (cxBar > BAR_MAX_WIDTH)
        cxBar = BAR_MAX_WIDTH;
    int xBar = (c.cxScreen - cxBar) / 2;
    // Two thirds down: a message box, centred, leaves the bar in view.
    int yBar = c.cyScreen * 2 / 3;
    SetBkMode(hdc, TRANSPARENT);
    DrawTextAt(hdc, Progress.hfontTitle, MARGIN + 2, MARGIN + 2, Setup.szProduct, RGB(0, 0, 0));
    DrawTextAt(hdc, Progress.hfontTitle, MARGIN, MARGIN, Setup.szProduct, RGB(255, 255, 255));
    DrawStatus(hdc, xBar, yBar - 26, cxBar);
    DrawBar(hdc, xBar, yBar, cxBar);
    char szPercent[8];
    FormatNumber(szPercent, (uint32_t)Progress.nPermille / 10);
    AppendText(szPercent, sizeof szPercent, "%");
    DrawTextAt(hdc, Progress.hfontText, xBar, yBar + BAR_HEIGHT + 6, szPercent,
               RGB(255, 255, 255));
    return 0;
}

// 1 before each block the decompressor decodes; 0 on the main window's
// other timers, which the engine does not start.
extern "C" int WINAPI UpdateScreen(int fExtracting)
{
    if (fExtracting == 1) {
        UpdateBar();
        PumpMessages();
    }
    return 0;
}

// The launcher relays WM_USER + 1 and + 2 here; the reference engine
// defines no use for them.
extern "C" int WINAPI HandleFtp(UINT, WPARAM, LPARAM)
{
    return 0;
}
