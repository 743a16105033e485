// The setup data's reader (setupdata/setup_data.cpp, the one engine.dll is
// built from) on arbitrary bytes. Whatever ParseSetupData accepts is walked
// as the engine walks it: every volume name, every shortcut, every entry.
// Each text and each entry must lie inside the block, the walk must end
// exactly at the block's end (version 4: the digests, one per entry, after
// the entries, a folder's zeros), every path must be one the engine may
// create, and the total of the files' sizes must be the one the parser gave.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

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
    FUZZ_CHECK((uint64_t)(block.end - p) == (uint64_t)data.cEntries * SETUP_DIGEST_SIZE);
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
