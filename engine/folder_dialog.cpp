// The folder dialog that starts a windowed installation without /D=: the
// product's name, the folder (an edit box and Browse), the space the files
// need and the space free on that drive, Install and Cancel. A window of the
// engine's own class over the launcher's gradient, run modally by its own
// loop; the buttons post WM_COMMAND with their ids, so tests can press them.
// Install refuses, with a message, a folder that is not an absolute path,
// holds a character Windows refuses, is a file, lies on no drive, or whose
// drive lacks the space. NT only (wide functions); Windows 9x installs in
// the default folder as before.
#include "engine.h"

#include <shlobj.h>

// Asks the user for the installation folder and leaves the accepted one in Setup.szFolder.
// AskForFolder shows the launcher window, builds the dialog window and its controls, then runs a
// message loop until FolderDialogProc sets Dialog.nResult. Every edit of the folder box recomputes
// the space line; Install passes the typed text through Refusal, then expands it and makes it
// absolute with FsFullFolder before the loop may end. The single Dialog record and several static
// buffers are shared by all these functions, so only one dialog can be open at a time.
enum {
    ID_FOLDER_EDIT = 101,
    ID_BROWSE = 102,
    ID_SPACE = 103,
    ID_PRODUCT = 104,
    DIALOG_CX = 480,
    DIALOG_CY = 184,
    EDIT_CHARS = MAX_PATH,
};

static const WCHAR wszClass[] = L"TAVOFolder";

struct FolderDialogState {
    HWND hwnd;
    int nResult;       // 0 while open, IDOK or IDCANCEL
    HFONT hfont;
    HFONT hfontTitle;
};
static FolderDialogState Dialog;

// One decimal, rounded up; no 64-bit division, which would need the C
// runtime's helpers.
static void FormatSize(char *psz, uint32_t cb, uint64_t cbBytes)
{
    // Example: 1.5 GB (1610612736 bytes) takes shift 30, so nUnits1024 = 1536 and nTenths = (15360
    // + 1023) >> 10 = 15, which prints "1.5 GB". A single byte gives nTenths = 1 and prints "0.1
    // KB".
    int nShift = cbBytes >= (1ull << 30) ? 30 : cbBytes >= (1u << 20) ? 20 : 10;
    const char *pszUnit = nShift == 30 ? " GB" : nShift == 20 ? " MB" : " KB";
    uint32_t nUnits1024 = (uint32_t)(cbBytes >> (nShift - 10));   // 1/1024ths of a unit
    // Multiplying by 10 and adding 1023 before the shift divides by 1024 rounding up, so a size
    // never shows smaller than it is.
    uint32_t nTenths = (uint32_t)(((uint64_t)nUnits1024 * 10 + 1023) >> 10);
    char szNumber[12];
    FormatNumber(szNumber, nTenths / 10);
    AppendText(psz, cb, szNumber);
    AppendText(psz, cb, ".");
    FormatNumber(szNumber, nTenths % 10);
    AppendText(psz, cb, szNumber);
    AppendText(psz, cb, pszUnit);
}

static uint64_t NeededBytes()
{
    return (uint64_t)Setup.data.dwTotalHigh << 32 | Setup.data.dwTotalLow;
}

// "X:\" or "\\server\share\" of an absolute path; 0 when it is not one.
static int RootOf(const WCHAR *pwsz, WCHAR *pwszRoot)
{
    uint32_t n = 0;
    // OR-ing with 0x20 folds an upper-case drive letter to lower case, so a single range test
    // covers both cases.
    if (((pwsz[0] | 0x20) >= 'a' && (pwsz[0] | 0x20) <= 'z') && pwsz[1] == ':' && pwsz[2] == '\\') {
        n = 3;
    } else if (pwsz[0] == '\\' && pwsz[1] == '\\') {
        // For "\\srv\sh\x" the loop stops just past the second separator, so n = 9 and the root is
        // "\\srv\sh\". "\\srv\sh" has one separator and is refused.
        int cSeparators = 0;
        for (n = 2; pwsz[n] != 0 && cSeparators < 2; ++n)
            cSeparators += pwsz[n] == '\\';
        if (cSeparators < 2)
            return 0;
    } else {
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i)
        pwszRoot[i] = pwsz[i];
    pwszRoot[n] = 0;
    return 1;
}

static int FreeBytes(const WCHAR *pwszFolder, uint64_t *pcbFree)
{
    WCHAR wszRoot[MAX_PATH];
    ULARGE_INTEGER free, total, totalFree;
    // The first value is the space available to this user, which may be less than the drive's
    // total free space.
    if (!RootOf(pwszFolder, wszRoot) || !GetDiskFreeSpaceExW(wszRoot, &free, &total, &totalFree))
        return 0;
    *pcbFree = free.QuadPart;
    return 1;
}

