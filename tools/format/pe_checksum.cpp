#include "pe_checksum.h"

namespace setupkit {

static uint16_t WordAt(ByteView file, size_t i)
{
    return (uint16_t)(file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0));
}

uint32_t PeChecksum(ByteView file, size_t checksumAt)
{
    // Up to 2^31 words of at most 0xFFFF each: the 64-bit sum cannot
    // overflow, and folding once at the end gives what folding after every
    // addition gives.
    uint64_t sum = 0;
    for (size_t i = 0; i < file.size(); i += 2)
        sum += WordAt(file, i);
    // The words that hold the CheckSum field's bytes, counted with those
    // bytes as 0 instead (the field need not start on an even offset).
    size_t first = checksumAt & ~(size_t)1;
    for (size_t i = first; i < checksumAt + 4 && i < file.size(); i += 2) {
        uint16_t word = WordAt(file, i);
        for (size_t b = 0; b < 2; b++) {
            if (i + b >= checksumAt && i + b < checksumAt + 4)
                word &= (uint16_t)~(0xFF << (8 * b));
        }
        sum -= WordAt(file, i) - word;
    }
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)(sum + file.size());
}

void WritePeChecksum(Bytes &file, size_t checksumAt)
{
    Put32(&file[checksumAt], PeChecksum(file, checksumAt));
}

}  // namespace setupkit
