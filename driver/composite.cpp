#include "driver/composite.h"

#include <algorithm>

namespace qlxdriver {

namespace {

constexpr uint32_t kFull = 255 * 255;

void DrawLayer(const Layer& layer, Raster& canvas) {
    const Raster& pixels = layer.pixels;
    const int32_t x0 = std::max(0, layer.left);
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(canvas.width, int64_t{layer.left} + pixels.width));
    const int32_t y0 = std::max(0, layer.top);
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(canvas.height, int64_t{layer.top} + pixels.height));
    const uint32_t opacity = static_cast<uint32_t>(std::clamp(layer.opacity, 0, 255));
    for (int32_t y = y0; y < y1; ++y) {
        const int32_t sourceY = y - layer.top;
        const uint8_t* alpha = pixels.alpha ? pixels.Row(pixels.colourPlanes, sourceY) : nullptr;
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t sourceX = x - layer.left;
            const uint32_t coverage = (alpha != nullptr ? alpha[sourceX] : 255) * opacity;
            for (int p = 0; p < canvas.colourPlanes; ++p) {
                uint8_t& out = canvas.Row(p, y)[x];
                const uint32_t in = pixels.Row(p, sourceY)[sourceX];
                out = static_cast<uint8_t>((in * coverage + out * (kFull - coverage) + kFull / 2) / kFull);
            }
        }
    }
}

}  // namespace

bool Composite(const Document& document, Raster& merged, std::string& error) {
    if (!AllocateRaster(merged, document.width, document.height, ColourPlanesOf(document.model), false, 1, error)) {
        return false;
    }
    for (auto& plane : merged.planes) std::fill(plane.begin(), plane.end(), 255);
    for (const Layer& layer : document.layers) {
        if (layer.visible) DrawLayer(layer, merged);
    }
    return true;
}

}  // namespace qlxdriver
