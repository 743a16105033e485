// Reading the benchmark's settings: the setup data, then the listing of
// corpus records it names.
#include "bench_engine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "setupdata/setup_data.h"

// Fills BenchSettings from the setup data's lines, starting from defaults of 7 reps with DEFLATE
// measured, then reads the listing file named by its "records" line and checks that every corpus
// named on an "lzma" line is one of the listing's records. ReadSettings is the entry point;
// RecordNamed finds records by name once the settings are filled. Each failure writes a message
// into pszError and returns -1 at the first bad line.
enum { DEFAULT_REPS = 7, MAX_LINE = 512 };

// Copies the line at *pp (without its "\r\n") into szLine and moves past it.
static int NextLine(const char **pp, const char *pEnd, char *szLine, uint32_t cch)
{
    const char *p = *pp;
    if (p >= pEnd)
        return 0;
    uint32_t n = 0;
    // Carriage returns are dropped wherever they fall, and bytes past cch-1 are skipped while the
    // line is still consumed to its '\n'. For example, "reps 5\r\n" yields "reps 5". A last line
    // with no '\n' is still returned.
    while (p < pEnd && *p != '\n') {
        if (*p != '\r' && n + 1 < cch)
            szLine[n++] = *p;
        p++;
    }
    szLine[n] = '\0';
    *pp = p < pEnd ? p + 1 : p;
    return 1;
}

static int ReadListing(BenchSettings *s, char *pszError, uint32_t cchError)
{
    FILE *f = fopen(s->szRecords, "r");
    if (!f) {
        snprintf(pszError, cchError, "cannot open the listing %s", s->szRecords);
        return -1;
    }
    char szLine[MAX_LINE];
    while (fgets(szLine, sizeof szLine, f)) {
        CorpusRecord r;
        char szCrc[16];
        if (szLine[0] == '\n' || szLine[0] == '#')
            continue;
        // A listing line holds the name (at most 31 characters), offset, stored size, output size
        // and the CRC-32 in hex. The full-table test comes first, so a well-formed line past
        // MAX_RECORDS is also an error.
        if (s->cRecords == MAX_RECORDS ||
            sscanf(szLine, "%31s %u %u %u %15s", r.szName, &r.dwOffset, &r.cbStored, &r.cbOutput,
                   szCrc) != 5) {
            snprintf(pszError, cchError, "listing line not understood (or over %d): %s",
                     MAX_RECORDS, szLine);
            fclose(f);
            return -1;
        }
        // strtoul with base 16 reads the CRC-32 with or without a leading "0x".
        r.dwCrc = (uint32_t)strtoul(szCrc, NULL, 16);
        s->aRecords[s->cRecords++] = r;
    }
    fclose(f);
    if (s->cRecords == 0) {
        snprintf(pszError, cchError, "the listing %s names no record", s->szRecords);
        return -1;
    }
    return 0;
}

// The lzma line's words for the block filters.
static const struct {
    const char *pszWord;
    uint8_t bFilter;
} kFilters[] = {{"none", BLOCK_FILTER_NONE}, {"x86", BLOCK_FILTER_X86}, {"calls", BLOCK_FILTER_X86_CALLS}};
enum { FILTERS = sizeof kFilters / sizeof kFilters[0] };

// "lzma NAME FILTER": the corpus NAME, measured with the filter named.
static int ReadLzmaLine(const char *pszArgs, BenchSettings *s, char *pszError, uint32_t cchError)
{
    LzmaCorpus c;
    char szFilter[16];
    // i starts at FILTERS, so a full table or a line that is not two words reaches the same error
    // as an unknown filter word. Otherwise the loop stops at the word's index: "lzma big x86"
    // gives i = 1, which is BLOCK_FILTER_X86.
    int i = FILTERS;
    if (s->cLzma < MAX_RECORDS && sscanf(pszArgs, "%31s %15s", c.szName, szFilter) == 2)
        for (i = 0; i < FILTERS && strcmp(szFilter, kFilters[i].pszWord) != 0; i++) {
        }
    if (i == FILTERS) {
        snprintf(pszError, cchError, "lzma line not understood (NAME none|x86|calls, at most %d): lzma %s",
                 MAX_RECORDS, pszArgs);
        return -1;
    }
    c.bFilter = kFilters[i].bFilter;
    s->aLzma[s->cLzma++] = c;
    return 0;
}

const CorpusRecord *RecordNamed(const BenchSettings *s, const char *pszName)
{
    for (int i = 0; i < s->cRecords; i++)
        if (strcmp(s->aRecords[i].szName, pszName) == 0)
            return &s->aRecords[i];
    return NULL;
}

// Every LZMA corpus is a record of the listing, and something is measured.
static int CheckLzmaCorpora(const BenchSettings *s, char *pszError, uint32_t cchError)
{
    for (int i = 0; i < s->cLzma; i++) {
        // Once this passes, a lookup of any lzma corpus by name finds its record.
        if (!RecordNamed(s, s->aLzma[i].szName)) {
            snprintf(pszError, cchError, "lzma names %s, which the listing does not",
                     s->aLzma[i].szName);
            return -1;
        }
    }
    if (!s->fDeflate && s->cLzma == 0) {
        snprintf(pszError, cchError, "deflate off and no lzma line: nothing to measure");
        return -1;
    }
    return 0;
}

int ReadSettings(const uint8_t *pSetupData, uint32_t cb, BenchSettings *s, char *pszError,
                 uint32_t cchError)
{
    // Zeroing the settings leaves the table and records paths empty unless their lines appear,
    // which the test after the loop relies on.
    memset(s, 0, sizeof *s);
    s->cReps = DEFAULT_REPS;
    s->fDeflate = 1;
    const char *p = (const char *)pSetupData, *pEnd = p + cb;
    char szLine[MAX_LINE];
    while (NextLine(&p, pEnd, szLine, sizeof szLine)) {
        // A repeated "table", "records" or "reps" line overrides the earlier one, while "lzma"
        // lines accumulate. A "reps" value that is not a number reads as 0 and is rejected after
        // the loop.
        if (strncmp(szLine, "table ", 6) == 0)
            snprintf(s->szTable, sizeof s->szTable, "%s", szLine + 6);
        else if (strncmp(szLine, "records ", 8) == 0)
            snprintf(s->szRecords, sizeof s->szRecords, "%s", szLine + 8);
        else if (strncmp(szLine, "reps ", 5) == 0)
            s->cReps = atoi(szLine + 5);
        else if (strcmp(szLine, "deflate off") == 0)
            s->fDeflate = 0;
        else if (strncmp(szLine, "lzma ", 5) == 0) {
            if (ReadLzmaLine(szLine + 5, s, pszError, cchError))
                return -1;
        } else if (szLine[0] != '\0' && szLine[0] != '#') {
            snprintf(pszError, cchError, "setup data line not understood: %s", szLine);
            return -1;
        }
    }
    if (!s->szTable[0] || !s->szRecords[0] || s->cReps < 1) {
        snprintf(pszError, cchError, "the setup data needs table, records and reps of at least 1");
        return -1;
    }
    // The listing is read only now, once the loop has set its path.
    if (ReadListing(s, pszError, cchError))
        return -1;
    return CheckLzmaCorpora(s, pszError, cchError);
}
