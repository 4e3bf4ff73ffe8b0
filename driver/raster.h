// The host's pixels: planar, one plane per colour channel (grey, or R, G, B) and an optional
// alpha plane last, rows packed top row first. Samples are one byte, or two bytes little-endian
// at 16 bits per channel, the layout the plug-in exchanges.
#ifndef QLX_DRIVER_RASTER_H
#define QLX_DRIVER_RASTER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/digest.h"

namespace qlxdriver {

struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    int colourPlanes = 0;  // 1 grey, 3 RGB
    bool alpha = false;
    int bytesPerSample = 1;  // 1 or 2
    std::vector<std::vector<uint8_t>> planes;

    int PlaneCount() const { return colourPlanes + (alpha ? 1 : 0); }
    size_t RowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(bytesPerSample); }
    uint8_t* Row(int plane, int32_t y) { return planes[plane].data() + RowBytes() * static_cast<size_t>(y); }
    const uint8_t* Row(int plane, int32_t y) const {
        return planes[plane].data() + RowBytes() * static_cast<size_t>(y);
    }
    bool Empty() const { return planes.empty(); }
};

// The digest of each plane of `raster`.
std::vector<uint64_t> DigestPlanes(const Raster& raster);

// The most bytes the host holds for the planes of one image; larger images are refused before
// anything is allocated.
constexpr int64_t kMaxRasterBytes = int64_t{1} << 30;

// Bytes of `planes` planes of `rowBytes` x `height`, computed in 64 bits; -1 when a factor is
// negative or the product passes kMaxRasterBytes.
int64_t PlaneBytes(int64_t rowBytes, int64_t height, int64_t planes);

// Sizes and allocates `raster` (zero samples). On refusal returns false with the cause in `error`.
bool AllocateRaster(Raster& raster, int32_t width, int32_t height, int colourPlanes, bool alpha, int bytesPerSample,
                    std::string& error);

// The same pixels as RGB: a grey plane is copied into R, G and B; alpha stays.
Raster ExpandToRgb(const Raster& raster);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_RASTER_H
