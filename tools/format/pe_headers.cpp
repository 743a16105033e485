#include "pe_headers.h"

namespace setupkit {

namespace {

// Offsets within the headers, as Windows lays them out: e_lfanew in the DOS
// header; after the 4-byte signature, the 20-byte file header, whose
// SizeOfOptionalHeader is at 16; in the optional header, CheckSum at 64 in
// both forms, NumberOfRvaAndSizes at 92 (PE32) or 108 (PE32+), the data
// directories right after it, 8 bytes each.
enum : size_t {
    DOS_LFANEW = 0x3C,
    FILE_HEADER_SIZE = 20,
    FILE_HEADER_OPTIONAL_SIZE = 16,
    OPTIONAL_CHECKSUM = 64,
    PE32_DIRECTORY_COUNT = 92,
    PE32_PLUS_DIRECTORY_COUNT = 108,
    DIRECTORY_ENTRY_SIZE = 8,
    DIRECTORY_SECURITY = 4,
};
enum : uint16_t { MAGIC_PE32 = 0x10B, MAGIC_PE32_PLUS = 0x20B };

bool Holds(ByteView file, size_t offset, size_t size)
{
    return offset <= file.size() && size <= file.size() - offset;
}

}  // namespace

std::optional<PeHeaders> FindPeHeaders(ByteView file)
{
    if (!Holds(file, 0, DOS_LFANEW + 4) || file[0] != 'M' || file[1] != 'Z')
        return std::nullopt;
    size_t pe = Get32(&file[DOS_LFANEW]);
    if (!Holds(file, pe, 4 + FILE_HEADER_SIZE) || Get32(&file[pe]) != 0x00004550)    // "PE\0\0"
        return std::nullopt;
    size_t optional = pe + 4 + FILE_HEADER_SIZE;
    size_t optionalSize = Get16(&file[pe + 4 + FILE_HEADER_OPTIONAL_SIZE]);
    if (!Holds(file, optional, optionalSize) || optionalSize < 2)
        return std::nullopt;
    uint16_t magic = Get16(&file[optional]);
    size_t countAt = magic == MAGIC_PE32 ? (size_t)PE32_DIRECTORY_COUNT
                     : magic == MAGIC_PE32_PLUS ? (size_t)PE32_PLUS_DIRECTORY_COUNT : 0;
    if (countAt == 0 || optionalSize < countAt + 4)
        return std::nullopt;
    PeHeaders headers{optional + OPTIONAL_CHECKSUM, std::nullopt};
    uint32_t count = Get32(&file[optional + countAt]);
    size_t entry = countAt + 4 + DIRECTORY_SECURITY * DIRECTORY_ENTRY_SIZE;
    if (count > DIRECTORY_SECURITY && entry + DIRECTORY_ENTRY_SIZE <= optionalSize)
        headers.securityEntryAt = optional + entry;
    return headers;
}

SecurityDirectory ReadSecurityDirectory(ByteView file, const PeHeaders &pe)
{
    if (!pe.securityEntryAt)
        return {};
    return {Get32(&file[*pe.securityEntryAt]), Get32(&file[*pe.securityEntryAt + 4])};
}

}  // namespace setupkit
