// SHA-256 as FIPS 180-4 section 6.2 describes it. Loops rather than
// memcpy or memset: the engine has no C runtime to provide them.
#include "sha256.h"

namespace {

// One constant per round of Compress: round t adds K[t] into t1.
const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

uint32_t Rotr(uint32_t x, int n)
{
    // Every caller passes n between 2 and 25, so neither shift reaches 32.
    return x >> n | x << (32 - n);
}

uint32_t ReadBig32(const uint8_t *p)
{
    // Big-endian: the bytes 01 02 03 04 give 0x01020304.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void WriteBig32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

void Compress(uint32_t *h, const uint8_t *pBlock)
{
    // The message schedule: the first 16 words come straight from the 64-byte block, and the other
    // 48 are mixed from earlier words.
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = ReadBig32(pBlock + 4 * t);
    for (int t = 16; t < 64; ++t) {
        uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ w[t - 15] >> 3;
        uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ w[t - 2] >> 10;
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // The state is copied into working variables, and the rounds change only the copies; hh is
    // named so because h is the state.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 64; ++t) {
        uint32_t t1 = hh + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The working variables are added back into the state, so each block's result depends on every
    // block before it.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
}

}  // namespace

void Sha256Begin(Sha256 *s)
{
    // The standard's initial hash value; Sha256End writes these eight words themselves when no
    // byte is added.
    static const uint32_t H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (int i = 0; i < 8; ++i)
        s->state[i] = H0[i];
    s->cbHigh = s->cbLow = 0;
}

void Sha256Add(Sha256 *s, const void *pv, uint32_t cb)
{
    const uint8_t *p = (const uint8_t *)pv;
    // The offset into the unfinished block is taken from the count before this call. It stays
    // right after cbLow wraps, since 2^32 is a multiple of 64.
    uint32_t iBlock = s->cbLow % SHA256_BLOCK;
    uint32_t cbLow = s->cbLow + cb;
    // Carry into the high word when cbLow wraps past 2^32.
    s->cbHigh += cbLow < s->cbLow;
    s->cbLow = cbLow;
    while (cb > 0) {
        // Whole blocks are compressed straight from the input while nothing is buffered.
        if (iBlock == 0 && cb >= SHA256_BLOCK) {
            Compress(s->state, p);
            p += SHA256_BLOCK;
            cb -= SHA256_BLOCK;
            continue;
        }
        s->block[iBlock++] = *p++;
        --cb;
        if (iBlock == SHA256_BLOCK) {
            Compress(s->state, s->block);
            iBlock = 0;
        }
    }
}

void Sha256End(Sha256 *s, uint8_t digest[SHA256_SIZE])
{
    // The message length in bits, taken before the padding changes the count.
    uint32_t dwBitsHigh = s->cbHigh << 3 | s->cbLow >> 29, dwBitsLow = s->cbLow << 3;
    uint8_t abPad[SHA256_BLOCK + 8];
    abPad[0] = 0x80;
    for (int i = 1; i < SHA256_BLOCK; ++i)
        abPad[i] = 0;
    // 0x80, zeros up to 56 bytes into a block, then the 8-byte length.
    uint32_t iBlock = s->cbLow % SHA256_BLOCK;
    // Example: a 60-byte message has iBlock 60, so cbPad is 60 and 68 bytes are added, ending two
    // blocks at 128 bytes; an iBlock of 0 gives 56 + 8, one block.
    uint32_t cbPad = iBlock < 56 ? 56 - iBlock : 120 - iBlock;
    WriteBig32(abPad + cbPad, dwBitsHigh);
    WriteBig32(abPad + cbPad + 4, dwBitsLow);
    // The padding goes through Sha256Add, which completes the last block. It also raises the
    // count, which is why the bit length is read first.
    Sha256Add(s, abPad, cbPad + 8);
    for (int i = 0; i < 8; ++i)
        WriteBig32(digest + 4 * i, s->state[i]);
}

int Sha256Equal(const uint8_t *a, const uint8_t *b)
{
    // Every byte is compared, with no early exit at the first difference.
    uint8_t bDiffer = 0;
    for (int i = 0; i < SHA256_SIZE; ++i)
        bDiffer |= a[i] ^ b[i];
    return bDiffer == 0;
}
