// Entry points of the installation engine library and the routines the
// launcher hands to it. Every function pointer exchanged with the engine, in
// either direction, is WINAPI (callee pops) with 32-bit arguments.
#pragma once

#include "platform.h"

struct InstallContextRecord;

// Launcher -> engine, looked up by name in the engine library.
typedef int(WINAPI *PFN_ENGINE_MAIN)(InstallContextRecord *pContext,
                                     const char *pszArgs, int *pAction,
                                     char *pszFollowUp, char *pSecondBuffer);
typedef int(WINAPI *PFN_UPDATE_SCREEN)(int fExtracting);
typedef int(WINAPI *PFN_DISPLAY_GRAPHICS)(HWND hwnd, HDC hdc);
typedef int(WINAPI *PFN_DISK_PROMPT)(int32_t cbStreamLeft, int32_t cbWant);
typedef int(WINAPI *PFN_FILE_WRITE)(HFILE hf, const void *p, uint32_t cb);
typedef int(WINAPI *PFN_HANDLE_FTP)(UINT msg, WPARAM wParam, LPARAM lParam);

// Engine -> launcher, found in the context record.
typedef int(WINAPI *PFN_EXTRACT_STREAM)(HFILE hfIn, HFILE hfOut,
                                        uint32_t cbStream, uint32_t *pdwCrc);
typedef uint32_t(WINAPI *PFN_UPDATE_CRC)(const void *p, uint32_t cb);

// Names under which the launcher looks the entry points up, in lookup order.
#define ENGINE_MAIN_NAME "MirelMain"
#define ENGINE_UPDATE_SCREEN_NAME "UpdateScreen"
#define ENGINE_DISPLAY_GRAPHICS_NAME "DisplayGraphics"
#define ENGINE_DISK_PROMPT_NAME "DiskPrompt"
#define ENGINE_FILE_WRITE_NAME "FileWrite"
#define ENGINE_HANDLE_FTP_NAME "HandleFtp"

// Action codes the engine leaves behind for the launcher's shutdown.
enum {
    ACTION_NONE = 1,    // no log-off, no restart
    ACTION_LOGOFF = 66, // log off on NT platforms, restart elsewhere
                        // any other value: restart
};

// Sizes of the buffers the engine receives from the main entry.
enum { ENGINE_COMMAND_BUFFER_SIZE = 128 };
