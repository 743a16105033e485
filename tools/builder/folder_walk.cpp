#include "folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "format/bytes.h"
#include "setup_data.h"

using setupkit::ToolError;

namespace {

// FILETIME counts 100 ns steps from 1601.
uint64_t FileTime(const struct stat &st, int64_t latest)
{
    int64_t seconds = st.st_mtim.tv_sec;
    int64_t nanoseconds = st.st_mtim.tv_nsec;
    if (latest >= 0 && seconds >= latest) {
        seconds = latest;
        nanoseconds = 0;
    }
    return (uint64_t)(seconds * 10000000 + nanoseconds / 100 + 116444736000000000LL);
}

// A file its owner may not write installs read-only. Linux has no hidden or
// system bit to carry over.
uint8_t Attributes(const struct stat &st, bool folder)
{
    return !folder && (st.st_mode & S_IWUSR) == 0 ? ENTRY_READ_ONLY : 0;
}

std::vector<std::string> SortedNames(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        throw ToolError("cannot read the folder \"" + dir + "\": " + strerror(errno));
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(d);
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
    std::vector<std::pair<dev_t, ino_t>> open_;
    std::vector<std::string> openPaths_;
    const WalkOptions &options_;
};

void Walker::Walk(const std::string &dir, const std::string &relative, std::vector<setupdata::FolderEntry> &out)
{
    struct stat self;
    if (stat(dir.c_str(), &self) != 0)
        throw ToolError("\"" + dir + "\": " + strerror(errno));
    auto id = std::make_pair(self.st_dev, self.st_ino);
    auto seen = std::find(open_.begin(), open_.end(), id);
    if (seen != open_.end())
        throw ToolError("\"" + dir + "\" is a link back to \"" + openPaths_[seen - open_.begin()] +
                        "\", which holds it: a loop");
    open_.push_back(id);
    openPaths_.push_back(dir);
    for (const std::string &name : SortedNames(dir)) {
        std::string source = dir + "/" + name;
        std::string path = relative.empty() ? name : relative + "\\" + name;
        struct stat st;
        if (lstat(source.c_str(), &st) != 0)
            throw ToolError("\"" + source + "\": " + strerror(errno));
        if (S_ISLNK(st.st_mode)) {
            if (!options_.followLinks)
                throw ToolError("\"" + source + "\" is a symbolic link; give --follow-links to store what it "
                                "points to under its name");
            if (stat(source.c_str(), &st) != 0)
                throw ToolError("\"" + source + "\" is a symbolic link to nothing (" + strerror(errno) + ")");
        }
        bool folder = S_ISDIR(st.st_mode);
        if (!folder && !S_ISREG(st.st_mode))
            throw ToolError("\"" + source + "\" is neither a file nor a folder");
        out.push_back({source, path, folder, FileTime(st, options_.latestTime), Attributes(st, folder)});
        if (folder)
            Walk(source, path, out);
    }
    open_.pop_back();
    openPaths_.pop_back();
}

}  // namespace

std::vector<setupdata::FolderEntry> WalkFolder(const std::string &root, const WalkOptions &options)
{
    struct stat st;
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ToolError("--pack-folder: \"" + root + "\" is not a folder");
    std::vector<setupdata::FolderEntry> out;
    Walker(options).Walk(root, "", out);
    return out;
}
