#include "host/files/progress.h"

#include "host/files/terminal.h"
#include "abi/abi.h"

namespace qlxhost {

Progress::Progress(bool enabled, FILE* out) : enabled_(enabled), terminal_(enabled && IsTerminal(out)), out_(out) {}

Progress::~Progress() { Clear(); }

void Progress::Show(const std::string& text) {
    if (!enabled_) return;
    const std::string line = subject_.empty() ? text : subject_ + ": " + text;
    if (terminal_) {
        std::fprintf(out_, "\r\033[K%s", line.c_str());
        shown_ = true;
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
}

void Progress::Clear() {
    if (!shown_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    shown_ = false;
}

}  // namespace qlxhost
