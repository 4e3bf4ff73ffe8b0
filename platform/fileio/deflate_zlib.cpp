// The deflate engine over zlib: level 1 with run-length matching, the settings the library's
// libpng writer used (measured by tests/fileio/codec_speed.cpp).
#include <limits.h>
#include <stdlib.h>
#include <zlib.h>

#include "platform/fileio/deflate_engine.h"
#include "platform/fileio/zlib_deflater.h"
#include "platform/fileio/zelFileIOControl.h"

namespace zelio {

struct DeflateEngine {
    ZlibDeflater deflater;
    z_stream inflater;
    bool inflating;  // inflater initialised
};

namespace {

bool ReadyInflater(DeflateEngine* e) {
    if (e->inflating) return inflateReset(&e->inflater) == Z_OK;
    e->inflating = inflateInit2(&e->inflater, kZlibRawWindow) == Z_OK;
    return e->inflating;
}

}  // namespace

int32_t DeflateEngineKind() { return kZelIOTestZlib; }

DeflateEngine* NewDeflateEngine() { return static_cast<DeflateEngine*>(calloc(1, sizeof(DeflateEngine))); }

void FreeDeflateEngine(DeflateEngine* e) {
    if (e == nullptr) return;
    EndZlibDeflater(e->deflater);
    if (e->inflating) inflateEnd(&e->inflater);
    free(e);
}


size_t DeflateSegment(DeflateEngine* e, const uint8_t* raw, size_t rawBytes, uint8_t* out, bool last) {
    return ZlibDeflateSegment(e->deflater, raw, rawBytes, out, SegmentBound(rawBytes), last);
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

namespace {

// zlib's checksum `sum` over `count` bytes, in pieces its 32-bit counts can take.
template <class Sum>
uint32_t InPieces(Sum sum, uint32_t value, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        uInt n = count > UINT_MAX ? UINT_MAX : static_cast<uInt>(count);
        value = static_cast<uint32_t>(sum(value, bytes, n));
        bytes += n;
        count -= n;
    }
    return value;
}

}  // namespace

uint32_t Adler32(uint32_t adler, const uint8_t* bytes, size_t count) { return InPieces(adler32, adler, bytes, count); }

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) { return InPieces(crc32, crc, bytes, count); }

}  // namespace zelio
