/*
 * Prints throttled status lines from two threads. Show stores the newest step and may draw it; a
 * ticker thread, started by the first enabled Show, repeats the line after a second of silence.
 * Both share the line, the subject and the times under one mutex, which Draw expects to be held.
 */
#include "host/files/progress.h"

#include "host/files/escapes.h"
#include "host/files/terminal.h"

namespace qlxhost {

namespace {

constexpr auto kLeastGap = std::chrono::milliseconds(100);
constexpr auto kMostGap = std::chrono::seconds(1);

std::string StepText(const ProgressStep& step) {
    if (step.total <= 0) return step.phase;
    // Multiplies before dividing, as whole numbers: 45 of 200 gives 22%.
    return step.phase + "  " + std::to_string(step.done * 100 / step.total) + "%";
}

}  // namespace

Progress::Progress(bool enabled, FILE* out) : enabled_(enabled), terminal_(enabled && IsTerminal(out)), out_(out) {}

Progress::~Progress() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    // Joined with the mutex released, since Tick needs it to wake and leave. Clear comes after,
    // when the ticker can draw no more.
    if (ticker_.joinable()) ticker_.join();
    Clear();
}

void Progress::SetSubject(const std::string& subject) {
    std::lock_guard<std::mutex> lock(mutex_);
    subject_ = subject;
}

void Progress::Show(const ProgressStep& step) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    const bool first = !ticker_.joinable();
    if (first) start_ = now;
    const bool finished = step.total > 0 && step.done == step.total;
    line_ = StepText(step);
    // The first row counts of a phase come fast; the last is worth seeing only when time allows.
    if (first || (now - drawn_ >= kLeastGap && (step.done == 0 || !finished || now - drawn_ >= kMostGap))) Draw(now);
    // Started after Draw has set `drawn_`, so the ticker's first deadline counts from a real time.
    if (first) ticker_ = std::thread([this] { Tick(); });
}

void Progress::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    line_.clear();
    if (!shown_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    shown_ = false;
}

void Progress::Draw(Clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
    std::string line = Printable(subject_.empty() ? line_ : subject_ + ": " + line_);
    if (seconds > 0) line += "  (" + std::to_string(seconds) + " s)";
    if (terminal_) {
        std::fprintf(out_, "\r\033[K%s", line.c_str());
        shown_ = true;
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
    drawn_ = now;
}

void Progress::Tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        stop_.wait_until(lock, drawn_ + kMostGap, [this] { return stopping_; });
        if (stopping_) return;
        const Clock::time_point now = Clock::now();
        if (!line_.empty() && now - drawn_ >= kMostGap) Draw(now);
        // Moves the deadline on while nothing is to be shown; otherwise it would stay in the past
        // and the loop would spin.
        if (line_.empty()) drawn_ = now;
    }
}

}  // namespace qlxhost
