// Whole numbers from command-line text.
#ifndef QLX_HOST_NUMBERS_H
#define QLX_HOST_NUMBERS_H

#include <cstdint>
#include <cstdlib>
#include <string>

namespace qlxhost {

// A decimal integer from `low` to `high` that is all of `text`.
inline bool ParseInteger(const std::string& text, int64_t low, int64_t high, int32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != 0 || value < low || value > high) return false;
    out = static_cast<int32_t>(value);
    return true;
}

}  // namespace qlxhost

#endif  // QLX_HOST_NUMBERS_H
