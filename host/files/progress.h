// Progress of long work on standard error, as the host shows it to its user.
#ifndef QLX_HOST_FILES_PROGRESS_H
#define QLX_HOST_FILES_PROGRESS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "driver/progress.h"

namespace qlxhost {

using qlxdriver::ProgressStep;

// Progress lines for long work: "FILE: phase  45%  (3 s)". On a terminal each line replaces the
// last, elsewhere (when forced) each stands on its own line. Lines come at most 10 times a second;
// while work goes on without news, the line is shown again every second with the time spent, so
// that it never stands still. Disabled, it prints nothing.
class Progress {
public:
    explicit Progress(bool enabled, FILE* out = stderr);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    // The file the lines are about; each line is shown after it.
    void SetSubject(const std::string& subject);
    void Show(const ProgressStep& step);
    void Show(const std::string& phase) { Show(ProgressStep{phase, 0, 0}); }
    // Clears a terminal's progress line before other output; nothing is shown until the next step.
    void Clear();

private:
    using Clock = std::chrono::steady_clock;

    void Draw(Clock::time_point now);
    void Tick();

    bool enabled_;
    bool terminal_;
    FILE* out_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    bool shown_ = false;    // a terminal line stands
    std::string subject_;
    std::string line_;      // the step to show; empty after Clear
    Clock::time_point start_;
    Clock::time_point drawn_;
    std::thread ticker_;
};

}  // namespace qlxhost

#endif  // QLX_HOST_FILES_PROGRESS_H
