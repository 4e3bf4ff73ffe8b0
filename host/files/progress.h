// Progress of long work on standard error, as the host shows it to its user.
#ifndef QLX_HOST_FILES_PROGRESS_H
#define QLX_HOST_FILES_PROGRESS_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace qlxhost {

// Progress lines for long work: on a terminal each line replaces the last, elsewhere (when
// forced) each stands on its own line. Disabled, it prints nothing.
class Progress {
public:
    explicit Progress(bool enabled, FILE* out = stderr);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    // The file the lines are about; each line is shown after it.
    void SetSubject(const std::string& subject) { subject_ = subject; }
    void Show(const std::string& line);
    // Clears a terminal's progress line before other output.
    void Clear();

private:
    bool enabled_;
    bool terminal_;
    bool shown_ = false;
    FILE* out_;
    std::string subject_;
};

}  // namespace qlxhost

#endif  // QLX_HOST_FILES_PROGRESS_H
