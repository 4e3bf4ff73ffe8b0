// Between the driver's planar rasters (planes of samples, 16-bit ones little-endian) and GIMP's
// interleaved pixels (channels of one pixel together, 16-bit samples in the machine's order).
#ifndef QLX_BRIDGES_GIMP_PIXELS_H
#define QLX_BRIDGES_GIMP_PIXELS_H

#include <cstdint>
#include <vector>

#include "driver/raster.h"

namespace qlxgimp {

// The colour planes of `raster`, interleaved; the alpha plane (the mask) is left out.
std::vector<uint8_t> InterleavedColour(const qlxdriver::Raster& raster);

// Fills the first `channels` planes of `raster`, already allocated, from `pixels`: `channels`
// samples per pixel, rows packed, each of raster.bytesPerSample bytes in the machine's order.
void Deinterleave(const uint8_t* pixels, int channels, qlxdriver::Raster& raster);

// The coverage of a layer with both an alpha channel and a layer mask: alpha x mask, rounded.
void MultiplyMask(std::vector<uint8_t>& alpha, const std::vector<uint8_t>& mask);

}  // namespace qlxgimp

#endif  // QLX_BRIDGES_GIMP_PIXELS_H
