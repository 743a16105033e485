// Byte buffers, little-endian fields and the one error type of the tools.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace setupkit {

using Bytes = std::vector<uint8_t>;

// Bytes held elsewhere (a Bytes, or a file mapped into memory), read only:
// what the readers take, so that a setup need not be copied to be read.
class ByteView {
public:
    ByteView() = default;
    ByteView(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    ByteView(const Bytes &bytes) : data_(bytes.data()), size_(bytes.size()) {}

    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t &operator[](size_t i) const { return data_[i]; }
    const uint8_t *begin() const { return data_; }
    const uint8_t *end() const { return data_ + size_; }

private:
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

// Every refusal of the tools: a message meant for the user, without the
// program's name (the front ends add it).
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline uint16_t Get16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

inline uint32_t Get32(const uint8_t *p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void Put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

inline void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

inline void Append16(Bytes &b, uint16_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

inline void Append32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}

// "0x1234ABCD"-style text of a number, for messages.
std::string Hex(uint64_t value, int digits = 0);

// Lower-case hex of a byte string, as sha256sum prints a digest.
std::string HexBytes(ByteView bytes);

}  // namespace setupkit
