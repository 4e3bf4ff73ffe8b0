// The codec's own PNGs read band by band (png_bands.h): bands are read from the stream on the
// caller's thread, a few ahead, and inflated and unfiltered on workers; rows are handed out in
// order. Everything the index claims is checked against the data as it comes: the chunks, their
// CRCs, each segment decoding exactly as it would inside the whole stream, the first row of each
// band needing nothing before it, the stream's Adler-32. A band is handed out only once all of it
// has passed. At the first thing that does not hold, the image goes over to libpng, which reads
// the file from its start again and skips the rows already handed out: libpng then decides what
// such a file gives. Every PNG without a consistent index goes to libpng at once.
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <new>

#include "platform/fileio/band_pool.h"
#include "platform/fileio/deflate_engine.h"
#include "platform/fileio/png_bands.h"
#include "platform/fileio/stream_io.h"

namespace zelio {
namespace {

// One band read from the stream, decoded on a worker. The task comes first: a worker is handed
// the task and finds its band from it.
struct ReadBand {
    BandTask task;
    DeflateEngine* engine;
    uint8_t* packed;  // the segment
    size_t packedBytes;
    uint8_t* raw;  // the rows, each behind its filter byte, then one byte more
    size_t rowBytes;
    int32_t channels;
    int32_t rows;
    bool last;
    uint32_t storedCrc;  // of its IDAT chunk
    uint32_t crcBefore;  // of the chunk's type and, in the first, the zlib header
    // What decoding gave: whether the segment and its filters hold, the Adler-32 of the filtered
    // rows and the CRC-32 of the segment.
    bool good;
    uint32_t adler;
    uint32_t crc;
};

struct BandReader {
    StreamReader in;
    HostStream* stream;
    Shape shape;
    size_t rowBytes;
    int32_t bandRows;
    int32_t bands;
    uint64_t* ends;  // the index
    BandPool pool;
    ReadBand* slots;  // band b is decoded in slot b % slotCount
    int32_t slotCount;
    int32_t read;        // bands read from the stream and handed to decoding
    bool readFailed;     // band `read` did not come as the index says
    bool dataEnded;      // because the stream ended before it: nothing more is asked of it
    int32_t current;     // the band rows come from
    bool checked;        // the current band has passed
    int32_t rowInBand;   // its next row to hand out
    int32_t rowsOut;     // rows handed out in all
    uint32_t adler;      // of the bands checked so far
    uint32_t storedAdler;
    void* fallback;  // libpng's reader, once the image has gone over to it
    bool failed;
};

int32_t RowsOfBand(const BandReader* r, int32_t band) {
    int32_t rest = r->shape.height - band * r->bandRows;
    return rest < r->bandRows ? rest : r->bandRows;
}

uint8_t Paeth(uint8_t left, uint8_t above, uint8_t corner) {
    int p = int(left) + int(above) - int(corner);
    int pa = abs(p - int(left)), pb = abs(p - int(above)), pc = abs(p - int(corner));
    return pa <= pb && pa <= pc ? left : pb <= pc ? above : corner;
}

// Undoes one row's filter against the row above it (null for the band's first row, which may then
// only be None or Sub). False for a filter PNG does not have or one that needs the row above.
bool Unfilter(uint8_t filter, uint8_t* __restrict bytes, const uint8_t* __restrict above, size_t rowBytes,
              size_t pixel) {
    if (filter > kFilterPaeth || (above == nullptr && filter > kFilterSub)) return false;
    switch (filter) {
        case kFilterSub:
            for (size_t i = pixel; i < rowBytes; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] + bytes[i - pixel]);
            break;
        case kFilterUp:
            for (size_t i = 0; i < rowBytes; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] + above[i]);
            break;
        case kFilterAverage:
            for (size_t i = 0; i < rowBytes; ++i) {
                unsigned left = i >= pixel ? bytes[i - pixel] : 0;
                bytes[i] = static_cast<uint8_t>(bytes[i] + (left + above[i]) / 2);
            }
            break;
        case kFilterPaeth:
            for (size_t i = 0; i < rowBytes; ++i) {
                bool inside = i >= pixel;
                uint8_t p = Paeth(inside ? bytes[i - pixel] : 0, above[i], inside ? above[i - pixel] : 0);
                bytes[i] = static_cast<uint8_t>(bytes[i] + p);
            }
            break;
        default: break;
    }
    return true;
}

