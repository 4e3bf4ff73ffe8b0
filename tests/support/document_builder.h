// Lays out QLX documents for reading tests, independently of the plug-in's writer: a header, a
// directory, name blocks, text chunks and image chunks whose images come from the real codec
// library. Every field can be set to anything, so that tests can make the faults they show.
#ifndef QLX_TESTS_SUPPORT_DOCUMENT_BUILDER_H
#define QLX_TESTS_SUPPORT_DOCUMENT_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abi/abi.h"

namespace qlxtest {

// The pixels of one embedded image: grey is one byte per pixel; colour is three bytes per pixel in
// the codec's order, plane 2, plane 1, plane 0.
struct Pixels {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 1;
    std::vector<uint8_t> bytes;

    uint8_t at(int32_t x, int32_t y, int32_t byte = 0) const {
        return bytes[(static_cast<size_t>(y) * width + x) * channels + byte];
    }
};

// Every byte different from its neighbours, and different for each seed.
Pixels Pattern(int32_t width, int32_t height, int32_t channels, uint32_t seed);
// Every pixel byte `value`.
Pixels Filled(int32_t width, int32_t height, int32_t channels, uint8_t value);

// What the codec library is told of an image of `channels` (1 or 3) bytes a pixel in codec format
// `format`, with its options (LosslessOptions or LossyOptions), or none.
EncodeParams CodecParams(int32_t format, int32_t channels, int32_t width, int32_t height, const void* options);

// The image as the codec library writes it, in codec format 2 (lossless) or 1 (lossy).
std::vector<uint8_t> EncodeImage(const Pixels& pixels, int32_t codecFormat);

// A lossless image file that holds only its head (signature, size and colour kind, then a pixel
// chunk that holds nothing): the codec opens and starts it, and no row can be decoded.
std::vector<uint8_t> HeadOnlyImage(uint32_t width, uint32_t height, bool colour);

// A valid 8-bit grey PNG of `width` x `height` whose every pixel is 0, laid out directly and
// coded in about a thousandth of its pixels' bytes: a large image in a small file, made fast.
std::vector<uint8_t> ZeroGreyPng(uint32_t width, uint32_t height);

// One scan of a one-component progressive JPEG: its first and last coefficient and its successive
// approximation bits, high and low.
struct JpegScan {
    int first, last, high, low;
};

// A valid progressive grey JPEG of `width` x `height` whose every coefficient is 0, coded in
// `scans` (the first is the DC scan {0, 0, 0, 0}). The DC scan takes one bit a block; every other
// scan a few bytes whatever the image's size, since a run of empty blocks costs one code.
std::vector<uint8_t> ZeroProgressiveJpeg(uint16_t width, uint16_t height, const std::vector<JpegScan>& scans);

// The DC scan, then `bits` scans for each of the 63 AC coefficients alone: the first at low bit
// bits - 1, then a refinement for every lower bit. 1 + 63 x bits scans of a legal progression.
std::vector<JpegScan> OneCoefficientScans(int bits);

// One text chunk. `record` (the TextRecord) and `extra` (the TextExtra) are laid out by the test;
// AddTextChunk fills in ansiTextOffset, extraOffset and unicodeTextOffset for the blocks present.
struct TextChunk {
    int32_t chunkKind = 3;
    std::vector<uint8_t> record = std::vector<uint8_t>(184, 0);
    std::vector<uint8_t> extra = std::vector<uint8_t>(784, 0);
    bool withExtra = true;
    // The StringBlocks; each count is the characters with the zero one unless given.
    std::optional<std::string> ansiText;
    std::optional<int32_t> ansiCount;
    std::optional<std::u16string> unicodeText;
    std::optional<int32_t> unicodeCount;
};

// A layer as AddLayer lays it out: name block, image chunk, mask chunk.
struct LayerSpec {
    Pixels image;
    int32_t chunkKind = 1;  // 1 lossless, 2 lossy
    std::optional<Pixels> mask;
    std::optional<std::string> name;  // UTF-8, stored with encoding 1
    int32_t left = 0;
    int32_t bottomMargin = 0;
    int32_t opacity = 100;
    int32_t flags = 2;
};

// A layer of `image` with every other field at its default.
inline LayerSpec LayerOf(Pixels image) {
    LayerSpec layer;
    layer.image = std::move(image);
    return layer;
}

class DocumentBuilder {
public:
    // Header with signature, version 3, the size, depth and layerCount given, 72 dpi both ways,
    // and a zero-filled directory of `layerCount` records behind it.
    DocumentBuilder(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t layerCount);

    void SetHeader(int offset, int32_t value);
    void SetRecord(int32_t index, int offset, int32_t value);

    // Appends raw bytes at the end; returns their offset.
    int32_t Append(const std::vector<uint8_t>& bytes);
    // Appends 4-byte-aligned a ChunkHeader of `chunkKind` and the given image file; returns the
    // ChunkHeader's offset.
    int32_t AddImageFile(const std::vector<uint8_t>& file, int32_t chunkKind);
    // The same with `pixels` encoded in the codec format that `chunkKind` stands for.
    int32_t AddImage(const Pixels& pixels, int32_t chunkKind = 1);
    // A NameBlock of exactly these fields and bytes.
    int32_t AddNameBlock(int32_t byteCount, int32_t encoding, const std::string& bytes);
    // A NameBlock holding `text` and its zero byte.
    int32_t AddName(const std::string& text, int32_t encoding = 1);
    int32_t AddTextChunk(const TextChunk& text);

    // Lays out `layer` and fills record `index` for it.
    void AddLayer(int32_t index, const LayerSpec& layer);
    // Stores the merged image and points compositeOffset at it.
    void AddMergedImage(const Pixels& pixels, int32_t chunkKind = 1);

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace qlxtest

#endif  // QLX_TESTS_SUPPORT_DOCUMENT_BUILDER_H
