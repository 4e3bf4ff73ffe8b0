// Between the driver's planar rasters (one plane per channel, 16-bit samples little-endian) and
// the interleaved pixels of the programs the bridges serve (the channels of a pixel side by side,
// 16-bit samples in the machine's order).
#ifndef QLX_DRIVER_INTERLEAVE_H
#define QLX_DRIVER_INTERLEAVE_H

#include <cstdint>

#include "driver/raster.h"

namespace qlxdriver {

// Interleaves `width` pixels from the rows of `planes` planes (`planeRows[p]`) into `out`.
void InterleaveRow(const uint8_t* const* planeRows, int planes, int32_t width, int sampleBytes, uint8_t* out);

// Spreads `width` interleaved pixels of `planes` channels from `in` over the planes' rows.
void DeinterleaveRow(const uint8_t* in, int planes, int32_t width, int sampleBytes, uint8_t* const* planeRows);

// The first `planes` planes of `raster`, row after row, into `out` (height x width x planes
// samples).
void InterleavePlanes(const Raster& raster, int planes, uint8_t* out);

// Fills the first `planes` planes of `raster`, already allocated, from such pixels.
void DeinterleavePlanes(const uint8_t* in, int planes, Raster& raster);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_INTERLEAVE_H
