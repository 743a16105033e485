// The benchmark engine: times the launcher's decoder (pfnExtractStream, a
// record read from a file, output to memory, CRC-32 judged, as an engine
// uses it) against zlib (raw inflate in 32768-byte pieces plus crc32, on the
// same compressed bytes in memory), and the engine's LZMA2 decoder (lzma/,
// as the engine reads a block, with the x86 calls apart through the
// engine's stage) against liblzma's raw decoder (through the same stage),
// in the launcher's own process, and writes a table of median MB/s to a file.
#pragma once

#include <stdint.h>

#include <lzma.h>

#include "install_context.h"
#include "lzma/lzma_decoder.h"
#include "lzma/x86_calls.h"

// --- settings: the setup data and the listing of records ---------------------
// The setup data is text, one setting a line:
//   table PATH     the file the table is written to (created anew)
//   records PATH   the listing: one line per corpus record of the setup,
//                  "NAME OFFSET STORED SIZE CRC" (decimal; CRC in hex): the
//                  record's offset in the setup file, its stored bytes (data
//                  and CRC-32 trailer), its output bytes and CRC-32
//   reps N         timed runs of each decoder per stream (default 7)
//   deflate off    no DEFLATE rows (they are measured unless this is given)
//   lzma NAME F    an LZMA2 row for the corpus record NAME too, its block made
//                  with the filter F: "none" (LZMA2 alone), "x86" (the x86
//                  branch converter, then LZMA2) or "calls" (the x86 calls
//                  apart, as the builder packs PE files); one line per row
enum { MAX_RECORDS = 16, MAX_NAME = 32 };

struct CorpusRecord {
    char szName[MAX_NAME];
    uint32_t dwOffset;
    uint32_t cbStored;
    uint32_t cbOutput;
    uint32_t dwCrc;
};

// A corpus the LZMA2 decoders are measured on, and the block filter
// (setup data's BLOCK_FILTER_NONE, _X86 or _X86_CALLS) its block is made with.
struct LzmaCorpus {
    char szName[MAX_NAME];
    uint8_t bFilter;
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

// A corpus compressed as one block, as the setup holds it: raw LZMA2 chunks
// ending with the end byte; with the calls apart, the sizes and the flags
// before them (lzma/x86_calls.h).
struct LzmaStream {
    uint8_t *pPacked;          // malloc'd
    uint32_t cbPacked;
    uint8_t bDictProp;         // LZMA2's dictionary byte of the encoder's dictionary
    uint8_t bFilter;           // BLOCK_FILTER_NONE, _X86 or _X86_CALLS
    uint32_t cbFlags;          // with the calls apart, what their stage keeps
    uint32_t cbCalls;
};

struct LzmaResult {
    double mbpsOurs;
    double mbpsLiblzma;
    int cChecked;              // runs whose output and CRC-32 were checked
};

// liblzma's raw encoder over ref, with the block filter bFilter. Returns 0,
// or -1 with the reason in pszError.
int CompressLzma(const Reference &ref, uint8_t bFilter, LzmaStream *pStream, char *pszError,
                 uint32_t cchError);
// Times cReps runs of each decoder on the stream, taking turns; each run's
// output is compared with ref and its CRC-32 with ref's, and each decoder
// must end at the end byte with every packed byte used. Returns 0, or -1
// with the reason in pszError.
int MeasureLzma(const LzmaStream &stream, const Reference &ref, int cReps, LzmaResult *pResult,
                char *pszError, uint32_t cchError);
// liblzma's version, for the table's heading.
const char *LiblzmaVersion();

// The packed stream in memory, handed to the engine's decoder as the
// engine's reader hands it the setup file's bytes (ReadFromMemory).
struct MemoryReader {
    const uint8_t *p;
    uint32_t cbLeft;
};
uint32_t ReadFromMemory(void *pvReader, uint8_t *pb, uint32_t cb);

// The buffers of both decoders' runs, made once for every run of a stream:
// the engine's decoder, its window and input, and with the calls apart the
// stage's: the stage, the flags and calls (pbSide, cbFlags + cbCalls
// bytes) and a piece of code (pbCode, LZMA_BENCH_PIECE bytes).
struct LzmaBuffers {
    LzmaBlockDecoder *pDecoder;
    uint8_t *pbWindow;
    uint32_t cbWindow;
    uint8_t *pbInput;
    X86CallsStage *pStage;
    uint8_t *pbSide;
    uint8_t *pbCode;
};

// --- LZMA2 blocks with the calls apart (bench_calls_pack.cpp, bench_calls.cpp)
// The block as the builder packs it for filter 2: its split of the calls,
// the sizes and flags, then one LZMA2 stream of the calls and the code, each
// part with its own lc, lp and pb. options: the preset and dictionary the
// other rows use; changed here. Returns 0, or -1 with the reason in pszError.
int PackCallsApart(const Reference &ref, lzma_options_lzma *pOptions, LzmaStream *pStream, char *pszError,
                   uint32_t cchError);
// One run of each decoder on such a block, as the engine reads it: the
// flags kept, the calls decoded first, then the code restored by the
// engine's stage in LZMA_BENCH_PIECE pieces. True when ref.cb bytes were
// written, the stage used every flag and call, and the decoder ended at the
// end byte with every packed byte used (the output is the caller's to judge).
bool RunOursCallsApart(const LzmaBuffers &b, const LzmaStream &s, const Reference &ref, uint8_t *pOut);
bool RunLiblzmaCallsApart(const LzmaBuffers &b, lzma_stream *pStrm, const lzma_filter *pChain,
                          const LzmaStream &s, const Reference &ref, uint8_t *pOut);
