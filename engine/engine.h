// The reference installation engine: what its files share. MirelMain
// (main.cpp) reads the tail and the setup data and runs the installation
// (install.cpp), which extracts every file through the launcher's
// decompressor; the launcher calls back into DiskPrompt (volumes.cpp),
// FileWrite (output.cpp), UpdateScreen, DisplayGraphics and HandleFtp
// (progress.cpp) while it works.
#pragma once

#include "install_context.h"
#include "setup_data.h"

enum {
    // A path in UTF-8: up to 3 bytes for each UTF-16 unit of a MAX_PATH path.
    PATH_BYTES = 3 * MAX_PATH,
    // UTF-16 units of a message or a path being converted.
    TEXT_UNITS = 1024,
};

// Process exit codes (low 16 bits of MirelMain's result). The launcher itself
// ends with 1 when it cannot start the engine, so the engine never uses 1.
enum ExitCode {
    EXIT_INSTALLED = 0,
    EXIT_CANCELLED = 2,       // the user stopped it (close command, confirmed)
    EXIT_DAMAGED = 3,         // setup data, a record or a volume file is damaged
    EXIT_WRITE_FAILED = 4,    // disk full, access denied, read-only target
    EXIT_VOLUME_MISSING = 5,  // a volume file could not be found (or the user gave up)
    EXIT_BAD_OPTION = 6,      // the command line holds an option the engine does not know,
                              // or the folder is unusable (a link below it)
    EXIT_TEST_STOP = 99,      // a test ended the run at a named step (StopIfAsked)
};

