#include "archive_reader.h"

#include "../include/install_context.h"

// GCC would give a volatile object writable storage without the section.
#if defined(_WIN32)
__attribute__((section(".rdata")))
#endif
const volatile ArchiveLocationRecord ArchiveLocation = {
    {0xA4, 0xE7, 0x9D, 0x72}, DEFAULT_ARCHIVE_OFFSET, 0};

// A failed read (HFILE_ERROR) counts as no bytes.
static UINT ReadCount(void *p, UINT cb)
{
    UINT r = _lread(InstallContext.hfArchive, p, cb);
    return r == (UINT)HFILE_ERROR ? 0 : r;
}

// The header's fixed part, read piece by piece into the fields of the
// record that keep it; the reserved first byte is read and dropped. A table
// of the pieces is smaller than a call per piece.
static uint8_t bHeaderReserved;
struct HeaderPiece {
    void *p;
    uint32_t cb;
};
static const HeaderPiece kHeaderPieces[] = {
    {&bHeaderReserved, 1},
    {&InstallContext.dwFlags, sizeof InstallContext.dwFlags},
    {InstallContext.colors, sizeof InstallContext.colors},
    {InstallContext.abHeaderExtra, sizeof InstallContext.abHeaderExtra},
    {InstallContext.dwSizes, sizeof InstallContext.dwSizes},
    // bCharSet, bPointSize and cbStrings lie side by side in the record as
    // in the header, and are read in one piece.
    {&InstallContext.bCharSet, 3},
};

int ReadArchiveHeader(char *pszStrings)
{
    InstallContextRecord &c = InstallContext;
    _llseek(c.hfArchive, (LONG)c.dwArchiveStart, FILE_BEGIN);
    UINT cbRead = 0;
    for (const HeaderPiece &piece : kHeaderPieces)
        cbRead += ReadCount(piece.p, piece.cb);
    if (c.dwFlags & ARCHIVE_FLAG_NO_SPLASH)
        c.fNoSplash = 1;
    c.pszStrings = pszStrings;
    cbRead += ReadCount(pszStrings, c.cbStrings);
    return cbRead == sizeof(ArchiveHeader) + c.cbStrings;
}
