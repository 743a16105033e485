// The timed runs: the launcher's ExtractStream and zlib on one compressed
// form of a corpus, each run's output and CRC-32 checked, so that a figure
// is never that of a wrong result.
#include "bench_engine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

// zlib's output pieces: what an extractor with a 32 KiB window hands on.
enum : uInt { ZLIB_PIECE = 32768 };
enum : uint32_t { CRC_UNTOUCHED = 0xA5A5A5A5u };

int64_t InflateWhole(const uint8_t *pPacked, uint32_t cbPacked, uint8_t *pOut, uint32_t cbOut)
{
    z_stream zs = {};
    if (inflateInit2(&zs, -15) != Z_OK)
        return -1;
    zs.next_in = const_cast<uint8_t *>(pPacked);
    zs.avail_in = cbPacked;
    zs.next_out = pOut;
    zs.avail_out = cbOut;
    int r = inflate(&zs, Z_FINISH);
    int64_t cbMade = (int64_t)zs.total_out;
    inflateEnd(&zs);
    return r == Z_STREAM_END ? cbMade : -1;
}

uint8_t *DeflateLevel9(const uint8_t *pData, uint32_t cb, uint32_t *pcbPacked)
{
    z_stream zs = {};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return NULL;
    uLong cbBound = deflateBound(&zs, cb);
    uint8_t *pPacked = (uint8_t *)malloc(cbBound);
    int r = Z_STREAM_ERROR;
    if (pPacked) {
        zs.next_in = const_cast<uint8_t *>(pData);
        zs.avail_in = cb;
        zs.next_out = pPacked;
        zs.avail_out = (uInt)cbBound;
        r = deflate(&zs, Z_FINISH);
    }
    *pcbPacked = (uint32_t)zs.total_out;
    deflateEnd(&zs);
    if (r != Z_STREAM_END) {
        free(pPacked);
        return NULL;
    }
    return pPacked;
}

// One extraction as an engine makes it. Returns the CRC-32 of the output,
// or ~ the corpus's when the decoder reports an error or stops short.
static uint32_t RunOurs(InstallContextRecord &c, const BenchStream &s, const Reference &ref,
                        uint8_t *pOut)
{
    _llseek(s.hfRecord, (LONG)s.dwRecordOffset, FILE_BEGIN);
    c.fAbort = 0;
    c.bError = 0;
    c.pOutCursor = pOut;
    uint32_t dwTrailer = CRC_UNTOUCHED;
    int r = c.pfnExtractStream(s.hfRecord, 0, s.cbRecord, &dwTrailer);
    bool fGood = r == 0 && !c.bError && c.pOutCursor == pOut + ref.cb && dwTrailer == ref.dwCrc;
    c.pOutCursor = NULL;
    return fGood ? c.dwCrc : ~ref.dwCrc;
}

static uint32_t RunZlib(const BenchStream &s, const Reference &ref, uint8_t *pOut, z_stream *pzs)
{
    if (inflateReset(pzs) != Z_OK)
        return ~ref.dwCrc;
    pzs->next_in = const_cast<uint8_t *>(s.pPacked);
    pzs->avail_in = s.cbPacked;
    uLong crc = crc32(0, NULL, 0);
    uint32_t cbOut = 0;
    int r;
    do {
        uInt cbPiece = ref.cb - cbOut < ZLIB_PIECE ? ref.cb - cbOut : ZLIB_PIECE;
        pzs->next_out = pOut + cbOut;
        pzs->avail_out = cbPiece;
        r = inflate(pzs, Z_NO_FLUSH);
        uInt cbMade = cbPiece - pzs->avail_out;
        crc = crc32(crc, pOut + cbOut, cbMade);
        cbOut += cbMade;
    } while (r == Z_OK && cbOut < ref.cb);
    if (r == Z_OK)
        r = inflate(pzs, Z_FINISH);    // the end-of-block code may still be unread
    return r == Z_STREAM_END ? (uint32_t)crc : ~ref.dwCrc;
}

enum Decoder { OURS, ZLIB, DECODERS };
static const char *const kDecoderNames[DECODERS] = {"ours", "zlib"};

int MeasureStream(InstallContextRecord *pContext, const BenchStream &s, const Reference &ref,
                  int cReps, BenchResult *pResult, char *pszError, uint32_t cchError)
{
    uint8_t *pOut = (uint8_t *)malloc(ref.cb ? ref.cb : 1);
    double *pTimes = (double *)malloc(sizeof(double) * DECODERS * cReps);
    z_stream zs = {};
    int r = -1;
    if (!pOut || !pTimes || inflateInit2(&zs, -15) != Z_OK) {
        snprintf(pszError, cchError, "no memory for %u output bytes", ref.cb);
        goto done;
    }
    pResult->cChecked = 0;
    // Turns taken, so that a change in the machine's load touches both alike.
    for (int rep = 0; rep < cReps; rep++) {
        for (int d = 0; d < DECODERS; d++) {
            memset(pOut, 0, ref.cb);    // a run that writes nothing cannot pass
            double t0 = Seconds();
            uint32_t dwCrc = d == OURS ? RunOurs(*pContext, s, ref, pOut) : RunZlib(s, ref, pOut, &zs);
            pTimes[d * cReps + rep] = Seconds() - t0;
            if (dwCrc != ref.dwCrc || memcmp(pOut, ref.pData, ref.cb) != 0) {
                snprintf(pszError, cchError,
                         "%s decoded the %s record wrongly (CRC-32 %08x, expected %08x)",
                         kDecoderNames[d], s.pszForm, dwCrc, ref.dwCrc);
                goto done;
            }
            pResult->cChecked++;
        }
    }
    pResult->mbpsOurs = ref.cb / Median(pTimes + OURS * cReps, cReps) / 1e6;
    pResult->mbpsZlib = ref.cb / Median(pTimes + ZLIB * cReps, cReps) / 1e6;
    r = 0;
done:
    inflateEnd(&zs);
    free(pTimes);
    free(pOut);
    return r;
}
