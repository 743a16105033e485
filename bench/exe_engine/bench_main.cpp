// The benchmark engine's main entry: reads its settings, then for each
// corpus record of the setup measures two compressed forms of it, the
// record itself (libdeflate level 12, as stub-builder packs it) and the same
// corpus compressed here by zlib at level 9 into a record file of its own,
// and writes a row of the table for each (unless "deflate off"); then for
// each corpus of an "lzma" line, its LZMA2 stream made here, a row of the
// second table. Returns 0 when every run was right, 1 otherwise (the
// launcher's exit code).
#include "bench_engine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "setupdata/setup_data.h"
#include "tools/format/lzma_compress.h"
#include "stream_record.h"

enum { ERROR_TEXT = 512 };

struct Table {
    FILE *f;
    int cChecked;
};

static void PutLittleEndian32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Reads cb bytes at offset of hf into a new buffer; null when they are not all there.
static uint8_t *ReadAt(HFILE hf, uint32_t dwOffset, uint32_t cb)
{
    uint8_t *p = (uint8_t *)malloc(cb ? cb : 1);
    if (p && (_llseek(hf, (LONG)dwOffset, FILE_BEGIN) != (LONG)dwOffset ||
              _lread(hf, p, cb) != cb)) {
        free(p);
        return NULL;
    }
    return p;
}

// A plain-form record of the zlib level-9 stream in a temporary file:
// the data, then the CRC-32 trailer. Returns its handle, open for reading.
static HFILE WriteZlibRecord(const uint8_t *pPacked, uint32_t cbPacked, uint32_t dwCrc,
                             char *pszPath)
{
    char szDir[MAX_PATH];
    if (!GetTempPathA(sizeof szDir, szDir) || !GetTempFileNameA(szDir, "BEN", 0, pszPath))
        return HFILE_ERROR;
    HFILE hf = _lcreat(pszPath, 0);
    uint8_t abTrailer[STREAM_TRAILER_SIZE];
    PutLittleEndian32(abTrailer, dwCrc);
    bool fWritten = hf != HFILE_ERROR && _lwrite(hf, (LPCCH)pPacked, cbPacked) == cbPacked &&
                    _lwrite(hf, (LPCCH)abTrailer, STREAM_TRAILER_SIZE) == STREAM_TRAILER_SIZE;
    if (hf != HFILE_ERROR)
        _lclose(hf);
    return fWritten ? _lopen(pszPath, OF_READ) : HFILE_ERROR;
}

static int MeasureAndReport(InstallContextRecord *c, const CorpusRecord &rec,
                            const BenchStream &s, const Reference &ref, int cReps, Table *t,
                            char *pszError)
{
    BenchResult res;
    if (MeasureStream(c, s, ref, cReps, &res, pszError, ERROR_TEXT))
        return -1;
    fprintf(t->f, "%-8s %-14s %10u %9u %9.1f %9.1f %10.2f\n", rec.szName, s.pszForm, ref.cb,
            s.cbPacked, res.mbpsOurs, res.mbpsZlib, res.mbpsOurs / res.mbpsZlib);
    fflush(t->f);
    t->cChecked += res.cChecked;
    return 0;
}

// The corpus of a record: the record's bytes (*ppRecord) and its output by
// zlib (*ppOutput), checked against the listing and the trailer; both
// malloc'd, and left for the caller to free whatever the result.
static int LoadCorpus(HFILE hfArchive, const CorpusRecord &rec, uint8_t **ppRecord, uint8_t **ppOutput,
                      char *pszError)
{
    uint32_t cbPacked = rec.cbStored - STREAM_TRAILER_SIZE;
    if (rec.cbStored >= STREAM_TRAILER_SIZE) {
        *ppRecord = ReadAt(hfArchive, rec.dwOffset, rec.cbStored);
        *ppOutput = (uint8_t *)malloc(rec.cbOutput ? rec.cbOutput : 1);
    }
    const uint8_t *pRecord = *ppRecord;
    uint8_t *pOutput = *ppOutput;
    if (!pRecord || !pOutput) {
        snprintf(pszError, ERROR_TEXT, "cannot read the record %s at %u", rec.szName, rec.dwOffset);
        return -1;
    }
    int64_t cbMade = InflateWhole(pRecord, cbPacked, pOutput, rec.cbOutput);
    uint32_t dwCrc = (uint32_t)crc32(0, pOutput, rec.cbOutput);
    uint32_t dwTrailer = pRecord[cbPacked] | pRecord[cbPacked + 1] << 8 | pRecord[cbPacked + 2] << 16 |
                         (uint32_t)pRecord[cbPacked + 3] << 24;
    if (cbMade != rec.cbOutput || dwCrc != rec.dwCrc || dwTrailer != rec.dwCrc) {
        snprintf(pszError, ERROR_TEXT,
                 "the record %s is not what the listing says (zlib made %lld bytes of CRC-32 "
                 "%08x, trailer %08x; listed %u bytes of CRC-32 %08x)",
                 rec.szName, (long long)cbMade, dwCrc, dwTrailer, rec.cbOutput, rec.dwCrc);
        return -1;
    }
    return 0;
}

