/*
 * Splits a folder's entries into compression blocks and compresses them for the builder.
 * PlanBlocks fixes the order: folders first, then empty files, then PE files for x86 or x64, then
 * all other files, each file group sorted by extension, name and path and cut into blocks of at
 * most solidSize bytes. PackInBlocks looks at each file's header to sort it, builds the plan,
 * creates one item per entry in plan order, and then compresses the blocks through
 * RunLargestFirst. Each job reads its block's files, fills in their items' sizes and digests, and
 * writes its PackBlock at the block's own index, so the result does not depend on which thread ran
 * which block.
 */
#include "block_pack.h"
#include "largest_first.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>

#include "format/deflate_compress.h"
#include "format/file_io.h"
#include "setup_data.h"

using setupkit::Bytes;
using setupkit::ToolError;

namespace {

uint32_t Get16(const uint8_t *p)
{
    // Little-endian, as PE headers store their fields: the bytes 0x4C, 0x01 give 0x14C.
    return p[0] | (uint32_t)p[1] << 8;
}

uint32_t Get32(const uint8_t *p)
{
    return Get16(p) | Get16(p + 2) << 16;
}

// Enough of a file's start to find its PE header in almost every PE file;
// one whose header lies further is read there.
constexpr size_t HEAD_BYTES = 4096;

// The PE offset sits at 0x3C. When the "PE\0\0" signature and the 2-byte machine field (6 bytes in
// all) lie within the head, the head alone decides. Otherwise only those 6 bytes are read at that
// offset. A file that cannot be opened gives an empty head and so false.
bool StartsAsX86Executable(const std::filesystem::path &source)
{
    std::ifstream in(source, std::ios::binary);
    Bytes head(HEAD_BYTES);
    in.read((char *)head.data(), (std::streamsize)head.size());
    head.resize((size_t)in.gcount());
    if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z')
        return false;
    uint32_t peAt = Get32(&head[0x3C]);
    if ((uint64_t)peAt + 6 <= head.size())
        return IsX86Executable(head.data(), head.size());
    Bytes pe(6);
    // The short first read left eof and fail set, and seekg would do nothing without this.
    in.clear();
    in.seekg(peAt);
    in.read((char *)pe.data(), 6);
    return in.gcount() == 6 && std::equal(pe.begin(), pe.begin() + 4, "PE\0\0") &&
           (Get16(&pe[4]) == 0x14C || Get16(&pe[4]) == 0x8664);
}

// Only a dot after the last backslash counts: "a.b\c" gives "", "x\y.dll" gives "dll".
std::string Extension(const std::string &path)
{
    size_t slash = path.rfind('\\');
    size_t dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot + 1);
}

std::string Name(const std::string &path)
{
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

setupdata::PackItem ItemOf(const setupdata::FolderEntry &entry)
{
    setupdata::PackItem item;
    item.path = entry.path;
    item.folder = entry.folder;
    item.time = entry.time;
    item.attributes = entry.attributes;
    return item;
}

}  // namespace

bool IsX86Executable(const uint8_t *data, size_t size)
{
    if (size < 0x40 || data[0] != 'M' || data[1] != 'Z')
        return false;
    // 64-bit, so adding 6 to any 32-bit offset cannot wrap around.
    uint64_t peAt = Get32(data + 0x3C);
    if (peAt + 6 > size)
        return false;
    // 0x14C is the i386 machine type and 0x8664 is AMD64.
    uint32_t machine = Get16(data + peAt + 4);
    return std::equal(data + peAt, data + peAt + 4, "PE\0\0") && (machine == 0x14C || machine == 0x8664);
}

// Empty files take no block; they are listed right after the folders. PE blocks come before the
// others, so no block mixes the two kinds.
BlockPlan PlanBlocks(const std::vector<setupdata::FolderEntry> &entries, const std::vector<uint64_t> &sizes,
                     const std::vector<bool> &x86, uint64_t solidSize)
{
    BlockPlan plan;
    std::vector<size_t> files[2];    // other files, PE files
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i].folder)
            plan.order.push_back(i);
    }
    for (size_t i = 0; i < entries.size(); i++) {
        if (!entries[i].folder && sizes[i] == 0)
            plan.order.push_back(i);
        else if (!entries[i].folder)
            files[x86[i] ? 1 : 0].push_back(i);
    }
    for (int kind : {1, 0}) {
        std::vector<size_t> &list = files[kind];
        std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) {
            const std::string &pa = entries[a].path, &pb = entries[b].path;
            return std::make_tuple(Extension(pa), Name(pa), pa) < std::make_tuple(Extension(pb), Name(pb), pb);
        });
        for (size_t i : list) {
            BlockPlan::Block *last = plan.blocks.empty() ? nullptr : &plan.blocks.back();
            // A new block starts when the kind changes, when solidSize is 0 (one file per block),
            // or when the file would push the block past solidSize. With solidSize 10 and sizes 4,
            // 5, 3 the blocks are [4,5] and [3]. A file larger than solidSize still gets a block
            // of its own.
            bool fits = last != nullptr && last->x86 == (kind == 1) && solidSize != 0 &&
                        last->bytes + sizes[i] <= solidSize;
            if (!fits)
                plan.blocks.push_back({plan.order.size(), 0, kind == 1, 0});
            plan.blocks.back().count++;
            plan.blocks.back().bytes += sizes[i];
            plan.order.push_back(i);
        }
    }
    return plan;
}

