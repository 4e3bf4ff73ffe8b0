// How the driver tells a host where a long read or save stands: the phase in words ("reading
// layer 2 of 4", "writing the merged image") and how many of the phase's rows are done.
#ifndef QLX_DRIVER_PROGRESS_H
#define QLX_DRIVER_PROGRESS_H

#include <cstdint>
#include <functional>
#include <string>

namespace qlxdriver {

struct ProgressStep {
    std::string phase;
    int64_t done = 0;
    int64_t total = 0;  // 0 when the phase has no parts to count
};

// Called at the start of every phase and after every call that moved rows.
using ProgressReport = std::function<void(const ProgressStep&)>;

}  // namespace qlxdriver

#endif  // QLX_DRIVER_PROGRESS_H
