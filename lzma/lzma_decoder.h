// The engine's LZMA2 block decoder, with the x86 branch converter undone as
// a streaming stage. Freestanding: no C runtime, no allocation, no written
// module variables; every piece of state is in LzmaBlockDecoder, which the
// caller allocates (about 29 KB, most of it the probabilities).
//
// Return codes, in one place:
//   LZMA_DEC_OK              bytes given; more may follow
//   LZMA_DEC_END             the end byte was read and every byte has been given
//   LZMA_DEC_DAMAGED         not a valid stream: a bad control byte, a chunk
//                            whose packed or unpacked size is not exactly
//                            used, a distance past the bytes decoded since the
//                            last dictionary reset or past the window, an
//                            end marker inside a chunk, a match running past
//                            its chunk, a chunk before the first dictionary
//                            reset or before the first properties
//   LZMA_DEC_INPUT_ENDED     the reader gave no more bytes before the end
//                            byte (or gave more than it was asked for)
//   LZMA_DEC_BAD_PROPERTIES  a dictionary property above 40 or missing
//                            buffers (LzmaBlockInit), or a chunk's lc/lp/pb
//                            byte out of range (lc + lp > 4, pb > 4)
// Every failure is final: later calls return it again with 0 bytes.
#pragma once

#include <stdint.h>

enum LzmaStatus {
    LZMA_DEC_OK = 0,
    LZMA_DEC_END = 1,
    LZMA_DEC_DAMAGED = -1,
    LZMA_DEC_INPUT_ENDED = -2,
    LZMA_DEC_BAD_PROPERTIES = -3,
};

// Fills up to cb bytes at pb; the count given; 0 when there are no more (or
// reading failed).
typedef uint32_t (*LzmaReadInput)(void *pvContext, uint8_t *pb, uint32_t cb);

// Probability counts of the LZMA model (the format's fixed sizes).
enum : uint32_t {
    LZMA_STATES = 12,
    LZMA_POS_STATES_MAX = 16,                // pb <= 4
    LZMA_LEN_LOW_SYMBOLS = 8,
    LZMA_LEN_HIGH_SYMBOLS = 256,
    LZMA_LEN_TO_POS_STATES = 4,
    LZMA_POS_SLOTS = 64,
    LZMA_END_POS_MODEL_INDEX = 14,
    LZMA_FULL_DISTANCES = 128,
    LZMA_ALIGN_SIZE = 16,
    LZMA_LITERAL_CODER_SIZE = 0x300,
    LZMA_LITERAL_CODERS_MAX = 16,            // lc + lp <= 4
};

// One length coder: the match lengths and the repeated-match lengths each have one.
struct LzmaLengthProbs {
    uint16_t choice;
    uint16_t choice2;
    uint16_t low[LZMA_POS_STATES_MAX][LZMA_LEN_LOW_SYMBOLS];
    uint16_t mid[LZMA_POS_STATES_MAX][LZMA_LEN_LOW_SYMBOLS];
    uint16_t high[LZMA_LEN_HIGH_SYMBOLS];
};

// Every probability of the model; reset as a whole on a state reset.
struct LzmaProbs {
    uint16_t isMatch[LZMA_STATES][LZMA_POS_STATES_MAX];
    uint16_t isRep[LZMA_STATES];
    uint16_t isRepG0[LZMA_STATES];
    uint16_t isRepG1[LZMA_STATES];
    uint16_t isRepG2[LZMA_STATES];
    uint16_t isRep0Long[LZMA_STATES][LZMA_POS_STATES_MAX];
    uint16_t posSlot[LZMA_LEN_TO_POS_STATES][LZMA_POS_SLOTS];
    // Reverse bit trees of the distances of slots 4..13, indexed from 1 at
    // (base - slot): the highest index is 96 - 13 + 31 = 114.
    uint16_t posSpecial[1 + LZMA_FULL_DISTANCES - LZMA_END_POS_MODEL_INDEX];
    uint16_t align[LZMA_ALIGN_SIZE];
    LzmaLengthProbs matchLen;
    LzmaLengthProbs repLen;
    uint16_t literal[LZMA_LITERAL_CODERS_MAX][LZMA_LITERAL_CODER_SIZE];
};

