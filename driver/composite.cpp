#include "driver/composite.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace qlxdriver {

namespace {

constexpr uint32_t kFull = 255 * 255;

// Coverage of `count` pixels of a layer's row: its mask (or all of it) times its opacity.
void RowCoverage(const uint8_t* alpha, uint32_t opacity, int32_t count, uint32_t* coverage) {
    for (int32_t x = 0; x < count; ++x) coverage[x] = (alpha != nullptr ? alpha[x] : 255u) * opacity;
}

// Source-over of one plane's row with the coverage of each pixel, rounded to the nearest level.
void BlendRow(const uint8_t* in, const uint32_t* coverage, int32_t count, uint8_t* out) {
    for (int32_t x = 0; x < count; ++x) {
        const uint32_t c = coverage[x];
        out[x] = static_cast<uint8_t>((in[x] * c + out[x] * (kFull - c) + kFull / 2) / kFull);
    }
}

// Rows [y0, y1) of the canvas with `layer` drawn over them; `coverage` holds a row of the canvas.
void DrawLayerRows(const Layer& layer, Raster& canvas, int32_t y0, int32_t y1, std::vector<uint32_t>& coverage) {
    const Raster& pixels = layer.pixels;
    const int32_t x0 = std::max(0, layer.left);
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(canvas.width, int64_t{layer.left} + pixels.width));
    y0 = std::max(y0, layer.top);
    y1 = static_cast<int32_t>(std::min<int64_t>(y1, int64_t{layer.top} + pixels.height));
    if (x0 >= x1) return;
    const uint32_t opacity = static_cast<uint32_t>(std::clamp(layer.opacity, 0, 255));
    const int32_t count = x1 - x0, sourceX = x0 - layer.left;
    for (int32_t y = y0; y < y1; ++y) {
        const int32_t sourceY = y - layer.top;
        RowCoverage(pixels.alpha ? pixels.Row(pixels.colourPlanes, sourceY) + sourceX : nullptr, opacity, count,
                    coverage.data());
        for (int p = 0; p < canvas.colourPlanes; ++p) {
            BlendRow(pixels.Row(p, sourceY) + sourceX, coverage.data(), count, canvas.Row(p, y) + x0);
        }
    }
}

// Rows [y0, y1) of the merged image: white, then every visible layer bottom first. `coverage`
// holds a row of the image already, so that nothing is allocated here.
void ComposeRows(const Document& document, Raster& merged, int32_t y0, int32_t y1, std::vector<uint32_t>& coverage) {
    for (int p = 0; p < merged.colourPlanes; ++p) {
        std::fill(merged.Row(p, y0), merged.Row(p, y0) + merged.RowBytes() * static_cast<size_t>(y1 - y0), 255);
    }
    for (const Layer& layer : document.layers) {
        if (layer.visible) DrawLayerRows(layer, merged, y0, y1, coverage);
    }
}

// Images below this many pixels a thread are composed on the calling thread alone.
constexpr int64_t kPixelsPerThread = int64_t{1} << 18;
constexpr unsigned kMaxThreads = 8;

unsigned ThreadsFor(const Raster& merged) {
    const int64_t pixels = int64_t{merged.width} * merged.height;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int64_t useful = std::max<int64_t>(1, std::min<int64_t>(merged.height, pixels / kPixelsPerThread));
    return static_cast<unsigned>(std::min<int64_t>({int64_t{cores}, int64_t{kMaxThreads}, useful}));
}

}  // namespace

bool Composite(const Document& document, Raster& merged, std::string& error) {
    if (!AllocateRaster(merged, document.width, document.height, ColourPlanesOf(document.model), false, 1, error)) {
        return false;
    }
    // Bands of rows on several threads, each band written by one thread only. A band whose thread
    // cannot be started is composed here.
    const unsigned threads = ThreadsFor(merged);
    std::vector<std::vector<uint32_t>> coverage(threads, std::vector<uint32_t>(static_cast<size_t>(merged.width)));
    std::vector<std::thread> workers;
    workers.reserve(threads);
    const auto band = [&](unsigned i) { return static_cast<int32_t>(int64_t{merged.height} * i / threads); };
    for (unsigned i = 1; i < threads; ++i) {
        try {
            workers.emplace_back([&, i] { ComposeRows(document, merged, band(i), band(i + 1), coverage[i]); });
        } catch (const std::system_error&) {
            ComposeRows(document, merged, band(i), band(i + 1), coverage[i]);
        }
    }
    ComposeRows(document, merged, band(0), band(1), coverage[0]);
    for (std::thread& worker : workers) worker.join();
    return true;
}

}  // namespace qlxdriver
