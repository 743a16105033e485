#include "display.h"

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_SYSCOMMAND:
        if (wParam != SC_CLOSE)
            break;
        // The close command asks the extraction to stop; the window stays.
        InstallContext.fAbort = 1;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