struct LzmaBlockDecoder {
    // Input: pbInput[iIn, cbIn) are read and not yet used. dwTaken counts
    // every byte the reader has given. fReaderDone: the reader gave 0 (or
    // too many); it is not called again.
    LzmaReadInput pfnRead;
    void *pvRead;
    uint8_t *pbInput;
    uint32_t cbInput;
    uint32_t iIn;
    uint32_t cbIn;
    uint32_t dwTaken;
    int fReaderDone;

    // Window: circular, cbWindow bytes; the next byte goes to iWin (always
    // < cbWindow). cbFilled: bytes written since the last dictionary reset,
    // at most cbWindow; a distance must stay below it. dwPos: bytes since the
    // last dictionary reset, modulo 2^32 (only its low 4 bits are used: pb
    // and lp). Bytes are given to the caller as soon as they are written.
    uint8_t *pbWindow;
    uint32_t cbWindow;
    uint32_t iWin;
    uint32_t cbFilled;
    uint32_t dwPos;

    // The current chunk: cbChunkUnpacked bytes still to write;
    // cbChunkPackedLeft packed bytes not yet handed to the range decoder
    // (see lzma_input.cpp); bChunkKind: 0 none (a control byte is next),
    // 1 uncompressed, 2 LZMA.
    uint32_t cbChunkUnpacked;
    uint32_t cbChunkPackedLeft;
    uint8_t bChunkKind;
    uint8_t fNeedDictReset;     // before the first chunk
    uint8_t fNeedProperties;    // before the first LZMA chunk and after control 1
    uint8_t fStreamEnded;       // the end byte was read

    // Range decoder between calls: pbRcIn/pbRcEnd is the segment of
    // pbInput it reads from (pbRcEnd: the end of the buffered bytes or of
    // the chunk, whichever is first).
    uint32_t dwRange;
    uint32_t dwCode;
    const uint8_t *pbRcIn;
    const uint8_t *pbRcEnd;

    // The LZMA model between calls.
    uint32_t lc, lpMask, pbMask;
    uint32_t state;
    uint32_t rep0, rep1, rep2, rep3;    // distances minus 1
    uint32_t cbMatchLeft;               // bytes of the last match still to copy

    int status;                         // LZMA_DEC_OK until the stream ends or fails

    // The x86 stage (x86_filter.cpp): abStage[iStage, iExamined) are final,
    // [iExamined, cbStage) not yet examined; dwStagePos: the stream position
    // of abStage[0]; dwX86Mask: which of the 3 bytes before iExamined were
    // opcode bytes left unconverted (bit 0: the byte just before).
    int fX86;
    uint32_t iStage, iExamined, cbStage;
    uint32_t dwStagePos;
    uint32_t dwX86Mask;
    uint8_t abStage[4096];

    LzmaProbs probs;
};

// Bytes of window a block needs: min(dictionary, cbUnpacked) (at least
// 4096); 0 for a property above 40.
uint32_t LzmaWindowSize(uint8_t bDictProp, uint32_t cbUnpacked);
// pbWindow: cbWindow bytes (>= LzmaWindowSize); pbInput: a buffer of cbInput
// bytes the decoder refills through pfnRead.
int LzmaBlockInit(LzmaBlockDecoder *d, uint8_t bDictProp, int fX86, uint8_t *pbWindow, uint32_t cbWindow,
                  uint8_t *pbInput, uint32_t cbInput, LzmaReadInput pfnRead, void *pvRead);
// Up to cbWant bytes of the block's unpacked bytes (the x86 conversion
// undone) into pbOut; *pcbOut of them. LZMA_DEC_OK: *pcbOut == cbWant unless
// the stream ended; LZMA_DEC_END: the end byte was read, *pcbOut may be < cbWant.
int LzmaBlockRead(LzmaBlockDecoder *d, uint8_t *pbOut, uint32_t cbWant, uint32_t *pcbOut);
// Packed bytes the decoder has taken from the reader and used so far.
uint32_t LzmaBlockInputUsed(const LzmaBlockDecoder *d);
