// The report file: one line per event, flushed at once, so that a run that
// ends abruptly still leaves everything up to its last event.
#include "engine.h"

#include <stdio.h>
#include <string.h>

// NULL when no report is open. Every writer checks it, so reporting before a "report" line or
// after a failed open does nothing.
static FILE *pReport;
static char szReportPath[MAX_PATH];

// Closes any earlier report, truncates the file and remembers its path for ReportReopen; a path
// too long for szReportPath is not stored.
int ReportOpen(const char *pszPath)
{
    ReportClose();
    pReport = fopen(pszPath, "wb");
    if (pReport != NULL && strlen(pszPath) < sizeof szReportPath)
        strcpy(szReportPath, pszPath);
    return pReport != NULL;
}

int ReportReopen()
{
    ReportClose();
    // Opens for append, so what the run wrote earlier survives; with no stored path the report
    // stays closed.
    pReport = szReportPath[0] != '\0' ? fopen(szReportPath, "ab") : NULL;
    return pReport != NULL;
}

void ReportClose()
{
    if (pReport != NULL)
        fclose(pReport);
    pReport = NULL;
}

void ReportBegin(const char *pszKeyword)
{
    if (pReport != NULL)
        fputs(pszKeyword, pReport);
}

void ReportNumber(const char *pszKey, long long n)
{
    if (pReport != NULL)
        fprintf(pReport, " %s=%lld", pszKey, n);
}

void ReportAddress(const char *pszKey, uint32_t dw)
{
    if (pReport != NULL)
        fprintf(pReport, " %s=0x%08x", pszKey, (unsigned)dw);
}

// Two lowercase hex digits per byte with no separator; a cb of 0 leaves just "key=".
void ReportHex(const char *pszKey, const void *p, uint32_t cb)
{
    if (pReport == NULL)
        return;
    fprintf(pReport, " %s=", pszKey);
    const uint8_t *pb = (const uint8_t *)p;
    for (uint32_t i = 0; i < cb; ++i)
        fprintf(pReport, "%02x", pb[i]);
}

// Text goes out as hex, so spaces or newlines in it cannot break the one-line, space-separated
// format; NULL gives an empty value.
void ReportText(const char *pszKey, const char *psz)
{
    ReportHex(pszKey, psz, psz != NULL ? (uint32_t)strlen(psz) : 0);
}

// Written raw, so the word must hold no spaces.
void ReportWord(const char *pszKey, const char *pszWord)
{
    if (pReport != NULL)
        fprintf(pReport, " %s=%s", pszKey, pszWord);
}

void ReportEnd()
{
    if (pReport == NULL)
        return;
    fputc('\n', pReport);
    fflush(pReport);
}

void ReportContext(const char *pszLabel)
{
    ReportBegin("context");
    ReportWord("label", pszLabel);
    ReportHex("bytes", Call.pContext, sizeof(InstallContextRecord));
    ReportEnd();
}
