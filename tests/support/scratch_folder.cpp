/*
 * Makes a uniquely named folder and later removes it by walking its tree, contents before the
 * folder itself. Removal ignores failures, since it runs in a destructor.
 */
#include "tests/support/scratch_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace qlxtest {

namespace {

void RemoveTree(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a link to a folder is unlinked and its target left alone.
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        // Without these rights the folder could be neither listed nor emptied.
        chmod(path.c_str(), 0700);
        for (const std::string& name : FolderEntries(path)) RemoveTree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

ScratchFolder::ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/qlx-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so the path is kept only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qlxtest