static void SetTextUtf8(HWND hwnd, const char *psz)
{
    static WCHAR wsz[TEXT_UNITS];
    // When the conversion fails the control keeps its old text.
    if (Utf8ToWide(psz, wsz, TEXT_UNITS))
        SetWindowTextW(hwnd, wsz);
}

static void UpdateSpace()
{
    WCHAR wsz[EDIT_CHARS];
    // The edit box is read on every change, so the free space shown follows whichever drive is
    // typed. A relative path or unreachable root shows "unknown".
    GetDlgItemTextW(Dialog.hwnd, ID_FOLDER_EDIT, wsz, EDIT_CHARS);
    char sz[160] = "Space needed: ";
    FormatSize(sz, sizeof sz, NeededBytes());
    uint64_t cbFree;
    AppendText(sz, sizeof sz, "     Space free: ");
    if (FreeBytes(wsz, &cbFree))
        FormatSize(sz, sizeof sz, cbFree);
    else
        AppendText(sz, sizeof sz, "unknown");
    SetTextUtf8(GetDlgItem(Dialog.hwnd, ID_SPACE), sz);
}

// Why the folder cannot be used, or null.
static const char *Refusal(const WCHAR *pwsz)
{
    WCHAR wszRoot[MAX_PATH];
    if (pwsz[0] == 0)
        return "Enter the folder to install in.";
    // The root check runs before the character scan, so the only colon the scan can accept is the
    // drive's, at index 1.
    if (!RootOf(pwsz, wszRoot))
        return "The folder must be a full path, such as C:\\Program Files\\Product.";
    uint32_t n = 0;
    for (; pwsz[n] != 0; ++n) {
        WCHAR c = pwsz[n];
        if (c < 32 || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' ||
            c == '/' || (c == ':' && n != 1))
            return "The folder's name holds a character that Windows does not allow in names.";
    }
    // With MAX_PATH at 260, any folder longer than 220 units is refused.
    if (n > MAX_PATH - 40)
        return "The folder's path is too long.";
    DWORD dw = GetFileAttributesW(pwsz);
    // A missing folder passes this test, since INVALID_FILE_ATTRIBUTES is skipped. Only an
    // existing non-folder blocks.
    if (dw != INVALID_FILE_ATTRIBUTES && !(dw & FILE_ATTRIBUTE_DIRECTORY))
        return "A file of that name is in the way: the folder cannot be made.";
    uint64_t cbFree;
    if (!FreeBytes(pwsz, &cbFree))
        return "The folder lies on a drive that cannot be reached.";
    if (cbFree < NeededBytes())
        return "The drive does not have enough free space for the files.";
    return NULL;
}

// The folder as typed, full and without a trailing separator, for Setup.
static int AcceptFolder()
{
    static WCHAR wsz[EDIT_CHARS];
    GetDlgItemTextW(Dialog.hwnd, ID_FOLDER_EDIT, wsz, EDIT_CHARS);
    const char *pszRefusal = Refusal(wsz);
    static char szFolder[PATH_BYTES], szText[PATH_BYTES + 200];
    // Only a folder that passed Refusal is expanded into Setup.szFolder. A failure of conversion
    // or expansion is reported as a path that is too long.
    if (pszRefusal == NULL && (!WideToUtf8(wsz, szFolder, sizeof szFolder) ||
                               !FsFullFolder(szFolder, Setup.szFolder, sizeof Setup.szFolder)))
        pszRefusal = "The folder's path is too long.";
    if (pszRefusal != NULL) {
        szText[0] = '\0';
        AppendText(szText, sizeof szText, pszRefusal);
        // The typed text is shown under the reason so the user sees what was refused.
        if (wsz[0] != 0 && WideToUtf8(wsz, szFolder, sizeof szFolder)) {
            AppendText(szText, sizeof szText, "\n\n");
            AppendText(szText, sizeof szText, szFolder);
        }
        AskUser(Dialog.hwnd, szText, MB_OK | MB_ICONEXCLAMATION);
        SetFocus(GetDlgItem(Dialog.hwnd, ID_FOLDER_EDIT));
        // nResult stays 0, so the loop keeps the dialog open.
        return 0;
    }
    uint32_t cch = TextLength(Setup.szFolder);
    // The cch > 3 guard keeps the separator of a drive root. "D:\Apps\\" becomes "D:\Apps", while
    // "D:\" is left as it is.
    while (cch > 3 && Setup.szFolder[cch - 1] == '\\')
        Setup.szFolder[--cch] = '\0';
    return 1;
}

// The last part of the default folder ("Product" of C:\Program Files\Product),
// which Browse appends to the folder chosen.
static const WCHAR *LastPart(const WCHAR *pwsz)
{
    const WCHAR *pLast = pwsz;
    for (const WCHAR *p = pwsz; *p != 0; ++p) {
        // A trailing separator does not start a new part. "C:\Program Files\Product\" yields
        // "Product\", whose separator Browse's copy loop stops at.
        if (*p == '\\' && p[1] != 0)
            pLast = p + 1;
    }
    return pLast;
}

