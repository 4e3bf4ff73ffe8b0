// Little-endian loads and stores of the words and doubles in QLX files and on-disk records.
#ifndef QLX_FORMAT_BYTES_H
#define QLX_FORMAT_BYTES_H

#include <stdint.h>
#include <string.h>

namespace qlx {

// Moves 32-bit words and doubles to and from byte buffers one byte at a time, so neither the
// host's byte order nor the pointer's alignment matters. A double travels as two words, the low
// one first.
inline uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline int32_t Load32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }

inline void Store32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

inline double LoadDouble(const uint8_t* p) {
    uint64_t bits = static_cast<uint64_t>(LoadU32(p)) | static_cast<uint64_t>(LoadU32(p + 4)) << 32;
    double value;
    // Copies the bit pattern; a cast from the integer would convert its numeric value instead.
    memcpy(&value, &bits, sizeof value);
    return value;
}

// 1.0 has the bits 0x3FF0000000000000 and is stored as 00 00 00 00 00 00 F0 3F.
inline void StoreDouble(uint8_t* p, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    Store32(p, static_cast<uint32_t>(bits));
    Store32(p + 4, static_cast<uint32_t>(bits >> 32));
}

}  // namespace qlx

#endif  // QLX_FORMAT_BYTES_H
