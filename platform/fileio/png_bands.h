// The codec's own PNGs, which its band writer (png_band_writer.cpp) writes and its band reader
// (png_band_reader.cpp) decodes on several threads. They are ordinary non-interlaced 8-bit grey or
// RGB PNGs:
//   signature, IHDR, qxBD (the band index), one IDAT per band, IEND
// The image is cut into bands of `bandRows` rows (the last may have fewer). Rows are filtered Up,
// except the first row of each band, filtered Sub, so that a band needs nothing of the one before;
// each band is one segment of the zlib stream, coded apart (deflate_engine.h). The first IDAT holds
// the zlib header before its segment, the last one the stream's Adler-32 after its segment.
//
// qxBD is ancillary, private, reserved bit clear and unsafe to copy, so that an editor that changes
// the pixels drops it. It is written as zeros before the first IDAT and filled in when the image
// closes. Its data, big-endian:
//   offset  size  field
//   0       4     version (1)
//   4       4     band rows
//   8       4     band count
//   12      8*n   where each band's segment ends, counted from the start of the zlib stream
//
// Memory: a writer or reader holds (threads + 1) bands, each its rows with their filter bytes and
// its coded segment, besides the index (8 bytes a band). That replaces "a few rows" for lossless
// images; a band is kept within kMaxBandBytes whatever the width.
#ifndef ZEL_FILEIO_PNG_BANDS_H
#define ZEL_FILEIO_PNG_BANDS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/fileio/fileio_internal.h"

namespace zelio {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const uint8_t kIhdrType[4] = {'I', 'H', 'D', 'R'};
const uint8_t kIdatType[4] = {'I', 'D', 'A', 'T'};
const uint8_t kIendType[4] = {'I', 'E', 'N', 'D'};
const uint8_t kBandIndexType[4] = {'q', 'x', 'B', 'D'};

// A chunk's length and type before its data, its CRC after.
constexpr size_t kChunkHeadBytes = 8;
constexpr size_t kChunkCrcBytes = 4;
constexpr size_t kIhdrBytes = 13;

constexpr uint32_t kBandIndexVersion = 1;
constexpr size_t kBandIndexHeadBytes = 12;
constexpr size_t kBandIndexEntryBytes = 8;

// Where the index's data starts in the file: behind the signature, the IHDR chunk and its own
// chunk head.
constexpr size_t kBandIndexAt = sizeof kPngSignature + kChunkHeadBytes + kIhdrBytes + kChunkCrcBytes + kChunkHeadBytes;

// 32 KiB window, deflate, the fastest level; the header's check bits make it a multiple of 31.
const uint8_t kZlibHeader[2] = {0x78, 0x01};
constexpr size_t kAdlerBytes = 4;

// Rows per band, chosen by measurement (docs/performance.md); a band's rows with their filter
// bytes take at most kMaxBandBytes, so wide images get fewer.
constexpr int32_t kDefaultBandRows = 64;
constexpr size_t kMaxBandBytes = size_t{8} << 20;

// Filter types of PNG rows.
enum PngFilter : uint8_t { kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterAverage = 3, kFilterPaeth = 4 };

inline uint32_t Big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t Big64(const uint8_t* p) { return uint64_t(Big32(p)) << 32 | Big32(p + 4); }
inline void PutBig32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void PutBig64(uint8_t* p, uint64_t v) {
    PutBig32(p, uint32_t(v >> 32));
    PutBig32(p + 4, uint32_t(v));
}

// Bytes of `rows` rows of `rowBytes` each with its filter byte.
inline size_t BandBytes(int32_t rows, size_t rowBytes) { return size_t(rows) * (rowBytes + 1); }
inline int32_t BandCount(int32_t height, int32_t bandRows) { return (height - 1) / bandRows + 1; }
inline size_t BandIndexBytes(int32_t bands) { return kBandIndexHeadBytes + size_t(bands) * kBandIndexEntryBytes; }

// Swaps the first and third byte of every pixel of a colour row: B, G, R to R, G, B and back.
void SwapRedBlue(uint8_t* row, size_t rowBytes);

// The band writer: the lossless writing side of both backends' kPngFormat.
void* BandWriterCreate(HostStream* stream, const Shape* shape, int quality);
bool BandWriterStart(void* writer);
int32_t BandWriterRows(void* writer, int32_t count, const uint8_t* first, ptrdiff_t distance);
bool BandWriterFinish(void* writer);
void BandWriterClose(void* writer);

}  // namespace zelio

#endif  // ZEL_FILEIO_PNG_BANDS_H