// The corpus's DEFLATE rows: the record itself and its zlib level-9 form.
static int BenchCorpus(InstallContextRecord *c, const CorpusRecord &rec, int cReps, Table *t,
                       char *pszError)
{
    int r = -1;
    uint8_t *pRecord = NULL, *pOutput = NULL, *pPacked9 = NULL;
    uint32_t cbPacked9 = 0;
    char szTemp[MAX_PATH] = "";
    HFILE hfTemp = HFILE_ERROR;
    uint32_t cbPacked12 = rec.cbStored - STREAM_TRAILER_SIZE;
    if (LoadCorpus(c->hfArchive, rec, &pRecord, &pOutput, pszError))
        goto done;
    pPacked9 = DeflateLevel9(pOutput, rec.cbOutput, &cbPacked9);
    if (!pPacked9 || (hfTemp = WriteZlibRecord(pPacked9, cbPacked9, rec.dwCrc, szTemp)) == HFILE_ERROR) {
        snprintf(pszError, ERROR_TEXT, "cannot make the zlib level-9 record of %s", rec.szName);
        goto done;
    }
    {
        Reference ref = {pOutput, rec.cbOutput, rec.dwCrc};
        BenchStream zlib9 = {"zlib-9", hfTemp, 0, cbPacked9 + STREAM_TRAILER_SIZE, pPacked9, cbPacked9};
        BenchStream libdeflate12 = {"libdeflate-12", c->hfArchive, rec.dwOffset, rec.cbStored,
                                    pRecord, cbPacked12};
        if (MeasureAndReport(c, rec, zlib9, ref, cReps, t, pszError) ||
            MeasureAndReport(c, rec, libdeflate12, ref, cReps, t, pszError))
            goto done;
    }
    r = 0;
done:
    if (hfTemp != HFILE_ERROR)
        _lclose(hfTemp);
    if (szTemp[0])
        DeleteFileA(szTemp);
    free(pPacked9);
    free(pOutput);
    free(pRecord);
    return r;
}

// The LZMA2 rows' forms, by block filter (BLOCK_FILTER_NONE, _X86, _X86_CALLS).
static const char *const kLzmaForms[] = {"lzma2", "lzma2+x86", "lzma2+calls"};

// The corpus's LZMA2 row: compressed here as one block, then decoded by
// both decoders.
static int BenchLzmaCorpus(InstallContextRecord *c, const CorpusRecord &rec, uint8_t bFilter, int cReps,
                           Table *t, char *pszError)
{
    int r = -1;
    uint8_t *pRecord = NULL, *pOutput = NULL;
    LzmaStream s = {};
    LzmaResult res;
    if (LoadCorpus(c->hfArchive, rec, &pRecord, &pOutput, pszError))
        goto done;
    {
        Reference ref = {pOutput, rec.cbOutput, rec.dwCrc};
        if (CompressLzma(ref, bFilter, &s, pszError, ERROR_TEXT) ||
            MeasureLzma(s, ref, cReps, &res, pszError, ERROR_TEXT))
            goto done;
    }
    fprintf(t->f, "%-8s %-14s %10u %9u %9.1f %9.1f %10.2f\n", rec.szName, kLzmaForms[bFilter],
            rec.cbOutput, s.cbPacked, res.mbpsOurs, res.mbpsLiblzma, res.mbpsOurs / res.mbpsLiblzma);
    fflush(t->f);
    t->cChecked += res.cChecked;
    r = 0;
done:
    free(s.pPacked);
    free(pOutput);
    free(pRecord);
    return r;
}

static const char *ClockText()
{
    return ThreadClockInUse() ? "the thread's CPU time (Linux's thread clock: the machine's other "
                                "load does not count)"
                              : "wall-clock time";
}

