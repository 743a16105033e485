// The engine's message boxes, owned by the launcher's main window and
// captioned with the product's name. In silent mode nothing is shown: the
// exit code alone tells what happened.
#include "engine.h"

enum { MESSAGE_CHARS = 1024 };

static HWND MessageOwner()
{
    HWND hwnd = Setup.pContext->hwndMain;
    return hwnd != NULL && IsWindowVisible(hwnd) ? hwnd : NULL;
}

static void AppendSystemText(char *pszText, DWORD dwError)
{
    char szSystem[256];
    DWORD cch = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                               dwError, 0, szSystem, sizeof szSystem, NULL);
    if (cch == 0)
        return;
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
    MessageBoxA(MessageOwner(), szText, Setup.szProduct, MB_OK | MB_ICONSTOP);
}

void ShowInfo(const char *pszText)
{
    if (!Setup.fSilent)
        MessageBoxA(MessageOwner(), pszText, Setup.szProduct, MB_OK | MB_ICONINFORMATION);
}

// Yes is the default: the user has just asked to close. Only No goes on
// (a box closed by automation returns IDOK under Wine, which counts as Yes).
int ConfirmCancel()
{
    char szText[MESSAGE_CHARS] = "Do you want to stop installing ";
    AppendText(szText, sizeof szText, Setup.szProduct);
    AppendText(szText, sizeof szText, "?\n\nWhat has been installed so far will be removed.");
    return MessageBoxA(MessageOwner(), szText, Setup.szProduct,
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1) != IDNO;
}
