// The window procedure's handlers for painting and palettes. Each runs on a
// message of a window of the class and releases what it creates before it
// returns.
#pragma once

#include "../include/install_context.h"

// WM_PAINT of any window of the class: the splash window gets the bitmap and
// its texts, every other window the background.
void PaintWindow(HWND hwnd);

// The background of a window other than the splash window, on a device
// context with the splash palette (if any) selected: refreshes the layout
// size and paints the gradient unless the display flags suppress it.
void PaintBackground(HDC hdc);

// The splash bitmap 1:1 at the top-left corner, the title and the text.
void PaintSplash(HDC hdc);

// WM_QUERYNEWPALETTE and WM_PALETTECHANGED: realises the engine's palette,
// else the splash palette, and returns the number of entries that changed.
LRESULT RealizeWindowPalette(HWND hwnd);
