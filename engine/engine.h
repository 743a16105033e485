// The reference installation engine: what its files share. MirelMain
// (main.cpp) reads the tail and the setup data and runs the installation
// (install.cpp), which extracts every file through the launcher's
// decompressor; the launcher calls back into DiskPrompt (volumes.cpp),
// FileWrite (output.cpp), UpdateScreen, DisplayGraphics and HandleFtp
// (progress.cpp) while it works.
#pragma once

#include "install_context.h"
#include "setup_data.h"

// Process exit codes (low 16 bits of MirelMain's result). The launcher itself
// ends with 1 when it cannot start the engine, so the engine never uses 1.
enum ExitCode {
    EXIT_INSTALLED = 0,
    EXIT_CANCELLED = 2,       // the user stopped it (close command, confirmed)
    EXIT_DAMAGED = 3,         // setup data, a record or a volume file is damaged
    EXIT_WRITE_FAILED = 4,    // disk full, access denied, read-only target
    EXIT_VOLUME_MISSING = 5,  // a volume file could not be found (or the user gave up)
    EXIT_BAD_OPTION = 6,      // the command line holds an option the engine does not know
};

// The one installation in progress.
struct Installation {
    InstallContextRecord *pContext;
    int fSilent;
    SetupData data;
    char szProduct[128];
    char szFolder[MAX_PATH];   // the installation folder, absolute, no trailing '\\'
};
extern Installation Setup;

// Why the current extraction stopped, as the callbacks found out; the
// extraction's caller turns it into an exit code.
struct StopReasons {
    int fCancelled;       // the user confirmed the close command
    int fVolumeMissing;   // DiskPrompt could not open the next volume
    int fVolumeDamaged;   // a record ran past the last volume, or a volume is not ours
    int fOverrun;         // the stream produced more bytes than the entry's size
    DWORD dwWriteError;   // GetLastError of a failed write, 0 if none
};
extern StopReasons Stop;

// --- text helpers (no C runtime) ---------------------------------------------
uint32_t TextLength(const char *psz);
// Appends to a buffer of cchBuffer bytes; 0 when it does not fit (the buffer
// then holds what it held before).
int AppendText(char *pszBuffer, uint32_t cchBuffer, const char *pszMore);
int AppendCounted(char *pszBuffer, uint32_t cchBuffer, const CountedText &text);
int EqualsIgnoreCase(const char *a, const char *b);
void FillBytes(void *p, uint8_t b, uint32_t cb);
// The decimal digits of n.
void FormatNumber(char *pszOut, uint32_t n);

// --- tail options (options.cpp) -------------------------------------------------
struct Options {
    int fSilent;
    int fFolderGiven;
    char szFolder[MAX_PATH];
    char szUnknown[64];   // the first word not understood, for the message
};
// 0 on success, EXIT_BAD_OPTION for a word it does not know.
int ParseTail(const char *pszTail, Options *pOptions);

// --- messages (messages.cpp): nothing is shown in silent mode ------------------
void ShowError(const char *pszWhat, const char *pszDetail, DWORD dwError);
void ShowInfo(const char *pszText);
// Whether the user confirms stopping the installation.
int ConfirmCancel();

// --- the window (progress.cpp) -------------------------------------------------
void ProgressBegin();         // shows the main window, lets the splash finish
void ProgressFile(const char *pszPath);
void ProgressFileDone(uint32_t cbFile);   // adds a finished file to the bar
void ProgressDone();                      // everything is installed
void ProgressEnd();                       // the window shows the installation no more
// Dispatches the waiting messages of the thread, then deals with a close
// command that arrived meanwhile; returns 1 when the user chose to stop.
int PumpMessages();
int CheckCancel();

// --- volumes (volumes.cpp) -----------------------------------------------------
void VolumesBegin();
void VolumesEnd();
// Makes volume iVolume the archive file and seeks it to dwOffset of its
// records area; 0, or an exit code.
int SeekRecord(int iVolume, uint32_t dwOffset);

// --- output (output.cpp) --------------------------------------------------------
// Starts counting the bytes of one file of cbExpected bytes.
void OutputBegin(uint32_t cbExpected);
uint32_t OutputWritten();

// --- the installation (install.cpp, journal.cpp) --------------------------------
int RunInstallation();

// Everything created so far, so that a failure or a cancel can take it back.
int JournalInit(uint32_t cEntries);
int JournalAddFolder(const char *pszPath);
int JournalAddFile(const char *pszTemp, const char *pszFinal);
void JournalRollBack();
// Gives every file its final name; 0, or the error of the first rename.
DWORD JournalCommit(char *pszFailedPath);
void JournalFree();
