/*
 * Holds the plug-in session's lifetime, its first-fault record, and the sizing and layout of row
 * bands shared by writers.
 */
#include "driver/session.h"

#include <algorithm>

namespace qlxdriver {

namespace {
constexpr int64_t kBandBytes = int64_t{4} << 20;
}

Session::Session(const Plugin& plugin, HostStream* stream, bool writing)
    : session_(plugin.getPlugStruct(stream, writing ? 1 : 0, kQlxFormatId)) {}

void Session::Close() {
    if (session_ == nullptr) return;
    PlugStruct* closing = session_;
    // Cleared before the call, so a second Close, or the destructor after an explicit one, finds
    // nothing to close. The table is then reached through the local copy.
    session_ = nullptr;
    reinterpret_cast<const PlugTable*>(closing)->ClosePlug(closing);
}

bool FirstFault::Fail(const std::string& place, const std::string& cause, int32_t code) {
    // Later faults leave the caller's Fault untouched, so it names the original failure and not
    // its consequences.
    if (ok_) fault_ = {place, cause, code};
    ok_ = false;
    return false;
}

bool FirstFault::FailCode(const Session& session, const std::string& place, const std::string& what) {
    const int32_t code = session.Error();
    std::string cause = what + ": " + PlugErrorText(code);
    if (watch_ != nullptr) cause += watch_->Note();
    return Fail(place, cause, code);
}

int32_t BandRows(int planes, int64_t rowBytes, int32_t height) {
    // At least 1, so empty rows cannot divide by zero. Three planes of 4000 bytes make 12000 per
    // row, and 4194304 / 12000 gives 349 rows, then limited to the image height.
    const int64_t perRow = std::max<int64_t>(1, rowBytes * planes);
    return static_cast<int32_t>(std::clamp<int64_t>(kBandBytes / perRow, 1, std::max<int32_t>(height, 1)));
}

PlaneBand::PlaneBand(int planes, int32_t rowBytes, int32_t height)
    : rowBytes_(rowBytes), rows_(BandRows(planes, rowBytes, height)) {
    storage_.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(rows_) * static_cast<size_t>(planes), 0);
    // Planes lie one after another in storage_, which must not be resized once these pointers are
    // taken. Moving a band keeps them valid; a copy would still point into the source's storage.
    for (int p = 0; p < planes; ++p) {
        planes_.push_back(storage_.data() + static_cast<size_t>(rowBytes) * static_cast<size_t>(rows_) * p);
    }
}

std::string LayerPlace(size_t index, const std::string& name) {
    return "layer " + std::to_string(index) + (name.empty() ? "" : " \"" + name + "\"");
}

std::string RowsText(int32_t first, int32_t count) {
    return count == 1 ? "row " + std::to_string(first)
                      : "rows " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

}  // namespace qlxdriver
