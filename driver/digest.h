// Digests of planes: how a verified save compares the pixels read back with
// those it wrote, and how `check` names what it read, without holding both.
// XXH3 (64 bits), fed row after row.
#ifndef QLX_DRIVER_DIGEST_H
#define QLX_DRIVER_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The driver's own copy of the hash, under names of its own, so that it never
// meets another copy in a process that loads a bridge.
#define XXH_NAMESPACE qlxdriver_
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace qlxdriver {

class PlaneDigest {
public:
    PlaneDigest();
    void Add(const uint8_t* bytes, size_t count);
    uint64_t Value() const;

private:
    XXH3_state_t state_;
};

}  // namespace qlxdriver

#endif  // QLX_DRIVER_DIGEST_H
