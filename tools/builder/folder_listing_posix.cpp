/*
 * POSIX versions of the folder listing: readdir for the names, stat for the device and inode
 * number. Failures return false with errno as the failing call left it.
 */
#include "folder_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

bool FolderNames(const std::string &dir, std::vector<std::string> &names)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    return true;
}

bool IdentifyFolder(const std::string &dir, FolderId &id)
{
    struct stat self;
    if (stat(dir.c_str(), &self) != 0)
        return false;
    id = {(uint64_t)self.st_dev, (uint64_t)self.st_ino};
    return true;
}
