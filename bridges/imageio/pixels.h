// Rows between the driver's planar layout (one plane per channel, 16-bit samples little-endian)
// and the image library's native one (channels interleaved pixel by pixel, 16-bit samples in the
// machine's order).
#ifndef QLX_BRIDGES_IMAGEIO_PIXELS_H
#define QLX_BRIDGES_IMAGEIO_PIXELS_H

#include <cstdint>

namespace qlximageio {

// Interleaves `width` pixels from the rows of `planes` planes (`planeRows[p]`) into `out`.
void InterleaveRow(const uint8_t* const* planeRows, int planes, int32_t width, int sampleBytes, uint8_t* out);

// Spreads `width` interleaved pixels of `planes` channels from `in` over the planes' rows.
void DeinterleaveRow(const uint8_t* in, int planes, int32_t width, int sampleBytes, uint8_t* const* planeRows);

}  // namespace qlximageio

#endif  // QLX_BRIDGES_IMAGEIO_PIXELS_H
