/*
 * Repacks a layer's planar colour into one interleaved buffer and scales an alpha plane in place
 * by a mask.
 */
#include "bridges/gimp/pixels.h"

#include "driver/interleave.h"

namespace qlxgimp {

std::vector<uint8_t> InterleavedColour(const qlxdriver::Raster& raster) {
    std::vector<uint8_t> out(static_cast<size_t>(raster.width) * static_cast<size_t>(raster.height) *
                             static_cast<size_t>(raster.colourPlanes) * static_cast<size_t>(raster.bytesPerSample));
    qlxdriver::InterleavePlanes(raster, raster.colourPlanes, out.data());
    return out;
}

void MultiplyMask(std::vector<uint8_t>& alpha, const std::vector<uint8_t>& mask) {
    for (size_t i = 0; i < alpha.size() && i < mask.size(); ++i) {
        // Adding 127 rounds to nearest: 128 and 128 give 16511 / 255 = 64, and 255 leaves the
        // other factor unchanged.
        alpha[i] = static_cast<uint8_t>((alpha[i] * mask[i] + 127) / 255);
    }
}

}  // namespace qlxgimp
