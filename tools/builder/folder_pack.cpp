#include "folder_pack.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <numeric>
#include <thread>

#include "block_pack.h"
#include "largest_first.h"
#include "follow_up_check.h"
#include "format/file_io.h"
#include "format/freed_memory.h"
#include "format/stream_record.h"
#include "setup_data.h"
#include "folder_walk.h"
#include "windows_names.h"

using setupkit::Bytes;
using setupkit::ToolError;

namespace fs = std::filesystem;

std::string ReferenceEnginePath()
{
#ifdef REFERENCE_ENGINE_PATH
    return REFERENCE_ENGINE_PATH;
#else
    return "";
#endif
}

namespace {

// The setup data states a file's size in 32 bits.
ToolError TooLarge(const setupdata::FolderEntry &entry, uint64_t size)
{
    return ToolError("\"" + entry.source.string() + "\" is " + std::to_string(size) +
                     " bytes, larger than 4 GiB less a byte, the most a file of the setup can hold");
}

// Each file's size, from the folder's listing; one over the limit is refused
// before any file is read.
std::vector<uint64_t> FileSizes(const std::vector<setupdata::FolderEntry> &entries)
{
    std::vector<uint64_t> sizes(entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        std::error_code ec;
        sizes[i] = entries[i].folder ? 0 : fs::file_size(entries[i].source, ec);
        if (ec)
            sizes[i] = 0;    // reading it reports why
        if (sizes[i] > UINT32_MAX)
            throw TooLarge(entries[i], sizes[i]);
    }
    return sizes;
}

setupdata::PackItem MakeItem(const setupdata::FolderEntry &entry, int level, bool localHeaders)
{
    setupdata::PackItem item;
    item.path = entry.path;
    item.folder = entry.folder;
    item.time = entry.time;
    item.attributes = entry.attributes;
    if (entry.folder)
        return item;
    Bytes data = setupkit::ReadWholeFile(entry.source.string(), "file to install");
    // Checked by its size before anything was read too; a file may grow meanwhile.
    if (data.size() > UINT32_MAX)
        throw TooLarge(entry, data.size());
    item.size = (uint32_t)data.size();
    if (data.empty())
        return item;
    item.crc = setupkit::Crc32(data);
    item.sha256 = setupdata::FileDigest(data.data(), data.size());
    std::string name = entry.source.filename().string();
    item.record = setupkit::EncodeRecord({setupkit::Deflate(data, level), item.crc, item.size, name}, localHeaders);
    if (localHeaders) {
        item.dataStart = (uint32_t)(setupkit::LOCAL_HEADER_SIZE + name.size());
        item.dataEnd = (uint32_t)item.record.size();
    } else {
        item.dataEnd = (uint32_t)(item.record.size() - setupkit::TRAILER_SIZE);
    }
    return item;
}

// Compresses the files on all threads, the largest first (largest_first.h).
// Progress counts the bytes of the files done.
std::vector<setupdata::PackItem> MakeItems(const std::vector<setupdata::FolderEntry> &entries,
                                           const setupkit::BuildSettings &s)
{
    std::vector<uint64_t> sizes = FileSizes(entries);
    std::vector<setupdata::PackItem> items(entries.size());
    size_t shown = 0;
    setupkit::RunLargestFirst(
        sizes, s.threads,
        [&](size_t i, const std::function<void(uint64_t)> &done) {
            items[i] = MakeItem(entries[i], (int)s.level, s.localHeaders);
            done(sizes[i]);
        },
        [&](const setupkit::WorkProgress &p) {
            if (s.progress && p.finished > shown) {
                shown = p.finished;
                s.progress(setupkit::ProgressLine(p, "entries"));
            }
        });
    return items;
}

}  // namespace

void CheckPackSettings(const FolderPack &pack)
{
    if (pack.product.empty())
        throw ToolError("--pack-folder needs the product's name (--product)");
    if (pack.installFolder.empty()) {
        if (std::string why = WindowsNameProblem(pack.product); !why.empty())
            throw ToolError("--product \"" + pack.product + "\" cannot name the default installation folder "
                            "%ProgramFiles%\\<product>: " + why + " (or give --install-folder)");
    } else if (std::string why = WindowsFolderProblem(pack.installFolder); !why.empty()) {
        throw ToolError("--install-folder \"" + pack.installFolder + "\" is not a folder Windows can create: " + why);
    }
    if (pack.logoff && !pack.restart)
        throw ToolError("--logoff goes with --restart (log off instead of restarting)");
    std::string warning = FollowUpWarning(pack.followUp);
    if (!warning.empty())
        fprintf(stderr, "stub-builder: warning: %s\n", warning.c_str());
    if (pack.method != METHOD_LZMA && pack.method != METHOD_DEFLATE)
        throw ToolError("--method must be lzma or deflate, not \"" + pack.method + "\"");
    if (pack.solidSize > UINT32_MAX)
        throw ToolError("--solid-size " + std::to_string(pack.solidSize) + " is more than a block holds (4 GiB less a byte)");
    if (pack.dictionary < setupkit::LZMA_DICTIONARY_MIN || pack.dictionary > setupkit::LZMA_DICTIONARY_MAX)
        throw ToolError("--dictionary " + std::to_string(pack.dictionary) + " is not from 4K to 256M (the engine's "
                        "largest window)");
    if (pack.lzmaLevel < setupkit::LZMA_LOWEST_LEVEL || pack.lzmaLevel > setupkit::LZMA_HIGHEST_LEVEL)
        throw ToolError("--lzma-level must be 0 to 9, not " + std::to_string(pack.lzmaLevel));
    if (pack.volumeSize != 0 && pack.volumeSize < setupdata::MIN_VOLUME_SIZE)
        throw ToolError("--volume-size " + std::to_string(pack.volumeSize) + " is below the smallest volume, " +
                        std::to_string(setupdata::MIN_VOLUME_SIZE) + " bytes");
}

