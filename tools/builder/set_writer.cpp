#include "set_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "format/file_io.h"
#include "format/file_system.h"

using setupkit::Bytes;
using setupkit::ToolError;

namespace fs = std::filesystem;

namespace {

// One file of the new set on its way to its final name. The file the final
// name held before, if any, is kept under `previous` (a second link to it)
// until the whole set is in place.
struct Replacement {
    std::string temporary;
    std::string final;
    std::string previous;
    bool placed = false;
};

// The path as the file system will resolve it, for comparing names that
// are written differently (./setup.002, dir/../setup.002).
fs::path Resolved(const fs::path &p)
{
    std::error_code ec;
    fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p.lexically_normal() : r;
}

std::string VolumePath(const std::string &output, const setupdata::VolumeFile &v)
{
    return (fs::u8path(output).parent_path() / fs::u8path(v.name)).string();
}

// A second name for the file at `final`, so that the set being replaced can
// be put back; none when nothing is there. A file system without hard links
// gives none either: the file is then replaced without a way back.
std::string KeepPrevious(const Replacement &r)
{
    std::string previous = r.temporary + ".previous";
    if (setupkit::LinkFile(r.final, previous) == 0)
        return previous;
    if (errno == ENOENT)
        return "";
    if (errno == EEXIST)
        throw ToolError("cannot keep the previous " + r.final + " aside: " + previous + " is in the way");
    return "";
}

// Undoes the renames done so far and removes every temporary file.
void PutBack(std::vector<Replacement> &set)
{
    for (Replacement &r : set) {
        if (r.placed && !r.previous.empty())
            setupkit::RenameOver(r.previous, r.final);
        else if (r.placed)
            setupkit::RemoveFile(r.final);
        else
            setupkit::RemoveFile(r.temporary);
        if (!r.previous.empty())
            setupkit::RemoveFile(r.previous);
    }
}

std::vector<Replacement> WriteTemporaries(const std::string &output, const Bytes &setup,
                                          const std::vector<setupdata::VolumeFile> &volumes)
{
    std::vector<Replacement> set;
    try {
        for (const setupdata::VolumeFile &v : volumes) {
            std::string path = VolumePath(output, v);
            set.push_back({setupkit::WriteTemporaryBeside(path, v.data), path, "", false});
        }
        set.push_back({setupkit::WriteTemporaryBeside(output, setup), output, "", false});
    } catch (...) {
        PutBack(set);
        throw;
    }
    return set;
}

}  // namespace

void CheckSetNames(const std::string &output, const std::vector<setupdata::VolumeFile> &volumes)
{
    fs::path setup = Resolved(fs::u8path(output));
    for (const setupdata::VolumeFile &v : volumes) {
        std::string path = VolumePath(output, v);
        if (Resolved(fs::u8path(path)) == setup)
            throw ToolError("--output " + output + " is also the name of a volume file of the set (" + v.name +
                            "): the setup would be written over it; give the setup another name");
        if (fs::is_directory(fs::u8path(path)))
            throw ToolError("cannot write the volume " + path + ": a folder of that name is there");
    }
    if (fs::is_directory(fs::u8path(output)))
        throw ToolError("cannot write " + output + ": it is a folder");
}

void WriteSetupAndVolumes(const std::string &output, const Bytes &setup,
                          const std::vector<setupdata::VolumeFile> &volumes, const RenameFile &renameFile)
{
    CheckSetNames(output, volumes);
    RenameFile move = renameFile ? renameFile : [](const std::string &from, const std::string &to) {
        return setupkit::RenameOver(from, to);
    };
    std::vector<Replacement> set = WriteTemporaries(output, setup, volumes);
    try {
        for (Replacement &r : set)
            r.previous = KeepPrevious(r);
    } catch (...) {
        PutBack(set);
        throw;
    }
    // Every file is written in full before the first one replaces an older one.
    for (Replacement &r : set) {
        if (move(r.temporary, r.final) != 0) {
            std::string why = strerror(errno);
            PutBack(set);
            throw ToolError("cannot create " + r.final + ": " + why + " (the previous files are left as they were)");
        }
        r.placed = true;
    }
    for (const Replacement &r : set)
        if (!r.previous.empty())
            setupkit::RemoveFile(r.previous);
}
