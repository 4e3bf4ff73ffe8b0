/*
 * Puts plug-in error codes into words and prints progress lines to the stream given at
 * construction. Whether that stream is a terminal is asked once; after that Show either redraws
 * one line in place or prints separate lines, and Clear acts only while a redrawn line stands.
 */
#include "host/report.h"

#include "host/file_system.h"
#include "abi/abi.h"

namespace qlxhost {

std::string PlugErrorText(int32_t code) {
    const char* words = nullptr;
    switch (code) {
        case kErrorNoMemory: words = "the plug-in got no memory block"; break;
        case kErrorDoesNotFit: words = "the document's data, the codec library or the request does not fit"; break;
        case kErrorShortWrite: words = "the stream took fewer bytes than written"; break;
        case kErrorNoCode: words = "the plug-in recorded no cause"; break;
        default: words = "an error code the host does not know"; break;
    }
    return std::string(words) + " (" + std::to_string(code) + ")";
}

Progress::Progress(bool enabled, FILE* out) : enabled_(enabled), terminal_(enabled && IsTerminal(out)), out_(out) {}

Progress::~Progress() { Clear(); }

void Progress::Show(const std::string& text) {
    if (!enabled_) return;
    const std::string line = subject_.empty() ? text : subject_ + ": " + text;
    if (terminal_) {
        // Back to the first column and erase to the line's end, so a shorter text leaves no tail
        // of a longer one.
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
