/*
 * Computes square test pictures from pixel position, channel and seed alone, with no random
 * source. DocumentFor looks a shape up in a static map and on a miss builds it: planes are made
 * first, then copied into the packed images, layers before the merged picture. The map owns each
 * document through a pointer, so a returned reference stays valid as more shapes are added. Opens
 * read into zeroed planes of matching size, and the byte comparison reports where a result first
 * departs from the original.
 */
#include "bench/document.h"

#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace qlxbench {

int32_t ChannelsOf(Depth depth) { return depth == Depth::Grey8 || depth == Depth::Grey16 ? 1 : 3; }

int32_t BytesPerSample(Depth depth) { return depth == Depth::Grey16 || depth == Depth::Rgb16 ? 2 : 1; }

const char* DepthName(Depth depth) {
    switch (depth) {
        case Depth::Grey8: return "grey8";
        case Depth::Rgb8: return "rgb8";
        case Depth::Grey16: return "grey16";
        case Depth::Rgb16: return "rgb16";
    }
    return "?";
}

namespace {

// Unsigned arithmetic wraps by definition, so the noise repeats exactly. The shifts bring high
// bits down, because the callers keep only the low 3 or 9 bits.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t salt) {
    uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

int32_t Clamp(int32_t v, int32_t high) { return v < 0 ? 0 : v > high ? high : v; }

// A picture channel: a diagonal gradient across the whole image, a grid of flat blocks that adds
// hard edges, a short ripple and noise of a few levels.
int32_t Sample8(int32_t side, int32_t x, int32_t y, uint32_t channel, uint32_t seed) {
    // The two weights add up to 6 for every channel, so the gradient stays just under 200. With
    // side 1024 and x = y = 512 it is 512 * 6 * 200 / 6144 = 100.
    int32_t gradient = static_cast<int32_t>((int64_t{x} * (2 + channel) + int64_t{y} * (4 - channel)) * 200 /
                                            (int64_t{side} * 6));
    // At least 1, or a side below 8 would divide by zero.
    int32_t block = side / 8 > 0 ? side / 8 : 1;
    int32_t edges = (x / block + y / block + static_cast<int32_t>(seed)) % 5 == 0 ? 50 : 0;
    int32_t phase = (x * 7 + y * 3 + static_cast<int32_t>(seed * 31 + channel * 17)) & 63;
    int32_t ripple = (phase < 32 ? phase : 63 - phase) / 2;
    int32_t noise = static_cast<int32_t>(Hash(x, y, seed * 4 + channel) & 7) - 4;
    // The sum lies between -4 and 199 + 50 + 15 + 3 = 267, hence the clamp.
    return Clamp(gradient + edges + ripple + noise, 255);
}

// 16-bit samples: the 8-bit picture scaled up, with the low byte as noisy as a camera's.
int32_t Sample16(int32_t side, int32_t x, int32_t y, uint32_t channel, uint32_t seed) {
    int32_t noise = static_cast<int32_t>(Hash(x, y, seed * 4 + channel + 1000) & 511) - 256;
    // The factor 257 maps 255 to 65535 and puts the same value in both bytes: 100 becomes 25700,
    // bytes 100 and 100, before noise of -256 to 255 is added.
    return Clamp(Sample8(side, x, y, channel, seed) * 257 + noise, 65535);
}

// A soft-edged ellipse, placed by the seed: opaque inside, clear outside, a 16-pixel ramp between.
uint8_t Alpha(int32_t side, int32_t x, int32_t y, uint32_t seed) {
    double cx = side * (0.4 + 0.05 * seed);
    double cy = side * (0.6 - 0.05 * seed);
    double rx = side * 0.35;
    double ry = side * 0.25;
    double dx = (x - cx) / rx;
    double dy = (y - cy) / ry;
    // Zero on the rim, which gives alpha 128. Straight up or down, 8 pixels inward give -0.5 and
    // alpha 255, and 8 outward give 0.5 and alpha 0.
    double outside = (std::sqrt(dx * dx + dy * dy) - 1.0) * ry / 16.0;
    return static_cast<uint8_t>(Clamp(static_cast<int32_t>(std::lround(255.0 * (0.5 - outside))), 255));
}

void FillPointers(HostImage& image) {
    // The pointers lead into the planes' own storage, so this runs after the last plane is added.
    // Moving a HostImage keeps them valid; a copy would still point at the original's planes.
    image.pointers.clear();
    for (std::vector<uint8_t>& plane : image.planes) image.pointers.push_back(plane.data());
}

HostImage MakeHostImage(const Shape& shape, uint32_t seed, bool alpha) {
    HostImage image;
    image.width = image.height = shape.side;
    image.bytesPerSample = BytesPerSample(shape.depth);
    int32_t channels = ChannelsOf(shape.depth);
    size_t samples = static_cast<size_t>(shape.side) * shape.side;
    for (int32_t c = 0; c < channels; ++c) {
        std::vector<uint8_t> plane(samples * image.bytesPerSample);
        for (int32_t y = 0; y < shape.side; ++y) {
            for (int32_t x = 0; x < shape.side; ++x) {
                size_t at = static_cast<size_t>(y) * shape.side + x;
                if (image.bytesPerSample == 1) {
                    plane[at] = static_cast<uint8_t>(Sample8(shape.side, x, y, c, seed));
                } else {
                    int32_t v = Sample16(shape.side, x, y, c, seed);
                    plane[2 * at] = static_cast<uint8_t>(v & 0xFF);
                    plane[2 * at + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
        }
        image.planes.push_back(std::move(plane));
    }
    // The alpha plane goes last, where MaskForCodec takes it from.
    if (alpha) {
        std::vector<uint8_t> plane(samples);
        for (int32_t y = 0; y < shape.side; ++y)
            for (int32_t x = 0; x < shape.side; ++x) plane[static_cast<size_t>(y) * shape.side + x] = Alpha(shape.side, x, y, seed);
        image.planes.push_back(std::move(plane));
    }
    FillPointers(image);
    return image;
}

// The codec's packed rows of one byte of every sample (`byte` 0 low, 1 high for 16-bit planes):
// colour pixels take plane 2, plane 1, plane 0 in that order.
CodecImage PackForCodec(const HostImage& image, int32_t channels, int32_t byte) {
    CodecImage packed;
    packed.width = image.width;
    packed.height = image.height;
    packed.channels = channels;
    size_t samples = static_cast<size_t>(image.width) * image.height;
    packed.pixels.resize(samples * channels);
    // The channel count leaves out a layer's alpha plane: with 3, c = 0 takes plane 2 and plane 3
    // is never read. From a 16-bit sample 0x1234, byte 1 gives 0x12 and byte 0 gives 0x34.
    for (size_t i = 0; i < samples; ++i)
        for (int32_t c = 0; c < channels; ++c)
            packed.pixels[i * channels + c] = image.planes[channels - 1 - c][i * image.bytesPerSample + byte];
    return packed;
}

CodecImage MaskForCodec(const HostImage& layer) {
    CodecImage mask;
    mask.width = layer.width;
    mask.height = layer.height;
    mask.mask = true;
    mask.pixels = layer.planes.back();
    return mask;
}

std::unique_ptr<Document> MakeDocument(const Shape& shape) {
    auto document = std::make_unique<Document>();
    document->shape = shape;
    int32_t channels = ChannelsOf(shape.depth);
    for (int32_t i = 0; i < shape.layers; ++i) {
        // Layer seeds start at 1 because the merged picture uses 0. Three layers give six images
        // here, and seven with the merged one.
        document->layers.push_back(MakeHostImage(shape, static_cast<uint32_t>(i + 1), true));
        document->images.push_back(PackForCodec(document->layers.back(), channels, 0));
        document->images.push_back(MaskForCodec(document->layers.back()));
    }
    document->merged = MakeHostImage(shape, 0, false);
    if (BytesPerSample(shape.depth) == 1) {
        document->images.push_back(PackForCodec(document->merged, channels, 0));
    } else {
        document->images.push_back(PackForCodec(document->merged, channels, 1));
        document->images.push_back(PackForCodec(document->merged, channels, 0));
    }
    return document;
}

}  // namespace

const Document& DocumentFor(const Shape& shape) {
    static std::map<std::tuple<int, int32_t, int32_t>, std::unique_ptr<Document>> documents;
    std::unique_ptr<Document>& slot = documents[{static_cast<int>(shape.depth), shape.side, shape.layers}];
    if (slot == nullptr) slot = MakeDocument(shape);
    return *slot;
}

std::string FirstDifference(const uint8_t* have, const uint8_t* want, size_t count, const std::string& what) {
    for (size_t i = 0; i < count; ++i) {
        if (have[i] != want[i])
            return what + " differs at byte " + std::to_string(i) + ": have " + std::to_string(have[i]) + ", want " +
                   std::to_string(want[i]);
    }
    return "";
}

HostImage BlankPlanesFor(const Document& document) {
    const Shape& shape = document.shape;
    HostImage planes;
    planes.width = planes.height = shape.side;
    planes.bytesPerSample = BytesPerSample(shape.depth);
    size_t bytes = static_cast<size_t>(shape.side) * shape.side * planes.bytesPerSample;
    // One set of planes serves for every layer in turn: Rgb8 with layers gets 4 planes, Rgb16
    // without layers 3.
    int32_t count = ChannelsOf(shape.depth) + (shape.layers > 0 ? 1 : 0);
    for (int32_t i = 0; i < count; ++i) planes.planes.emplace_back(bytes, uint8_t{0});
    FillPointers(planes);
    return planes;
}

}  // namespace qlxbench
