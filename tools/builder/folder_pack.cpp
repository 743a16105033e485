#include "folder_pack.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "follow_up_check.h"
#include "format/file_io.h"
#include "format/stream_record.h"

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
    if (data.size() > UINT32_MAX)
        throw ToolError("\"" + entry.source.string() + "\" is larger than 4 GiB");
    item.size = (uint32_t)data.size();
    if (data.empty())
        return item;
    item.crc = setupkit::Crc32(data);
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

// Compresses the files side by side, keeping the folder's order.
std::vector<setupdata::PackItem> MakeItems(const std::vector<setupdata::FolderEntry> &entries,
                                           const setupkit::BuildSettings &s)
{
    size_t workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<setupdata::PackItem> items(entries.size());
    for (size_t first = 0; first < entries.size(); first += workers) {
        std::vector<std::future<setupdata::PackItem>> running;
        size_t last = std::min(entries.size(), first + workers);
        for (size_t i = first; i < last; i++) {
            if (s.progress && !entries[i].folder)
                s.progress("compressing " + entries[i].path);
            running.push_back(std::async(std::launch::async, MakeItem, std::cref(entries[i]), (int)s.level,
                                         s.localHeaders));
        }
        for (size_t i = first; i < last; i++)
            items[i] = running[i - first].get();
    }
    return items;
}

}  // namespace

std::vector<setupdata::VolumeFile> PackFolder(const FolderPack &pack, const std::string &output,
                                              setupkit::BuildSettings &settings)
{
    if (pack.product.empty())
        throw ToolError("--pack-folder needs the product's name (--product)");
    if (pack.logoff && !pack.restart)
        throw ToolError("--logoff goes with --restart (log off instead of restarting)");
    std::string warning = FollowUpWarning(pack.followUp);
    if (!warning.empty())
        fprintf(stderr, "stub-builder: warning: %s\n", warning.c_str());
    try {
        std::vector<setupdata::PackItem> items = MakeItems(setupdata::ListFolder(pack.folder), settings);
        setupdata::PackSettings ps;
        ps.product = pack.product;
        ps.folder = pack.installFolder.empty() ? "%ProgramFiles%\\" + pack.product : pack.installFolder;
        ps.followUp = pack.followUp;
        ps.flags = (pack.restart ? setupdata::FLAG_RESTART : 0) | (pack.logoff ? setupdata::FLAG_LOGOFF : 0);
        ps.volumeSize = pack.volumeSize;
        ps.volumeStem = fs::path(output).stem().string();
        setupdata::PackProduct product;
        ApplyProductOptions(pack.productInfo, items, ps, product);
        setupdata::Package package = setupdata::Pack(items, ps, product);
        settings.setupData = std::move(package.setupData);
        settings.trailing = std::move(package.records);
        return std::move(package.volumes);
    } catch (const setupdata::PackError &e) {
        throw ToolError(e.what());
    } catch (const fs::filesystem_error &e) {
        throw ToolError(std::string("reading the folder: ") + e.what());
    }
}

void WriteSetupAndVolumes(const std::string &output, const Bytes &setup,
                          const std::vector<setupdata::VolumeFile> &volumes)
{
    fs::path folder = fs::path(output).parent_path();
    std::vector<fs::path> written;
    try {
        for (const setupdata::VolumeFile &v : volumes) {
            fs::path path = folder / v.name;
            setupkit::WriteFileAtomically(path.string(), v.data);
            written.push_back(path);
        }
        setupkit::WriteFileAtomically(output, setup);
    } catch (...) {
        std::error_code ignored;
        for (const fs::path &path : written)
            fs::remove(path, ignored);
        throw;
    }
}
