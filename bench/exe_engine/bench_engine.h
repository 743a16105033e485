// The benchmark engine: times the launcher's decoder (pfnExtractStream, a
// record read from a file, output to memory, CRC-32 judged, as an engine
// uses it) against zlib (raw inflate in 32768-byte pieces plus crc32, on the
// same compressed bytes in memory), and the engine's LZMA2 decoder (lzma/,
// as the engine reads a block) against liblzma's raw decoder, in the
// launcher's own process, and writes a table of median MB/s to a file.
#pragma once

#include <stdint.h>

#include "install_context.h"

// --- settings: the setup data and the listing of records ---------------------
// The setup data is text, one setting a line:
//   table PATH     the file the table is written to (created anew)
//   records PATH   the listing: one line per corpus record of the setup,
//                  "NAME OFFSET STORED SIZE CRC" (decimal; CRC in hex): the
//                  record's offset in the setup file, its stored bytes (data
//                  and CRC-32 trailer), its output bytes and CRC-32
//   reps N         timed runs of each decoder per stream (default 7)
//   deflate off    no DEFLATE rows (they are measured unless this is given)
//   lzma NAME F    LZMA2 rows for the corpus record NAME too, its stream made
//                  with the filters F: "none" (LZMA2 alone) or "x86" (the x86
//                  branch converter, then LZMA2); one line per corpus
enum { MAX_RECORDS = 16, MAX_NAME = 32 };

struct CorpusRecord {
    char szName[MAX_NAME];
    uint32_t dwOffset;
    uint32_t cbStored;
    uint32_t cbOutput;
    uint32_t dwCrc;
};

// A corpus the LZMA2 decoders are measured on.
struct LzmaCorpus {
    char szName[MAX_NAME];
    int fX86;
};

struct BenchSettings {
    char szTable[MAX_PATH];
    char szRecords[MAX_PATH];
    int cReps;
    int fDeflate;
    CorpusRecord aRecords[MAX_RECORDS];
    int cRecords;
    LzmaCorpus aLzma[MAX_RECORDS];
    int cLzma;
};

// Returns 0 when the setup data and the listing were read in full, or -1
// with the reason in pszError.
int ReadSettings(const uint8_t *pSetupData, uint32_t cb, BenchSettings *pSettings,
                 char *pszError, uint32_t cchError);
// The listing's record of that name, or null.
const CorpusRecord *RecordNamed(const BenchSettings *pSettings, const char *pszName);

// --- DEFLATE runs (bench_runs.cpp) ---------------------------------------------
// One compressed form of a corpus, as the two decoders take it.
struct BenchStream {
    const char *pszForm;       // "zlib-9" or "libdeflate-12"
    HFILE hfRecord;            // the file holding the record (data, then trailer)
    uint32_t dwRecordOffset;   // where the record starts in it
    uint32_t cbRecord;
    const uint8_t *pPacked;    // the raw DEFLATE data, for zlib
    uint32_t cbPacked;
};

// --- the clock (bench_clock.cpp) ----------------------------------------------
// True when the runs are timed by the thread's CPU clock (under Wine), false
// when by the wall clock.
bool ThreadClockInUse();
// Seconds of that clock, from an arbitrary start.
double Seconds();
// The median of n times (n >= 1); reorders them.
double Median(double *pTimes, int n);

struct BenchResult {
    double mbpsOurs;
    double mbpsZlib;
    int cChecked;              // runs whose output and CRC-32 were checked
};

// The decompressed corpus, which every run's output is compared with.
struct Reference {
    const uint8_t *pData;
    uint32_t cb;
    uint32_t dwCrc;
};

// Times cReps runs of each decoder, taking turns. Returns 0, or -1 with the
// reason in pszError when a run's output, CRC-32 or result was wrong.
int MeasureStream(InstallContextRecord *pContext, const BenchStream &stream, const Reference &ref,
                  int cReps, BenchResult *pResult, char *pszError, uint32_t cchError);

// zlib's raw inflate of a whole buffer; returns the output size or -1.
int64_t InflateWhole(const uint8_t *pPacked, uint32_t cbPacked, uint8_t *pOut, uint32_t cbOut);
// zlib's raw deflate at level 9 (what the host benchmark's corpora hold);
// returns a malloc'd buffer and its size, or null.
uint8_t *DeflateLevel9(const uint8_t *pData, uint32_t cb, uint32_t *pcbPacked);

// --- LZMA2 runs (bench_lzma.cpp) ----------------------------------------------
// The setup builder's default settings: liblzma's preset 9, extreme, with
// a dictionary of 64 MiB or the block's size when that is smaller.
enum : uint32_t { LZMA_BENCH_PRESET = 9, LZMA_BENCH_DICTIONARY = 64u << 20 };
// The pieces the engine reads a block in: the buffer its reader fills and
// the output it asks its decoder for at a time. liblzma's output is taken
// in the same pieces.
enum : uint32_t { LZMA_BENCH_PIECE = 65536 };

// A corpus compressed as one block: raw LZMA2 chunks ending with the end byte.
struct LzmaStream {
    uint8_t *pPacked;          // malloc'd
    uint32_t cbPacked;
    uint8_t bDictProp;         // LZMA2's dictionary byte of the encoder's dictionary
    int fX86;
};

struct LzmaResult {
    double mbpsOurs;
    double mbpsLiblzma;
    int cChecked;              // runs whose output and CRC-32 were checked
};

// liblzma's raw encoder over ref, with the filters of fX86. Returns 0, or -1
// with the reason in pszError.
int CompressLzma(const Reference &ref, int fX86, LzmaStream *pStream, char *pszError, uint32_t cchError);
// Times cReps runs of each decoder on the stream, taking turns; each run's
// output is compared with ref and its CRC-32 with ref's, and each decoder
// must end at the end byte with every packed byte used. Returns 0, or -1
// with the reason in pszError.
int MeasureLzma(const LzmaStream &stream, const Reference &ref, int cReps, LzmaResult *pResult,
                char *pszError, uint32_t cchError);
// liblzma's version, for the table's heading.
const char *LiblzmaVersion();
