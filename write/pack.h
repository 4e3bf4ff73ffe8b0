// Repacking one row of the host's planes into the codec's row layout. A codec colour pixel is
// three bytes in the order plane 2, plane 1, plane 0; a 16-bit sample is little-endian, its high
// byte at the odd offset. Each kernel has a vector path for processors with SSSE3 and a portable
// loop; the source rows and the destination rows never overlap.
#ifndef QLX_WRITE_PACK_H
#define QLX_WRITE_PACK_H

#include <stdint.h>

namespace qlx {

// One row of 16-bit grey samples: the high bytes to `high`, the low bytes to `low`, `width` each.
void SplitGrey16(const uint8_t* samples, uint8_t* high, uint8_t* low, int32_t width);

// One row of three 8-bit planes to `width` codec pixels.
void InterleaveColour(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, uint8_t* pixels,
                      int32_t width);

// One row of three 16-bit planes to `width` codec pixels of high bytes and as many of low bytes.
void SplitColour16(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, uint8_t* high,
                   uint8_t* low, int32_t width);

}  // namespace qlx

#endif  // QLX_WRITE_PACK_H
