// What one pass of a scenario holds at its peak beyond what was held before it: the plug-in's own
// blocks, counted by the heap stand-in, and the growth of the resident set, which also takes in
// the codec library's state (it allocates from the C heap, not from the host's).
#ifndef QLX_BENCH_MEMORY_PROBE_H
#define QLX_BENCH_MEMORY_PROBE_H

#include <cstdint>
#include <string>

namespace qlxbench {

struct MemoryUse {
    int64_t heapPeak = -1;   // bytes of the host heap's blocks
    int64_t rssGrowth = -1;  // bytes; -1 where the system offers no resettable high-water mark
};

// Gives every C heap allocation of 512 KiB or more a mapping of its own, handed back to the
// system when freed, as the host's heap does with big blocks: each pass pays for the fresh pages
// of its big buffers, and the allocator does not raise the threshold as it sees them freed.
void MapLargeAllocations();

class MemoryProbe {
public:
    // Hands the C heap's free pages back to the system, so that whatever a pass allocates shows as
    // resident growth even where it reuses freed memory, then resets the heap stand-in's
    // high-water mark and the process's resident one.
    MemoryProbe();

    // The peaks since construction, above the levels then.
    MemoryUse Peak() const;

private:
    int64_t heapLive_ = 0;
    int64_t resident_ = -1;
    bool residentReset_ = false;
};

// Runs `pass` (which returns "" or what failed) once under a probe.
template <typename Pass>
MemoryUse MeasureMemory(Pass pass, std::string& error) {
    MemoryProbe probe;
    error = pass();
    return probe.Peak();
}

}  // namespace qlxbench

#endif  // QLX_BENCH_MEMORY_PROBE_H
