// The two baselines every save and open is measured against: the same embedded images of the same
// document coded with the same settings, once through the codec library alone and once through
// libpng and libjpeg called directly. Each image is a file of its own; rows go in or out in one
// call from or into packed buffers, the codec's own layout, so nothing is repacked.
#ifndef QLX_BENCH_BASELINES_H
#define QLX_BENCH_BASELINES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/document.h"
#include "tests/support/memory_stream.h"

namespace qlxbench {

// How the plug-in codes each image of a document: masks always lossless and, in a lossy document,
// handed bottom row first.
inline bool CodedLossless(const CodecImage& image, int32_t quality) { return image.mask || quality == 100; }
inline bool BottomRowFirst(const CodecImage& image, int32_t quality) { return image.mask && quality != 100; }

// Where the baselines decode to: one buffer per kind of image, shared by every image of that kind.
struct DecodeTargets {
    std::vector<uint8_t> grey;
    std::vector<uint8_t> colour;

    uint8_t* For(const CodecImage& image) { return image.channels == 1 ? grey.data() : colour.data(); }
};

// Buffers for every image of `document`, touched.
DecodeTargets DecodeTargetsFor(const Document& document);

// Where an image's rows start and how far apart they lie, in `base` (its pixels or its target).
struct Rows {
    uint8_t* first;
    int32_t distance;
};
Rows RowsOf(const CodecImage& image, int32_t quality, uint8_t* base);

// "" when image `index` was coded lossy or `decoded` holds its pixels.
std::string CheckDecoded(const CodecImage& image, int32_t quality, const uint8_t* decoded, size_t index);

// Each returns "" on success, else what failed. With `verify`, every decoded image that was coded
// lossless is compared with the document's pixels.

using CodecFiles = std::vector<std::unique_ptr<qlxtest::MemoryStream>>;

std::string CodecSave(const Document& document, int32_t quality, CodecFiles& files);
std::string CodecOpen(CodecFiles& files, const Document& document, int32_t quality, DecodeTargets& targets,
                      bool verify);

// Each file keeps its capacity from one save to the next.
using DirectFiles = std::vector<std::vector<uint8_t>>;

std::string DirectSave(const Document& document, int32_t quality, DirectFiles& files);
// "" when both baselines wrote the same bytes for every image, as they do with the same settings.
std::string SameFiles(const CodecFiles& codec, const DirectFiles& direct);
std::string DirectOpen(const DirectFiles& files, const Document& document, int32_t quality, DecodeTargets& targets,
                       bool verify);

}  // namespace qlxbench

#endif  // QLX_BENCH_BASELINES_H
