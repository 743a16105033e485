#include "display.h"
#include "splash_dib.h"

#include "../include/archive_header.h"

static const char szClassName[] = "TAVOInstall";

int RegisterMainClass(HINSTANCE hInstance)
{
    WNDCLASSA wc;
    wc.style = 0;
    wc.lpfnWndProc = MainWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIconA(hInstance, MAKEINTRESOURCEA(ICON_MAIN));
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszMenuName = NULL;
    wc.lpszClassName = szClassName;
    return RegisterClassA(&wc);
}

void UpdateClientSize()
{
    RECT rc;
    GetClientRect(hwndMainWindow, &rc);
    InstallContext.cxScreen = rc.right;
    InstallContext.cyScreen = rc.bottom;
}

static void MeasureScreen()
{
    HDC hdc = GetDC(hwndMainWindow);
    InstallContext.cxScreen = GetDeviceCaps(hdc, HORZRES);
    InstallContext.cyScreen = GetDeviceCaps(hdc, VERTRES);
    ReleaseDC(hwndMainWindow, hdc);
}

static void MoveToOrigin(UINT uFlags)
{
    SetWindowPos(hwndMainWindow, NULL, 0, 0, InstallContext.cxScreen, InstallContext.cyScreen,
                 uFlags);
}

// Placement of the main window by the mode in the flags' low two bits. The
// launcher shows it itself only in modes 0 and 1 without a splash; otherwise
// the engine decides when it appears.
static void PlaceMainWindow(int fSplash)
{
    InstallContextRecord &c = InstallContext;
    if (c.fSilent) {
        MoveToOrigin(SWP_NOZORDER);
        return;
    }
    switch (c.dwFlags & ARCHIVE_FLAG_PLACEMENT_MASK) {
    case 0:
        if (fSplash) {
            MoveToOrigin(SWP_NOZORDER | SWP_NOACTIVATE);
            ShowWindow(hwndMainWindow, SW_HIDE);
        } else {
            ShowWindow(hwndMainWindow, SW_SHOWMAXIMIZED);
        }
        break;
    case 1:
        c.cyScreen = 3 * c.cyScreen / 4;
        MoveToOrigin(SWP_NOZORDER);
        ShowWindow(hwndMainWindow, fSplash ? SW_HIDE : SW_SHOW);
        break;
    case 2:
        MoveToOrigin(SWP_NOZORDER);
        break;
    default:
        break;
    }
}

// The splash window: a borderless pop-up the size of the bitmap, centred in
// the main window's client area as measured from the screen's origin.
static void CreateSplashWindow(HINSTANCE hInstance)
{
    InstallContextRecord &c = InstallContext;
    CreateSplashPalette(c.pSplashDib);
    const char *pszTitle = c.pszStrings;
    while (*pszTitle != '\0')
        ++pszTitle;
    ++pszTitle;
    c.hwndSplash = CreateWindowExA(0, szClassName, pszTitle, WS_POPUP | WS_VISIBLE,
                                   CW_USEDEFAULT, 100, CW_USEDEFAULT, 100,
                                   NULL, NULL, hInstance, NULL);
    // Without a window no tick could ever end the splash period, so the
    // period is not started at all.
    if (c.hwndSplash == NULL)
        return;
    int32_t cx = SplashDibWidth(c.pSplashDib);
    int32_t cy = SplashDibHeight(c.pSplashDib);
    SetWindowPos(c.hwndSplash, NULL, (c.cxScreen - cx) / 2, (c.cyScreen - cy) / 2, cx, cy,
                 SWP_NOZORDER);
    UpdateWindow(c.hwndSplash);
    c.fSplashTimer = 1;
    SetTimer(c.hwndSplash, IDT_WAIT, SPLASH_PERIOD_MS, NULL);
}

int CreateMainWindows(HINSTANCE hInstance)
{
    InstallContextRecord &c = InstallContext;
    DWORD dwStyle = (c.dwFlags & ARCHIVE_FLAG_FRAMED)
                        ? WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX
                        : WS_POPUP | WS_THICKFRAME;
    hwndMainWindow = CreateWindowExA(0, szClassName, " ", dwStyle, CW_USEDEFAULT, 0,
                                     CW_USEDEFAULT, 0, NULL, NULL, hInstance, NULL);
    if (hwndMainWindow == NULL)
        return 0;
    MeasureScreen();
    // A splash bitmap that cannot be drawn safely is treated as no splash.
    int fSplash = !c.fSilent && !c.fNoSplash && SplashDibIsUsable();
    PlaceMainWindow(fSplash);
    UpdateClientSize();
    UpdateWindow(hwndMainWindow);
    if (fSplash)
        CreateSplashWindow(hInstance);
    return 1;
}
