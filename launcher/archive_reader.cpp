#include "archive_reader.h"

#include "../include/install_context.h"

// GCC would give a volatile object writable storage without the section.
#if defined(_WIN32)
__attribute__((section(".rdata")))
#endif
const volatile ArchiveLocationRecord ArchiveLocation = {{0xA4, 0xE7, 0x9D, 0x72},
                                                        DEFAULT_ARCHIVE_OFFSET};
uint32_t dwArchiveOffset;

// A failed read (HFILE_ERROR) counts as no bytes.
static UINT ReadCount(void *p, UINT cb)
{
    UINT r = _lread(InstallContext.hfArchive, p, cb);
    return r == (UINT)HFILE_ERROR ? 0 : r;
}

int ReadArchiveHeader(char *pszStrings)
{
    InstallContextRecord &c = InstallContext;
    uint8_t bReserved;
    _llseek(c.hfArchive, (LONG)dwArchiveOffset, FILE_BEGIN);
    UINT cbRead = ReadCount(&bReserved, 1);
    cbRead += ReadCount(&c.dwFlags, sizeof c.dwFlags);
    cbRead += ReadCount(c.colors, sizeof c.colors);
    cbRead += ReadCount(c.abHeaderExtra, sizeof c.abHeaderExtra);
    cbRead += ReadCount(c.dwSizes, sizeof c.dwSizes);
    // bCharSet, bPointSize and cbStrings lie side by side in the record as in
    // the header, and are read in one piece.
    cbRead += ReadCount(&c.bCharSet, 3);
    if (c.dwFlags & ARCHIVE_FLAG_NO_SPLASH)
        c.fNoSplash = 1;
    c.pszStrings = pszStrings;
    cbRead += ReadCount(pszStrings, c.cbStrings);
    return cbRead == sizeof(ArchiveHeader) + c.cbStrings;
}

// Not inlined: one shared copy is smaller than the three walks inlined.
__attribute__((noinline)) const char *NextString(const char *psz)
{
    while (*psz != '\0')
        ++psz;
    return psz + 1;
}
