#include "launcher.h"

#include "../display/display.h"
#include "../inflate/inflate.h"

static const char szRedirectionRefused[] = "Redirection refused.";

// The strings block, read once: the zeroes it starts with end every string
// the block leaves open.
static char szStrings[STRINGS_BUFFER_BYTES];
char *pszTail;
int32_t fRedirected;
int32_t nEndAction;
uint32_t dwExitCode;

// Reads the command line into the frame and the context. Returns 0 when the
// archive path fits its buffer, else the message detail (the last error set).
static const char *ReadCommandLine(LauncherFrame *pFrame)
{
    InstallContextRecord &c = InstallContext;
    pszTail = SkipProgramName(GetCommandLineA());
    c.hInstance = GetModuleHandleA(NULL);
    ReadSwitches(pszTail, &c.fSilent, &c.fNoSplash);
    // A silent run must not stop at a box of the system's (a drive without
    // its disk, a program fault) that nobody is there to answer.
    static_assert((SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX) == 3, "");
    SetErrorMode(SEM_NOALIGNMENTFAULTEXCEPT + 3 * (c.fSilent != 0));
    RestrictDllSearch();
    // A result of the full buffer size means the module's path was cut, and
    // the system may then leave it without its NUL.
    DWORD cch = GetModuleFileNameA(c.hInstance, pFrame->szArchivePath, PATH_BUFFER_SIZE);
    int fPathFits = cch < PATH_BUFFER_SIZE;
    pFrame->szArchivePath[PATH_BUFFER_SIZE - 1] = '\0';
    c.dwArchiveStart = ArchiveLocation.dwArchiveOffset;
    RedirectResult redirect =
        ApplyRedirection(pszTail, &c.dwArchiveStart, pFrame->szArchivePath);
    fRedirected = redirect != REDIRECT_NONE;
    if (fRedirected) {
        if (ArchiveLocation.dwLauncherOptions & LAUNCHER_OPTION_NO_REDIRECTION) {
            SetLastError(ERROR_SUCCESS);
            return szRedirectionRefused;
        }
        // A redirection without a path leaves the path empty, which the
        // open then refuses with the system's reason.
        fPathFits = redirect != REDIRECT_TOO_LONG;
    }
    if (fPathFits)
        return NULL;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return pFrame->szArchivePath;
}

