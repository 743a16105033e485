// Commands that use the launcher's decompressor through the context:
// extractions to a file or to memory, the CRC routine, and the set-up of the
// volume changes and short writes that the callbacks carry out.
#include "engine.h"

#include <stdlib.h>
#include <string.h>

VolumeQueue Volumes;
int32_t cbShortWrite = -1;

enum { INPUT_CLOSED = -1 };
// Guard bytes behind a memory destination, to show a write past its end.
enum { MEMORY_GUARD = 64, GUARD_BYTE = 0xCC, CRC_UNTOUCHED = 0xA5A5A5A5u };

// SOURCE is "here" (hfArchive where it stands), "closed" (input handle -1)
// or a file offset to which hfArchive is first seeked.
static int NextSource(const char **pp, HFILE *phf, char *pszSource, uint32_t cch)
{
    if (!NextWord(pp, pszSource, cch))
        return 0;
    InstallContextRecord &c = *Call.pContext;
    if (strcmp(pszSource, "here") == 0) {
        *phf = c.hfArchive;
        return 1;
    }
    if (strcmp(pszSource, "closed") == 0) {
        *phf = INPUT_CLOSED;
        return 1;
    }
    char *pEnd;
    long long n = strtoll(pszSource, &pEnd, 0);
    if (*pEnd != '\0')
        return 0;
    _llseek(c.hfArchive, (LONG)n, FILE_BEGIN);
    *phf = c.hfArchive;
    return 1;
}

static void ReportExtraction(const char *pszDest, const char *pszSource, long long cbStream,
                             int r, uint32_t dwCrc)
{
    ReportBegin("extract");
    ReportWord("dest", pszDest);
    ReportWord("source", pszSource);
    ReportNumber("size", cbStream);
    ReportNumber("result", r);
    ReportAddress("crc", dwCrc);
}

// "extract-file SOURCE SIZE PATH"
static void ExtractToFile(const char *pArgs)
{
    char szSource[64];
    HFILE hfIn;
    long long cbStream;
    if (!NextSource(&pArgs, &hfIn, szSource, sizeof szSource) || !NextNumber(&pArgs, &cbStream))
        return;
    const char *pszPath = RestOfLine(pArgs);
    HFILE hfOut = _lcreat(pszPath, 0);
    uint32_t dwCrc = CRC_UNTOUCHED;
    int r = Call.pContext->pfnExtractStream(hfIn, hfOut, (uint32_t)cbStream, &dwCrc);
    _lclose(hfOut);
    ReportExtraction("file", szSource, cbStream, r, dwCrc);
    ReportNumber("hf", hfOut);
    ReportText("path", pszPath);
    ReportHex("context", Call.pContext, sizeof(InstallContextRecord));
    ReportEnd();
}

// "extract-memory SOURCE SIZE CAPACITY": the bytes produced go to the report.
static void ExtractToMemory(const char *pArgs)
{
    char szSource[64];
    HFILE hfIn;
    long long cbStream, cbCapacity;
    if (!NextSource(&pArgs, &hfIn, szSource, sizeof szSource) || !NextNumber(&pArgs, &cbStream) ||
        !NextNumber(&pArgs, &cbCapacity) || cbCapacity < 0)
        return;
    uint32_t cbBlock = (uint32_t)cbCapacity + MEMORY_GUARD;
    uint8_t *pBlock = (uint8_t *)malloc(cbBlock);
    if (pBlock == NULL)
        return;
    memset(pBlock, GUARD_BYTE, cbBlock);
    InstallContextRecord &c = *Call.pContext;
    c.pOutCursor = pBlock;
    uint32_t dwCrc = CRC_UNTOUCHED;
    int r = c.pfnExtractStream(hfIn, 0, (uint32_t)cbStream, &dwCrc);
    long long cbProduced = c.pOutCursor - pBlock;
    c.pOutCursor = NULL;
    ReportExtraction("memory", szSource, cbStream, r, dwCrc);
    ReportNumber("produced", cbProduced);
    uint32_t cbShown = cbProduced < 0 ? 0 : cbProduced > cbBlock ? cbBlock : (uint32_t)cbProduced;
    ReportHex("bytes", pBlock, cbShown);
    ReportHex("context", Call.pContext, sizeof(InstallContextRecord));
    ReportEnd();
    free(pBlock);
}

static int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "crc reset" or "crc HEXBYTES": one call of pfnUpdateCrc.
static void FeedCrc(const char *pArgs)
{
    const char *p = RestOfLine(pArgs);
    uint32_t dwResult;
    if (strcmp(p, "reset") == 0) {
        dwResult = Call.pContext->pfnUpdateCrc(NULL, 0);
    } else {
        uint32_t cch = (uint32_t)strlen(p);
        uint8_t *pb = (uint8_t *)malloc(cch / 2 + 1);
        uint32_t cb = 0;
        for (; cb < cch / 2 && HexValue(p[2 * cb]) >= 0 && HexValue(p[2 * cb + 1]) >= 0; ++cb)
            pb[cb] = (uint8_t)(HexValue(p[2 * cb]) << 4 | HexValue(p[2 * cb + 1]));
        dwResult = Call.pContext->pfnUpdateCrc(pb, cb);
        free(pb);
    }
    ReportBegin("crc");
    ReportAddress("result", dwResult);
    ReportEnd();
}

// "volume BASE PATH": the next DiskPrompt call opens PATH as hfArchive and
// sets dwVolumeBase to BASE.
static void QueueVolume(const char *pArgs)
{
    long long nBase;
    if (!NextNumber(&pArgs, &nBase) || Volumes.cQueued >= VOLUME_QUEUE_SIZE)
        return;
    VolumeEntry &v = Volumes.aEntries[Volumes.cQueued++];
    v.dwBase = (uint32_t)nBase;
    strncpy(v.szPath, RestOfLine(pArgs), sizeof v.szPath - 1);
    v.szPath[sizeof v.szPath - 1] = '\0';
}

int ExtractCommand(const char *pszWord, const char *pArgs)
{
    if (strcmp(pszWord, "extract-file") == 0) {
        ExtractToFile(pArgs);
        return 1;
    }
    if (strcmp(pszWord, "extract-memory") == 0) {
        ExtractToMemory(pArgs);
        return 1;
    }
    if (strcmp(pszWord, "crc") == 0) {
        FeedCrc(pArgs);
        return 1;
    }
    if (strcmp(pszWord, "volume") == 0) {
        QueueVolume(pArgs);
        return 1;
    }
    if (strcmp(pszWord, "shortwrite") == 0) {
        long long n;
        const char *p = RestOfLine(pArgs);
        if (strcmp(p, "off") == 0)
            cbShortWrite = -1;
        else if (NextNumber(&p, &n) && n >= 0)
            cbShortWrite = (int32_t)n;
        return 1;
    }
    return 0;
}
