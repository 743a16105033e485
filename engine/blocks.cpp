// The files of a block (setup data version 5): their bytes, one after the
// other, are one LZMA2 stream that the engine decodes itself, as it installs
// them in the entries' order. A block is opened at its first file with bytes
// and closed after its last, where the stream must end with its end byte,
// exactly at its packed size. Each file is written through FileWrite, as the
// launcher's decompressor writes a record's, so that its size and SHA-256
// are held to the entry in one place; its CRC-32 is taken here. A block of
// x86 programs may have its calls apart (lzma/x86_calls.h): its flags and
// calls are read first and kept while its code is decoded.
#include "engine.h"

#include "lzma/lzma_decoder.h"
#include "lzma/x86_calls.h"

enum : uint32_t {
    // The largest window a block may ask for: what a 32-bit process can
    // still be expected to find in one piece beside everything else.
    WINDOW_MAX = 256u << 20,
    INPUT_CHUNK = 65536,
    OUTPUT_CHUNK = 65536,
};

struct OpenBlock {
    int fOpen;
    uint32_t iNext;               // the block the next file with bytes opens
    SetupBlock block;
    uint32_t cbGiven;             // unpacked bytes given to files so far
    uint32_t cbPackedLeft;        // packed bytes the reader may still take
    int rRead;                    // why the reader gave no more: an exit code, or 0
    LzmaBlockDecoder *pDecoder;   // these four are the engine's own, freed by BlockClose
    uint8_t *pbWindow;
    uint8_t *pbInput;
    uint8_t *pbOutput;
    // The calls apart: the stage, its flags and calls (pbSide), and the
    // decoded code pbCode[iCode, cbCode) not yet restored; also the
    // engine's own, freed by BlockClose.
    X86CallsStage *pCalls;
    uint8_t *pbSide;
    uint8_t *pbCode;
    uint32_t iCode, cbCode;
    uint32_t cbFlags, cbCalls;
    uint32_t cbLzmaPacked;        // the LZMA2 stream's packed bytes
};
static OpenBlock Blocks;

// The decoder's reader: the packed stream, never past its declared size.
static uint32_t ReadPacked(void *, uint8_t *pb, uint32_t cb)
{
    if (cb > Blocks.cbPackedLeft)
        cb = Blocks.cbPackedLeft;
    uint32_t cbRead = 0;
    if (cb != 0 && Blocks.rRead == 0)
        Blocks.rRead = ReadOnward(pb, cb, &cbRead);
    Blocks.cbPackedLeft -= cbRead;
    return cbRead;
}

static int ReadPackedExactly(uint8_t *pb, uint32_t cb)
{
    while (cb > 0) {
        uint32_t cbRead = ReadPacked(NULL, pb, cb);
        if (cbRead == 0)
            return Blocks.rRead != 0 ? Blocks.rRead : EXIT_DAMAGED;
        pb += cbRead;
        cb -= cbRead;
    }
    return 0;
}

int CheckBlockWindows()
{
    for (uint32_t i = 0; i < Setup.data.cBlocks; ++i) {
        SetupBlock b;
        ReadBlock(Setup.data, i, &b);
        uint32_t cbWindow = LzmaWindowSize(b.bDictProperty, b.cbUnpacked);
        if (cbWindow == 0 || cbWindow > WINDOW_MAX) {
            NoteDamage("The setup is damaged, or made for another engine: a block of its files "
                       "asks for more than the 256 MiB of memory this engine decodes with.");
            return EXIT_DAMAGED;
        }
    }
    return 0;
}

void BlockClose()
{
    HANDLE hHeap = GetProcessHeap();
    if (Blocks.pbWindow != NULL)
        VirtualFree(Blocks.pbWindow, 0, MEM_RELEASE);
    if (Blocks.pDecoder != NULL)
        HeapFree(hHeap, 0, Blocks.pDecoder);
    if (Blocks.pbInput != NULL)
        HeapFree(hHeap, 0, Blocks.pbInput);
    if (Blocks.pbOutput != NULL)
        HeapFree(hHeap, 0, Blocks.pbOutput);
    if (Blocks.pCalls != NULL)
        HeapFree(hHeap, 0, Blocks.pCalls);
    if (Blocks.pbSide != NULL)
        VirtualFree(Blocks.pbSide, 0, MEM_RELEASE);
    if (Blocks.pbCode != NULL)
        HeapFree(hHeap, 0, Blocks.pbCode);
    Blocks.pDecoder = NULL;
    Blocks.pCalls = NULL;
    Blocks.pbWindow = Blocks.pbInput = Blocks.pbOutput = Blocks.pbSide = Blocks.pbCode = NULL;
    Blocks.fOpen = 0;
}

