/* Compresses a text with liblzma and decompresses it again, for the check
   that the static liblzma of build_deps.sh links from its pkg-config flags
   alone and works: prints the library's version and "same" when the text
   came back. */
#include <lzma.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    static const char text[] = "stub32 stub32 stub32 stub32 stub32 stub32 stub32";
    uint8_t packed[512], unpacked[512];
    size_t packedSize = 0, inPos = 0, outPos = 0;
    uint64_t memoryLimit = UINT64_MAX;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, NULL, (const uint8_t *)text, sizeof text, packed,
                                &packedSize, sizeof packed) != LZMA_OK)
        return 1;
    if (lzma_stream_buffer_decode(&memoryLimit, 0, NULL, packed, &inPos, packedSize, unpacked, &outPos,
                                  sizeof unpacked) != LZMA_OK)
        return 2;
    int same = outPos == sizeof text && memcmp(unpacked, text, outPos) == 0;
    printf("%s %s\n", lzma_version_string(), same ? "same" : "different");
    return same ? 0 : 3;
}
