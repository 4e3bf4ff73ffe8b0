// Folders of the tests' own: made new and empty, and removed with everything in them.
#ifndef QLX_TESTS_SUPPORT_SCRATCH_FOLDER_H
#define QLX_TESTS_SUPPORT_SCRATCH_FOLDER_H

#include <string>
#include <vector>

namespace qlxtest {

// A new empty folder under TMPDIR (else /tmp), removed with everything in it when the object
// goes, folders a test made private included.
class ScratchFolder {
public:
    ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The names in a folder (not "." and ".."), sorted.
std::vector<std::string> FolderEntries(const std::string& folder);

}  // namespace qlxtest

#endif  // QLX_TESTS_SUPPORT_SCRATCH_FOLDER_H
