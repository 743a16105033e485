// The launcher's two windows, both of the class TAVOInstall: the background
// (main) window and the splash window, their palette and window procedure.
#pragma once

#include "../include/install_context.h"

// Timer of the splash window's first period, and of the engine's waits on
// the main window.
enum { IDT_WAIT = 8297 };
enum { SPLASH_PERIOD_MS = 3000 };

// Private messages accepted from other code.
enum {
    WM_CLOSE_REQUEST = WM_USER + 200,  // close the window in wParam; lParam must be CLOSE_REQUEST_KEY
    WM_ALT_CLOSE = WM_USER + 1030,     // sent instead of WM_CLOSE when bDisplayFlags has DISPLAY_ALT_CLOSE
    CLOSE_REQUEST_KEY = 525,
};

enum { ICON_MAIN = 108 };

int RegisterMainClass();
int CreateMainWindows();
void UpdateClientSize();
void CreateSplashPalette(const void *pDib);
// Exported by name, so it keeps its C (decorated stdcall) symbol.
extern "C" STUB_EXPORTED LRESULT CALLBACK MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
