// Constants of the DEFLATE format (RFC 1951, section 3.2.5 and 3.2.7) in the
// form the table builder takes them.
#pragma once

#include <stdint.h>

// The tables ask for no more than their element's alignment: GCC would
// otherwise align every array of 32 bytes or more to 32 in STUB32.EXE.
#define TABLE_ALIGN alignas(4)

// Extra bits of the length symbols 257 to 285 (RFC 1951, 3.2.5), then of
// the two reserved symbols 286 and 287, which only the fixed code contains:
// the invalid-code mark 99. 31 entries = symbols 257 to 287.
TABLE_ALIGN inline constexpr uint8_t LENGTH_EXTRA[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// Extra bits of the distance symbols 0 to 29; 30 and 31 never have a code
// (HDIST <= 29).
TABLE_ALIGN inline constexpr uint8_t DIST_EXTRA[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Base lengths of the same 31 symbols (3, 4, ... 227, 258, then 0 for the
// reserved symbols) and base distances of the 30 (1, 2, ... 24577).
// BuildBaseTables computes them from the extra bits (AllocDecoderBuffers
// calls it): the code is smaller in STUB32.EXE than the two tables.
extern uint16_t aLengthBase[31];
extern uint16_t aDistBase[30];
void BuildBaseTables();

// The order in which a dynamic block sends the 19 code-length code lengths.
TABLE_ALIGN inline constexpr uint8_t CODE_LENGTH_ORDER[19] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The low n bits (n <= 16, the widest request); computed, not tabled: a
// shift is smaller than a table in STUB32.EXE.
inline uint32_t LowBits(uint32_t value, uint32_t n)
{
    return value & ((1u << n) - 1);
}

// Sizes of the code-length lists: 288 literal/length symbols in the fixed
// code (286 and 287 included), at most 286 + 30 in a dynamic block, and 19
// code-length symbols.
enum : uint32_t {
    FIXED_LIT_SYMBOLS = 288,
    FIXED_DIST_SYMBOLS = 30,
    MAX_LIT_SYMBOLS = 286,
    MAX_DIST_SYMBOLS = 30,
    CODE_LENGTH_SYMBOLS = 19,
    FIRST_LENGTH_SYMBOL = 257,     // literals 0-255 and end of block are simple
    MAX_CODE_LENGTH = 15,
};

// The longest match (symbol 285), the most extra bits of a length and of a
// distance, and so the most bits one length/distance pair takes: two codes
// and their extra bits.
enum : uint32_t {
    MAX_MATCH = 258,
    MAX_LENGTH_EXTRA = 5,
    MAX_DIST_EXTRA = 13,
    MAX_PAIR_BITS = 2 * MAX_CODE_LENGTH + MAX_LENGTH_EXTRA + MAX_DIST_EXTRA,
};
static_assert(MAX_PAIR_BITS == 48, "15 + 5 + 15 + 13 bits");
