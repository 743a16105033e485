#include "launcher.h"

#include "../include/install_context.h"

static const char szInitFailed[] = "Could not initialize installation. ";
static const char szCaption[] = "Install";
const char szDamagedArchive[] = "(CRC)";
const char szNoDetail[] = "";

enum { MESSAGE_BUFFER_SIZE = 512 };

// Module storage rather than the frame: absolute addresses cost fewer bytes
// than the frame's long offsets. Each message is made from its start.
static char szText[MESSAGE_BUFFER_SIZE];

// Appends as much of psz as fits; the text is cut at 511 characters and
// always terminated.
static uint32_t AppendText(char *pszText, uint32_t cch, const char *psz)
{
    while (*psz != '\0' && cch < MESSAGE_BUFFER_SIZE - 1)
        pszText[cch++] = *psz++;
    pszText[cch] = '\0';
    return cch;
}

void ShowInitError(const char *pszDetail)
{
    if (InstallContext.fSilent)
        return;
    // The last error must be taken before any other call can change it.
    DWORD dwError = GetLastError();
    uint32_t cch = AppendText(szText, 0, szInitFailed);
    cch = AppendText(szText, cch, pszDetail);
    char *pszSystem = NULL;
    if (dwError != 0 &&
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, NULL,
                       dwError, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       (LPSTR)&pszSystem, 0, NULL) != 0) {
        cch = AppendText(szText, cch, " ");
        AppendText(szText, cch, pszSystem);
        LocalFree(pszSystem);
    }
    MessageBoxA(hwndMainWindow, szText, szCaption, MB_OK);
}