// The dialog opens on the nearest existing folder of the one typed.
static int CALLBACK BrowseCallback(HWND hwnd, UINT msg, LPARAM, LPARAM lpData)
{
    if (msg != BFFM_INITIALIZED)
        return 0;
    static WCHAR wsz[EDIT_CHARS];
    lstrcpynW(wsz, (const WCHAR *)lpData, EDIT_CHARS);
    // Components are stripped until an existing folder remains. With only C:\Apps present,
    // "C:\Apps\New\Sub" becomes "C:\Apps\New", then "C:\Apps".
    for (;;) {
        DWORD dw = GetFileAttributesW(wsz);
        if (dw != INVALID_FILE_ATTRIBUTES && (dw & FILE_ATTRIBUTE_DIRECTORY))
            break;
        uint32_t n = (uint32_t)lstrlenW(wsz);
        while (n > 0 && wsz[n - 1] != '\\')
            --n;
        // With no separator left to cut, the browser opens on its own default.
        if (n <= 1)
            return 0;
        wsz[n - 1] = 0;
    }
    SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, (LPARAM)wsz);
    return 0;
}

static void Browse()
{
    static WCHAR wszCurrent[EDIT_CHARS], wszChosen[MAX_PATH], wszTitle[64];
    GetDlgItemTextW(Dialog.hwnd, ID_FOLDER_EDIT, wszCurrent, EDIT_CHARS);
    Utf8ToWide("Choose the folder to install in:", wszTitle, 64);
    BROWSEINFOW bi;
    FillBytes(&bi, 0, sizeof bi);
    bi.hwndOwner = Dialog.hwnd;
    bi.lpszTitle = wszTitle;
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    bi.lpfn = BrowseCallback;
    bi.lParam = (LPARAM)wszCurrent;
    // lParam is the edit text, which BrowseCallback receives as lpData on BFFM_INITIALIZED.
    LPITEMIDLIST pidl = SHBrowseForFolderW(&bi);
    if (pidl == NULL)
        return;
    int fPath = SHGetPathFromIDListW(pidl, wszChosen);
    CoTaskMemFree(pidl);
    if (!fPath)
        return;
    uint32_t n = 0;
    while (wszChosen[n] != 0)
        ++n;
    const WCHAR *pwszPart = LastPart(wszCurrent);
    // Choosing D:\Tools with a default of C:\Program Files\Product puts "D:\Tools\Product" in the
    // box. Either append stops one unit short of MAX_PATH, leaving room for the terminator.
    if (n > 0 && wszChosen[n - 1] != '\\' && n + 1 < MAX_PATH)
        wszChosen[n++] = '\\';
    for (uint32_t i = 0; pwszPart[i] != 0 && pwszPart[i] != '\\' && n + 1 < MAX_PATH; ++i)
        wszChosen[n++] = pwszPart[i];
    wszChosen[n] = 0;
    // Setting the text raises EN_CHANGE, which refreshes the space line.
    SetDlgItemTextW(Dialog.hwnd, ID_FOLDER_EDIT, wszChosen);
}

