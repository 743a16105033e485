#include "folder_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "folder_listing.h"
#include "format/bytes.h"
#include "format/file_system.h"
#include "setup_data.h"

using setupkit::PathFacts;
using setupkit::ToolError;

namespace {

// FILETIME counts 100 ns steps from 1601; a time from the second `latest`
// on becomes that second.
uint64_t FileTime(const PathFacts &st, int64_t latest)
{
    const int64_t since1601 = 116444736000000000LL;
    int64_t steps = (int64_t)st.fileTime - since1601;
    if (latest >= 0 && steps >= latest * 10000000)
        steps = latest * 10000000;
    return (uint64_t)(steps + since1601);
}

// A file its owner may not write installs read-only. The hidden and system
// bits, which Linux does not have, are not carried over on Windows either,
// so that both builders make the same setup.
uint8_t Attributes(const PathFacts &st, bool folder)
{
    return !folder && st.readOnly ? ENTRY_READ_ONLY : 0;
}

std::vector<std::string> SortedNames(const std::string &dir)
{
    std::vector<std::string> names;
    if (!FolderNames(dir, names))
        throw ToolError("cannot read the folder \"" + dir + "\": " + strerror(errno));
    std::sort(names.begin(), names.end());
    return names;
}

class Walker {
public:
    Walker(const WalkOptions &options) : options_(options) {}
    void Walk(const std::string &dir, const std::string &relative, std::vector<setupdata::FolderEntry> &out);

private:
    // The folders being walked, by device and inode: a link to one of them
    // would lead round for ever.
    std::vector<FolderId> open_;
    std::vector<std::string> openPaths_;
    const WalkOptions &options_;
};

void Walker::Walk(const std::string &dir, const std::string &relative, std::vector<setupdata::FolderEntry> &out)
{
    FolderId id;
    if (!IdentifyFolder(dir, id))
        throw ToolError("\"" + dir + "\": " + strerror(errno));
    auto seen = std::find(open_.begin(), open_.end(), id);
    if (seen != open_.end())
        throw ToolError("\"" + dir + "\" is a link back to \"" + openPaths_[seen - open_.begin()] +
                        "\", which holds it: a loop");
    open_.push_back(id);
    openPaths_.push_back(dir);
    for (const std::string &name : SortedNames(dir)) {
        std::string source = dir + "/" + name;
        std::string path = relative.empty() ? name : relative + "\\" + name;
        PathFacts st;
        if (!setupkit::StatLink(source, st))
            throw ToolError("\"" + source + "\": " + strerror(errno));
        if (st.link) {
            if (!options_.followLinks)
                throw ToolError("\"" + source + "\" is a symbolic link; give --follow-links to store what it "
                                "points to under its name");
            if (!setupkit::StatPath(source, st))
                throw ToolError("\"" + source + "\" is a symbolic link to nothing (" + strerror(errno) + ")");
        }
        bool folder = st.folder;
        if (!folder && !st.regular)
            throw ToolError("\"" + source + "\" is neither a file nor a folder");
        out.push_back({std::filesystem::u8path(source), path, folder, FileTime(st, options_.latestTime), Attributes(st, folder)});
        if (folder)
            Walk(source, path, out);
    }
    open_.pop_back();
    openPaths_.pop_back();
}

}  // namespace

std::vector<setupdata::FolderEntry> WalkFolder(const std::string &root, const WalkOptions &options)
{
    PathFacts st;
    if (!setupkit::StatPath(root, st) || !st.folder)
        throw ToolError("--pack-folder: \"" + root + "\" is not a folder");
    std::vector<setupdata::FolderEntry> out;
    Walker(options).Walk(root, "", out);
    return out;
}
