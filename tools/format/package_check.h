// Checking a setup made for the reference engine (setupdata/FORMAT.md): its
// setup data read with the engine's own reader, every file's record found
// by its volume and offset and decoded by the launcher's decoder across the
// volume files as the engine reads them (version 5: every block's packed
// stream decoded by liblzma, streaming, its files' bytes in turn), judged by
// its size, CRC-32 and (version 4 on) SHA-256, and written under its
// installed path when asked.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "bytes.h"
#include "setup_reader.h"

namespace setupkit {

// A block of files compressed together (setup data version 5).
struct PackagedBlock {
    uint8_t method = 0;          // 1: LZMA2
    uint8_t filter = 0;          // 0 none, 1 x86
    uint8_t dictProperty = 0;    // LZMA2's dictionary byte
    uint64_t dictionary = 0;     // the bytes it states
    uint16_t volume = 0;         // where the packed stream starts
    uint32_t offset = 0;         // within that volume's records area
    uint32_t packedSize = 0;
    uint32_t unpackedSize = 0;
    uint32_t firstEntry = 0;
    uint32_t entryCount = 0;
    uint64_t decoderMemory = 0;  // liblzma's, for its window
    bool intact = false;         // decoded to its end byte, every file's bytes right
};

struct PackagedFile {
    std::string path;            // as installed, '\\' between its parts
    bool folder = false;
    uint32_t size = 0;           // uncompressed, as the setup data says
    uint32_t crc = 0;            // as the setup data says
    bool hasSha256 = false;      // version 4 on: the setup data holds the file's SHA-256
    std::array<uint8_t, 32> sha256{};
    uint16_t volume = 0;         // where the record starts
    uint32_t recordOffset = 0;   // within that volume's records area
    uint32_t recordSize = 0;
    uint16_t lastVolume = 0;     // where the record ends
    uint64_t time = 0;           // FILETIME, 0 for none
    int block = -1;              // version 5: the block holding its bytes, or -1 (a record, or none)
    bool intact = false;         // decoded to its size, CRC-32 and SHA-256 (folders and empty files: true)
};

struct PackagedVolume {
    std::string name;            // the setup file's own name for volume 0
    bool found = false;          // present, and its header names this setup and this number
    uint64_t recordsBytes = 0;   // the size of its records area
};

struct PackageReport {
    std::string product;
    std::string installFolder;
    std::string followUp;
    uint32_t flags = 0;
    uint32_t setId = 0;
    std::vector<PackagedVolume> volumes;
    std::vector<PackagedFile> files;
    std::vector<PackagedBlock> blocks;
    std::vector<Problem> problems;    // damage: the engine would stop with it
    std::vector<std::string> notes;

    bool Ok() const { return problems.empty(); }
};

struct PackageOptions {
    std::string setupPath;       // the setup file; volume files are looked for beside it
    uint64_t recordsStart = 0;   // file offset of volume 0's records area: the end of the engine stream
    bool localHeaders = false;   // the records' form, from the archive header
    std::string extractTo;       // empty: nothing written; else every file under extractTo/<path>
    // What listing the files may cost: RECORD_BOOKKEEPING and its path for
    // each (the rest of the inspection's --memory-budget).
    uint64_t memoryBudget = UINT64_MAX;
    // What a block's decoder may take; 0: what is left of memoryBudget.
    uint64_t decoderMemory = 0;
    // The blocks' unpacked bytes decoded at most, in all; 0: 1,032 for each
    // byte of the set's records areas (as much as DEFLATE can give) and
    // 1 GiB, so that a small setup cannot make the check decode for hours.
    uint64_t decodeBudget = 0;
};

// Reads the setup data and checks every entry's record. Needs the decoder's
// buffers to itself: no DecoderInput may be alive meanwhile.
PackageReport CheckPackage(const Bytes &setupData, const PackageOptions &options);

// A volume file (volume 1 and on) read alone: its header's fields, or why it
// is not one.
struct VolumeHeader {
    bool valid = false;
    std::string problem;
    uint32_t setId = 0;
    uint16_t number = 0;
    uint16_t count = 0;
    uint64_t recordsBytes = 0;
};
VolumeHeader ReadVolumeHeader(const Bytes &head, uint64_t fileSize);

}  // namespace setupkit