namespace {

// Lays the compressed files out over the setup file and its volumes, with
// at most firstRoom bytes of records in the setup file; sets the setup data
// and the setup file's records in `settings`.
std::vector<setupdata::VolumeFile> LayOut(const FolderPack &pack, const std::vector<setupdata::PackItem> &items,
                                          const std::vector<setupdata::PackBlock> &blocks, const std::string &output,
                                          uint64_t firstRoom, setupkit::BuildSettings &settings)
{
    setupdata::PackSettings ps;
    ps.product = pack.product;
    ps.folder = pack.installFolder.empty() ? "%ProgramFiles%\\" + pack.product : pack.installFolder;
    ps.followUp = pack.followUp;
    ps.flags = (pack.restart ? (uint32_t)setupdata::FLAG_RESTART : 0) | (pack.logoff ? (uint32_t)setupdata::FLAG_LOGOFF : 0);
    // A volume file's bound covers its header too.
    ps.volumeSize = pack.volumeSize == 0 ? 0 : pack.volumeSize - VOLUME_HEADER_SIZE;
    ps.firstVolumeSize = firstRoom;
    ps.volumeStem = fs::u8path(output).stem().string();
    setupdata::PackProduct product;
    ApplyProductOptions(pack.productInfo, items, ps, product);
    setupdata::Package package = setupdata::Pack(items, ps, product, blocks);
    settings.setupData = std::move(package.setupData);
    settings.trailing = std::move(package.records);
    return std::move(package.volumes);
}

}  // namespace

PackedSetup BuildPackedSetup(const FolderPack &pack, const std::string &output, setupkit::BuildSettings &settings)
{
    CheckPackSettings(pack);
    std::vector<setupdata::PackItem> items;
    std::vector<setupdata::PackBlock> blocks;
    try {
        WalkOptions walk;
        walk.followLinks = pack.followLinks;
        walk.latestTime = pack.latestTime;
        std::vector<setupdata::FolderEntry> entries = WalkFolder(pack.folder, walk);
        // Refused before anything is compressed; Pack checks the same again.
        std::vector<std::string> paths;
        for (const setupdata::FolderEntry &e : entries)
            paths.push_back(e.path);
        const bool fUninstaller = !pack.productInfo.id.empty() && !pack.productInfo.noUninstaller;
        if (std::string refusal = setupdata::NameClashRefusal(paths, fUninstaller); !refusal.empty())
            throw ToolError(refusal);
        if (pack.method == METHOD_DEFLATE) {
            items = MakeItems(std::move(entries), settings);
        } else {
            BlockSettings bs;
            bs.lzma.level = (uint32_t)pack.lzmaLevel;
            bs.lzma.dictionary = setupkit::DictionarySize(setupkit::DictionaryProperty(pack.dictionary));
            bs.solidSize = pack.solidSize;
            BlockPacked packed = PackInBlocks(entries, FileSizes(entries), bs, settings);
            items = std::move(packed.items);
            blocks = std::move(packed.blocks);
        }
    } catch (const fs::filesystem_error &e) {
        throw ToolError(std::string("reading the folder: ") + e.what());
    }
    // The setup file's own parts (launcher, header, splash, setup data,
    // engine) leave less room for records in it than in a volume file. Its
    // setup data grows with the number of volumes, so the room is narrowed
    // until the whole file fits.
    uint64_t firstRoom = pack.volumeSize == 0 ? 0 : pack.volumeSize - VOLUME_HEADER_SIZE;
    for (;;) {
        PackedSetup packed;
        packed.volumes = LayOut(pack, items, blocks, output, firstRoom, settings);
        // Without volumes there is one layout: the compressed files, now in
        // settings.trailing, are let go before the setup file copies them.
        // They were made by the compressing threads, whose malloc arenas keep
        // freed memory unless told to hand it back.
        if (pack.volumeSize == 0) {
            std::vector<setupdata::PackItem>().swap(items);
            std::vector<setupdata::PackBlock>().swap(blocks);
            setupkit::ReleaseFreedMemory();
        }
        packed.setup = setupkit::BuildSetup(settings);
        uint64_t size = packed.setup.file.size();
        if (pack.volumeSize == 0 || size <= pack.volumeSize)
            return packed;
        uint64_t over = size - pack.volumeSize;
        uint64_t records = settings.trailing.size();
        uint64_t next = records > over ? records - over : 0;
        if (records == 0 || (next == 0 && firstRoom == 1))
            throw ToolError("--volume-size " + std::to_string(pack.volumeSize) + ": the setup file needs " +
                            std::to_string(size - records) + " bytes before any record (launcher, splash, setup "
                            "data, engine); give a larger volume size");
        // 1, not 0, asks for the least: 0 would mean the volume size.
        firstRoom = std::max<uint64_t>(1, next);
    }
}