// The one installation in progress.
struct Installation {
    InstallContextRecord *pContext;
    int fSilent;
    SetupData data;
    char szProduct[128];          // UTF-8, cut at a character's start
    char szFolder[PATH_BYTES];    // UTF-8; the installation folder, absolute, no trailing '\\'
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
int EqualsBytes(const char *a, const char *b);
char LowerAscii(char c);   // 'A'..'Z' lowered, every other byte as it is
void FillBytes(void *p, uint8_t b, uint32_t cb);
// The decimal digits of n.
void FormatNumber(char *pszOut, uint32_t n);
// The CRC-32 (ISO 3309) of what dwCrc covers followed by cb bytes at p; 0 for no bytes.
uint32_t Crc32Update(uint32_t dwCrc, const uint8_t *p, uint32_t cb);

// --- encodings (text_encoding.cpp): the engine's texts are UTF-8 ------------------
int IsWideSystem();   // NT: the wide-character functions work
// Each returns 0 when the text is malformed or does not fit (cchOut/cbOut
// counts the terminator).
int Utf8ToWide(const char *psz, WCHAR *pwsz, uint32_t cchOut);
int WideToUtf8(const WCHAR *pwsz, char *psz, uint32_t cbOut);
int AnsiToUtf8(const char *pszAnsi, char *psz, uint32_t cbOut);
// fExact: 0 also when the ANSI code page cannot represent every character.
int Utf8ToAnsi(const char *psz, char *pszAnsi, uint32_t cbOut, int fExact);
// Appends a text of the setup data as UTF-8, whatever its version.
int AppendSetupText(char *psz, uint32_t cbOut, const CountedText &text);

// --- files and folders named in UTF-8 (file_system.cpp) --------------------------
// 0, or why this system cannot name the path (too long, not representable).
DWORD SystemNameError(const char *psz);
DWORD FsAttributes(const char *psz);
int FsSetAttributes(const char *psz, DWORD dwAttributes);
int FsCreateFolder(const char *psz);
int FsRemoveFolder(const char *psz);
int FsDeleteFile(const char *psz);
int FsMoveFile(const char *pszFrom, const char *pszTo);
int FsDeleteSoon(const char *psz, int cTries);   // retried every 100 ms while held
HANDLE FsCreateFile(const char *psz, DWORD dwAccess, DWORD dwShare, DWORD dwCreation);
// The existing file's name as its folder spells it (UTF-8); 0 when none.
int FsOwnName(const char *psz, char *pszName, uint32_t cbName);
// UTF-16 units of a UTF-8 path; 0 when it is malformed or too long to count.
uint32_t WideLength(const char *psz);
int FsFullFolder(const char *pszRaw, char *pszFull, uint32_t cbFull);

// --- tail options (options.cpp) -------------------------------------------------
// Silence is not among them: the launcher reads /S (install_context.h's fSilent).
struct Options {
    int fFolderGiven;
    char szFolder[MAX_PATH];   // ANSI, as the launcher passed it
    char szUnknown[64];   // the first word not understood, for the message
    int fHelp;            // /?: the options are shown, nothing installed
    int fSecondRun;       // /_U=: the uninstaller's copy, which removes
    uint32_t dwOriginalProcess, dwReportPipe;   // inherited handle values
};
// 0 on success, EXIT_BAD_OPTION for a word it does not know.
int ParseTail(const char *pszTail, Options *pOptions);

// --- messages (messages.cpp): texts in UTF-8; nothing is shown in silent mode ----
void ShowError(const char *pszWhat, const char *pszDetail, DWORD dwError);
void ShowInfo(const char *pszText);
// A box owned by hwndOwner, captioned with the product's name; its answer.
int AskUser(HWND hwndOwner, const char *pszText, UINT uType);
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
void VolumesEnd();
// 0, or EXIT_DAMAGED when the setup file is shorter than its records area.
int VolumesBegin();
// Makes volume iVolume the archive file and seeks it to dwOffset of its
// records area; 0, or an exit code.
int SeekRecord(int iVolume, uint32_t dwOffset);
// Whether a record of volume 0 goes on in volume 1 while the setup file
// holds more after volume 0's records area (a signature): the decompressor,
// which reads a volume to its end, must then be given the record's first
// part alone.
int RecordMeetsAppendedBytes(const SetupEntry &e);
// Up to cb bytes of the packed stream from the archive file's place on,
// into the next volumes as each ends: 0 with *pcbRead bytes (0 after the last
// volume's end), or an exit code.
int ReadOnward(uint8_t *pb, uint32_t cb, uint32_t *pcbRead);
// A little-endian uint32 of the archive's fields.
uint32_t Read32(const uint8_t *p);
// Copies the record's part in volume 0 to hTo and leaves it at its start.
int CopyRecordStart(const SetupEntry &e, HANDLE hTo);

// --- blocks (blocks.cpp): files compressed together, setup data version 5 -------
// 0, or EXIT_DAMAGED (noted) when a block asks for a window this engine does
// not give; before anything is written.
int CheckBlockWindows();
void BlocksBegin();
// Frees the open block's memory, if one is open.
void BlockClose();
// Writes the next file of the blocks, which e is, into h and checks it
// against its size, CRC-32 and digest; 0, or an exit code (EXIT_WRITE_FAILED
// with the error in Stop.dwWriteError or the last error).
int ExtractFromBlock(HANDLE h, const SetupEntry &e, const uint8_t *pbDigest);

// --- output (output.cpp) --------------------------------------------------------
// Starts counting, and hashing, the bytes of one file of cbExpected bytes.
void OutputBegin(uint32_t cbExpected);
uint32_t OutputWritten();
// Whether the SHA-256 of the bytes written since OutputBegin is pbDigest's.
int OutputMatches(const uint8_t *pbDigest);

// The launcher's callbacks, called by the engine too where it decodes itself.
extern "C" int WINAPI FileWrite(HFILE hf, const void *p, uint32_t cb);
extern "C" int WINAPI UpdateScreen(int fExtracting);

// --- the installation (install.cpp, journal.cpp) --------------------------------
int RunInstallation();
// Why the setup is damaged when no file of it is to blame (the message).
void NoteDamage(const char *pszWhy);

// Notes the failed path and the system's error for the message; returns
// EXIT_WRITE_FAILED.
int WriteFailed(const char *pszPath, DWORD dwError);
// The target path of an entry: the installation folder, '\\', its path.
int EntryTarget(const SetupEntry &e, char *pszTarget);
// Checks made before anything is written (preflight.cpp); 0, or an exit code.
int CheckTargets();
// Whether a component of pszPath below the installation folder (the last
// one too when fLast) is a junction or a symbolic link; 1 with the first
// such in pszLink.
int FindLinkBelowFolder(const char *pszPath, int fLast, char *pszLink);
// Two paths of the setup data Windows takes for one, or a root uninstall.exe
// beside the uninstaller (name_clashes.cpp); 0, or an exit code.
int CheckNameClashes();
// "~rsN.tmp", "~rsN.bak", "~rs.jnl": names the engine gives its own files.
int IsEngineOwnName(const char *pszName);

// A new file "~rsN.tmp" beside the target; *pnTemp is N.
HANDLE CreateTempFile(const char *pszTarget, uint32_t *pnTemp, char *pszTemp);

// --- the uninstaller, the entry, the shortcuts ------------------------------------
#define UNINSTALLER_NAME "uninstall.exe"
#define UNINSTALLER_NAME_WIDE L"uninstall.exe"
// Whether this setup writes an uninstaller, an entry and shortcuts: its
// setup data names a product id and does not say no (version 3).
int WantsUninstaller();
// The engine library's module, for its own file (uninstaller_file.cpp).
void KeepEngineModule(HMODULE h);
// Writes uninstall.exe as a journaled temporary file; 0, or an exit code.
int AddUninstaller();
// Whether the launcher's manifest asks for a machine-wide installation.
int IsPerMachine();
// 0, or the registry's error.
DWORD WriteProductEntry();
DWORD RemoveProductEntry();
// Without /D=: the folder where the product is installed, if it is.
void PreferInstalledFolder();
// 0, or EXIT_BAD_OPTION (with a message naming that folder) when the
// product is installed in another folder than the one chosen.
int RefuseSecondFolder();
// Makes the setup data's shortcuts; 0, or the error of the first that failed.
DWORD CreateShortcuts(char *pszFailedPath);
void RemoveShortcuts();
// The uninstaller reports what it kept, and why (null: no reason given).
void NoteKeptPath(const char *pszPath, const char *pszWhy);
// What was noted so far, one "<path> (<why>)" a line.
const char *KeptPaths();
// The earlier version of this product in the installation folder, read
// from its uninstaller (previous_install.cpp); none when there is none.
void LoadPreviousInstall();
void FreePreviousInstall();
uint32_t PreviousEntryCount();
int PreviousFolderCreated();
// Journals the earlier version's files this one dropped; 0, or an exit code.
int JournalDroppedFiles();
// The earlier uninstaller's folder entries, one a call (*pp null and *pi 0
// at first); null after the last.
const uint8_t *NextPreviousFolder(const uint8_t **pp, uint32_t *pi, SetupEntry *pEntry);
// After the commit: the earlier version's folders that are now empty.
void RemoveEmptiedPreviousFolders();
// What the uninstaller and an upgrade may delete (removal_checks.cpp): null
// when they may, or why the path stays: outside the installation folder,
// reached through a link (a junction or a symbolic link), or for a file,
// changed since it was installed (size, CRC-32) or unreadable.
const char *WhyPathStays(const char *pszPath);
const char *WhyFileStays(const char *pszPath, const SetupEntry &e);
int FolderIsLink(const char *pszFolder);
// 1: the file holds cbSize bytes of CRC-32 dwCrc; 0: it differs; -1: it
// cannot be read (missing, in use, access denied).
int HoldsInstalledBytes(const char *pszPath, uint32_t cbSize, uint32_t dwCrc);
// An index of a setup data's entries by kind and path, compared as Windows
// compares names (name_index.cpp). Build: 0 when there is not enough memory.
int NameIndexBuild(const SetupData &data);
// A setup data path in UTF-16, upper-cased as Windows compares names; 0
// when it does not fit MAX_PATH. Its FNV-1a hash, seeded.
int FoldSetupPath(const CountedText &path, WCHAR *pwsz);
uint32_t FoldedHash(uint32_t dwSeed, const WCHAR *pwsz);
int SameWide(const WCHAR *a, const WCHAR *b);
uint32_t WideUnits(const WCHAR *pwsz);
// Whether the first cch units of a and b are one name for Windows (NT);
// both are upper-cased in place.
int SameNameUnits(WCHAR *a, WCHAR *b, uint32_t cch);
int NameIndexHas(const SetupEntry &e);
void NameIndexFree();
// The folder dialog (folder_dialog.cpp): 0 with Setup.szFolder chosen (or
// left as it was where the dialog cannot be shown), or EXIT_CANCELLED.
int AskForFolder();
// Uninstall mode (uninstall.cpp); an exit code.
int RunUninstaller(const Options &options);

// Everything created so far, so that a failure or a cancel can take it back.
int JournalInit(uint32_t cEntries);
int JournalAddFolder(const char *pszPath);
uint32_t JournalFolderCount();
const char *JournalFolder(uint32_t i);   // absolute, in the order created
// A file written as ~rsN.tmp beside its target.
int JournalAddFile(const uint8_t *pEntry, uint32_t nTemp);
// An existing file to remove in the commit: moved aside with the replaced
// files, deleted with them, or moved back by a rollback.
int JournalAddRemoval(const uint8_t *pEntry);
// Removes every temporary and new file, puts back every file moved aside,
// removes the folders created.
void JournalRollBack();
// The transaction: every existing target moved aside, then every new file
// renamed in and given its attributes, then the old ones deleted. 0, or
// the error of the first step that failed (with its path), after which
// everything is as before the commit.
DWORD JournalCommit(char *pszFailedPath);
void JournalFree();
// "<folder of pszTarget>\~rsN.<ext>"
int SiblingName(const char *pszTarget, uint32_t n, const char *pszExt, char *pszOut);
// The last component of a path, and the path with another last component.
const char *LastPart(const char *psz);
int SpelledAs(const char *pszTarget, const char *pszName, char *pszOut);
// The user's files a rollback could not put back, each kept under the
// backup name listed (one a line); empty when all went back.
const char *JournalNotPutBack();
void NoteNotPutBack(const char *pszBackup);
// Ends the process with EXIT_TEST_STOP when a test asked for it at this step.
void StopIfAsked(const char *pszStep);

// --- the commit's record on disk (journal_file.cpp) and recovery (recovery.cpp) ---
#define JOURNAL_FILE_NAME "~rs.jnl"
enum JournalFileState {
    JOURNAL_WRITING = 0,     // not yet whole on the disk: nothing has moved
    JOURNAL_PREPARED = 1,    // files may have moved: a rollback takes them back
    JOURNAL_COMMITTED = 2,   // every new file is in place: the backups go
};
enum { JOURNAL_REMOVAL = 1, JOURNAL_HAD_TARGET = 2 };
struct JournalFileEntry {
    uint8_t bFlags;
    uint32_t nTemp, nBackup, cbSize, dwCrc;
    const char *pszPath;      // in the installation folder, UTF-8
    const char *pszOwnName;   // null when the entry's spelling is the old file's
};
struct JournalFileRecord {
    uint8_t bFlags;
    uint32_t nTemp, nBackup, cbSize, dwCrc;
    char szPath[PATH_BYTES];
    char szOwnName[PATH_BYTES];   // empty when none
};
struct JournalFileHeader {
    uint32_t dwState, cFiles, cFolders;
};
int JournalFilePath(const char *pszFolder, char *pszPath);
DWORD JournalFileCreate(uint32_t cFiles, uint32_t cFolders);
void JournalFilePutFile(const JournalFileEntry &f);
void JournalFilePutFolder(const char *pszFolder);
DWORD JournalFileSeal();
DWORD JournalFileMarkCommitted();
void JournalFileRemove();   // closes and deletes the record this run wrote
int JournalFileParseHeader(const uint8_t *p, uint32_t cb, JournalFileHeader *pHeader);
int JournalFileNextFile(const uint8_t **pp, const uint8_t *pEnd, JournalFileRecord *pFile);
int JournalFileNextFolder(const uint8_t **pp, const uint8_t *pEnd, char *pszFolder);
// Finishes or takes back the commit a record in the installation folder
// tells of, before anything else happens there, and says so in one
// sentence; nothing when there is no record.
void RecoverInterrupted();
