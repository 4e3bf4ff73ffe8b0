// The codec's own PNG writer (png_bands.h). A band whose rows all come in one call is filtered
// and deflated on a worker straight from the caller's rows, and the call returns only once every
// such band is coded; rows that come in smaller pieces are gathered into the band being filled
// first. The bands' chunks go to the stream in order, on the caller's thread, as soon as they are
// coded. The writer holds (threads + 1) bands: when all are taken, the next band waits for the
// oldest to be written.
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#endif

#include "platform/fileio/band_pool.h"
#include "platform/fileio/deflate_engine.h"
#include "platform/fileio/png_bands.h"
#include "platform/fileio/stream_io.h"

namespace zelio {

namespace {

void SwapEachPixel(uint8_t* row, size_t rowBytes) {
    for (size_t i = 0; i + 2 < rowBytes; i += 3) {
        uint8_t b = row[i];
        row[i] = row[i + 2];
        row[i + 2] = b;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// 16 pixels are 48 bytes, three vectors. Byte p of them comes from byte 3 (p / 3) + 2 - p % 3,
// which lies in the same vector or the one beside it: kSwapMasks[to][from] picks, with SSSE3's
// byte shuffle, what vector `to` takes from vector `from` (0x80 where it takes nothing).
struct SwapMasks {
    alignas(16) uint8_t bytes[3][3][16];
};

constexpr SwapMasks MakeSwapMasks() {
    SwapMasks m{};
    for (int to = 0; to < 3; ++to) {
        for (int i = 0; i < 16; ++i) {
            int p = 16 * to + i;
            int source = 3 * (p / 3) + 2 - p % 3;
            for (int from = 0; from < 3; ++from) m.bytes[to][from][i] = source / 16 == from ? uint8_t(source % 16) : 0x80;
        }
    }
    return m;
}

constexpr SwapMasks kSwapMasks = MakeSwapMasks();

__attribute__((target("ssse3"))) __m128i Mask(int to, int from) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kSwapMasks.bytes[to][from]));
}

// Every x86-64 processor of the last fifteen years has SSSE3.
__attribute__((target("ssse3"))) void SwapSixteenPixelsAtATime(uint8_t* row, size_t rowBytes) {
    const __m128i m00 = Mask(0, 0), m01 = Mask(0, 1), m10 = Mask(1, 0), m11 = Mask(1, 1), m12 = Mask(1, 2),
                  m21 = Mask(2, 1), m22 = Mask(2, 2);
    size_t i = 0;
    for (; i + 48 <= rowBytes; i += 48) {
        __m128i* at = reinterpret_cast<__m128i*>(row + i);
        __m128i v0 = _mm_loadu_si128(at), v1 = _mm_loadu_si128(at + 1), v2 = _mm_loadu_si128(at + 2);
        _mm_storeu_si128(at, _mm_or_si128(_mm_shuffle_epi8(v0, m00), _mm_shuffle_epi8(v1, m01)));
        _mm_storeu_si128(at + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, m10), _mm_shuffle_epi8(v1, m11)),
                                              _mm_shuffle_epi8(v2, m12)));
        _mm_storeu_si128(at + 2, _mm_or_si128(_mm_shuffle_epi8(v1, m21), _mm_shuffle_epi8(v2, m22)));
    }
    SwapEachPixel(row + i, rowBytes - i);
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace

void SwapRedBlue(uint8_t* row, size_t rowBytes) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasSsse3()) {
        SwapSixteenPixelsAtATime(row, rowBytes);
        return;
    }
#endif
    SwapEachPixel(row, rowBytes);
}

