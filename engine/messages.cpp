// The engine's message boxes, owned by the launcher's main window and
// captioned with the product's name. Their texts are UTF-8: on NT they are
// shown with MessageBoxW, on Windows 9x in the ANSI code page as near as it
// allows. In silent mode nothing is shown: the exit code alone tells what
// happened.
#include "engine.h"

enum { MESSAGE_CHARS = 1024 };

static HWND MessageOwner()
{
    HWND hwnd = Setup.pContext->hwndMain;
    return hwnd != NULL && IsWindowVisible(hwnd) ? hwnd : NULL;
}

// Static buffers: the engine has one thread, and a box's texts would take
// more than the page of stack that is safe without probes.
int AskUser(HWND hwndOwner, const char *pszText, UINT uType)
{
    if (IsWideSystem()) {
        static WCHAR wszText[MESSAGE_CHARS], wszCaption[sizeof Setup.szProduct];
        if (Utf8ToWide(pszText, wszText, MESSAGE_CHARS) &&
            Utf8ToWide(Setup.szProduct, wszCaption, sizeof Setup.szProduct))
            return MessageBoxW(hwndOwner, wszText, wszCaption, uType);
    }
    static char szText[MESSAGE_CHARS * 2], szCaption[sizeof Setup.szProduct * 2];
    if (!Utf8ToAnsi(pszText, szText, sizeof szText, 0))
        szText[0] = '\0';
    if (!Utf8ToAnsi(Setup.szProduct, szCaption, sizeof szCaption, 0))
        szCaption[0] = '\0';
    return MessageBoxA(hwndOwner, szText, szCaption, uType);
}

static void AppendSystemText(char *pszText, DWORD dwError)
{
    char szSystem[512] = "";
    if (IsWideSystem()) {
        WCHAR wszSystem[256];
        if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                           dwError, 0, wszSystem, 256, NULL) == 0 ||
            !WideToUtf8(wszSystem, szSystem, sizeof szSystem))
            return;
    } else {
        char szAnsi[256];
        if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                           dwError, 0, szAnsi, sizeof szAnsi, NULL) == 0 ||
            !AnsiToUtf8(szAnsi, szSystem, sizeof szSystem))
            return;
    }
    AppendText(pszText, MESSAGE_CHARS, "\n\n");
    AppendText(pszText, MESSAGE_CHARS, szSystem);
}

void ShowError(const char *pszWhat, const char *pszDetail, DWORD dwError)
{
    if (Setup.fSilent)
        return;
    char szText[MESSAGE_CHARS] = "";
    AppendText(szText, sizeof szText, pszWhat);
    if (pszDetail != NULL && *pszDetail != '\0') {
        AppendText(szText, sizeof szText, "\n\n");
        AppendText(szText, sizeof szText, pszDetail);
    }
    if (dwError != 0)
        AppendSystemText(szText, dwError);
    AskUser(MessageOwner(), szText, MB_OK | MB_ICONSTOP);
}

void ShowInfo(const char *pszText)
{
    if (!Setup.fSilent)
        AskUser(MessageOwner(), pszText, MB_OK | MB_ICONINFORMATION);
}

// Yes is the default: the user has just asked to close. Only No goes on
// (a box closed by automation returns IDOK under Wine, which counts as Yes).
int ConfirmCancel()
{
    char szText[MESSAGE_CHARS] = "Do you want to stop installing ";
    AppendText(szText, sizeof szText, Setup.szProduct);
    AppendText(szText, sizeof szText, "?\n\nWhat has been installed so far will be removed.");
    return AskUser(MessageOwner(), szText, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1) != IDNO;
}
