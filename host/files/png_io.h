// PNG files in and out, through libpng: grey and RGB, 8 and 16 bits, with or without alpha.
#ifndef QLX_HOST_PNG_IO_H
#define QLX_HOST_PNG_IO_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/document.h"
#include "driver/raster.h"
#include "host/files/picture.h"

namespace qlxhost {


// Whether the 8 bytes are the PNG signature.
bool StartsLikePng(const uint8_t* head);

// Reads the PNG file at the file's current position. With `eightBits`, 16-bit samples are scaled
// to 8 bits (rounded). A colour profile, gamma and text chunks are named in `dropped`. On failure
// returns false with the cause in `error`.
bool ReadPng(FILE* file, bool eightBits, Picture& picture, std::string& error);

// How a written PNG is compressed: fast (the Up filter, bands of rows deflated on several threads
// by the codec's deflate engine: png_bands.h) or small (zlib level 9, libpng's choice of filters).
// Both are lossless.
enum class PngCompression { Fast, Small };

// What a PNG file holds: grey or RGB by its colour planes, alpha when it has an alpha plane, 16
// bits when its samples are two bytes.
struct PngShape {
    int32_t width = 0;
    int32_t height = 0;
    int colourPlanes = 1;
    bool alpha = false;
    int bytesPerSample = 1;

    int PlaneCount() const { return colourPlanes + (alpha ? 1 : 0); }
    size_t RowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(bytesPerSample); }
};

inline PngShape ShapeOf(const Raster& raster) {
    return {raster.width, raster.height, raster.colourPlanes, raster.alpha, raster.bytesPerSample};
}

struct PngState;
class PngBandCoder;

// A non-interlaced PNG written row by row, so that no whole image need be held.
class PngWriter {
public:
    PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    ~PngWriter();

    // Writes the head. `resolution` may be null.
    bool Start(FILE* file, const PngShape& shape, const Resolution* resolution, PngCompression compression,
               std::string& error);
    // The next row: one row of each plane (samples as in a Raster), colour planes then alpha.
    bool WriteRow(const uint8_t* const* planeRows, std::string& error);
    bool Finish(std::string& error);

private:
    bool Failed(std::string& error) const;

    std::unique_ptr<PngState> state_;      // libpng, for small files
    std::unique_ptr<PngBandCoder> bands_;  // the fast coder
    PngShape shape_;
    std::vector<uint8_t> row_;
};

// Writes `raster` whole (see PngWriter).
bool WritePng(FILE* file, const Raster& raster, const Resolution* resolution, PngCompression compression,
              std::string& error);

}  // namespace qlxhost

#endif  // QLX_HOST_PNG_IO_H