namespace {

// One band being filled, coded or waiting to be written. The task comes first: a worker is
// handed the task and finds its band from it.
struct WriteBand {
    BandTask task;
    DeflateEngine* engine;
    uint8_t* staged;  // rows gathered from calls that hand over less than a band
    // Where the worker takes the rows from: the caller's rows (borrowed, for the call only) or
    // `staged`.
    const uint8_t* source;
    ptrdiff_t distance;
    bool borrowed;
    uint8_t* raw;     // the filtered rows, each behind its filter byte, in file order
    uint8_t* packed;  // the coded segment
    size_t rowBytes;
    int32_t channels;
    int32_t rows;
    bool last;
    // What coding gave: the segment's size (0 when the engine failed), the Adler-32 of the
    // filtered rows and the CRC-32 of the segment.
    size_t packedBytes;
    uint32_t adler;
    uint32_t crc;
};

struct BandWriter {
    StreamWriter out;
    Shape shape;
    size_t rowBytes;
    int32_t bandRows;
    int32_t bands;
    uint64_t* ends;  // the index: where each band's segment ends in the zlib stream
    int32_t threads;
    BandPool pool;
    WriteBand* slots;  // band b is coded in slot b % slotCount
    int32_t slotCount;
    int32_t filling;     // the band rows go into
    int32_t rowsFilled;  // rows of it so far
    int32_t written;     // bands written to the stream
    uint64_t zlibBytes;  // of the zlib stream so far
    uint32_t adler;      // of the stream's data so far
    uint64_t fileBytes;  // written to the stream so far
    bool failed;
};

int32_t RowsOfBand(const BandWriter* w, int32_t band) {
    int32_t rest = w->shape.height - band * w->bandRows;
    return rest < w->bandRows ? rest : w->bandRows;
}

// Up against the row above, except the first row, Sub against the pixel to its left. Both
// subtract channel by channel, so the rows are put in file order afterwards.
void FilterBand(WriteBand* band) {
    size_t stride = band->rowBytes + 1;
    size_t pixel = static_cast<size_t>(band->channels);
    for (int32_t r = 0; r < band->rows; ++r) {
        const uint8_t* __restrict in = band->source + r * band->distance;
        uint8_t* out = band->raw + size_t(r) * stride;
        uint8_t* __restrict bytes = out + 1;
        if (r > 0) {
            const uint8_t* __restrict above = in - band->distance;
            for (size_t i = 0; i < band->rowBytes; ++i) bytes[i] = static_cast<uint8_t>(in[i] - above[i]);
            out[0] = kFilterUp;
        } else {
            memcpy(bytes, in, pixel);
            for (size_t i = pixel; i < band->rowBytes; ++i) bytes[i] = static_cast<uint8_t>(in[i] - in[i - pixel]);
            out[0] = kFilterSub;
        }
        if (band->channels == 3) SwapRedBlue(bytes, band->rowBytes);
    }
}

void CodeBand(BandTask* task) {
    WriteBand* band = reinterpret_cast<WriteBand*>(task);
    FilterBand(band);
    size_t rawBytes = BandBytes(band->rows, band->rowBytes);
    band->packedBytes = DeflateSegment(band->engine, band->raw, rawBytes, band->packed, band->last);
    band->adler = Adler32(1, band->raw, rawBytes);
    band->crc = Crc32(0, band->packed, band->packedBytes);
}

void FreeSlots(BandWriter* w) {
    for (int32_t i = 0; i < w->slotCount; ++i) {
        FreeDeflateEngine(w->slots[i].engine);
        free(w->slots[i].staged);
        free(w->slots[i].raw);
        free(w->slots[i].packed);
    }
    free(w->slots);
    w->slots = nullptr;
    w->slotCount = 0;
}

bool AllocateSlots(BandWriter* w, int32_t count) {
    w->slots = static_cast<WriteBand*>(calloc(size_t(count), sizeof(WriteBand)));
    if (w->slots == nullptr) return false;
    w->slotCount = count;
    size_t rawBytes = BandBytes(w->bandRows, w->rowBytes);
    for (int32_t i = 0; i < count; ++i) {
        WriteBand& slot = w->slots[i];
        if (TestFails(kZelIOTestBandBuffer)) return false;
        slot.task.run = CodeBand;
        slot.engine = NewDeflateEngine();
        slot.staged = static_cast<uint8_t*>(malloc(size_t(w->bandRows) * w->rowBytes));
        slot.raw = static_cast<uint8_t*>(malloc(rawBytes));
        slot.packed = static_cast<uint8_t*>(malloc(SegmentBound(rawBytes)));
        if (slot.engine == nullptr || slot.staged == nullptr || slot.raw == nullptr || slot.packed == nullptr)
            return false;
    }
    return true;
}

const uint8_t kNoData[1] = {0};

// Bytes to the stream, counted.
bool Put(BandWriter* w, const void* bytes, size_t count) {
    w->fileBytes += count;
    return WriterPut(&w->out, bytes, count);
}

// One chunk whose data is `count` bytes of zeros (a placeholder) or `data`.
bool PutChunk(BandWriter* w, const uint8_t type[4], const uint8_t* data, size_t count) {
    uint8_t head[kChunkHeadBytes];
    PutBig32(head, static_cast<uint32_t>(count));
    memcpy(head + 4, type, 4);
    uint8_t crc[kChunkCrcBytes];
    PutBig32(crc, Crc32(Crc32(0, head + 4, 4), data, count));
    return Put(w, head, sizeof head) && Put(w, data, count) && Put(w, crc, sizeof crc);
}

void Wait(BandWriter* w, WriteBand* band) {
    if (w->pool.Running()) w->pool.Wait(&band->task);
}

// Writes the oldest coded band's IDAT chunk: the zlib header before the first segment, the
// stream's Adler-32 after the last.
bool WriteOldest(BandWriter* w) {
    int32_t number = w->written;
    WriteBand* band = &w->slots[number % w->slotCount];
    Wait(w, band);
    if (band->packedBytes == 0) return false;
    bool first = number == 0;
    size_t rawBytes = BandBytes(band->rows, band->rowBytes);
    w->adler = first ? band->adler : static_cast<uint32_t>(adler32_combine(w->adler, band->adler, z_off_t(rawBytes)));
    uint8_t adler[kAdlerBytes];
    PutBig32(adler, w->adler);

    size_t length = band->packedBytes + (first ? sizeof kZlibHeader : 0) + (band->last ? kAdlerBytes : 0);
    uint8_t head[kChunkHeadBytes];
    PutBig32(head, static_cast<uint32_t>(length));
    memcpy(head + 4, kIdatType, 4);
    uint32_t crc = Crc32(0, head + 4, 4);
    if (first) crc = Crc32(crc, kZlibHeader, sizeof kZlibHeader);
    crc = static_cast<uint32_t>(crc32_combine(crc, band->crc, z_off_t(band->packedBytes)));
    if (band->last) crc = Crc32(crc, adler, sizeof adler);
    uint8_t tail[kChunkCrcBytes];
    PutBig32(tail, crc);

    bool ok = Put(w, head, sizeof head) && (!first || Put(w, kZlibHeader, sizeof kZlibHeader)) &&
              Put(w, band->packed, band->packedBytes) && (!band->last || Put(w, adler, sizeof adler)) &&
              Put(w, tail, sizeof tail);
    w->zlibBytes += band->packedBytes;
    w->ends[number] = w->zlibBytes;
    ++w->written;
    return ok;
}

// Writes the bands that are coded already, oldest first, without waiting for any.
bool WriteCoded(BandWriter* w) {
    while (w->written < w->filling) {
        WriteBand* band = &w->slots[w->written % w->slotCount];
        if (w->pool.Running() && !w->pool.Done(&band->task)) break;
        if (!WriteOldest(w)) return false;
    }
    return true;
}

// Hands the full band over: to a worker, or coded here on one thread.
void Submit(BandWriter* w, WriteBand* band) {
    if (w->pool.Running()) {
        w->pool.Submit(&band->task);
    } else {
        CodeBand(&band->task);
    }
}

// Makes the band `filling` ready for rows: its slot's earlier band must have gone out.
WriteBand* ClaimSlot(BandWriter* w) {
    while (w->written <= w->filling - w->slotCount)
        if (!WriteOldest(w)) return nullptr;
    WriteBand* band = &w->slots[w->filling % w->slotCount];
    band->rows = RowsOfBand(w, w->filling);
    band->last = w->filling == w->bands - 1;
    band->rowBytes = w->rowBytes;
    band->channels = w->shape.channels;
    return band;
}

bool WriteHead(BandWriter* w) {
    uint8_t ihdr[kIhdrBytes] = {};
    PutBig32(ihdr, static_cast<uint32_t>(w->shape.width));
    PutBig32(ihdr + 4, static_cast<uint32_t>(w->shape.height));
    ihdr[8] = 8;                               // bits per sample
    ihdr[9] = w->shape.channels == 3 ? 2 : 0;  // RGB or grey; compression, filter, interlace 0
    size_t indexBytes = BandIndexBytes(w->bands);
    uint8_t* zeros = static_cast<uint8_t*>(calloc(indexBytes, 1));
    bool ok = zeros != nullptr && Put(w, kPngSignature, sizeof kPngSignature) && PutChunk(w, kIhdrType, ihdr, sizeof ihdr) &&
              PutChunk(w, kBandIndexType, zeros, indexBytes);
    free(zeros);
    return ok;
}

// Fills in the index written as zeros, and goes back to the end.
bool WriteIndex(BandWriter* w) {
    size_t indexBytes = BandIndexBytes(w->bands);
    uint8_t* index = static_cast<uint8_t*>(malloc(indexBytes + kChunkCrcBytes));
    if (index == nullptr) return false;
    PutBig32(index, kBandIndexVersion);
    PutBig32(index + 4, static_cast<uint32_t>(w->bandRows));
    PutBig32(index + 8, static_cast<uint32_t>(w->bands));
    for (int32_t i = 0; i < w->bands; ++i) PutBig64(index + kBandIndexHeadBytes + size_t(i) * kBandIndexEntryBytes, w->ends[i]);
    PutBig32(index + indexBytes, Crc32(Crc32(0, kBandIndexType, 4), index, indexBytes));
    HostStream* stream = w->out.stream;
    // Positions are the stream's 32-bit words.
    int32_t at = static_cast<int32_t>(kBandIndexAt);
    int32_t end = static_cast<int32_t>(w->fileBytes);
    bool ok = w->fileBytes <= INT32_MAX && WriterFlush(&w->out) && stream->seek(stream, at, kSeekStart) == at &&
              WriterPut(&w->out, index, indexBytes + kChunkCrcBytes) && WriterFlush(&w->out) &&
              stream->seek(stream, end, kSeekStart) == end;
    free(index);
    return ok;
}

// A band never has more rows than the image.
int32_t BandRowsFor(size_t rowBytes, int32_t height) {
    int32_t asked = TestBandRows();
    int32_t rows = asked > 0 ? asked : kDefaultBandRows;
    size_t fit = kMaxBandBytes / (rowBytes + 1);
    if (fit < 1) fit = 1;
    if (size_t(rows) > fit) rows = static_cast<int32_t>(fit);
    return rows < height ? rows : height;
}

}  // namespace

