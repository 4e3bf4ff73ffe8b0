/*
 * Answers questions about paths, and replaces files and folders by filling a temporary one beside
 * the target and renaming it into place. A file goes through Create, writing, Close and Commit, a
 * folder through Create, filling and Commit; without a successful Commit the destructor removes
 * the temporary. Paths of temporaries also stand in a process-wide table, from which the signal
 * handler removes them when the process is ended early. Failures are told in `error`, often with
 * the words for errno, which must be read before another call changes it.
 */
#include "driver/files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace qlxdriver {

namespace {

// The temporary files and folders in progress, for the signal handler: each entry a path behind
// 'f' (a file) or 'd' (a folder), made and freed outside the handler, which only reads them.
constexpr int kTemporaryEntries = 64;
// A null entry is a free slot, and static storage starts them all as null.
std::atomic<char*> temporaries[kTemporaryEntries];

// Returns the slot taken, or -1 when memory or slots run out; the temporary is then still usable,
// but the signal handler does not know it.
int RegisterTemporary(const std::string& path, char kind) {
    // Two bytes more than the path: the kind in front and the zero at the end, so "/a/b" takes 6.
    char* entry = static_cast<char*>(std::malloc(path.size() + 2));
    if (entry == nullptr) return -1;
    entry[0] = kind;
    std::memcpy(entry + 1, path.c_str(), path.size() + 1);
    for (int i = 0; i < kTemporaryEntries; ++i) {
        // Set to null on each turn, because a failed exchange overwrites it with the slot's
        // content. The exchange lets only one thread take a free slot.
        char* empty = nullptr;
        if (temporaries[i].compare_exchange_strong(empty, entry)) return i;
    }
    std::free(entry);
    return -1;
}

// Sets the caller's slot to -1, so the destructor's call after a Commit does nothing.
void ForgetTemporary(int& registered) {
    if (registered < 0) return;
    std::free(temporaries[registered].exchange(nullptr));
    registered = -1;
}

// Removes the files of a temporary folder, then the folder, with calls a signal handler may make
// (getdents64 on Linux rather than readdir, which allocates).
void RemoveFolderInHandler(const char* path) {
    // O_NOFOLLOW makes the open fail if a link stands at the path, so nothing behind a link is
    // removed.
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (folder < 0) return;
    alignas(8) char entries[4096];
    // Removing entries can disturb a listing in progress, so passes start again from the beginning
    // until one removes nothing. Subfolders, which unlinkat with no flags does not remove,
    // therefore cannot keep the loop going.
    for (bool removed = true; removed;) {
        removed = false;
        lseek(folder, 0, SEEK_SET);
        for (long got; (got = syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0;) {
            for (long at = 0; at < got;) {
                // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
                uint16_t length = 0;
                // The length lies at 8 + 8 = 16 and the name at 16 + 2 + 1 = 19.
                std::memcpy(&length, entries + at + 16, sizeof length);
                const char* name = entries + at + 19;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && unlinkat(folder, name, 0) == 0) {
                    removed = true;
                }
                at += length;
            }
        }
    }
    close(folder);
    rmdir(path);
}

void RemoveTemporariesAndEnd(int signal) {
    for (std::atomic<char*>& entry : temporaries) {
        const char* path = entry.load();
        if (path != nullptr && path[0] == 'f') unlink(path + 1);
    }
    for (std::atomic<char*>& entry : temporaries) {
        const char* path = entry.load();
        if (path != nullptr && path[0] == 'd') RemoveFolderInHandler(path + 1);
    }
    // The handler was reset on entry: the signal, blocked until the handler returns, then ends the
    // process as it would have.
    raise(signal);
}

// The usual mode of a new file: 0666 less the umask.
mode_t UsualFileMode() {
    // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The file that a save to `target` replaces: `target`, or what its chain of links ends at.
bool FollowLinks(const std::string& target, std::string& resolved, std::string& error) {
    resolved = target;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        // A path that does not exist ends the chain with success: a new file has no entry yet, and
        // a dangling link resolves to the file it names.
        if (lstat(resolved.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        char to[4096];
        const ssize_t length = readlink(resolved.c_str(), to, sizeof to);
        // readlink cuts a long target without saying so, so a full buffer counts as a failure.
        if (length < 0 || length == static_cast<ssize_t>(sizeof to)) {
            error = "is a symbolic link that cannot be read: " + LastSystemError();
            return false;
        }
        const std::string next(to, static_cast<size_t>(length));
        // A relative link counts from the folder that holds it: "/a/b" linking to "c" leads to
        // "/a/c".
        resolved = next[0] == '/' ? next : JoinPath(FolderOf(resolved), next);
    }
    error = "is a chain of too many symbolic links";
    return false;
}

// ".NAME.qlx-tmp-XXXXXX" beside `target`, for mkstemp and mkdtemp.
std::string TemporaryPattern(const std::string& target) {
    // The same folder keeps the temporary on the target's file system, which rename cannot leave.
    return JoinPath(FolderOf(target), "." + BaseNameOf(target) + kTemporaryMark + "XXXXXX");
}

}  // namespace

void RemoveTemporariesOnSignals() {
    struct sigaction action = {};
    action.sa_handler = RemoveTemporariesAndEnd;
    // Restores the default action before the handler runs, so that the raise at its end ends the
    // process.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(signal, &action, nullptr);
}

bool IsLink(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Follows links, so a link to a folder is a Folder and a dangling one is Missing. Any other
// failure of stat also counts as Missing, with its cause left in errno.
PathKind KindOfPath(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return PathKind::Missing;
    if (S_ISREG(info.st_mode)) return PathKind::Regular;
    if (S_ISDIR(info.st_mode)) return PathKind::Folder;
    return PathKind::Other;
}

// Gives -1 for what is missing or not a regular file, so 0 means an empty regular file.
int64_t SizeOfFile(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_size);
}

std::string LastSystemError() { return errno != 0 ? std::strerror(errno) : "no cause given by the system"; }

// "a/b" gives "a", "b" gives "." and "/b" gives "/". A slash at the end counts: "a/b/" gives
// "a/b".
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
    // Leaving out "." keeps a bare name bare when it is split by FolderOf and joined again.
    if (folder.empty() || folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool MakeFolders(const std::string& path, std::string& error) {
    // Starting at 1 skips a leading slash: "/a/b" makes "/a", then "/a/b".
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string prefix = path.substr(0, at);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot make the folder " + prefix + ": " + LastSystemError();
            return false;
        }
    }
    // mkdir reports EEXIST for a file of that name too, so the end result is checked here.
    if (KindOfPath(path) != PathKind::Folder) {
        error = path + " is not a folder";
        return false;
    }
    return true;
}

// Compares device and inode, so hard links and symbolic links to one file are the same; false when
// either path cannot be examined.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// False also when the folder is missing or cannot be opened.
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
    // lstat does not follow links, so a link inside the tree is unlinked and what it points to
    // stays.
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
    ForgetTemporary(registered_);
}