bool UnfilterBand(ReadBand* band) {
    size_t stride = band->rowBytes + 1;
    for (int32_t r = 0; r < band->rows; ++r) {
        uint8_t* row = band->raw + size_t(r) * stride;
        const uint8_t* above = r > 0 ? row + 1 - stride : nullptr;
        if (!Unfilter(row[0], row + 1, above, band->rowBytes, size_t(band->channels))) return false;
    }
    if (band->channels == 3)
        for (int32_t r = 0; r < band->rows; ++r) SwapRedBlue(band->raw + size_t(r) * stride + 1, band->rowBytes);
    return true;
}

void DecodeBand(BandTask* task) {
    ReadBand* band = reinterpret_cast<ReadBand*>(task);
    size_t rawBytes = BandBytes(band->rows, band->rowBytes);
    band->crc = Crc32(0, band->packed, band->packedBytes);
    band->good = InflateSegment(band->engine, band->packed, band->packedBytes, band->raw, rawBytes, band->last);
    if (!band->good) return;
    band->adler = Adler32(1, band->raw, rawBytes);
    band->good = UnfilterBand(band);
}

// ---- The head: signature, IHDR, the index

bool ReadExactly(BandReader* r, void* to, size_t count) {
    if (ReaderRead(&r->in, to, count) == count) return true;
    r->dataEnded = true;
    return false;
}

// A chunk's data of exactly `count` bytes and its CRC, which must hold.
bool ReadChunkData(BandReader* r, const uint8_t type[4], uint8_t* data, size_t count) {
    uint8_t crc[kChunkCrcBytes];
    return ReadExactly(r, data, count) && ReadExactly(r, crc, sizeof crc) &&
           Big32(crc) == Crc32(Crc32(0, type, 4), data, count);
}

// The next chunk's length, when it has the type wanted.
bool ReadChunkHead(BandReader* r, const uint8_t type[4], uint32_t* length) {
    uint8_t head[kChunkHeadBytes];
    if (!ReadExactly(r, head, sizeof head) || memcmp(head + 4, type, 4) != 0) return false;
    *length = Big32(head);
    return *length <= INT32_MAX;
}

// 8-bit grey or RGB, not interlaced, within the library's limits: the only images the writer makes.
bool ReadHeader(BandReader* r) {
    uint8_t signature[sizeof kPngSignature];
    uint8_t h[kIhdrBytes];
    uint32_t length = 0;
    if (!ReadExactly(r, signature, sizeof signature) || memcmp(signature, kPngSignature, sizeof signature) != 0 ||
        !ReadChunkHead(r, kIhdrType, &length) || length != kIhdrBytes || !ReadChunkData(r, kIhdrType, h, sizeof h))
        return false;
    uint32_t width = Big32(h), height = Big32(h + 4);
    if (width < 1 || width > uint32_t(kPngMaxSide) || height < 1 || height > uint32_t(kPngMaxSide) || h[8] != 8 ||
        (h[9] != 0 && h[9] != 2) || h[10] != 0 || h[11] != 0 || h[12] != 0)
        return false;
    r->shape = {static_cast<int32_t>(width), static_cast<int32_t>(height), h[9] == 2 ? 3 : 1};
    r->rowBytes = size_t(width) * size_t(r->shape.channels);
    return true;
}

// The band layout the index gives must be one the writer could have made, and every segment must
// fit its band: only then are buffers made to its measure.
bool IndexHolds(BandReader* r, const uint8_t* index, size_t length) {
    if (length < kBandIndexHeadBytes || Big32(index) != kBandIndexVersion) return false;
    uint32_t bandRows = Big32(index + 4);
    if (bandRows < 1 || bandRows > uint32_t(r->shape.height) || BandBytes(int32_t(bandRows), r->rowBytes) > kMaxBandBytes)
        return false;
    r->bandRows = static_cast<int32_t>(bandRows);
    r->bands = BandCount(r->shape.height, r->bandRows);
    if (Big32(index + 8) != uint32_t(r->bands) || length != BandIndexBytes(r->bands)) return false;
    r->ends = static_cast<uint64_t*>(malloc(size_t(r->bands) * sizeof(uint64_t)));
    if (r->ends == nullptr) return false;
    uint64_t start = sizeof kZlibHeader;
    for (int32_t i = 0; i < r->bands; ++i) {
        uint64_t end = Big64(index + kBandIndexHeadBytes + size_t(i) * kBandIndexEntryBytes);
        if (end <= start || end - start > SegmentBound(BandBytes(RowsOfBand(r, i), r->rowBytes))) return false;
        r->ends[i] = start = end;
    }
    return true;
}