void BandWriterClose(void* writer) {
    BandWriter* w = static_cast<BandWriter*>(writer);
    if (w == nullptr) return;
    w->pool.Stop();
    FreeSlots(w);
    free(w->ends);
    WriterFree(&w->out);
    delete w;
}

// PNG has no quality to set.
void* BandWriterCreate(HostStream* stream, const Shape* shape, int) {
    BandWriter* w = new (std::nothrow) BandWriter();
    if (w == nullptr) return nullptr;
    w->shape = *shape;
    w->rowBytes = size_t(shape->width) * size_t(shape->channels);
    w->bandRows = BandRowsFor(w->rowBytes, shape->height);
    w->bands = BandCount(shape->height, w->bandRows);
    w->ends = static_cast<uint64_t*>(calloc(size_t(w->bands), sizeof(uint64_t)));
    w->zlibBytes = sizeof kZlibHeader;
    int32_t threads = CodecThreads();
    w->threads = threads < w->bands ? threads : w->bands;
    if (w->ends == nullptr || !WriterInit(&w->out, stream) || !RewindStream(stream)) {
        BandWriterClose(w);
        return nullptr;
    }
    return w;
}

bool BandWriterStart(void* writer) {
    BandWriter* w = static_cast<BandWriter*>(writer);
    // Workers that cannot be had leave the image to one thread.
    bool pooled = w->threads > 1 && w->pool.Start(w->threads, w->threads + 1);
    if (!AllocateSlots(w, pooled ? w->threads + 1 : 1) || !WriteHead(w)) w->failed = true;
    return !w->failed;
}