void BlocksBegin()
{
    BlockClose();
    Blocks.iNext = 0;
}

// The sizes and flags at the start of a block with its calls apart, kept in
// pbSide with room for the calls after them; *pcbPrefix: the bytes read.
static int ReadCallsApart(uint32_t *pcbPrefix)
{
    uint8_t abHeader[X86_CALLS_HEADER_SIZE];
    int r = ReadPackedExactly(abHeader, sizeof abHeader);
    if (r != 0)
        return r;
    uint32_t cbFlags = Read32(abHeader), cbCalls = Read32(abHeader + 4);
    if (cbFlags > X86_CALLS_SIDE_MAX || cbCalls > X86_CALLS_SIDE_MAX - cbFlags) {
        NoteDamage("The setup is damaged: a block of its files states calls and flags larger than the "
                   "64 MiB this engine keeps.");
        return EXIT_DAMAGED;
    }
    if (cbFlags == 0 || cbFlags > Blocks.cbPackedLeft)
        return EXIT_DAMAGED;
    Blocks.pCalls = (X86CallsStage *)HeapAlloc(GetProcessHeap(), 0, sizeof(X86CallsStage));
    Blocks.pbCode = (uint8_t *)HeapAlloc(GetProcessHeap(), 0, OUTPUT_CHUNK);
    Blocks.pbSide = (uint8_t *)VirtualAlloc(NULL, cbFlags + cbCalls, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (Blocks.pCalls == NULL || Blocks.pbCode == NULL || Blocks.pbSide == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return EXIT_WRITE_FAILED;
    }
    Blocks.cbFlags = cbFlags;
    Blocks.cbCalls = cbCalls;
    Blocks.iCode = Blocks.cbCode = 0;
    *pcbPrefix = sizeof abHeader + cbFlags;
    return ReadPackedExactly(Blocks.pbSide, cbFlags);
}

// The calls: the first bytes the LZMA2 stream decodes to.
static int StartCallsApart()
{
    uint32_t cbFlags = Blocks.cbFlags, cbCalls = Blocks.cbCalls;
    uint8_t *pbCalls = Blocks.pbSide + cbFlags;
    uint32_t cbGot = 0;
    int st = cbCalls != 0 ? LzmaBlockRead(Blocks.pDecoder, pbCalls, cbCalls, &cbGot) : LZMA_DEC_OK;
    if (st < 0 || cbGot != cbCalls)
        return Blocks.rRead != 0 ? Blocks.rRead : EXIT_DAMAGED;
    if (X86CallsInit(Blocks.pCalls, Blocks.pbSide, cbFlags, pbCalls, cbCalls, Blocks.block.cbUnpacked) != 0)
        return EXIT_DAMAGED;
    return 0;
}

static int OpenNextBlock()
{
    if (Blocks.iNext >= Setup.data.cBlocks)
        return EXIT_DAMAGED;
    SetupBlock &b = Blocks.block;
    ReadBlock(Setup.data, Blocks.iNext++, &b);
    Blocks.cbGiven = 0;
    Blocks.cbPackedLeft = b.cbPacked;
    Blocks.rRead = 0;
    // CheckBlockWindows bounded it before anything was written.
    uint32_t cbWindow = LzmaWindowSize(b.bDictProperty, b.cbUnpacked);
    HANDLE hHeap = GetProcessHeap();
    Blocks.pDecoder = (LzmaBlockDecoder *)HeapAlloc(hHeap, 0, sizeof(LzmaBlockDecoder));
    Blocks.pbInput = (uint8_t *)HeapAlloc(hHeap, 0, INPUT_CHUNK);
    Blocks.pbOutput = (uint8_t *)HeapAlloc(hHeap, 0, OUTPUT_CHUNK);
    Blocks.pbWindow = (uint8_t *)VirtualAlloc(NULL, cbWindow, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    Blocks.fOpen = 1;
    if (Blocks.pDecoder == NULL || Blocks.pbInput == NULL || Blocks.pbOutput == NULL ||
        Blocks.pbWindow == NULL) {
        BlockClose();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return EXIT_WRITE_FAILED;
    }
    int r = SeekRecord(b.iVolume, b.dwOffset);
    if (r != 0)
        return r;
    uint32_t cbPrefix = 0;
    if (b.bFilter == BLOCK_FILTER_X86_CALLS) {
        r = ReadCallsApart(&cbPrefix);
        if (r != 0)
            return r;
    }
    Blocks.cbLzmaPacked = b.cbPacked - cbPrefix;
    if (LzmaBlockInit(Blocks.pDecoder, b.bDictProperty, b.bFilter == BLOCK_FILTER_X86, Blocks.pbWindow,
                      cbWindow, Blocks.pbInput, INPUT_CHUNK, ReadPacked, NULL) != LZMA_DEC_OK)
        return EXIT_DAMAGED;
    return b.bFilter == BLOCK_FILTER_X86_CALLS ? StartCallsApart() : 0;
}

// After the block's last byte: the end byte, and nothing of the packed size left.
static int FinishBlock()
{
    uint32_t cbGot = 0;
    int s = LzmaBlockRead(Blocks.pDecoder, Blocks.pbOutput, 1, &cbGot);
    int fCallsUsed =
        Blocks.pCalls == NULL || (X86CallsComplete(Blocks.pCalls) && Blocks.iCode == Blocks.cbCode);
    int fWhole = s == LZMA_DEC_END && cbGot == 0 && fCallsUsed &&
                 LzmaBlockInputUsed(Blocks.pDecoder) == Blocks.cbLzmaPacked;
    int r = fWhole ? 0 : Blocks.rRead != 0 ? Blocks.rRead : EXIT_DAMAGED;
    BlockClose();
    return r;
}

// cbWant bytes of the block's code with its calls put back, into pbOutput.
static int RestoreCalls(uint32_t cbWant)
{
    uint32_t cbDone = 0;
    while (cbDone < cbWant) {
        if (Blocks.iCode == Blocks.cbCode) {
            Blocks.iCode = 0;
            int s = LzmaBlockRead(Blocks.pDecoder, Blocks.pbCode, OUTPUT_CHUNK, &Blocks.cbCode);
            if (s < 0 || Blocks.cbCode == 0)
                return Blocks.rRead != 0 ? Blocks.rRead : EXIT_DAMAGED;
        }
        uint32_t cbUsed = 0;
        cbDone += X86CallsRestore(Blocks.pCalls, Blocks.pbCode + Blocks.iCode, Blocks.cbCode - Blocks.iCode,
                                  Blocks.pbOutput + cbDone, cbWant - cbDone, &cbUsed);
        Blocks.iCode += cbUsed;
        if (X86CallsDamaged(Blocks.pCalls) || (cbUsed == 0 && cbDone < cbWant && Blocks.iCode < Blocks.cbCode))
            return EXIT_DAMAGED;
    }
    return 0;
}

// The next cbWant bytes of the open block into pbOutput.
static int ReadBlockBytes(uint32_t cbWant)
{
    if (Blocks.pCalls != NULL)
        return RestoreCalls(cbWant);
    uint32_t cbGot = 0;
    int s = LzmaBlockRead(Blocks.pDecoder, Blocks.pbOutput, cbWant, &cbGot);
    if (s < 0 || cbGot != cbWant)
        return Blocks.rRead != 0 ? Blocks.rRead : EXIT_DAMAGED;
    return 0;
}

// The next cb bytes of the open block into the file, counted by FileWrite.
static int CopyOut(HANDLE h, uint32_t cb, uint32_t *pdwCrc)
{
    while (cb > 0) {
        uint32_t cbWant = cb < (uint32_t)OUTPUT_CHUNK ? cb : (uint32_t)OUTPUT_CHUNK;
        uint32_t cbGot = cbWant;
        int r = ReadBlockBytes(cbWant);
        if (r != 0)
            return r;
        *pdwCrc = Crc32Update(*pdwCrc, Blocks.pbOutput, cbGot);
        if ((uint32_t)FileWrite((HFILE)(intptr_t)h, Blocks.pbOutput, cbGot) != cbGot)
            return Stop.fOverrun ? EXIT_DAMAGED : EXIT_WRITE_FAILED;
        Blocks.cbGiven += cbGot;
        cb -= cbGot;
        // The bar moves and the close command is heard inside a large file.
        UpdateScreen(1);
        if (CheckCancel())
            return EXIT_CANCELLED;
    }
    return 0;
}

int ExtractFromBlock(HANDLE h, const SetupEntry &e, const uint8_t *pbDigest)
{
    OutputBegin(e.cbSize);
    int r = Blocks.fOpen ? 0 : OpenNextBlock();
    uint32_t dwCrc = 0;
    // The reader gave every block's sizes their sum: a file never runs past its block.
    if (r == 0)
        r = CopyOut(h, e.cbSize, &dwCrc);
    if (r == 0 && Blocks.cbGiven == Blocks.block.cbUnpacked)
        r = FinishBlock();
    if (r == 0 && (dwCrc != e.dwCrc || (pbDigest != NULL && !OutputMatches(pbDigest))))
        r = EXIT_DAMAGED;
    if (r != 0)
        BlockClose();
    return r;
}
