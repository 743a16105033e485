#include "display.h"
#include "splash_dib.h"

#include "../include/archive_header.h"
#include "../include/strings_block.h"

static const char szClassName[] = "TAVOInstall";

// Module storage, zero from the start: only the fields that are not zero
// are stored.
static WNDCLASSA MainClass;

int RegisterMainClass()
{
    WNDCLASSA &wc = MainClass;
    HINSTANCE hInstance = InstallContext.hInstance;
    wc.lpfnWndProc = MainWndProc;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIconA(hInstance, MAKEINTRESOURCEA(ICON_MAIN));
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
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

// What the launcher does with the main window, by placement mode (the
// flags' low two bits, or PLACEMENT_SILENT for a silent run) and by whether
// a splash window follows: first SetWindowPos to the screen's origin at the
// layout size with uSwpFlags (none when 0), then ShowWindow with nShow (none
// when NO_SHOW). The launcher shows the window itself only in modes 0 and 1
// without a splash; otherwise the engine decides when it appears. One table
// is smaller than the branches it replaces.
enum { PLACEMENT_SILENT = 4 };
enum : int8_t { NO_SHOW = -1 };
struct MainPlacement {
    uint8_t uSwpFlags;
    int8_t nShow;
};
static const MainPlacement kPlacements[5][2] = {
    // without a splash                 with a splash
    {{0, SW_SHOWMAXIMIZED},            {SWP_NOZORDER | SWP_NOACTIVATE, SW_HIDE}},  // mode 0
    {{SWP_NOZORDER, SW_SHOW},          {SWP_NOZORDER, SW_HIDE}},  // mode 1, 3/4 of the height
    {{SWP_NOZORDER, NO_SHOW},          {SWP_NOZORDER, NO_SHOW}},  // mode 2
    {{0, NO_SHOW},                     {0, NO_SHOW}},             // mode 3
    {{SWP_NOZORDER, NO_SHOW},          {SWP_NOZORDER, NO_SHOW}},  // silent: never a splash
};

static void PlaceMainWindow(int fSplash)
{
    InstallContextRecord &c = InstallContext;
    uint32_t iMode = c.fSilent ? PLACEMENT_SILENT : c.dwFlags & ARCHIVE_FLAG_PLACEMENT_MASK;
    const MainPlacement &place = kPlacements[iMode][fSplash];
    if (iMode == 1)
        c.cyScreen = 3 * c.cyScreen / 4;
    if (place.uSwpFlags != 0)
        SetWindowPos(hwndMainWindow, NULL, 0, 0, c.cxScreen, c.cyScreen, place.uSwpFlags);
    if (place.nShow != NO_SHOW)
        ShowWindow(hwndMainWindow, place.nShow);
}

// Both windows are created alike: default x and width, and the same value
// (0 for the main window, 100 for the splash) as y and height. One call
// site for the twelve arguments is smaller than two.
__attribute__((noinline))
static HWND CreateClassWindow(const char *pszTitle, DWORD dwStyle, int nExtent)
{
    return CreateWindowExA(0, szClassName, pszTitle, dwStyle, CW_USEDEFAULT, nExtent,
                           CW_USEDEFAULT, nExtent, NULL, NULL, InstallContext.hInstance, NULL);
}

// The splash window: a borderless pop-up the size of the bitmap, centred in
// the main window's client area as measured from the screen's origin.
static void CreateSplashWindow()
{
    InstallContextRecord &c = InstallContext;
    CreateSplashPalette(c.pSplashDib);
    const char *pszTitle = NextString(c.pszStrings);
    c.hwndSplash = CreateClassWindow(pszTitle, WS_POPUP | WS_VISIBLE, 100);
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

int CreateMainWindows()
{
    InstallContextRecord &c = InstallContext;
    DWORD dwStyle = (c.dwFlags & ARCHIVE_FLAG_FRAMED)
                        ? WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX
                        : WS_POPUP | WS_THICKFRAME;
    hwndMainWindow = CreateClassWindow(" ", dwStyle, 0);
    if (hwndMainWindow == NULL)
        return 0;
    MeasureScreen();
    // A splash bitmap that cannot be drawn safely is treated as no splash.
    int fSplash = !c.fSilent && !c.fNoSplash && SplashDibIsUsable();
    PlaceMainWindow(fSplash);
    UpdateClientSize();
    UpdateWindow(hwndMainWindow);
    if (fSplash)
        CreateSplashWindow();
    return 1;
}
