// SHA-256 (FIPS 180-4), for the files' digests in the setup data: the
// builder takes them, the engine and the inspector check them. Pure logic,
// no C runtime, so that the engine compiles it too.
#pragma once

#include <stdint.h>

enum { SHA256_SIZE = 32, SHA256_BLOCK = 64 };

struct Sha256 {
    uint32_t state[8];
    uint32_t cbHigh, cbLow;      // bytes taken so far, 64 bits
    uint8_t block[SHA256_BLOCK]; // the bytes of an unfinished block
};

void Sha256Begin(Sha256 *s);
void Sha256Add(Sha256 *s, const void *pv, uint32_t cb);
// Pads, and writes the digest; s must be begun again before further use.
void Sha256End(Sha256 *s, uint8_t digest[SHA256_SIZE]);

// Whether two digests are the same.
int Sha256Equal(const uint8_t *a, const uint8_t *b);
