// What the API dispatch (fileio.cpp) needs of the codecs: one row of functions and limits per
// codec format, which each backend supplies from its own files (png_codec.cpp and jpeg_codec.cpp,
// or portable_png.cpp and portable_jpeg.cpp). A codec keeps its state behind the opaque pointer
// its open or create returns; the functions are C-style because libpng and libjpeg report errors
// by longjmp, which must never cross a C++ object with a destructor.
#ifndef ZEL_FILEIO_INTERNAL_H
#define ZEL_FILEIO_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "abi/abi.h"
#include "platform/fileio/zelFileIOControl.h"

namespace zelio {

// Interlaced PNG and progressive (or any multi-scan) JPEG decode the whole image before the first
// row; such a buffer may take this much, past it the image is not opened.
constexpr size_t kWholeImageCap = size_t{256} << 20;

constexpr int32_t kPngMaxSide = 65535;
constexpr int32_t kJpegMaxSide = 65500;  // libjpeg's own limit

// More scans than this are taken for an attack: each scan may revisit the whole image.
constexpr int kJpegMaxScans = 500;

// Work bounds of a progressive JPEG, counted before it is decoded (jpeg_work.h). The largest image
// decoded whole has kWholeImageCap of coefficients, 64 of 2 bytes a block: 2^21 blocks. Sound
// progressive images take 2 to 20 scans, and libjpeg-turbo's guidance on limiting scans finds no
// real image needing more than 100: the budget is 100 scans over the largest image, about 2.1e8
// block visits, a few seconds of decoding at most. A many-scan file past it (442 scans over 11000
// x 11000 grey pixels is 8.4e8) is refused before any scan is decoded.
constexpr uint64_t kWholeImageBlocks = kWholeImageCap / 128;
constexpr uint64_t kJpegScanBlockBudget = 100 * kWholeImageBlocks;

struct Shape {
    int32_t width;
    int32_t height;
    int32_t channels;  // 1 grey, 3 colour (B, G, R in memory)
};

// One codec format. fileio.cpp has checked the arguments and keeps the count of rows: a codec is
// created only with a shape within its limits, and is asked for no more rows than the image has
// left. Rows move between the codec and `count` rows at first, first + distance,
// first + 2 * distance...; every rows function returns how many rows it completed, and after a
// shortfall the codec is failed and does nothing more. The close functions take what open or
// create returned.
struct CodecFormat {
    int32_t number;    // the codec format the API calls it by
    int32_t maxSide;   // the largest width and height it writes; its open refuses larger files itself
    int32_t rowOrder;  // what zelIOStartReadImage reports for its images

    // Reads the head up to the pixels; null for data that is no such image or past the limits.
    void* (*open)(HostStream* stream, Shape* shape);
    int32_t (*readRows)(void* reader, int32_t count, uint8_t* first, ptrdiff_t distance);
    void (*closeReader)(void* reader);

    // `quality` is 1 to 100; a format without one ignores it.
    void* (*create)(HostStream* stream, const Shape* shape, int quality);
    bool (*startWrite)(void* writer);
    int32_t (*writeRows)(void* writer, int32_t count, const uint8_t* first, ptrdiff_t distance);
    // Writes the tail and flushes; true when the whole file reached the stream.
    bool (*finish)(void* writer);
    void (*closeWriter)(void* writer);
};

extern const CodecFormat kPngFormat;
extern const CodecFormat kJpegFormat;
// PNG as the library coded it before its band coder, kept as the benchmarks' baseline: libpng (or
// stb) on one thread. The band reader also falls back on its reading side.
extern const CodecFormat kPngBaselineFormat;

// The test control, for what the codecs do inside a call (fileio.cpp).
// Counts one event of the kind; true for the one an armed failure names.
bool TestFails(ZelIOTestCall call);
// The rows of a band the test control asks for, 0 when it asks for none.
int32_t TestBandRows();
// Counts a band the band reader checked.
void CountBandRead();

}  // namespace zelio

#endif  // ZEL_FILEIO_INTERNAL_H
