// The deflate engine over zlib: level 1 with run-length matching, the settings the library's
// libpng writer used (measured by tests/fileio/codec_speed.cpp).
#include <limits.h>
#include <stdlib.h>
#include <zlib.h>

#include "platform/fileio/deflate_engine.h"
#include "platform/fileio/zelFileIOControl.h"

namespace zelio {

struct DeflateEngine {
    z_stream deflater;
    z_stream inflater;
    bool deflating;  // deflater initialised
    bool inflating;  // inflater initialised
};

namespace {

// Raw deflate, a whole window: what a PNG's zlib stream holds.
constexpr int kRawWindow = -15;

bool ReadyDeflater(DeflateEngine* e) {
    if (e->deflating) return deflateReset(&e->deflater) == Z_OK;
    e->deflating = deflateInit2(&e->deflater, 1, Z_DEFLATED, kRawWindow, 8, Z_RLE) == Z_OK;
    return e->deflating;
}

bool ReadyInflater(DeflateEngine* e) {
    if (e->inflating) return inflateReset(&e->inflater) == Z_OK;
    e->inflating = inflateInit2(&e->inflater, kRawWindow) == Z_OK;
    return e->inflating;
}

}  // namespace

int32_t DeflateEngineKind() { return kZelIOTestZlib; }

DeflateEngine* NewDeflateEngine() { return static_cast<DeflateEngine*>(calloc(1, sizeof(DeflateEngine))); }

void FreeDeflateEngine(DeflateEngine* e) {
    if (e == nullptr) return;
    if (e->deflating) deflateEnd(&e->deflater);
    if (e->inflating) inflateEnd(&e->inflater);
    free(e);
}


size_t DeflateSegment(DeflateEngine* e, const uint8_t* raw, size_t rawBytes, uint8_t* out, bool last) {
    size_t bound = SegmentBound(rawBytes);
    if (rawBytes > UINT_MAX || bound > UINT_MAX || !ReadyDeflater(e)) return 0;
    z_stream& z = e->deflater;
    z.next_in = const_cast<Bytef*>(raw);
    z.avail_in = static_cast<uInt>(rawBytes);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(bound);
    int result = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    bool done = last ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    return done ? bound - z.avail_out : 0;
}

bool InflateSegment(DeflateEngine* e, const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes, bool last) {
    if (inBytes > UINT_MAX || outBytes >= UINT_MAX || !ReadyInflater(e)) return false;
    z_stream& z = e->inflater;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(inBytes);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(outBytes + 1);
    // Block by block, so that where the input ends is seen: zlib reports in data_type the bits
    // left over in its last byte (+64 inside the final block, +128 right after a block's end).
    int result = Z_OK;
    while (result == Z_OK && z.avail_in > 0) result = inflate(&z, Z_BLOCK);
    if (z.total_out != outBytes || z.avail_in != 0) return false;
    // Z_BLOCK stops after the final block too, before the stream's end is reported.
    if (last && result == Z_OK) result = inflate(&z, Z_NO_FLUSH);
    if (last) return result == Z_STREAM_END;
    return result == Z_OK && z.data_type == 128;
}

uint32_t Adler32(uint32_t adler, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        uInt n = count > UINT_MAX ? UINT_MAX : static_cast<uInt>(count);
        adler = static_cast<uint32_t>(adler32(adler, bytes, n));
        bytes += n;
        count -= n;
    }
    return adler;
}

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        uInt n = count > UINT_MAX ? UINT_MAX : static_cast<uInt>(count);
        crc = static_cast<uint32_t>(crc32(crc, bytes, n));
        bytes += n;
        count -= n;
    }
    return crc;
}

}  // namespace zelio
