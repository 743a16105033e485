// The x86 branch converter, undone: a streaming stage between the LZMA2
// decoder and the caller.
//
// Format notes (the x86 BCJ filter, start offset 0):
//   - The encoder turned the 32-bit relative operand of some E8 (call) and
//     E9 (jmp) opcode bytes into an absolute one: operand + (position of
//     the opcode + 5), position counted over the whole unpacked stream. We
//     subtract it back.
//   - Only operands whose top byte is 00 or FF are converted, and only
//     where the opcode bytes seen in the 3 bytes before (left unconverted)
//     allow it: none, or a single one whose own operand's top byte was not
//     00 or FF. With one before, the result is converted again while the
//     byte of it that lines up with that earlier operand's top byte is 00
//     or FF (a byte-wise xor with all ones below it). That loop repeats a
//     value with period 2, so if it does not stop within two rounds it
//     never would; we stop after two (a stream no encoder can make).
//   - The byte after a converted operand is examined next; the last 4
//     bytes of the stream are never examined (no room for an operand).
// So a byte can only be given once the 4 after it have been decoded: the
// stage holds back up to 4 bytes until more come or the stream ends.
#include "lzma_internal.h"

namespace {

enum : uint32_t {
    OPERAND_BYTES = 4,
    INSTRUCTION_BYTES = 5,
    HISTORY_MASK = 7,     // the 3 bytes before the examined one
};

bool IsTopByte(uint8_t b)
{
    return b == 0x00 || b == 0xFF;
}

// Whether the opcode at p (4 bytes after it in the buffer) is converted,
// given the history mask before it (see dwX86Mask).
bool IsConvertible(const uint8_t *p, uint32_t mask)
{
    if (!IsTopByte(p[4]))
        return false;
    if (mask == 0)
        return true;
    // More than one opcode among the 3 before: never converted.
    if (mask & (mask - 1))
        return false;
    // The single earlier opcode at p - 1 - k has its operand's top byte at p + 3 - k.
    uint32_t k = mask == 1 ? 0 : mask == 2 ? 1 : 2;
    return !IsTopByte(p[3 - k]);
}

void ConvertOperand(uint8_t *p, uint32_t dwNext, uint32_t mask)
{
    uint32_t operand = (uint32_t)p[1] | (uint32_t)p[2] << 8 | (uint32_t)p[3] << 16 | (uint32_t)p[4] << 24;
    uint32_t value = operand - dwNext;
    if (mask != 0) {
        // The byte lined up with the earlier operand's top byte: bits 16-23
        // for the opcode just before, 8-15 two before, 0-7 three before.
        uint32_t shift = mask == 1 ? 16 : mask == 2 ? 8 : 0;
        uint32_t flip = (1u << (shift + 8)) - 1;
        for (int round = 0; round < 2 && IsTopByte((uint8_t)(value >> shift)); round++)
            value = (value ^ flip) - dwNext;
    }
    p[1] = (uint8_t)value;
    p[2] = (uint8_t)(value >> 8);
    p[3] = (uint8_t)(value >> 16);
    p[4] = (value >> 24) & 1 ? 0xFF : 0x00;
}

// Examines pb[i, cb - 4): undoes the conversion of every converted
// instruction starting there. Returns the first byte not examined (at most
// cb); *pMask: the history before it. dwPos: the stream position of pb[0].
uint32_t ConvertX86(uint8_t *pb, uint32_t i, uint32_t cb, uint32_t dwPos, uint32_t *pMask)
{
    if (cb <= OPERAND_BYTES)
        return i;
    uint32_t iLimit = cb - OPERAND_BYTES;
    uint32_t mask = *pMask;
    while (i < iLimit) {
        uint32_t j = i;
        while (j < iLimit && (pb[j] & 0xFE) != 0xE8)
            j++;
        uint32_t cbSkipped = j - i;
        mask = cbSkipped >= 3 ? 0 : (mask << cbSkipped) & HISTORY_MASK;
        i = j;
        if (i == iLimit)
            break;
        if (IsConvertible(pb + i, mask)) {
            ConvertOperand(pb + i, dwPos + i + INSTRUCTION_BYTES, mask);
            i += INSTRUCTION_BYTES;
            mask = 0;
        } else {
            mask = ((mask << 1) | 1) & HISTORY_MASK;
            i++;
        }
    }
    *pMask = mask;
    return i;
}

}  // namespace

void ResetX86Stage(LzmaBlockDecoder *d)
{
    d->iStage = d->iExamined = d->cbStage = 0;
    d->dwStagePos = 0;
    d->dwX86Mask = 0;
}

int ReadThroughX86(LzmaBlockDecoder *d, uint8_t *pbOut, uint32_t cbWant, uint32_t *pcbOut)
{
    uint32_t cbDone = 0;
    for (;;) {
        uint32_t cb = d->iExamined - d->iStage;
        if (cb > cbWant - cbDone)
            cb = cbWant - cbDone;
        for (uint32_t i = 0; i < cb; i++)
            pbOut[cbDone + i] = d->abStage[d->iStage + i];
        d->iStage += cb;
        cbDone += cb;
        *pcbOut = cbDone;
        if (cbDone == cbWant && cbWant != 0)
            return LZMA_DEC_OK;
        if (d->status == LZMA_DEC_END) {
            // The stream's last bytes are never examined: all are final.
            d->iExamined = d->cbStage;
            if (d->iStage < d->cbStage && cbDone < cbWant)
                continue;
            return d->iStage < d->cbStage ? LZMA_DEC_OK : LZMA_DEC_END;
        }
        if (d->status != LZMA_DEC_OK)
            return d->status;
        if (cbWant == 0)
            return LZMA_DEC_OK;
        // Every final byte is given: what is left (under 5 bytes, none
        // examined) moves to the front, and more is decoded after it.
        uint32_t cbKeep = d->cbStage - d->iStage;
        for (uint32_t i = 0; i < cbKeep; i++)
            d->abStage[i] = d->abStage[d->iStage + i];
        d->dwStagePos += d->iStage;
        d->iExamined -= d->iStage;
        d->iStage = 0;
        d->cbStage = cbKeep;
        uint32_t cbNew;
        int rc = ReadUnfiltered(d, d->abStage + cbKeep, (uint32_t)sizeof d->abStage - cbKeep, &cbNew);
        d->cbStage += cbNew;
        if (rc == LZMA_DEC_OK || rc == LZMA_DEC_END)
            d->iExamined = ConvertX86(d->abStage, d->iExamined, d->cbStage, d->dwStagePos, &d->dwX86Mask);
    }
}
