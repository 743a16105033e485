// Packing a folder's files in blocks compressed together (setup data
// version 5, LZMA2): PE files for i386 or x86-64, found by their content,
// in blocks with their calls apart, other files in blocks without; within each
// kind the files ordered by extension, then name, then path (like files lie
// close together, where LZMA2's matches find them), and cut into blocks of
// at most the solid size. The entries change order: the folders first, in
// the folder's order (outer before inner), then the empty files, then the
// blocks' files.
#pragma once

#include <cstdint>
#include <vector>

#include "folder_walk.h"
#include "format/lzma_compress.h"
#include "format/setup_builder.h"
#include "setup_package.h"

struct BlockSettings {
    setupkit::LzmaSettings lzma;
    uint64_t solidSize = 0;    // bytes of files in a block at most; 0: one block per file
};

struct BlockPlan {
    std::vector<size_t> order;       // the entries' indices in the setup's order
    struct Block {
        size_t first;                // in `order`
        size_t count;
        bool x86;
        uint64_t bytes;
    };
    std::vector<Block> blocks;
};

// Whether the bytes start as a PE file for i386 or x86-64: an MZ header whose
// e_lfanew points at "PE\0\0" and a machine of 0x14C or 0x8664.
bool IsX86Executable(const uint8_t *data, size_t size);

// The order and the blocks, from each entry's size and kind alone.
BlockPlan PlanBlocks(const std::vector<setupdata::FolderEntry> &entries, const std::vector<uint64_t> &sizes,
                     const std::vector<bool> &x86, uint64_t solidSize);

struct BlockPacked {
    std::vector<setupdata::PackItem> items;
    std::vector<setupdata::PackBlock> blocks;
};

// Reads, digests and compresses every file: the blocks on all threads, each
// block on one (the output does not depend on the threads' number).
BlockPacked PackInBlocks(const std::vector<setupdata::FolderEntry> &entries, const std::vector<uint64_t> &sizes,
                         const BlockSettings &blockSettings, const setupkit::BuildSettings &s);
