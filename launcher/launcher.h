// The entry routine's storage and the steps it is made of.
#pragma once

#include "../include/engine_api.h"
#include "archive_reader.h"
#include "command_line.h"

// Constants placed in the data section (see stub32.ld), where the file's
// sectors have room that the code's have not. Nothing writes to them.
#define STUB_FAR_CONSTANT __attribute__((section(".far_constants")))

// The pseudo-handle GetCurrentProcess returns, documented as (HANDLE)-1:
// the constant spares the call and its import.
#define CURRENT_PROCESS ((HANDLE)(LONG_PTR)-1)

// Everything the entry routine owns. It lives in the entry routine's frame,
// which stays active until the process ends, so the context may point into it.
struct LauncherFrame {
    char szArchivePath[PATH_BUFFER_SIZE];       // pszArchivePath
    char szEnginePath[PATH_BUFFER_SIZE];        // temporary engine library
    char szFollowUp[ENGINE_COMMAND_BUFFER_SIZE];  // command the engine may name
    char abSecond[ENGINE_COMMAND_BUFFER_SIZE];    // handed over uninitialised
    char szEngineFolder[PATH_BUFFER_SIZE];      // private folder of that file, or empty
};

// The argument tail for the engine, whether the archive was named on the
// command line, the action code the engine leaves (ACTION_*) and the exit
// code. Module storage, not the frame: absolute addresses are shorter than
// the frame's long offsets.
extern char *pszTail;
extern int32_t fRedirected;
extern int32_t nEndAction;
extern uint32_t dwExitCode;

// How a stage of the entry routine ended. A failure's message has been
// chosen, and the last error set to its reason, but not shown: the caller
// shows it through ShowInitError.
enum StageResult {
    STAGE_OK = 0,
    STAGE_FAILED = 1,           // show pszDetail, then end with exit code 1
    STAGE_ENDED_SILENTLY = 2,   // end with exit code 1, no message
};

// Start-up: command line, archive, header, splash bitmap, windows, size
// check, setup data. On failure *ppszDetail names the message detail, or
// is left as it was (the caller's szNoDetail) when the system's text alone
// says what failed.
StageResult StartUp(LauncherFrame *pFrame, const char **ppszDetail);

// Hand-off: the engine library into a temporary file, the engine's call and
// the shutdown. Returns only when the temporary file cannot be opened; every
// other path ends the process.
StageResult RunEngine(LauncherFrame *pFrame, const char **ppszDetail);

// The launcher's one error-message routine. Silent setups show nothing: their
// exit code carries the failure.
void ShowInitError(const char *pszDetail);

// Restricts the process's library search to the system folder, so that no
// library beside the setup or in the current folder is ever loaded by name.
void RestrictDllSearch();

// Chooses the engine library's path and creates the file, new and empty,
// open for reading and writing. Returns the handle, or HFILE_ERROR with the
// engine path (or the folder that could not be made) to name in the message.
HFILE CreateEngineFile(LauncherFrame *pFrame);

// Removes the engine library's file and its private folder.
void DeleteEngineFile(LauncherFrame *pFrame);

// Detail texts of the error messages.
extern const char szDamagedArchive[];   // "(CRC)"
extern const char szNoDetail[];         // "": the system's text alone says it
