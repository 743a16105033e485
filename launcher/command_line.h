// Reading the launcher's command line: the program name, the two switches at
// the start of the argument tail, and the archive redirection. Pure logic on
// caller-owned buffers, so that the host can test it byte for byte.
#pragma once

#include <stdint.h>

// Path buffers (archive path, engine path) hold 255 characters and a NUL.
enum { PATH_BUFFER_SIZE = 256 };

// Byte that starts an archive redirection: 0x7F, a decimal number added to
// the archive offset, one space, the path of the archive file.
enum { REDIRECT_MARK = 0x7F };

// Returns the argument tail: what follows the program name and its spaces.
char *SkipProgramName(char *p);

// Sets *pfSilent for a tail starting /S and *pfNoSplash for one starting
// /M4 (letters in either case). Only the very start of the tail counts.
void ReadSwitches(const char *pszTail, int32_t *pfSilent, int32_t *pfNoSplash);

enum RedirectResult {
    REDIRECT_NONE = 0,      // no 0x7F byte in the tail: path and offset untouched
    REDIRECT_APPLIED = 1,   // offset shifted, pszPath holds the new archive path
    REDIRECT_NO_PATH = 2,   // the number ran to the end of the line: pszPath is empty
    REDIRECT_TOO_LONG = 3,  // the path does not fit: pszPath holds its first 255 characters
};

// Looks for the redirection in the tail. When there is one, the tail ends at
// the 0x7F byte (it is overwritten with NUL), the number is added to
// *pdwOffset (wrapping at 32 bits), and the rest of the line after the one
// character that ends the number is copied into pszPath (PATH_BUFFER_SIZE
// bytes, always terminated).
RedirectResult ApplyRedirection(char *pszTail, uint32_t *pdwOffset, char *pszPath);
