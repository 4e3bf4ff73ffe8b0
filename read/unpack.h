// Row kernels of the reader: codec rows into the host's planes. Each has a vector path for
// processors with SSSE3 and a portable loop.
//
// A codec colour pixel is three bytes in the order plane 2, plane 1, plane 0. A 16-bit sample is
// two bytes, low byte first; a 16-bit document stores its low and high bytes as two 8-bit images.
#ifndef QLX_READ_UNPACK_H
#define QLX_READ_UNPACK_H

#include <stdint.h>

namespace qlx {

// `width` colour pixels into one byte per pixel in each of the three planes.
void UnpackColourRow(const uint8_t* pixels, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, int32_t width);

// `width` grey samples of 16 bits from a row of low bytes and a row of high bytes.
void JoinSixteenRow(const uint8_t* low, const uint8_t* high, uint8_t* samples, int32_t width);

// `width` colour pixels of 16-bit samples from a row of low-byte pixels and a row of high-byte
// pixels, into two bytes per pixel in each of the three planes.
void JoinFortyEightRow(const uint8_t* low, const uint8_t* high, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2,
                       int32_t width);

}  // namespace qlx

#endif  // QLX_READ_UNPACK_H
