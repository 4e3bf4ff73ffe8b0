// The deflate engine of the codec's own PNGs: ISA-L's igzip where the build has it (x86-64),
// zlib elsewhere. Each band of rows is coded as a raw deflate segment of its own, which needs no
// history from the bands before it and ends on a byte boundary, so that segments can be coded and
// decoded apart and still follow each other as one deflate stream. deflate_isal.cpp and
// deflate_zlib.cpp define it; the build links one of them.
#ifndef ZEL_FILEIO_DEFLATE_ENGINE_H
#define ZEL_FILEIO_DEFLATE_ENGINE_H

#include <stddef.h>
#include <stdint.h>

namespace zelio {

// Which engine this is, as the test control names it.
int32_t DeflateEngineKind();

// One thread's working state for coding segments, made on first use; opaque.
struct DeflateEngine;

// Null when memory is short.
DeflateEngine* NewDeflateEngine();
void FreeDeflateEngine(DeflateEngine* engine);

// The most a segment of `rawBytes` bytes takes, with either engine: zlib's bound (stored blocks
// of 16 KiB at worst, 5 bytes each) and the flush's empty stored block.
inline size_t SegmentBound(size_t rawBytes) { return rawBytes + rawBytes / 1000 + 5 * (rawBytes / 16383 + 1) + 64; }

// Codes `raw` into `out` (SegmentBound(rawBytes) bytes) as one segment: ended by a full flush, or
// by the final block when `last`. Returns the segment's size, 0 when the engine fails.
size_t DeflateSegment(DeflateEngine* engine, const uint8_t* raw, size_t rawBytes, uint8_t* out, bool last);

// Decodes one segment into `out`, which holds `outBytes` + 1 bytes (the one more catches a segment
// that gives too much). True only when the segment is whole blocks that need nothing before it,
// gives exactly `outBytes` bytes and ends at a block's end on a byte boundary: the final block's
// when `last`, a block that is not final otherwise. Only then does it decode as it would inside
// the whole stream.
bool InflateSegment(DeflateEngine* engine, const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes, bool last);

// The checksums the format wants: Adler-32 of the rows (the stream's) and CRC-32 of chunks.
uint32_t Adler32(uint32_t adler, const uint8_t* bytes, size_t count);
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count);

}  // namespace zelio

#endif  // ZEL_FILEIO_DEFLATE_ENGINE_H
