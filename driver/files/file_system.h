// The operating-system calls every host shares (POSIX here): kinds of paths, folders, temporary
// files replaced atomically. A port to another system swaps this file.
#ifndef QLX_DRIVER_FILES_FILE_SYSTEM_H
#define QLX_DRIVER_FILES_FILE_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace qlxdriver {

enum class PathKind { Missing, Regular, Folder, Other };

PathKind KindOfPath(const std::string& path);
// Whether `path` itself is a symbolic link (whatever it points at).
bool IsLink(const std::string& path);
// The size of a regular file, or -1.
int64_t SizeOfFile(const std::string& path);
// The cause of the last failed system call, in words; "no cause given by the system" when errno is
// clear, so that no message says "Success".
std::string LastSystemError();

// "a/b/c.png" gives "a/b" and "c.png"; a bare name has the folder ".".
std::string FolderOf(const std::string& path);
std::string BaseNameOf(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& name);

// Makes `path` and every missing folder above it.
bool MakeFolders(const std::string& path, std::string& error);

// Whether both paths name one existing file (the same device and inode, links followed).
bool SameFile(const std::string& a, const std::string& b);

// Whether `path` is a folder that holds anything.
bool FolderHoldsEntries(const std::string& path);

// A new folder that takes the place of `target` only when it is committed: a temporary folder
// beside the target, filled, then renamed to it (an existing target, which the caller has allowed
// to be replaced, moves aside first and is removed afterwards). A folder that is not committed is
// removed with what it holds, and the target is left as it was.
class ReplacementFolder {
public:
    ReplacementFolder() = default;
    ReplacementFolder(const ReplacementFolder&) = delete;
    ReplacementFolder& operator=(const ReplacementFolder&) = delete;
    ~ReplacementFolder();

    // Makes the temporary folder (and the folders above the target that are missing).
    bool Create(const std::string& target, std::string& error);
    const std::string& path() const { return temporary_; }
    bool Commit(std::string& error);

private:
    std::string target_;
    std::string temporary_;
    bool committed_ = false;
    int registered_ = -1;
};

// Removes `path` and, when it is a folder, everything in it (links are removed, never followed).
void RemoveTree(const std::string& path);

// Every temporary file and folder is named ".TARGET.qlx-tmp-XXXXXX" beside its target, so that
// one left by a process killed outright (SIGKILL, a power cut) can be found:
// find DIR -name '.*.qlx-tmp-*'.
constexpr char kTemporaryMark[] = ".qlx-tmp-";

// Has SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE remove the temporary files and folders of the
// saves and extractions in progress before the process ends by the signal as it would have.
// For a program (qlx), not for a library inside someone else's.
void RemoveTemporariesOnSignals();

// A new file that replaces `target` only when it is committed: a temporary file in the target's
// folder, renamed over the target. Until then the target is untouched; a file that is not
// committed is removed.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    // Refuses a target that is a folder or not a regular file (a device must never be replaced).
    // A symbolic link is followed: the file it points at is replaced and the link stays; a link
    // to a folder or a special file is refused. The new file gets the mode of the one it
    // replaces without its set-user-ID, set-group-ID and sticky bits, or the usual mode (0666
    // less the umask). With Links::Refuse a target that is a link is refused instead.
    enum class Links { Follow, Refuse };
    bool Create(const std::string& target, std::string& error, Links links = Links::Follow);
    FILE* file() const { return file_; }
    const std::string& temporaryPath() const { return temporary_; }
    // Flushes and closes the file, with its data on the device; any write error shows here.
    bool Close(std::string& error);
    // Renames the closed file over the target.
    bool Commit(std::string& error);

private:
    std::string target_;
    std::string temporary_;
    FILE* file_ = nullptr;
    bool committed_ = false;
    int registered_ = -1;  // its entry among the temporaries removed on a signal
};

// Writes `target` through a ReplacementFile that `write` fills; false with the cause in `error`
// when any step fails, the target then untouched.
bool ReplaceFileWith(const std::string& target, const std::function<bool(FILE*, std::string&)>& write,
                     std::string& error);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_FILES_FILE_SYSTEM_H
