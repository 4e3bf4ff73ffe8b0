// What the host tells its user: faults with their place and cause, the plug-in's error codes in
// words, progress on standard error.
#ifndef QLX_HOST_REPORT_H
#define QLX_HOST_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace qlxhost {

// Where a session failed ("layer 2 \"Sun\", rows 16-31") and why.
struct Fault {
    std::string place;
    std::string cause;

    std::string Text() const { return place.empty() ? cause : place + ": " + cause; }
};

// A code of GetPlugError in words, with the code.
std::string PlugErrorText(int32_t code);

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

#endif  // QLX_HOST_REPORT_H
