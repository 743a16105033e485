// The strings block that follows the archive header: the splash font's face,
// the splash title and the splash text, each ending in a NUL, cbStrings bytes
// in all.
#pragma once

enum {
    ARCHIVE_STRING_COUNT = 3,
    STRINGS_BLOCK_MAX = 255,    // cbStrings is one byte
    // The launcher reads the block into a buffer two bytes larger than its
    // largest size, cleared beforehand: with those two NULs, the three
    // strings that painting and window creation walk always end inside the
    // buffer, however damaged the block is (a block without its NULs gives
    // shortened or empty strings).
    STRINGS_BUFFER_BYTES = STRINGS_BLOCK_MAX + ARCHIVE_STRING_COUNT,
};

// The string after the one at psz: from the face, the title; from the title,
// the text. Not inlined: in the launcher one shared copy is smaller than the
// walks inlined where they are used.
__attribute__((noinline)) inline const char *NextString(const char *psz)
{
    while (*psz != '\0')
        ++psz;
    return psz + 1;
}
