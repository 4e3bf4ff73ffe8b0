// SHA-256 of a byte string, as lowercase hex: tests compare decoded planes with digests that an
// independent writer recorded for its fixtures.
#ifndef QLX_TESTS_SUPPORT_SHA256_H
#define QLX_TESTS_SUPPORT_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qlxtest {

std::string Sha256Hex(const uint8_t* data, size_t size);
inline std::string Sha256Hex(const std::vector<uint8_t>& bytes) { return Sha256Hex(bytes.data(), bytes.size()); }

}  // namespace qlxtest

#endif  // QLX_TESTS_SUPPORT_SHA256_H
