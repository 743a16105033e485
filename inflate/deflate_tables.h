// Constants of the DEFLATE format (RFC 1951, section 3.2.5 and 3.2.7) in the
// form the table builder takes them.
#pragma once

#include <stdint.h>

// The tables ask for no more than their element's alignment: GCC would
// otherwise align every array of 32 bytes or more to 32 in STUB32.EXE.
#define TABLE_ALIGN alignas(4)

// Literal/length symbols 257 to 285 (29 symbols), then the two reserved
// symbols 286 and 287, which only the fixed code contains: base 0 and the
// invalid-code mark 99. 31 entries = symbols 257 to 287.
TABLE_ALIGN inline constexpr uint16_t LENGTH_BASE[31] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
TABLE_ALIGN inline constexpr uint16_t LENGTH_EXTRA[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// Distance symbols 0 to 29; 30 and 31 never have a code (HDIST <= 29).
TABLE_ALIGN inline constexpr uint16_t DIST_BASE[30] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
    8193, 12289, 16385, 24577};
TABLE_ALIGN inline constexpr uint16_t DIST_EXTRA[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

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
