// The test engine: an installation engine library built only for the tests.
// Its MirelMain runs the script carried in the setup data (the language is
// described in README.md) and writes what it sees to a report file; its other
// entry points count and log their calls and can be told to misbehave.
#pragma once

#include "install_context.h"

// What MirelMain received, kept for the "args" command and the callbacks.
struct EngineCall {
    InstallContextRecord *pContext;
    const char *pszTail;
    int *pAction;
    char *pszFollowUp;
    char *pSecond;
    int nActionAtEntry;
    char szFollowUpAtEntry[ENGINE_COMMAND_BUFFER_SIZE];
};
extern EngineCall Call;
// Set by the script's "report-at-unload": the library, when the launcher
// releases it, reports the context's entry points as they stand then.
extern int fReportAtUnload;
extern HINSTANCE hEngineModule;

// --- the report --------------------------------------------------------------
// One line per event, words separated by single spaces: a keyword, then
// key=value pairs. Texts and bytes are written as lowercase hex so that
// every byte survives; numbers are decimal, addresses and handles 0x-hex.
int ReportOpen(const char *pszPath);
// Opens the report again, for appending, after the main entry closed it.
int ReportReopen();
void ReportClose();
void ReportBegin(const char *pszKeyword);
void ReportNumber(const char *pszKey, long long n);
void ReportAddress(const char *pszKey, uint32_t dw);
void ReportHex(const char *pszKey, const void *p, uint32_t cb);
void ReportText(const char *pszKey, const char *psz);  // hex of the text up to its NUL
void ReportWord(const char *pszKey, const char *pszWord);  // a plain word, no spaces
void ReportEnd();
// The whole context as one "context" line.
void ReportContext(const char *pszLabel);

// --- the script --------------------------------------------------------------
// Runs one line of the script; returns 1 when the line was "return".
int ExecuteLine(const char *pszLine);
void RunScript(const uint8_t *p, uint32_t cb);
extern int nReturnValue;

// Reading the words of a line. Each returns 0 when the word is missing.
int NextWord(const char **pp, char *pszWord, uint32_t cchWord);
int NextNumber(const char **pp, long long *pn);
int NextWindow(const char **pp, HWND *phwnd);   // "main", "splash" or a number
const char *RestOfLine(const char *p);          // after the spaces

// --- the command groups -----------------------------------------------------
// Each returns 1 when it knew the command (pszWord), 0 otherwise.
int InspectCommand(const char *pszWord, const char *pArgs);
int ExtractCommand(const char *pszWord, const char *pArgs);
int SecurityCommand(const char *pszWord, const char *pArgs);
int WindowCommand(const char *pszWord, const char *pArgs);
int CallbackCommand(const char *pszWord, const char *pArgs);

// --- callbacks ---------------------------------------------------------------
enum HookEvent { HOOK_UPDATE, HOOK_GRAPHICS, HOOK_DISK, HOOK_WRITE, HOOK_FTP, HOOK_EVENTS };
struct CallCounts {
    int cUpdateZero;    // UpdateScreen(0): timers of the main window
    int cUpdateOne;     // UpdateScreen(1): before each decoded block
    int cUpdateOther;   // UpdateScreen with any other value
    int cGraphics;
    int cDisk;
    int cWrite;
    int cFtp;
};
extern CallCounts Counts;
// Calls the hooks of an event whose countdown has run out.
void FireHooks(HookEvent event);

// Volume files that DiskPrompt switches to, one per call, in order; when the
// queue is used up DiskPrompt declines.
enum { VOLUME_QUEUE_SIZE = 8 };
struct VolumeEntry {
    uint32_t dwBase;          // dwVolumeBase: logical position of the file's first byte
    char szPath[MAX_PATH];
};
struct VolumeQueue {
    VolumeEntry aEntries[VOLUME_QUEUE_SIZE];
    int cQueued;
    int iNext;
};
extern VolumeQueue Volumes;

// Bytes FileWrite writes at most per call, or -1 for all of them.
extern int32_t cbShortWrite;
