// What the API dispatch (fileio.cpp) needs of the two codecs. Each codec keeps its own state
// behind an opaque pointer; the functions are C-style because libpng and libjpeg report errors by
// longjmp, which must never cross a C++ object with a destructor. The portable backend
// (portable_codec.h) implements the same functions.
#ifndef ZEL_FILEIO_INTERNAL_H
#define ZEL_FILEIO_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "abi/abi.h"

namespace zelio {

// Interlaced PNG and progressive (or any multi-scan) JPEG decode the whole image before the first
// row; such a buffer may take this much, past it the image is not opened.
constexpr size_t kWholeImageCap = size_t{256} << 20;

constexpr int32_t kPngMaxSide = 65535;
constexpr int32_t kJpegMaxSide = 65500;  // libjpeg's own limit

// More scans than this are taken for an attack: each scan may revisit the whole image.
constexpr int kJpegMaxScans = 500;

struct Shape {
    int32_t width;
    int32_t height;
    int32_t channels;  // 1 grey, 3 colour (B, G, R in memory)
};

// Rows move between the codec and `count` rows at first, first + distance, first + 2 * distance...
// Every rows function returns how many rows it completed; after a shortfall the codec is failed
// and does nothing more.

struct PngReader;
PngReader* PngOpen(HostStream* stream, Shape* shape);
int32_t PngReadRows(PngReader* reader, int32_t count, uint8_t* first, ptrdiff_t distance);
void PngCloseReader(PngReader* reader);

struct PngWriter;
PngWriter* PngCreate(HostStream* stream, const Shape* shape);
bool PngStartWrite(PngWriter* writer);
int32_t PngWriteRows(PngWriter* writer, int32_t count, const uint8_t* first, ptrdiff_t distance);
// Writes the tail and flushes; true when the whole file reached the stream.
bool PngFinish(PngWriter* writer);
void PngCloseWriter(PngWriter* writer);

struct JpegReader;
JpegReader* JpegOpen(HostStream* stream, Shape* shape);
int32_t JpegReadRows(JpegReader* reader, int32_t count, uint8_t* first, ptrdiff_t distance);
void JpegCloseReader(JpegReader* reader);

struct JpegWriter;
JpegWriter* JpegCreate(HostStream* stream, const Shape* shape, int quality);
bool JpegStartWrite(JpegWriter* writer);
int32_t JpegWriteRows(JpegWriter* writer, int32_t count, const uint8_t* first, ptrdiff_t distance);
bool JpegFinish(JpegWriter* writer);
void JpegCloseWriter(JpegWriter* writer);

}  // namespace zelio

#endif  // ZEL_FILEIO_INTERNAL_H