bool ReplacementFolder::Create(const std::string& target, std::string& error) {
    std::string trimmed = target;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // The parents must exist before mkdtemp; they stay even if a later step fails.
    if (!MakeFolders(FolderOf(trimmed), error)) return false;
    std::string pattern = TemporaryPattern(trimmed);
    // mkdtemp writes the chosen name over the X's in `pattern`, which then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a folder in " + FolderOf(trimmed) + ": " + LastSystemError();
        return false;
    }
    // mkdtemp makes the folder private, and it stays so while it is filled (no one else can put
    // a link in it); the committed folder gets the usual mode.
    temporary_ = pattern;
    target_ = trimmed;
    registered_ = RegisterTemporary(temporary_, 'd');
    return true;
}

bool ReplacementFolder::Commit(std::string& error) {
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temporary_.c_str(), 0777 & ~mask);
    std::string aside;
    if (KindOfPath(target_) == PathKind::Folder) {
        // rename cannot replace a folder that has entries, so the old one moves aside first. If
        // the target is a link to a folder, the link itself moves, and RemoveTree later removes
        // just the link.
        aside = temporary_ + ".old";
        if (rename(target_.c_str(), aside.c_str()) != 0) {
            error = "cannot move " + target_ + " aside: " + LastSystemError();
            return false;
        }
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = "cannot rename " + temporary_ + " to " + target_ + ": " + LastSystemError();
        // Gives the old folder its name back when the new one cannot take it.
        if (!aside.empty()) rename(aside.c_str(), target_.c_str());
        return false;
    }
    committed_ = true;
    ForgetTemporary(registered_);
    // The old content goes only once the new folder bears the target's name.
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
    ForgetTemporary(registered_);
}

