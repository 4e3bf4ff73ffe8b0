/*
 * Codes each segment independently on one zlib stream, initialised at first use and reset for each
 * later segment.
 */
#include "platform/fileio/zlib_deflater.h"

#include <limits.h>

namespace zelio {

namespace {

// `ready` must start false with the stream's zalloc, zfree and opaque set: deflateInit2 reads
// them.
bool Ready(ZlibDeflater& d) {
    if (d.ready) return deflateReset(&d.stream) == Z_OK;
    d.ready = deflateInit2(&d.stream, 1, Z_DEFLATED, kZlibRawWindow, 8, Z_RLE) == Z_OK;
    return d.ready;
}

}  // namespace

size_t ZlibDeflateSegment(ZlibDeflater& d, const uint8_t* raw, size_t rawBytes, uint8_t* out, size_t bound, bool last) {
    if (rawBytes > UINT_MAX || bound > UINT_MAX || !Ready(d)) return 0;
    z_stream& z = d.stream;
    z.next_in = const_cast<Bytef*>(raw);
    z.avail_in = static_cast<uInt>(rawBytes);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(bound);
    int result = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    // A full flush that leaves no room may still have output pending, so it counts as failure.
    bool done = last ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    return done ? bound - z.avail_out : 0;
}

void EndZlibDeflater(ZlibDeflater& d) {
    if (d.ready) deflateEnd(&d.stream);
    // Lets a later segment initialise the stream again.
    d.ready = false;
}

}  // namespace zelio