// Inflates one of the launcher's streams into a new block of cbData + 1
// bytes, which stays allocated and locked until the process ends. Returns
// null when the block cannot be had. A stream that gives more or fewer
// bytes than declared is bad data, whatever its CRC says: the rest of the
// block would be read uninitialised.
static uint8_t *InflateToMemory(uint32_t cbData, uint32_t cbStream, HGLOBAL *phMem)
{
    InstallContextRecord &c = InstallContext;
    // A size of 0xFFFFFFFF would wrap to an empty block.
    uint8_t *pBlock = NULL;
    if (cbData + 1 != 0) {
        *phMem = GlobalAlloc(GMEM_MOVEABLE, cbData + 1);
        pBlock = (uint8_t *)GlobalLock(*phMem);
    }
    if (pBlock == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    c.pOutCursor = pBlock;
    pOutLimit = pBlock + cbData + 1;
    ExtractStream(c.hfArchive, 0, cbStream, NULL);
    // Memory output has no short write: bError is 0 or BERROR_BAD_DATA here.
    c.bError |= (uint8_t)(c.pOutCursor != pBlock + cbData) * BERROR_BAD_DATA;
    c.pOutCursor = NULL;
    pOutLimit = NULL;
    return pBlock;
}

// A signed setup is its archive followed by the certificate table that the
// launcher's own security directory names: the table starts at the first
// multiple of 8 from the archive's end and runs to the end of the file. The
// directory's address is a file offset. Signing changes only the headers and
// what follows the archive, so the archive's length stays as built.
static int IsCertificateTableAfter(HINSTANCE hInstance, uint32_t cbArchive, uint32_t cbFile)
{
    const uint8_t *pImage = (const uint8_t *)hInstance;
    const IMAGE_NT_HEADERS32 *pNt =
        (const IMAGE_NT_HEADERS32 *)(pImage + ((const IMAGE_DOS_HEADER *)pImage)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &table =
        pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
    uint32_t dwStart = table.VirtualAddress;
    return dwStart >= cbArchive && dwStart - cbArchive < 8 && (dwStart & 7) == 0 &&
           cbFile >= dwStart && cbFile - dwStart == table.Size;
}

// The archive file must be exactly as long as the header says, unless the
// header's length is 0, or unless the archive is the launcher's own file and
// a certificate table follows it. The file position is kept. A mismatch sets
// the last error to what it is.
static int ArchiveLengthMatches()
{
    InstallContextRecord &c = InstallContext;
    uint32_t cbExpected = c.dwSizes[SIZE_ARCHIVE_FILE];
    if (cbExpected == 0)
        return 1;
    LONG lPos = _llseek(c.hfArchive, 0, FILE_CURRENT);
    uint32_t cbFile = (uint32_t)_llseek(c.hfArchive, 0, FILE_END);
    _llseek(c.hfArchive, lPos, FILE_BEGIN);
    if (cbFile == cbExpected)
        return 1;
    if (!fRedirected && IsCertificateTableAfter(c.hInstance, cbExpected, cbFile))
        return 1;
    SetLastError(cbFile < cbExpected ? ERROR_HANDLE_EOF : ERROR_INVALID_DATA);
    return 0;
}

static const char szNtdll[] = "ntdll";
static const char szAreMappedFilesTheSame[] = "NtAreMappedFilesTheSame";
typedef LONG(WINAPI *PFN_ARE_MAPPED_FILES_THE_SAME)(PVOID, PVOID);

// The archive handle must be the file this process was started from: the
// path may name another file by now (one renamed into its place since the
// start), while the headers in memory, which the certificate check reads,
// are those of the file started. The system compares the files behind two
// mapped views; a view of the archive's first page is enough. Where the
// call is missing (Windows 9x) there is nothing to compare with. Another
// file sets the last error to say so.
static int ArchiveIsOwnImage()
{
    PFN_ARE_MAPPED_FILES_THE_SAME pfnSame =
        (PFN_ARE_MAPPED_FILES_THE_SAME)(void (*)(void))GetProcAddress(
            GetModuleHandleA(szNtdll), szAreMappedFilesTheSame);
    if (pfnSame == NULL)
        return 1;
    HANDLE hMap = CreateFileMappingA((HANDLE)(INT_PTR)InstallContext.hfArchive, NULL,
                                     PAGE_READONLY, 0, 0, NULL);
    // The view and the mapping live as long as the process.
    if (pfnSame(InstallContext.hInstance, MapViewOfFile(hMap, FILE_MAP_READ, 0, 0, 1)) == 0)
        return 1;
    SetLastError(ERROR_FILE_INVALID);
    return 0;
}

static int DecoderBuffersReady()
{
    const InstallContextRecord &c = InstallContext;
    return c.pWindow != NULL && c.pInBuf != NULL && c.pCrcTable != NULL;
}

StageResult StartUp(LauncherFrame *pFrame, const char **ppszDetail)
{
    InstallContextRecord &c = InstallContext;
    const char *pszRefusal = ReadCommandLine(pFrame);
    if (pszRefusal != NULL) {
        *ppszDetail = pszRefusal;
        return STAGE_FAILED;
    }
    // Others may read the archive while the setup runs, but not change,
    // rename or delete it.
    c.hfArchive = _lopen(pFrame->szArchivePath, OF_READ | OF_SHARE_DENY_WRITE);
    if (c.hfArchive < 0 || (!fRedirected && !ArchiveIsOwnImage())) {
        *ppszDetail = pFrame->szArchivePath;
        return STAGE_FAILED;
    }
    AllocDecoderBuffers();
    if (!DecoderBuffersReady()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return STAGE_FAILED;
    }
    c.dwReadPos = c.dwArchiveStart;
    c.pszArchivePath = pFrame->szArchivePath;

    if (!ReadArchiveHeader(szStrings)) {
        // A file that ends inside the header or the strings block is damaged.
        SetLastError(ERROR_HANDLE_EOF);
        *ppszDetail = szDamagedArchive;
        return STAGE_FAILED;
    }
    c.pfnExtractStream = ExtractStream;
    c.pfnUpdateCrc = UpdateCrc;
    c.pfnFileWrite = StubFileWrite;

    c.pSplashDib = InflateToMemory(c.dwSizes[SIZE_SPLASH], c.dwSizes[SIZE_SPLASH_STREAM],
                                   &c.hSplashMem);
    if (c.pSplashDib == NULL)
        return STAGE_FAILED;
    if (c.dwFlags & ARCHIVE_FLAG_NO_GRADIENT)
        c.bDisplayFlags = DISPLAY_NO_GRADIENT;
    if (!RegisterMainClass() || !CreateMainWindows())
        return STAGE_ENDED_SILENTLY;
    c.hwndMain = hwndMainWindow;
    c.pColors = c.colors;

    if (!ArchiveLengthMatches()) {
        *ppszDetail = szDamagedArchive;
        return STAGE_FAILED;
    }
    c.pSetupData = InflateToMemory(c.dwSizes[SIZE_SETUP_DATA], c.dwSizes[SIZE_SETUP_DATA_STREAM],
                                   &c.hSetupDataMem);
    if (c.pSetupData == NULL)
        return STAGE_FAILED;
    return STAGE_OK;
}

// The process entry point: no run-time start-up code runs before it. Its
// frame holds the buffers the context points into, and it never returns.
// Every way out is ExitProcess: returning would end only this thread, and
// where the system has started threads of its own in the process (the
// loader's, on Windows 10 and later) the process would live on and end with
// whatever code the last of them leaves. A failure to start ends with exit
// code 1, which deployment tools do not take for success.
extern "C" void WINAPI StubEntry()
{
    LauncherFrame frame;
    const char *pszDetail = szNoDetail;
    dwExitCode = 1;
    StageResult result = StartUp(&frame, &pszDetail);
    if (result == STAGE_OK)
        result = RunEngine(&frame, &pszDetail);
    if (result == STAGE_FAILED)
        ShowInitError(pszDetail);
    ExitProcess(1);
}