bool ReplacementFile::Create(const std::string& target, std::string& error, Links links) {
    const bool linked = IsLink(target);
    if (linked && links == Links::Refuse) {
        error = "is a symbolic link, so it is not written";
        return false;
    }
    std::string replaced;
    // From here on the end of the chain is the target, so the rename replaces that file and the
    // link stays.
    if (!FollowLinks(target, replaced, error)) return false;
    struct stat existing;
    const bool exists = stat(replaced.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        error = linked ? "is a link to a folder" : "is a folder";
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        error = linked ? "is a link to something other than a regular file, so it is not replaced"
                       : "is not a regular file, so it is not replaced";
        return false;
    }
    std::string pattern = TemporaryPattern(replaced);
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
        error = "cannot make a file in " + FolderOf(replaced) + ": " + LastSystemError();
        return false;
    }
    temporary_ = pattern;
    target_ = replaced;
    registered_ = RegisterTemporary(temporary_, 'f');
    // mkstemp makes the file private; the result gets the permissions of the file it replaces
    // (never its set-user-ID, set-group-ID or sticky bits), or the usual mode.
    fchmod(descriptor, exists ? existing.st_mode & 0777 : UsualFileMode());
    // From here the FILE owns the descriptor and fclose closes it; if fdopen fails, it must be
    // closed by hand. The mode allows reading back what was written.
    file_ = fdopen(descriptor, "w+b");
    if (file_ == nullptr) {
        error = "cannot open " + temporary_ + ": " + LastSystemError();
        close(descriptor);
        return false;
    }
    return true;
}

bool ReplacementFile::Close(std::string& error) {
    // With no open file, as after an earlier Close, there is nothing left to do.
    if (file_ == nullptr) return true;
    bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    if (!ok) error = "cannot write " + temporary_ + ": " + LastSystemError();
    // fflush hands stdio's buffer to the system and fsync sends it to the device, so the content
    // is there before Commit gives it the target's name.
    if (ok && fsync(fileno(file_)) != 0) {
        error = "cannot write " + temporary_ + " to the device: " + LastSystemError();
        ok = false;
    }
    // fclose releases the FILE even when it fails, so `file_` is cleared in either case; an
    // earlier error keeps its message.
    if (std::fclose(file_) != 0 && ok) {
        error = "cannot close " + temporary_ + ": " + LastSystemError();
        ok = false;
    }
    file_ = nullptr;
    return ok;
}

// Comes after a successful Close, which it does not check. rename swaps the name in one step, so a
// reader opens either the old file or the new one.
bool ReplacementFile::Commit(std::string& error) {
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = "cannot rename " + temporary_ + " to " + target_ + ": " + LastSystemError();
        return false;
    }
    committed_ = true;
    ForgetTemporary(registered_);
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
    // The first step that fails stops the chain with its message in `error`; the destructor then
    // removes the temporary, and the target keeps its old content.
    return file.Create(target, error) && write(file.file(), error) && file.Close(error) && file.Commit(error);
}

}  // namespace qlxdriver