bool ReadIndex(BandReader* r) {
    uint32_t length = 0;
    if (!ReadChunkHead(r, kBandIndexType, &length) || length > BandIndexBytes(kPngMaxSide)) return false;
    uint8_t* index = static_cast<uint8_t*>(malloc(length > 0 ? length : 1));
    bool ok = index != nullptr && ReadChunkData(r, kBandIndexType, index, length) && IndexHolds(r, index, length);
    free(index);
    return ok;
}

// ---- Bands

void FreeSlots(BandReader* r) {
    for (int32_t i = 0; i < r->slotCount; ++i) {
        FreeDeflateEngine(r->slots[i].engine);
        free(r->slots[i].packed);
        free(r->slots[i].raw);
    }
    free(r->slots);
    r->slots = nullptr;
    r->slotCount = 0;
}

bool AllocateSlots(BandReader* r, int32_t count) {
    r->slots = static_cast<ReadBand*>(calloc(size_t(count), sizeof(ReadBand)));
    if (r->slots == nullptr) return false;
    r->slotCount = count;
    size_t rawBytes = BandBytes(r->bandRows, r->rowBytes);
    for (int32_t i = 0; i < count; ++i) {
        ReadBand& slot = r->slots[i];
        if (TestFails(kZelIOTestBandBuffer)) return false;
        slot.task.run = DecodeBand;
        slot.engine = NewDeflateEngine();
        slot.packed = static_cast<uint8_t*>(malloc(SegmentBound(rawBytes)));
        slot.raw = static_cast<uint8_t*>(malloc(rawBytes + 1));
        if (slot.engine == nullptr || slot.packed == nullptr || slot.raw == nullptr) return false;
    }
    return true;
}

// Reads band `read`'s IDAT chunk into its slot: exactly its segment, behind the zlib header in the
// first and before the Adler-32 in the last.
bool ReadBandChunk(BandReader* r, ReadBand* band) {
    int32_t number = r->read;
    bool first = number == 0;
    band->last = number == r->bands - 1;
    band->rows = RowsOfBand(r, number);
    band->rowBytes = r->rowBytes;
    band->channels = r->shape.channels;
    band->packedBytes = size_t(r->ends[number] - (first ? sizeof kZlibHeader : r->ends[number - 1]));
    size_t want = band->packedBytes + (first ? sizeof kZlibHeader : 0) + (band->last ? kAdlerBytes : 0);
    uint32_t length = 0;
    if (!ReadChunkHead(r, kIdatType, &length) || length != want) return false;
    band->crcBefore = Crc32(0, kIdatType, 4);
    if (first) {
        // Deflate with a whole window and no preset dictionary, as the band decoder assumes.
        uint8_t header[sizeof kZlibHeader];
        if (!ReadExactly(r, header, sizeof header) || header[0] != kZlibHeader[0] || (header[1] & 0x20) != 0 ||
            (header[0] * 256 + header[1]) % 31 != 0)
            return false;
        band->crcBefore = Crc32(band->crcBefore, header, sizeof header);
    }
    if (!ReadExactly(r, band->packed, band->packedBytes)) return false;
    uint8_t after[kAdlerBytes + kChunkCrcBytes];
    size_t afterBytes = band->last ? sizeof after : kChunkCrcBytes;
    if (!ReadExactly(r, after, afterBytes)) return false;
    if (band->last) r->storedAdler = Big32(after);
    band->storedCrc = Big32(after + afterBytes - kChunkCrcBytes);
    return true;
}

// Reads and hands to decoding every band that has a free slot, until one does not come whole.
void ReadAhead(BandReader* r) {
    while (!r->readFailed && r->read < r->bands && r->read < r->current + r->slotCount) {
        ReadBand* band = &r->slots[r->read % r->slotCount];
        if (!ReadBandChunk(r, band)) {
            r->readFailed = true;
            return;
        }
        if (r->pool.Running()) r->pool.Submit(&band->task);
        else DecodeBand(&band->task);
        ++r->read;
    }
}

// The chunk's CRC, from what the worker found of the segment.
bool CrcHolds(const BandReader* r, const ReadBand* band) {
    uint32_t crc = static_cast<uint32_t>(crc32_combine(band->crcBefore, band->crc, z_off_t(band->packedBytes)));
    if (band->last) {
        uint8_t adler[kAdlerBytes];
        PutBig32(adler, r->storedAdler);
        crc = Crc32(crc, adler, sizeof adler);
    }
    return crc == band->storedCrc;
}