int32_t BandWriterRows(void* writer, int32_t count, const uint8_t* first, ptrdiff_t distance) {
    BandWriter* w = static_cast<BandWriter*>(writer);
    int32_t borrowedFrom = w->filling;  // the first band that may take rows from this call
    int32_t done = 0;
    while (done < count && !w->failed) {
        WriteBand* band = &w->slots[w->filling % w->slotCount];
        if (w->rowsFilled == 0 && (band = ClaimSlot(w)) == nullptr) break;
        if (w->rowsFilled == 0 && count - done >= band->rows) {
            // The whole band is in this call: the worker takes it from the caller's rows.
            band->source = first + done * distance;
            band->distance = distance;
            band->borrowed = true;
            done += band->rows;
        } else {
            memcpy(band->staged + size_t(w->rowsFilled) * w->rowBytes, first + done * distance, w->rowBytes);
            ++done;
            if (++w->rowsFilled < band->rows) continue;
            band->source = band->staged;
            band->distance = static_cast<ptrdiff_t>(w->rowBytes);
            band->borrowed = false;
        }
        Submit(w, band);
        ++w->filling;
        w->rowsFilled = 0;
        if (!WriteCoded(w)) w->failed = true;
    }
    // The caller's rows are the caller's again once this returns.
    for (int32_t b = borrowedFrom > w->written ? borrowedFrom : w->written; b < w->filling; ++b)
        if (w->slots[b % w->slotCount].borrowed) Wait(w, &w->slots[b % w->slotCount]);
    if (w->failed) return 0;
    return done;
}

bool BandWriterFinish(void* writer) {
    BandWriter* w = static_cast<BandWriter*>(writer);
    while (!w->failed && w->written < w->bands)
        if (!WriteOldest(w)) w->failed = true;
    if (w->failed || !PutChunk(w, kIendType, kNoData, 0) || !WriteIndex(w)) w->failed = true;
    return !w->failed;
}

}  // namespace zelio
