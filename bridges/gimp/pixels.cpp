#include "bridges/gimp/pixels.h"

#include <cstring>

namespace qlxgimp {

namespace {

// A sample between the raster's little-endian order and the machine's.
uint16_t Load16Le(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
void Store16Le(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::vector<uint8_t> InterleavedColour(const qlxdriver::Raster& raster) {
    const size_t pixels = static_cast<size_t>(raster.width) * static_cast<size_t>(raster.height);
    const int channels = raster.colourPlanes;
    std::vector<uint8_t> out(pixels * static_cast<size_t>(channels) * static_cast<size_t>(raster.bytesPerSample));
    for (int c = 0; c < channels; ++c) {
        const uint8_t* plane = raster.planes[static_cast<size_t>(c)].data();
        if (raster.bytesPerSample == 1) {
            for (size_t i = 0; i < pixels; ++i) out[i * channels + c] = plane[i];
        } else {
            for (size_t i = 0; i < pixels; ++i) {
                const uint16_t sample = Load16Le(plane + 2 * i);
                std::memcpy(out.data() + 2 * (i * channels + c), &sample, 2);
            }
        }
    }
    return out;
}

void Deinterleave(const uint8_t* pixels, int channels, qlxdriver::Raster& raster) {
    const size_t count = static_cast<size_t>(raster.width) * static_cast<size_t>(raster.height);
    for (int c = 0; c < channels; ++c) {
        uint8_t* plane = raster.planes[static_cast<size_t>(c)].data();
        if (raster.bytesPerSample == 1) {
            for (size_t i = 0; i < count; ++i) plane[i] = pixels[i * channels + c];
        } else {
            for (size_t i = 0; i < count; ++i) {
                uint16_t sample;
                std::memcpy(&sample, pixels + 2 * (i * channels + c), 2);
                Store16Le(plane + 2 * i, sample);
            }
        }
    }
}

void MultiplyMask(std::vector<uint8_t>& alpha, const std::vector<uint8_t>& mask) {
    for (size_t i = 0; i < alpha.size() && i < mask.size(); ++i) {
        alpha[i] = static_cast<uint8_t>((alpha[i] * mask[i] + 127) / 255);
    }
}

}  // namespace qlxgimp
