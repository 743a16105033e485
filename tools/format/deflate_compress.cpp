/*
 * Compresses a buffer to raw DEFLATE with libdeflate at a checked level, and gives its CRC-32.
 */
#include "deflate_compress.h"

#include <libdeflate.h>

#include <memory>

namespace setupkit {

Bytes Deflate(const Bytes &data, int level)
{
    if (level < LOWEST_LEVEL || level > HIGHEST_LEVEL)
        throw ToolError("compression level " + std::to_string(level) + " is outside 0 to 12");
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    if (!compressor)
        throw ToolError("out of memory for the compressor");
    // The bound is the most the compressor can produce for this size, so the output has room.
    Bytes out(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
    size_t n = libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data(),
                                           out.size());
    // libdeflate returns 0 when the output does not fit.
    if (n == 0)
        throw ToolError("the compressor failed on " + std::to_string(data.size()) + " bytes");
    out.resize(n);
    return out;
}

uint32_t Crc32(const Bytes &data)
{
    // A start value of 0 begins a new CRC.
    return libdeflate_crc32(0, data.data(), data.size());
}

}  // namespace setupkit
