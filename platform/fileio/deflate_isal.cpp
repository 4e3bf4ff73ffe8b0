// The deflate engine over ISA-L's igzip: level 1, one-shot per segment, its inflate and its
// checksums. Measured against zlib by tests/fileio/codec_speed.cpp.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <stdlib.h>
#include <string.h>

#include <limits>

#include "platform/fileio/deflate_engine.h"
#include "platform/fileio/zlib_deflater.h"
#include "platform/fileio/zelFileIOControl.h"

namespace zelio {

struct DeflateEngine {
    isal_zstream deflater;
    uint8_t* levelBuffer;  // level 1's hash tables
    inflate_state inflater;
    ZlibDeflater small;    // for small segments
};

namespace {

constexpr size_t kLevelBufferBytes = ISAL_DEF_LVL1_DEFAULT;
constexpr size_t kMaxSegment = std::numeric_limits<uint32_t>::max() / 2;
// igzip codes some small segments in one of two equally valid ways, depending on where the
// process's memory lies: the same rows could give other bytes from one run to the next. Segments
// this small go to zlib, whose bytes depend on the rows alone (and whose speed there is igzip's).
constexpr size_t kSmallSegment = 64 * 1024;

}  // namespace

int32_t DeflateEngineKind() { return kZelIOTestIsal; }

DeflateEngine* NewDeflateEngine() {
    DeflateEngine* e = static_cast<DeflateEngine*>(calloc(1, sizeof(DeflateEngine)));
    if (e == nullptr) return nullptr;
    e->levelBuffer = static_cast<uint8_t*>(malloc(kLevelBufferBytes));
    if (e->levelBuffer == nullptr) {
        free(e);
        return nullptr;
    }
    return e;
}

void FreeDeflateEngine(DeflateEngine* e) {
    if (e == nullptr) return;
    EndZlibDeflater(e->small);
    free(e->levelBuffer);
    free(e);
}


size_t DeflateSegment(DeflateEngine* e, const uint8_t* raw, size_t rawBytes, uint8_t* out, bool last) {
    size_t bound = SegmentBound(rawBytes);
    if (bound > kMaxSegment) return 0;
    if (rawBytes <= kSmallSegment) return ZlibDeflateSegment(e->small, raw, rawBytes, out, bound, last);
    isal_zstream& z = e->deflater;
    isal_deflate_stateless_init(&z);
    z.level = 1;
    z.level_buf = e->levelBuffer;
    z.level_buf_size = static_cast<uint32_t>(kLevelBufferBytes);
    z.gzip_flag = IGZIP_DEFLATE;
    z.end_of_stream = last ? 1 : 0;
    z.flush = last ? NO_FLUSH : FULL_FLUSH;
    z.next_in = const_cast<uint8_t*>(raw);
    z.avail_in = static_cast<uint32_t>(rawBytes);
    z.next_out = out;
    z.avail_out = static_cast<uint32_t>(bound);
    if (isal_deflate_stateless(&z) != COMP_OK || z.avail_in != 0) return 0;
    return bound - z.avail_out;
}

bool InflateSegment(DeflateEngine* e, const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes, bool last) {
    if (inBytes > kMaxSegment || outBytes >= kMaxSegment) return false;
    inflate_state& s = e->inflater;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_DEFLATE;
    s.next_in = const_cast<uint8_t*>(in);
    s.avail_in = static_cast<uint32_t>(inBytes);
    s.next_out = out;
    s.avail_out = static_cast<uint32_t>(outBytes + 1);
    if (isal_inflate(&s) != ISAL_DECOMP_OK || s.total_out != outBytes || s.avail_in != 0 || s.tmp_in_size != 0)
        return false;
    // Bits still held are the final byte's padding, or, inside the stream, data that would begin
    // the next block there.
    if (last) return s.block_state == ISAL_BLOCK_FINISH && s.read_in_length < 8;
    // Out of input at a block's end, igzip may already have begun on the next header, having
    // taken none of its bits.
    bool betweenBlocks = s.block_state == ISAL_BLOCK_NEW_HDR || s.block_state == ISAL_BLOCK_HDR;
    return betweenBlocks && s.read_in_length == 0 && s.bfinal == 0;
}

uint32_t Adler32(uint32_t adler, const uint8_t* bytes, size_t count) { return isal_adler32(adler, bytes, count); }

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) {
    // PNG's CRC is gzip's.
    return crc32_gzip_refl(crc, bytes, count);
}

}  // namespace zelio
