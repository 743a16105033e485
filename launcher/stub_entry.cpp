#include "launcher.h"

#include "../display/display.h"
#include "../inflate/inflate.h"

static const char szNoDetail[] = "";

// Reads the command line into the frame and the context; returns 1 when the
// archive path fits its buffer.
static int ReadCommandLine(LauncherFrame *pFrame)
{
    InstallContextRecord &c = InstallContext;
    pFrame->pszTail = SkipProgramName(GetCommandLineA());
    pFrame->hInstance = GetModuleHandleA(NULL);
    ReadSwitches(pFrame->pszTail, &c.fSilent, &c.fNoSplash);
    // A result of the full buffer size means the module's path was cut, and
    // the system may then leave it without its NUL.
    DWORD cch = GetModuleFileNameA(pFrame->hInstance, pFrame->szArchivePath, PATH_BUFFER_SIZE);
    int fPathFits = cch < PATH_BUFFER_SIZE;
    pFrame->szArchivePath[PATH_BUFFER_SIZE - 1] = '\0';
    dwArchiveOffset = ArchiveLocation.dwArchiveOffset;
    switch (ApplyRedirection(pFrame->pszTail, &dwArchiveOffset,
                             pFrame->szArchivePath)) {
    case REDIRECT_NONE:
        break;
    case REDIRECT_TOO_LONG:
        fPathFits = 0;
        break;
    default:
        // A redirection without a path leaves the path empty, which the
        // open then refuses with the system's reason.
        fPathFits = 1;
        break;
    }
    return fPathFits;
}

// Inflates one of the launcher's streams into a new block of cbData + 1
// bytes, which stays allocated and locked until the process ends. Returns
// null when the block cannot be had.
static uint8_t *InflateToMemory(uint32_t cbData, uint32_t cbStream, HGLOBAL *phMem)
{
    InstallContextRecord &c = InstallContext;
    // A size of 0xFFFFFFFF would wrap to an empty block.
    if (cbData + 1 == 0)
        return NULL;
    *phMem = GlobalAlloc(GMEM_MOVEABLE, cbData + 1);
    uint8_t *pBlock = (uint8_t *)GlobalLock(*phMem);
    if (pBlock == NULL)
        return NULL;
    c.pOutCursor = pBlock;
    pOutLimit = pBlock + cbData + 1;
    ExtractStream(c.hfArchive, 0, cbStream, NULL);
    c.pOutCursor = NULL;
    pOutLimit = NULL;
    return pBlock;
}

// The archive file must be exactly as long as the header says, unless the
// header's length is 0. The file position is kept.
static int ArchiveLengthMatches()
{
    InstallContextRecord &c = InstallContext;
    uint32_t cbExpected = c.dwSizes[SIZE_ARCHIVE_FILE];
    if (cbExpected == 0)
        return 1;
    LONG lPos = _llseek(c.hfArchive, 0, FILE_CURRENT);
    LONG lLength = _llseek(c.hfArchive, 0, FILE_END);
    _llseek(c.hfArchive, lPos, FILE_BEGIN);
    return (uint32_t)lLength == cbExpected;
}

static int DecoderBuffersReady()
{
    const InstallContextRecord &c = InstallContext;
    return c.pWindow != NULL && c.pInBuf != NULL && c.pCrcTable != NULL;
}

StageResult StartUp(LauncherFrame *pFrame, const char **ppszDetail)
{
    InstallContextRecord &c = InstallContext;
    SetErrorMode(SEM_NOALIGNMENTFAULTEXCEPT);
    if (!ReadCommandLine(pFrame)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        *ppszDetail = pFrame->szArchivePath;
        return STAGE_FAILED;
    }
    c.hfArchive = _lopen(pFrame->szArchivePath, OF_READ);
    if (c.hfArchive < 0) {
        *ppszDetail = pFrame->szArchivePath;
        return STAGE_FAILED;
    }
    AllocDecoderBuffers();
    if (!DecoderBuffersReady()) {
        *ppszDetail = szNoDetail;
        return STAGE_FAILED;
    }
    c.hwndSplash = NULL;
    c.dwArchiveStart = dwArchiveOffset;
    c.dwReadPos = dwArchiveOffset;
    c.pszArchivePath = pFrame->szArchivePath;

    for (uint32_t i = 0; i < sizeof pFrame->szStrings; ++i)
        pFrame->szStrings[i] = '\0';
    if (!ReadArchiveHeader(pFrame->szStrings)) {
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
    if (c.pSplashDib == NULL) {
        *ppszDetail = szDamagedArchive;
        return STAGE_FAILED;
    }
    if (c.dwFlags & ARCHIVE_FLAG_NO_GRADIENT)
        c.bDisplayFlags = 1;
    if (!RegisterMainClass(pFrame->hInstance) || !CreateMainWindows(pFrame->hInstance))
        return STAGE_ENDED_SILENTLY;
    c.hwndMain = hwndMainWindow;
    c.hInstance = pFrame->hInstance;
    c.pColors = c.colors;

    if (!ArchiveLengthMatches()) {
        *ppszDetail = szDamagedArchive;
        return STAGE_FAILED;
    }
    c.pSetupData = InflateToMemory(c.dwSizes[SIZE_SETUP_DATA], c.dwSizes[SIZE_SETUP_DATA_STREAM],
                                   &c.hSetupDataMem);
    if (c.pSetupData == NULL) {
        *ppszDetail = szDamagedArchive;
        return STAGE_FAILED;
    }
    return STAGE_OK;
}

// The process entry point: no run-time start-up code runs before it. Its
// frame holds the buffers the context points into, and it never returns once
// the engine has been called.
extern "C" int WINAPI StubEntry()
{
    LauncherFrame frame;
    const char *pszDetail = szNoDetail;
    frame.dwExitCode = 1;
    StageResult result = StartUp(&frame, &pszDetail);
    if (result == STAGE_OK)
        result = RunEngine(&frame, &pszDetail);
    if (result == STAGE_FAILED)
        ShowInitError(pszDetail);
    return 0;
}
