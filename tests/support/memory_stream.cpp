/*
 * Implements the host's read, write and seek callbacks over a byte vector. Each callback gets back
 * from the HostStream pointer to its MemoryStream, counts the call, and moves the position the
 * three share. Reads and writes then cut their length to what the data, an armed fault or the
 * capacity allows.
 */
#include "tests/support/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace qlxtest {
namespace {

static_assert(std::is_standard_layout<MemoryStream>::value, "the HostStream must be the first member");

// Valid because `base` is the first member of a standard-layout type, so both share one address.
MemoryStream& Self(HostStream* stream) { return *reinterpret_cast<MemoryStream*>(stream); }

// Counts down an armed fault; true on the call it names.
bool Due(int32_t& countdown) {
    if (countdown <= 0) return false;
    // Fires once: from 2, the first call leaves 1, the second reaches 0 and is due, and later
    // calls stop at the test above.
    return --countdown == 0;
}

int32_t QLX_CDECL Read(HostStream* stream, void* destination, int32_t count) {
    MemoryStream& s = Self(stream);
    ++s.reads;
    if (count <= 0) return 0;
    // A seek may have gone past the end; such a read gets nothing.
    int64_t available = std::max<int64_t>(0, static_cast<int64_t>(s.data.size()) - s.position);
    int64_t n = std::min<int64_t>(count, available);
    if (Due(s.shortReadAt)) n = std::min<int64_t>(n, std::max(0, s.shortReadBytes));
    if (n > 0) std::memcpy(destination, s.data.data() + s.position, static_cast<size_t>(n));
    s.position += n;
    return static_cast<int32_t>(n);
}

int32_t QLX_CDECL Write(HostStream* stream, const void* source, int32_t count) {
    MemoryStream& s = Self(stream);
    ++s.writes;
    if (count <= 0) return 0;
    int64_t n = count;
    if (s.refuseWritesFrom > 0 && s.writes >= s.refuseWritesFrom) n = 0;
    if (Due(s.shortWriteAt)) n = std::min<int64_t>(n, std::max(0, s.shortWriteBytes));
    if (s.capacity >= 0) n = std::min<int64_t>(n, std::max<int64_t>(0, s.capacity - s.position));
    // Counted before the return below, so a write that takes nothing is included.
    if (n < count) ++s.shortWrites;
    if (n <= 0) return 0;
    // Grows only past the current end; a gap left by a seek is filled with zeros.
    if (s.position + n > static_cast<int64_t>(s.data.size())) s.data.resize(static_cast<size_t>(s.position + n));
    std::memcpy(s.data.data() + s.position, source, static_cast<size_t>(n));
    s.position += n;
    return static_cast<int32_t>(n);
}

int32_t QLX_CDECL Seek(HostStream* stream, int32_t offset, int32_t origin) {
    MemoryStream& s = Self(stream);
    ++s.seeks;
    int64_t from = origin == kSeekStart ? 0 : origin == kSeekCurrent ? s.position
                 : origin == kSeekEnd ? static_cast<int64_t>(s.data.size()) : s.position;
    int64_t target = from + offset;
    // A target outside the range leaves the position alone, and the caller gets the old one back.
    if (target >= 0 && target <= INT32_MAX) s.position = target;
    return static_cast<int32_t>(s.position);
}

const HostStream kOperations = {Read, Write, Seek};

}  // namespace

MemoryStream::MemoryStream() : base(kOperations) {}
MemoryStream::MemoryStream(std::vector<uint8_t> bytes) : base(kOperations), data(std::move(bytes)) {}

}  // namespace qlxtest
