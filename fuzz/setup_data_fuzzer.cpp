// The setup data's reader (setupdata/setup_data.cpp, the one engine.dll is
// built from) on arbitrary bytes. Whatever ParseSetupData accepts is walked
// as the engine walks it: every volume name, every shortcut, every entry.
// Each text and each entry must lie inside the block, the walk must end
// exactly at the block's end (version 4: the digests, one per entry, after
// the entries, a folder's zeros; version 5: then the blocks, each over
// entries of its own, its size its files'), every path must be one the engine may
// create, and the total of the files' sizes must be the one the parser gave.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "fuzz_check.h"
#include "setup_data.h"

namespace {

struct Block {
    const uint8_t *begin, *end;
    bool Holds(const CountedText &t) const
    {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(t.p);
        return t.cch == 0 || (p >= begin && p <= end && t.cch <= (size_t)(end - p));
    }
};

void WalkShortcuts(const SetupData &data, const Block &block)
{
    const uint8_t *p = data.pShortcuts;
    for (uint32_t i = 0; i < data.cShortcuts; i++) {
        SetupShortcut s;
        ReadShortcut(&p, &s);
        FUZZ_CHECK(p <= block.end);
        FUZZ_CHECK(block.Holds(s.name) && block.Holds(s.target));
        FUZZ_CHECK(s.bPlace == SHORTCUT_PROGRAMS || s.bPlace == SHORTCUT_DESKTOP);
    }
}


// Version 5: every block inside the entries, in order and apart, its
// unpacked size the sum of its files', each of them without a record; every
// other file with bytes has one.
void CheckBlocks(const SetupData &data)
{
    FUZZ_CHECK(data.cBlocks <= data.cEntries && (data.dwFlags & SETUP_FLAG_UNINSTALLER) == 0);
    std::vector<int> inBlock(data.cEntries, 0);
    uint64_t nextFree = 0;
    for (uint32_t i = 0; i < data.cBlocks; i++) {
        SetupBlock b;
        ReadBlock(data, i, &b);
        FUZZ_CHECK(b.bMethod == BLOCK_METHOD_LZMA2 && b.bFilter <= BLOCK_FILTER_X86_CALLS &&
                   b.bDictProperty <= BLOCK_DICT_PROPERTY_MAX && b.iVolume < data.cVolumes);
        FUZZ_CHECK(b.cEntries >= 1 && b.iFirstEntry >= nextFree &&
                   (uint64_t)b.iFirstEntry + b.cEntries <= data.cEntries);
        nextFree = (uint64_t)b.iFirstEntry + b.cEntries;
        for (uint32_t k = b.iFirstEntry; k < nextFree; k++)
            inBlock[k] = (int)i + 1;
    }
    std::vector<uint64_t> sums(data.cBlocks, 0);
    const uint8_t *p = data.pEntries;
    for (uint32_t i = 0; i < data.cEntries; i++) {
        SetupEntry e;
        ReadEntry(&p, &e);
        if (e.bKind != ENTRY_FILE || e.cbSize == 0)
            continue;
        FUZZ_CHECK((inBlock[i] != 0) == (e.cbRecord == 0));
        if (inBlock[i] != 0)
            sums[inBlock[i] - 1] += e.cbSize;
    }
    for (uint32_t i = 0; i < data.cBlocks; i++) {
        SetupBlock b;
        ReadBlock(data, i, &b);
        FUZZ_CHECK(sums[i] == b.cbUnpacked && b.cbPacked != 0);
    }
}

void WalkEntries(const SetupData &data, const Block &block)
{
    const uint8_t *p = data.pEntries;
    uint64_t total = 0;
    for (uint32_t i = 0; i < data.cEntries; i++) {
        SetupEntry e;
        ReadEntry(&p, &e);
        FUZZ_CHECK(p <= block.end);
        FUZZ_CHECK(block.Holds(e.path));
        FUZZ_CHECK(IsAcceptablePath(e.path.p, e.path.cch, data.nVersion));
        FUZZ_CHECK(e.iVolume < data.cVolumes);
        FUZZ_CHECK(e.bKind == ENTRY_FILE || e.bKind == ENTRY_FOLDER);
        total += e.cbSize;
    }
    FUZZ_CHECK(total == ((uint64_t)data.dwTotalHigh << 32 | data.dwTotalLow));
    if (data.nVersion < SETUP_DATA_VERSION) {
        FUZZ_CHECK(data.pDigests == nullptr && EntryDigest(data, 0) == nullptr);
        FUZZ_CHECK(p == data.pEnd && p == block.end);
        return;
    }
    FUZZ_CHECK(data.pDigests == p && data.pEnd == block.end);
    const uint8_t *digestsEnd = p + (size_t)data.cEntries * SETUP_DIGEST_SIZE;
    if (data.nVersion == SETUP_DATA_VERSION) {
        FUZZ_CHECK(digestsEnd == block.end && data.cBlocks == 0);
    } else {
        FUZZ_CHECK((uint64_t)(block.end - digestsEnd) == 4 + (uint64_t)data.cBlocks * SETUP_BLOCK_SIZE);
        CheckBlocks(data);
    }
    p = data.pEntries;
    for (uint32_t i = 0; i < data.cEntries; i++) {
        SetupEntry e;
        ReadEntry(&p, &e);
        const uint8_t *digest = EntryDigest(data, i);
        FUZZ_CHECK(digest != nullptr && digest >= data.pDigests && digest + SETUP_DIGEST_SIZE <= block.end);
        if (e.bKind == ENTRY_FOLDER) {
            for (int k = 0; k < SETUP_DIGEST_SIZE; k++)
                FUZZ_CHECK(digest[k] == 0);
        }
    }
    FUZZ_CHECK(EntryDigest(data, data.cEntries) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    SetupData data;
    if (ParseSetupData(bytes, (uint32_t)size, &data) != SETUP_OK)
        return 0;
    Block block{bytes, bytes + size};
    for (const CountedText *t : {&data.product, &data.folder, &data.followUp, &data.productId, &data.publisher,
                                 &data.displayVersion})
        FUZZ_CHECK(block.Holds(*t));
    FUZZ_CHECK(data.cVolumes >= 1 && data.cEntries <= SETUP_ENTRIES_MAX);
    for (int v = 1; v < data.cVolumes; v++) {
        CountedText name = VolumeName(data, v);
        FUZZ_CHECK(block.Holds(name) && name.cch > 0);
    }
    WalkShortcuts(data, block);
    WalkEntries(data, block);
    return 0;
}
