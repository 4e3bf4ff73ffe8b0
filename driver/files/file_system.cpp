#include "driver/files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qlxdriver {

PathKind KindOfPath(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return PathKind::Missing;
    if (S_ISREG(info.st_mode)) return PathKind::Regular;
    if (S_ISDIR(info.st_mode)) return PathKind::Folder;
    return PathKind::Other;
}

int64_t SizeOfFile(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_size);
}

std::string LastSystemError() { return errno != 0 ? std::strerror(errno) : "no cause given by the system"; }

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool MakeFolders(const std::string& path, std::string& error) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string prefix = path.substr(0, at);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot make the folder " + prefix + ": " + LastSystemError();
            return false;
        }
    }
    if (KindOfPath(path) != PathKind::Folder) {
        error = path + " is not a folder";
        return false;
    }
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool FolderHoldsEntries(const std::string& path) {
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) return false;
    bool holds = false;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            holds = true;
            break;
        }
    }
    closedir(folder);
    return holds;
}

void RemoveTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* folder = opendir(path.c_str())) {
            while (const dirent* entry = readdir(folder)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") RemoveTree(JoinPath(path, name));
            }
            closedir(folder);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

ReplacementFolder::~ReplacementFolder() {
    if (!temporary_.empty() && !committed_) RemoveTree(temporary_);
}

bool ReplacementFolder::Create(const std::string& target, std::string& error) {
    std::string trimmed = target;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (!MakeFolders(FolderOf(trimmed), error)) return false;
    std::string pattern = JoinPath(FolderOf(trimmed), "." + BaseNameOf(trimmed) + ".XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a folder in " + FolderOf(trimmed) + ": " + LastSystemError();
        return false;
    }
    // mkdtemp makes the folder private; the result gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(pattern.c_str(), 0777 & ~mask);
    temporary_ = pattern;
    target_ = trimmed;
    return true;
}

bool ReplacementFolder::Commit(std::string& error) {
    std::string aside;
    if (KindOfPath(target_) == PathKind::Folder) {
        aside = temporary_ + ".old";
        if (rename(target_.c_str(), aside.c_str()) != 0) {
            error = "cannot move " + target_ + " aside: " + LastSystemError();
            return false;
        }
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = "cannot rename " + temporary_ + " to " + target_ + ": " + LastSystemError();
        if (!aside.empty()) rename(aside.c_str(), target_.c_str());
        return false;
    }
    committed_ = true;
    if (!aside.empty()) RemoveTree(aside);
    const int folder = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

ReplacementFile::~ReplacementFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temporary_.empty() && !committed_) unlink(temporary_.c_str());
}

bool ReplacementFile::Create(const std::string& target, std::string& error) {
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        error = "is a folder";
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        error = "is not a regular file, so it is not replaced";
        return false;
    }
    std::string pattern = JoinPath(FolderOf(target), "." + BaseNameOf(target) + ".XXXXXX");
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
        error = "cannot make a file in " + FolderOf(target) + ": " + LastSystemError();
        return false;
    }
    temporary_ = pattern;
    target_ = target;
    // mkstemp makes the file private; the result gets the target's mode, or the usual one.
    mode_t mode = 0;
    if (exists) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(descriptor, mode);
    file_ = fdopen(descriptor, "w+b");
    if (file_ == nullptr) {
        error = "cannot open " + temporary_ + ": " + LastSystemError();
        close(descriptor);
        return false;
    }
    return true;
}

bool ReplacementFile::Close(std::string& error) {
    if (file_ == nullptr) return true;
    bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    if (!ok) error = "cannot write " + temporary_ + ": " + LastSystemError();
    if (ok && fsync(fileno(file_)) != 0) {
        error = "cannot write " + temporary_ + " to the device: " + LastSystemError();
        ok = false;
    }
    if (std::fclose(file_) != 0 && ok) {
        error = "cannot close " + temporary_ + ": " + LastSystemError();
        ok = false;
    }
    file_ = nullptr;
    return ok;
}

bool ReplacementFile::Commit(std::string& error) {
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = "cannot rename " + temporary_ + " to " + target_ + ": " + LastSystemError();
        return false;
    }
    committed_ = true;
    // The rename reaches the device with the folder.
    const int folder = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

bool ReplaceFileWith(const std::string& target, const std::function<bool(FILE*, std::string&)>& write,
                     std::string& error) {
    ReplacementFile file;
    return file.Create(target, error) && write(file.file(), error) && file.Close(error) && file.Commit(error);
}

}  // namespace qlxdriver
