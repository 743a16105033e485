// FileWrite: the launcher's decompressor writes every file through it. The
// output handle is the engine's own (CreateFileA), so the engine writes with
// WriteFile and keeps the system's error for its message. A stream that
// produces more bytes than its entry declares is cut off here, so that a
// damaged record cannot fill the disk. The bytes written are hashed on the
// way, so that a file is checked against its SHA-256 (setup data version 4)
// without being read again.
#include "engine.h"

#include "sha256.h"

struct OutputState {
    uint32_t cbExpected;
    uint32_t cbWritten;
    Sha256 hash;      // of the cbWritten bytes
};
static OutputState Output;

void OutputBegin(uint32_t cbExpected)
{
    Output.cbExpected = cbExpected;
    Output.cbWritten = 0;
    Sha256Begin(&Output.hash);
}

uint32_t OutputWritten()
{
    return Output.cbWritten;
}

int OutputMatches(const uint8_t *pbDigest)
{
    uint8_t abDigest[SHA256_SIZE];
    Sha256End(&Output.hash, abDigest);
    return Sha256Equal(abDigest, pbDigest);
}

// A count other than cb makes the decompressor set fAbort and bError 1.
extern "C" int WINAPI FileWrite(HFILE hf, const void *p, uint32_t cb)
{
    if (cb > Output.cbExpected - Output.cbWritten) {
        Stop.fOverrun = 1;
        return 0;
    }
    DWORD cbDone = 0;
    // A write that succeeds short leaves no error code of its own: the disk
    // is full.
    if (!WriteFile((HANDLE)(intptr_t)hf, p, cb, &cbDone, NULL))
        Stop.dwWriteError = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    else if (cbDone != cb)
        Stop.dwWriteError = ERROR_DISK_FULL;
    Sha256Add(&Output.hash, p, cbDone);
    Output.cbWritten += cbDone;
    return (int)cbDone;
}
