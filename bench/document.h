// The documents the benchmarks save and open: made-up pictures with smooth gradients, edges and a
// little noise, so that both codecs work about as hard as on photographs. Each document is held
// twice: as the host holds it (planes) for the plug-in, and as the codec takes it (packed rows)
// for the baselines, so that neither side pays for a conversion the other does not.
#ifndef QLX_BENCH_DOCUMENT_H
#define QLX_BENCH_DOCUMENT_H

#include <cstdint>
#include <string>
#include <vector>

namespace qlxbench {

enum class Depth { Grey8, Rgb8, Grey16, Rgb16 };

int32_t ChannelsOf(Depth depth);
int32_t BytesPerSample(Depth depth);
// "grey8", "rgb8", "grey16", "rgb16".
const char* DepthName(Depth depth);

struct Shape {
    Depth depth;
    int32_t side;    // square documents: side × side pixels
    int32_t layers;  // 0 for 16-bit documents, which hold no layers
};

// One image as the host holds it: a plane per colour channel, then the alpha plane of a layer.
// Samples take BytesPerSample bytes, low byte first; rows are tight (width × bytes apart).
struct HostImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerSample = 1;
    std::vector<std::vector<uint8_t>> planes;
    std::vector<uint8_t*> pointers;  // the PlaneSet: the first row of every plane

    int32_t rowDistance() const { return width * bytesPerSample; }
};

// One embedded image as the codec takes it: packed rows of 1 (grey) or 3 bytes per pixel, the
// colour bytes in the order plane 2, plane 1, plane 0.
struct CodecImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 1;
    bool mask = false;  // coded lossless whatever the quality
    std::vector<uint8_t> pixels;

    int32_t rowBytes() const { return width * channels; }
};

struct Document {
    Shape shape;
    std::vector<HostImage> layers;  // each full-size, with an alpha plane
    HostImage merged;
    // The same pixels in the order the file holds them: every layer's image and mask, then the
    // merged image; for 16-bit documents the image of high bytes and the image of low bytes.
    std::vector<CodecImage> images;
};

// The document of `shape`, made on first use and kept for the rest of the run.
const Document& DocumentFor(const Shape& shape);

// "" when the `count` bytes agree, else "<what> differs at byte N: have X, want Y".
std::string FirstDifference(const uint8_t* have, const uint8_t* want, size_t count, const std::string& what);

// Planes of the document's size and depth, touched, for reading into: room for a layer with alpha
// (or the one image of a 16-bit document).
HostImage BlankPlanesFor(const Document& document);

}  // namespace qlxbench

#endif  // QLX_BENCH_DOCUMENT_H
