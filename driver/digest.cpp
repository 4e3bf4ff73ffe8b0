#include "driver/digest.h"

// The hash's implementation, compiled once into the driver from the library's
// header.
#define XXH_IMPLEMENTATION
#include <xxhash.h>

namespace qlxdriver {

PlaneDigest::PlaneDigest() { XXH3_64bits_reset(&state_); }

void PlaneDigest::Add(const uint8_t* bytes, size_t count) { XXH3_64bits_update(&state_, bytes, count); }

uint64_t PlaneDigest::Value() const { return XXH3_64bits_digest(&state_); }

}  // namespace qlxdriver