namespace {

// The block's files read one after the other, each one's CRC-32 and SHA-256
// taken; their sizes as read (a file may have changed since it was listed).
Bytes ReadBlockFiles(const std::vector<setupdata::FolderEntry> &entries, const BlockPlan &plan,
                     const BlockPlan::Block &block, std::vector<setupdata::PackItem> &items)
{
    Bytes joined;
    joined.reserve(block.bytes);
    for (size_t k = block.first; k < block.first + block.count; k++) {
        const setupdata::FolderEntry &entry = entries[plan.order[k]];
        Bytes data = setupkit::ReadWholeFile(entry.source.string(), "file to install");
        // Item sizes and block offsets are 32-bit, so both the file and the joined block must stay
        // within UINT32_MAX.
        if (data.size() > UINT32_MAX || joined.size() + data.size() > UINT32_MAX)
            throw ToolError("\"" + entry.source.string() + "\" grew past what its block can hold (4 GiB less a byte)");
        setupdata::PackItem &item = items[k];
        item.size = (uint32_t)data.size();
        if (!data.empty()) {
            item.crc = setupkit::Crc32(data);
            item.sha256 = setupdata::FileDigest(data.data(), data.size());
        }
        joined.insert(joined.end(), data.begin(), data.end());
    }
    // Only files with a nonzero listed size are in blocks, so an empty result means they shrank
    // since the listing.
    if (joined.empty())
        throw ToolError("the files of a block are empty now: the folder changed while it was packed");
    return joined;
}

}  // namespace

BlockPacked PackInBlocks(const std::vector<setupdata::FolderEntry> &entries, const std::vector<uint64_t> &sizes,
                         const BlockSettings &blockSettings, const setupkit::BuildSettings &s)
{
    std::vector<bool> x86(entries.size());
    for (size_t i = 0; i < entries.size(); i++)
        x86[i] = !entries[i].folder && sizes[i] != 0 && StartsAsX86Executable(entries[i].source);
    BlockPlan plan = PlanBlocks(entries, sizes, x86, blockSettings.solidSize);
    BlockPacked out;
    // The items follow plan.order, so block.first and block.count index them directly, and each
    // job writes only its own range.
    for (size_t i : plan.order)
        out.items.push_back(ItemOf(entries[i]));
    out.blocks.resize(plan.blocks.size());

    // The largest block first; each lands at its own index (largest_first.h).
    std::vector<uint64_t> costs;
    for (const BlockPlan::Block &b : plan.blocks)
        costs.push_back(b.bytes);
    // Two segments only for a folder's one large block: several large
    // blocks already keep the cores busy, and a second segment costs the
    // taking in of its dictionary (the plan decides, not the threads, so
    // the output does not depend on them). Its own thread only where a
    // core would otherwise wait.
    setupkit::LzmaSettings lzma = blockSettings.lzma;
    size_t large = std::count_if(plan.blocks.begin(), plan.blocks.end(),
                                 [&](const BlockPlan::Block &b) { return b.bytes >= lzma.segmentFrom; });
    // With several large blocks, none of them is split into segments.
    if (large > 1)
        lzma.segmentFrom = UINT64_MAX;
    lzma.concurrent = setupkit::WorkerCount(s.threads) > plan.blocks.size();
    unsigned shown = 0;
    setupkit::RunLargestFirst(
        costs, s.threads,
        [&](size_t b, const std::function<void(uint64_t)> &done) {
            const BlockPlan::Block &block = plan.blocks[b];
            Bytes joined = ReadBlockFiles(entries, plan, block, out.items);
            uint8_t filter = block.x86 ? BLOCK_FILTER_X86_CALLS : BLOCK_FILTER_NONE;
            setupkit::LzmaBlock packed =
                setupkit::CompressBlock(joined.data(), joined.size(), filter, lzma, done);
            setupdata::PackBlock &pb = out.blocks[b];
            pb.filter = filter;
            pb.dictProperty = packed.dictProperty;
            pb.packed = std::move(packed.packed);
            pb.firstItem = (uint32_t)block.first;
            pb.itemCount = (uint32_t)block.count;
        },
        [&](const setupkit::WorkProgress &p) {
            // A total of 0 counts as done. A line is printed only when the percentage rises, so
            // each value appears at most once.
            unsigned percent = (unsigned)(p.total ? p.bytesDone * 100 / p.total : 100);
            if (s.progress && percent > shown) {
                shown = percent;
                s.progress(setupkit::ProgressLine(p, "blocks"));
            }
        });
    return out;
}