static int BenchDeflate(InstallContextRecord *c, const BenchSettings &settings, Table *t, char *pszError)
{
    fprintf(t->f,
            "STUB32.EXE's pfnExtractStream (a record from a file, output to memory, CRC-32 judged) "
            "against zlib %s\n(raw inflate from memory in 32768-byte pieces, plus crc32) in one "
            "process; median of %d runs, MB/s = 10^6 output bytes per second of %s\n",
            zlibVersion(), settings.cReps, ClockText());
    fprintf(t->f, "%-8s %-14s %10s %9s %9s %9s %10s\n", "corpus", "compressed by", "out bytes",
            "in bytes", "ours", "zlib", "ours/zlib");
    for (int i = 0; i < settings.cRecords; i++)
        if (BenchCorpus(c, settings.aRecords[i], settings.cReps, t, pszError))
            return -1;
    return 0;
}

static bool MeasuresFilter(const BenchSettings &settings, uint8_t bFilter)
{
    for (int i = 0; i < settings.cLzma; i++)
        if (settings.aLzma[i].bFilter == bFilter)
            return true;
    return false;
}

static int BenchLzma(InstallContextRecord *c, const BenchSettings &settings, Table *t, char *pszError)
{
    fprintf(t->f,
            "The engine's LZMA2 decoder (its lzma_decoder library; input through a reader in "
            "%u-byte pieces, output asked for %u bytes at a time, the end byte and packed size "
            "checked, as the engine reads a block)\nagainst liblzma %s's raw decoder (the same "
            "filters and window; input from memory, output in %u-byte pieces) in one process; "
            "each stream made here by liblzma's raw encoder, preset %ue, dictionary the smaller "
            "of %u MiB and the corpus;\nmedian of %d runs, MB/s = 10^6 output bytes per second "
            "of %s\n",
            LZMA_BENCH_PIECE, LZMA_BENCH_PIECE, LiblzmaVersion(), LZMA_BENCH_PIECE, LZMA_BENCH_PRESET, LZMA_BENCH_DICTIONARY >> 20,
            settings.cReps, ClockText());
    if (MeasuresFilter(settings, BLOCK_FILTER_X86_CALLS))
        fprintf(t->f,
                "lzma2+calls: the block as the builder packs a PE file (the x86 calls apart: its sizes and "
                "coded flags, then one LZMA2 stream of the calls, lc%u lp%u pb%u, and the code, lc%u lp%u pb%u, "
                "%u-byte matches; in bytes count all of it);\neach decoder decodes the calls first, then "
                "the engine's stage restores the code from %u-byte pieces into %u-byte pieces\n",
                setupkit::X86_CALLS_BITS.lc, setupkit::X86_CALLS_BITS.lp, setupkit::X86_CALLS_BITS.pb,
                setupkit::X86_CODE_BITS.lc, setupkit::X86_CODE_BITS.lp, setupkit::X86_CODE_BITS.pb,
                setupkit::X86_CODE_NICE_LENGTH, LZMA_BENCH_PIECE, LZMA_BENCH_PIECE);
    fprintf(t->f, "%-8s %-14s %10s %9s %9s %9s %10s\n", "corpus", "filters", "out bytes", "in bytes",
            "ours", "liblzma", "ours/liblzma");
    for (int i = 0; i < settings.cLzma; i++) {
        const LzmaCorpus &lc = settings.aLzma[i];
        if (BenchLzmaCorpus(c, *RecordNamed(&settings, lc.szName), lc.bFilter, settings.cReps, t, pszError))
            return -1;
    }
    return 0;
}

extern "C" int WINAPI MirelMain(InstallContextRecord *pContext, const char *, int *, char *, char *)
{
    static BenchSettings settings;
    char szError[ERROR_TEXT] = "";
    if (ReadSettings(pContext->pSetupData, pContext->dwSizes[0], &settings, szError, sizeof szError)) {
        FILE *f = settings.szTable[0] ? fopen(settings.szTable, "w") : NULL;
        if (f) {
            fprintf(f, "error: %s\n", szError);
            fclose(f);
        }
        return 1;
    }
    Table t = {fopen(settings.szTable, "w"), 0};
    if (!t.f)
        return 1;
    int r = settings.fDeflate ? BenchDeflate(pContext, settings, &t, szError) : 0;
    if (r == 0 && settings.cLzma) {
        if (settings.fDeflate)
            fprintf(t.f, "\n");
        r = BenchLzma(pContext, settings, &t, szError);
    }
    if (r)
        fprintf(t.f, "error: %s\n", szError);
    else
        fprintf(t.f, "checked: %d runs, every output and CRC-32 as expected\n", t.cChecked);
    fclose(t.f);
    return r ? 1 : 0;
}
