// The x86 calls stage (x86_calls.h): the calls put back into the code.
#include "x86_calls.h"

namespace {

enum : uint32_t {
    TOP = 1u << 24,
    PROB_BITS = 11,
    PROB_ONE = 1u << PROB_BITS,
    MOVE_BITS = 5,
    INIT_BYTES = 5,
};

// The flags' next byte; past their end, 0 and the stage marked damaged.
uint8_t NextFlagByte(X86CallsStage *s)
{
    if (s->iFlag < s->cbFlags)
        return s->pbFlags[s->iFlag++];
    s->fOverrun = 1;
    return 0;
}

uint32_t DecodeFlag(X86CallsStage *s, uint8_t bContext)
{
    uint16_t *pProb = &s->probs[bContext];
    uint32_t bound = (s->range >> PROB_BITS) * *pProb;
    uint32_t bit;
    if (s->code < bound) {
        s->range = bound;
        *pProb = (uint16_t)(*pProb + ((PROB_ONE - *pProb) >> MOVE_BITS));
        bit = 0;
    } else {
        s->range -= bound;
        s->code -= bound;
        *pProb = (uint16_t)(*pProb - (*pProb >> MOVE_BITS));
        bit = 1;
    }
    if (s->range < TOP) {
        s->range <<= 8;
        s->code = (s->code << 8) | NextFlagByte(s);
    }
    return bit;
}

}  // namespace

int X86CallsInit(X86CallsStage *s, const uint8_t *pbFlags, uint32_t cbFlags, const uint8_t *pbCalls,
                 uint32_t cbCalls, uint32_t cbTotal)
{
    s->pbFlags = pbFlags;
    s->cbFlags = cbFlags;
    s->iFlag = 0;
    s->fOverrun = 0;
    s->pbCalls = pbCalls;
    s->cbCalls = cbCalls;
    s->iCall = 0;
    s->dwPos = 0;
    s->cbTotal = cbTotal;
    s->bPrev = 0;
    s->iOperand = X86_CALL_BYTES;
    for (uint32_t i = 0; i < 256; i++)
        s->probs[i] = PROB_ONE / 2;
    if (cbFlags < INIT_BYTES || pbFlags[0] != 0 || cbCalls % X86_CALL_BYTES != 0 || cbCalls > cbTotal)
        return -1;
    s->range = 0xFFFFFFFFu;
    s->code = 0;
    s->iFlag = 1;
    for (uint32_t i = 1; i < INIT_BYTES; i++)
        s->code = (s->code << 8) | NextFlagByte(s);
    return 0;
}

uint32_t X86CallsRestore(X86CallsStage *s, const uint8_t *pbCode, uint32_t cbCode, uint8_t *pbOut,
                         uint32_t cbOut, uint32_t *pcbUsed)
{
    uint32_t iOut = 0, iCode = 0;
    while (iOut < cbOut && !X86CallsDamaged(s)) {
        if (s->iOperand < X86_CALL_BYTES) {
            pbOut[iOut++] = s->abOperand[s->iOperand++];
            s->dwPos++;
            continue;
        }
        // The code up to the next E8 (included) is S as it stands.
        uint32_t n = cbCode - iCode;
        if (n > cbOut - iOut)
            n = cbOut - iOut;
        if (n > s->cbTotal - s->dwPos)
            n = s->cbTotal - s->dwPos;
        if (n == 0)
            break;
        const uint8_t *pIn = pbCode + iCode;
        uint8_t *pOut = pbOut + iOut;
        uint32_t j = 0;
        // Four bytes at a time while none of them is E8 (a zero byte in
        // the word xor E8E8E8E8 marks one).
        while (n - j >= 4) {
            uint32_t w;
            __builtin_memcpy(&w, pIn + j, 4);
            uint32_t x = w ^ 0xE8E8E8E8u;
            if ((x - 0x01010101u) & ~x & 0x80808080u)
                break;
            __builtin_memcpy(pOut + j, &w, 4);
            j += 4;
        }
        while (j < n && pIn[j] != 0xE8) {
            pOut[j] = pIn[j];
            j++;
        }
        if (j == n) {
            s->bPrev = pIn[n - 1];
            iCode += n;
            iOut += n;
            s->dwPos += n;
            continue;
        }
        pOut[j] = 0xE8;
        uint8_t bBefore = j > 0 ? pIn[j - 1] : s->bPrev;
        iCode += j + 1;
        iOut += j + 1;
        s->dwPos += j + 1;
        s->bPrev = 0xE8;
        // dwPos is now i + 1: a call needs 4 more bytes within S.
        if (s->cbTotal - s->dwPos < X86_CALL_BYTES || !DecodeFlag(s, bBefore))
            continue;
        if (s->cbCalls - s->iCall < X86_CALL_BYTES) {
            s->fOverrun = 1;
            break;
        }
        const uint8_t *p = s->pbCalls + s->iCall;
        s->iCall += X86_CALL_BYTES;
        uint32_t target = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        uint32_t operand = target - (s->dwPos + X86_CALL_BYTES);
        for (uint32_t k = 0; k < X86_CALL_BYTES; k++)
            s->abOperand[k] = (uint8_t)(operand >> (8 * k));
        s->iOperand = 0;
        s->bPrev = s->abOperand[3];
    }
    *pcbUsed = iCode;
    return iOut;
}

int X86CallsDamaged(const X86CallsStage *s)
{
    return s->fOverrun;
}

int X86CallsComplete(const X86CallsStage *s)
{
    // The flags' decoder reads exactly the bytes their encoder wrote (five
    // to start, one a normalisation; five flushed, one a normalisation).
    return !s->fOverrun && s->dwPos == s->cbTotal && s->iOperand == X86_CALL_BYTES && s->iCall == s->cbCalls &&
           s->iFlag == s->cbFlags;
}