static LRESULT CALLBACK FolderDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case IDOK:
            // nResult is set only on acceptance, and RunDialogLoop ends when it is nonzero.
            if (AcceptFolder())
                Dialog.nResult = IDOK;
            return 0;
        case IDCANCEL:
            Dialog.nResult = IDCANCEL;
            return 0;
        case ID_BROWSE:
            Browse();
            return 0;
        case ID_FOLDER_EDIT:
            if (HIWORD(wParam) == EN_CHANGE)
                UpdateSpace();
            return 0;
        }
    } else if (msg == WM_CLOSE) {
        // Closing from the caption or system menu counts as Cancel.
        Dialog.nResult = IDCANCEL;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

static HWND Control(const WCHAR *pwszClass, const WCHAR *pwszText, DWORD dwStyle, int id, int x,
                    int y, int cx, int cy, HFONT hfont)
{
    // Only EDIT among the classes used starts with 'E', so only the folder box gets the sunken
    // edge.
    HWND hwnd = CreateWindowExW(pwszClass[0] == 'E' ? WS_EX_CLIENTEDGE : 0, pwszClass, pwszText,
                                WS_CHILD | WS_VISIBLE | dwStyle, x, y, cx, cy, Dialog.hwnd,
                                (HMENU)(intptr_t)id, (HINSTANCE)GetModuleHandleW(NULL), NULL);
    SendMessageW(hwnd, WM_SETFONT, (WPARAM)hfont, FALSE);
    return hwnd;
}

static void MakeControls()
{
    static WCHAR wszProduct[sizeof Setup.szProduct], wszFolder[MAX_PATH];
    Utf8ToWide(Setup.szProduct, wszProduct, sizeof Setup.szProduct);
    Utf8ToWide(Setup.szFolder, wszFolder, MAX_PATH);
    Control(L"STATIC", wszProduct, SS_LEFT | SS_NOPREFIX, ID_PRODUCT, 16, 12, 448, 28, Dialog.hfontTitle);
    Control(L"STATIC", L"Install in this folder:", SS_LEFT, -1, 16, 52, 448, 18, Dialog.hfont);
    HWND hEdit = Control(L"EDIT", wszFolder, WS_TABSTOP | ES_AUTOHSCROLL, ID_FOLDER_EDIT, 16, 72,
                         352, 24, Dialog.hfont);
    Control(L"BUTTON", L"Browse...", WS_TABSTOP | BS_PUSHBUTTON, ID_BROWSE, 376, 71, 88, 26,
            Dialog.hfont);
    Control(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, ID_SPACE, 16, 108, 448, 18, Dialog.hfont);
    Control(L"BUTTON", L"Install", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 272, 140, 92, 28,
            Dialog.hfont);
    Control(L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, 372, 140, 92, 28,
            Dialog.hfont);
    // All the text is selected, so typing replaces the default folder.
    SendMessageW(hEdit, EM_SETSEL, 0, -1);
    SetFocus(hEdit);
    // The space line is created empty and filled here for the first time.
    UpdateSpace();
}

static int CreateDialogWindow()
{
    HINSTANCE hInstance = (HINSTANCE)GetModuleHandleW(NULL);
    WNDCLASSW wc;
    FillBytes(&wc, 0, sizeof wc);
    wc.lpfnWndProc = FolderDialogProc;
    wc.hInstance = hInstance;
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = wszClass;
    RegisterClassW(&wc);   // fails harmlessly when already registered
    HWND hwndOwner = Setup.pContext->hwndMain;
    RECT rc = {0, 0, DIALOG_CX, DIALOG_CY};
    // The outer size is derived so that the client area is exactly DIALOG_CX by DIALOG_CY, then
    // centred on the primary screen.
    AdjustWindowRectEx(&rc, WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_DLGMODALFRAME);
    int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
    int x = (GetSystemMetrics(SM_CXSCREEN) - cx) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - cy) / 2;
    static WCHAR wszCaption[sizeof Setup.szProduct];
    Utf8ToWide(Setup.szProduct, wszCaption, sizeof Setup.szProduct);
    // Owning the window by the launcher's main window keeps the dialog above it.
    Dialog.hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME, wszClass, wszCaption,
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU, x, y, cx, cy, hwndOwner,
                                  NULL, hInstance, NULL);
    if (Dialog.hwnd == NULL)
        return 0;
    NONCLIENTMETRICSW ncm;
    ncm.cbSize = sizeof ncm;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    Dialog.hfont = CreateFontIndirectW(&ncm.lfMessageFont);
    // A negative height asks for a character height of 20 pixels.
    Dialog.hfontTitle = CreateFontW(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                                    L"Arial");
    MakeControls();
    ShowWindow(Dialog.hwnd, SW_SHOW);
    SetForegroundWindow(Dialog.hwnd);
    return 1;
}

// The dialog's own modal loop; the launcher's windows keep painting.
static void RunDialogLoop()
{
    MSG msg;
    // A NULL window filter lets the launcher's windows keep receiving messages. WM_QUIT (0) or an
    // error (-1) ends the loop without a result.
    while (Dialog.nResult == 0 && GetMessageW(&msg, NULL, 0, 0) > 0) {
        // IsDialogMessageW handles Tab between controls. It turns Enter into the default Install
        // button and Esc into IDCANCEL.
        if (IsDialogMessageW(Dialog.hwnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (Dialog.nResult == 0)
        Dialog.nResult = IDCANCEL;
}

int AskForFolder()
{
    // A 0 result lets the installation go on, here with the folder Setup already holds.
    if (!IsWideSystem())
        return 0;
    HWND hwndMain = Setup.pContext->hwndMain;
    // The launcher window is shown first so the owned dialog appears over it.
    if (hwndMain != NULL && !IsWindowVisible(hwndMain))
        ShowWindow(hwndMain, SW_SHOW);
    // When the window cannot be made, the installation proceeds in the default folder.
    if (!CreateDialogWindow())
        return 0;
    RunDialogLoop();
    DestroyWindow(Dialog.hwnd);
    DeleteObject(Dialog.hfont);
    DeleteObject(Dialog.hfontTitle);
    // Accepting returns 0, so the caller proceeds; anything else reports cancellation.
    return Dialog.nResult == IDOK ? 0 : EXIT_CANCELLED;
}