// Whether the current band may be handed out: read, decoded, and all of it as the stream has it.
bool CurrentHolds(BandReader* r) {
    if (r->checked) return true;
    ReadAhead(r);
    if (r->current >= r->read) return false;
    ReadBand* band = &r->slots[r->current % r->slotCount];
    if (r->pool.Running()) r->pool.Wait(&band->task);
    if (!band->good || !CrcHolds(r, band)) return false;
    size_t rawBytes = BandBytes(band->rows, band->rowBytes);
    r->adler = r->current == 0 ? band->adler
                               : static_cast<uint32_t>(adler32_combine(r->adler, band->adler, z_off_t(rawBytes)));
    if (band->last && r->adler != r->storedAdler) return false;
    r->checked = true;
    CountBandRead();
    return true;
}

// Goes over to libpng: the file from its start, the rows handed out so far skipped.
bool FallBack(BandReader* r) {
    r->pool.Stop();
    FreeSlots(r);
    Shape shape = {};
    r->fallback = kPngBaselineFormat.open(r->stream, &shape);
    if (r->fallback == nullptr) return false;
    if (r->rowsOut == 0) return true;
    uint8_t* row = static_cast<uint8_t*>(malloc(r->rowBytes));
    bool skipped = row != nullptr && kPngBaselineFormat.readRows(r->fallback, r->rowsOut, row, 0) == r->rowsOut;
    free(row);
    return skipped;
}

void BandCloseReader(void* reader) {
    BandReader* r = static_cast<BandReader*>(reader);
    if (r == nullptr) return;
    r->pool.Stop();
    FreeSlots(r);
    if (r->fallback != nullptr) kPngBaselineFormat.closeReader(r->fallback);
    free(r->ends);
    ReaderFree(&r->in);
    delete r;
}

bool StartBands(BandReader* r) {
    int32_t threads = CodecThreads();
    if (threads > r->bands) threads = r->bands;
    bool pooled = threads > 1 && r->pool.Start(threads, threads + 1);
    return AllocateSlots(r, pooled ? threads + 1 : 1);
}

void* BandOpen(HostStream* stream, Shape* shape) {
    BandReader* r = new (std::nothrow) BandReader();
    if (r == nullptr) return nullptr;
    r->stream = stream;
    if (!ReaderInit(&r->in, stream) || !RewindStream(stream)) {
        BandCloseReader(r);
        return nullptr;
    }
    if (ReadHeader(r) && ReadIndex(r)) {
        if (!StartBands(r)) {
            BandCloseReader(r);
            return nullptr;
        }
        *shape = r->shape;
        return r;
    }
    // Not one of the library's own: libpng reads it from the start.
    ReaderFree(&r->in);
    r->fallback = kPngBaselineFormat.open(stream, shape);
    if (r->fallback == nullptr) {
        BandCloseReader(r);
        return nullptr;
    }
    return r;
}

int32_t BandReadRows(void* reader, int32_t count, uint8_t* first, ptrdiff_t distance) {
    BandReader* r = static_cast<BandReader*>(reader);
    int32_t done = 0;
    while (done < count && !r->failed) {
        if (r->fallback != nullptr) return done + kPngBaselineFormat.readRows(r->fallback, count - done, first + done * distance, distance);
        if (!CurrentHolds(r)) {
            // Data that ends early gives the rows before it: a stream is not asked again once it
            // has come short.
            bool ended = r->readFailed && r->dataEnded && r->current == r->read;
            if (ended || !FallBack(r)) r->failed = true;
            continue;
        }
        ReadBand* band = &r->slots[r->current % r->slotCount];
        for (; done < count && r->rowInBand < band->rows; ++done, ++r->rowInBand, ++r->rowsOut)
            memcpy(first + done * distance, band->raw + BandBytes(r->rowInBand, r->rowBytes) + 1, r->rowBytes);
        if (r->rowInBand == band->rows) {
            ++r->current;
            r->rowInBand = 0;
            r->checked = false;
        }
    }
    return done;
}

}  // namespace

const CodecFormat kPngFormat = {
    kCodecFormatLossless, kPngMaxSide, kRowOrderLossless,
    BandOpen, BandReadRows, BandCloseReader,
    BandWriterCreate, BandWriterStart, BandWriterRows, BandWriterFinish, BandWriterClose,
};

}  // namespace zelio
