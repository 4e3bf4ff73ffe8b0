// A HostStream over a growable byte buffer, with fault injection for tests: a countdown to the
// call that misbehaves (as a test VFS does), a capacity that acts as a full device, and counts of
// every call made.
#ifndef QLX_TESTS_SUPPORT_MEMORY_STREAM_H
#define QLX_TESTS_SUPPORT_MEMORY_STREAM_H

#include <cstdint>
#include <vector>

#include "abi/abi.h"

namespace qlxtest {

struct MemoryStream {
    HostStream base;  // first: the stream object the plug-in and the codec see
    std::vector<uint8_t> data;
    int64_t position = 0;

    // Call counts since construction (or since ResetCounts).
    int32_t reads = 0;
    int32_t writes = 0;
    int32_t seeks = 0;
    // Writes that took fewer bytes than they were given: what a host sees of a failed save.
    int32_t shortWrites = 0;

    // The shortWriteAt-th write from now (1 = the next one) takes only shortWriteBytes bytes, once.
    int32_t shortWriteAt = 0;
    int32_t shortWriteBytes = 0;
    // The shortReadAt-th read from now gives only shortReadBytes bytes, once.
    int32_t shortReadAt = 0;
    int32_t shortReadBytes = 0;
    // From the refuseWritesFrom-th write on, every write takes nothing (0 disarms).
    int32_t refuseWritesFrom = 0;
    // Writes never grow the data past this many bytes (a full device); negative: no limit.
    int64_t capacity = -1;

    MemoryStream();
    explicit MemoryStream(std::vector<uint8_t> bytes);
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    HostStream* stream() { return &base; }
    void ResetCounts() { reads = writes = seeks = 0; }
};

}  // namespace qlxtest

#endif  // QLX_TESTS_SUPPORT_MEMORY_STREAM_H
