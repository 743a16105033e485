/*
 * Splits a code block into three outputs for the x86 calls filter. The code output keeps every
 * input byte except the operands of converted calls, and the calls output gets each converted
 * call's absolute target, big-endian. The flags output gets one range-coded bit for each E8 byte
 * with four bytes after it, saying whether that call was converted. The bit is coded with the byte
 * before the E8 as its context, so FlagEncoder's 256 probabilities adapt to each preceding byte.
 * Flush runs once, after the last byte.
 */
#include "x86_calls_split.h"

namespace setupkit {

namespace {

// LZMA's binary range encoder, as the stage's decoder reads it: 11-bit
// probabilities moved by 1/32, a carry propagated through a run of 0xFF
// bytes held back (cache and cacheSize).
class FlagEncoder {
public:
    explicit FlagEncoder(Bytes &out) : out_(out)
    {
        for (uint16_t &p : probs_)
            p = 1024;
    }

    void Encode(uint8_t context, bool bit)
    {
        uint16_t &p = probs_[context];
        uint32_t bound = (range_ >> 11) * p;
        if (!bit) {
            range_ = bound;
            // A 0 moves p a 32nd of the way toward 2048, so 1024 becomes 1056; a 1 at 1024 gives
            // 992.
            p = (uint16_t)(p + ((2048 - p) >> 5));
        } else {
            low_ += bound;
            range_ -= bound;
            p = (uint16_t)(p - (p >> 5));
        }
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            ShiftLow();
        }
    }

    void Flush()
    {
        for (int i = 0; i < 5; i++)
            ShiftLow();
    }

private:
    void ShiftLow()
    {
        // A byte leaves only once no carry can still reach it; a top byte of 0xFF is held back and
        // counted in cacheSize_ instead.
        if ((uint32_t)low_ < 0xFF000000u || (low_ >> 32) != 0) {
            uint8_t carry = (uint8_t)(low_ >> 32);
            uint8_t held = cache_;
            do {
                out_.push_back((uint8_t)(held + carry));
                held = 0xFF;
            } while (--cacheSize_ != 0);
            cache_ = (uint8_t)(low_ >> 24);
        }
        cacheSize_++;
        low_ = (low_ & 0x00FFFFFFu) << 8;
    }

    Bytes &out_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t cacheSize_ = 1;
    uint16_t probs_[256];
};

}  // namespace

X86CallsSplit SplitX86Calls(const uint8_t *data, size_t size)
{
    X86CallsSplit split;
    split.code.reserve(size);
    FlagEncoder flags(split.flags);
    uint8_t before = 0;
    size_t i = 0;
    while (i < size) {
        uint8_t b = data[i];
        split.code.push_back(b);
        if (b != 0xE8 || size - i < 5) {
            before = b;
            i++;
            continue;
        }
        uint32_t operand = data[i + 1] | (uint32_t)data[i + 2] << 8 | (uint32_t)data[i + 3] << 16 |
                           (uint32_t)data[i + 4] << 24;
        // Wraps modulo 2^32: at i = 0x10 an operand of 0x20 gives 0x35, and 0xFFFFFFF0 gives 0x5.
        uint32_t target = (uint32_t)(i + 5) + operand;
        bool convert = target < size;
        flags.Encode(before, convert);
        if (!convert) {
            before = b;
            i++;
            continue;
        }
        for (int shift = 24; shift >= 0; shift -= 8)
            split.calls.push_back((uint8_t)(target >> shift));
        before = data[i + 4];
        i += 5;
    }
    flags.Flush();
    return split;
}

}  // namespace setupkit
