// zlib's raw deflate at level 1 with run-length matching, one segment at a time: the zlib engine
// codes every segment with it, the igzip engine its small ones.
#ifndef QLX_PLATFORM_FILEIO_ZLIB_DEFLATER_H
#define QLX_PLATFORM_FILEIO_ZLIB_DEFLATER_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace zelio {

// Raw deflate, a whole window: what a PNG's zlib stream holds.
constexpr int kZlibRawWindow = -15;

struct ZlibDeflater {
    z_stream stream;
    bool ready;  // `stream` initialised
};

// Deflates `rawBytes` into `out` (room for `bound` bytes) as a segment ending on a full flush,
// or the final one; returns its size, 0 on failure.
size_t ZlibDeflateSegment(ZlibDeflater& d, const uint8_t* raw, size_t rawBytes, uint8_t* out, size_t bound, bool last);

void EndZlibDeflater(ZlibDeflater& d);

}  // namespace zelio

#endif  // QLX_PLATFORM_FILEIO_ZLIB_DEFLATER_H
