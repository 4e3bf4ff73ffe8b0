#include "bench/memory_probe.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pltfm/zelPltfmControl.h"

namespace qlxbench {
namespace {

// A "Vm...:  N kB" line of /proc/self/status, in bytes; -1 when absent.
int64_t StatusBytes(const char* key) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    int64_t bytes = -1;
    size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, key, length) == 0) {
            bytes = std::strtoll(line + length, nullptr, 10) * 1024;
            break;
        }
    }
    std::fclose(status);
    return bytes;
}

// Writing 5 to clear_refs sets the high-water mark back to the current resident size.
bool ResetResidentPeak() {
    FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr) return false;
    bool written = std::fputs("5", refs) >= 0;
    return std::fclose(refs) == 0 && written;
}

}  // namespace

void MapLargeAllocations() {
    // Setting either threshold also stops the allocator from moving them by itself.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024);
}

MemoryProbe::MemoryProbe() {
    malloc_trim(0);
    zelPltfmTestResetPeak();
    heapLive_ = zelPltfmTestLiveBytes();
    residentReset_ = ResetResidentPeak();
    resident_ = StatusBytes("VmRSS:");
}

MemoryUse MemoryProbe::Peak() const {
    MemoryUse use;
    use.heapPeak = zelPltfmTestPeakBytes() - heapLive_;
    int64_t peak = StatusBytes("VmHWM:");
    if (residentReset_ && peak >= 0 && resident_ >= 0) use.rssGrowth = peak - resident_;
    return use;
}

}  // namespace qlxbench
