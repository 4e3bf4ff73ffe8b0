// GIMP's share of the pixels: a layer's colour as one interleaved buffer, and the coverage of a
// layer with both alpha and a layer mask.
#ifndef QLX_BRIDGES_GIMP_PIXELS_H
#define QLX_BRIDGES_GIMP_PIXELS_H

#include <cstdint>
#include <vector>

#include "driver/raster.h"

namespace qlxgimp {

// The colour planes of `raster`, interleaved; the alpha plane (the mask) is left out.
std::vector<uint8_t> InterleavedColour(const qlxdriver::Raster& raster);

// The coverage of a layer with both an alpha channel and a layer mask: alpha x mask, rounded.
void MultiplyMask(std::vector<uint8_t>& alpha, const std::vector<uint8_t>& mask);

}  // namespace qlxgimp

#endif  // QLX_BRIDGES_GIMP_PIXELS_H
