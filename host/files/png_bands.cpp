/*
 * Writes a PNG whose rows are compressed in bands on several threads. Start writes the signature
 * and header chunks and sets up one Band and one engine per slot; WriteRow then copies rows in
 * until the slots are full or the image ends, and Flush has Code filter, checksum and deflate the
 * filled slots in parallel. Flush then writes one IDAT chunk per band in image order, and together
 * these form a single zlib stream. Finish adds the closing chunk, so the order is Start, WriteRow
 * for each row, Finish.
 */
#include "host/files/png_bands.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "driver/files/file_system.h"
#include "host/files/parallel.h"
#include "platform/fileio/deflate_engine.h"

namespace qlxhost {

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const uint8_t kIhdr[4] = {'I', 'H', 'D', 'R'};
const uint8_t kPhys[4] = {'p', 'H', 'Y', 's'};
const uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
const uint8_t kIend[4] = {'I', 'E', 'N', 'D'};
// 32 KiB window, deflate, the fastest level; the check bits make the pair a multiple of 31.
const uint8_t kZlibHeader[2] = {0x78, 0x01};

enum : uint8_t { kFilterNone = 0, kFilterUp = 2 };

// Rows of a band: as many as the codec's own PNGs use, fewer where 64 rows pass kMaxBandBytes.
constexpr int32_t kBandRows = 64;
constexpr size_t kMaxBandBytes = size_t{8} << 20;

constexpr double kMetresPerInch = 0.0254;

void PutBig32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Rounds to the nearest whole number: 72 dpi is 2834.6 pixels per metre and gives 2835.
uint32_t PixelsPerMetre(int32_t dpi) { return static_cast<uint32_t>(dpi / kMetresPerInch + 0.5); }

// Filters the band's rows Up, bottom row first so that each row above is still unfiltered when
// its row below is done; the image's first row is left unfiltered (None).
void FilterUp(uint8_t* rows, size_t rowBytes, size_t count, const uint8_t* prior, bool imageTop) {
    const size_t span = rowBytes + 1;
    for (size_t r = count; r-- > 0;) {
        uint8_t* row = rows + r * span;
        const bool none = r == 0 && imageTop;
        row[0] = none ? kFilterNone : kFilterUp;
        if (none) continue;
        // The band's first row has its upper neighbour in prior, still unfiltered; for the others
        // it lies one span back, and the 1 skips that row's filter byte.
        const uint8_t* above = r == 0 ? prior : row - span + 1;
        // Differences wrap modulo 256, as PNG defines them: a 3 below a 5 is stored as 254.
        for (size_t i = 0; i < rowBytes; ++i) row[1 + i] = static_cast<uint8_t>(row[1 + i] - above[i]);
    }
}

}  // namespace

PngBandCoder::~PngBandCoder() {
    for (zelio::DeflateEngine* engine : engines_) zelio::FreeDeflateEngine(engine);
}

bool PngBandCoder::Start(FILE* file, const PngBandShape& shape, const Resolution* resolution, std::string& error) {
    file_ = file;
    shape_ = shape;
    const size_t span = shape.rowBytes + 1;
    // Rows of 320000 bytes give 8388608 / 320001 = 26 rows a band; short rows stop at 64, and a
    // row longer than the limit still gets a band of its own.
    bandRows_ = static_cast<int32_t>(std::clamp<size_t>(kMaxBandBytes / span, 1, kBandRows));
    // Rounds up: 130 rows in bands of 64 make 129 / 64 + 1 = 3 bands, the last with 2 rows.
    bandCount_ = (shape.height - 1) / bandRows_ + 1;
    bands_.resize(std::min<size_t>(HostThreads(), static_cast<size_t>(bandCount_)));
    for (Band& band : bands_) {
        band.prior.resize(shape.rowBytes);
        band.rows.resize(span * static_cast<size_t>(bandRows_));
        band.segment.resize(zelio::SegmentBound(band.rows.size()));
        // Each slot has its own engine, so that Code can run on several slots at once.
        engines_.push_back(zelio::NewDeflateEngine());
        if (engines_.back() == nullptr) {
            error = "cannot write the PNG: out of memory";
            return false;
        }
    }
    carry_.resize(shape.rowBytes);
    uint8_t head[13];
    PutBig32(head, static_cast<uint32_t>(shape.width));
    PutBig32(head + 4, static_cast<uint32_t>(shape.height));
    head[8] = static_cast<uint8_t>(shape.bitDepth);
    head[9] = static_cast<uint8_t>(shape.colourType);
    head[10] = head[11] = head[12] = 0;  // deflate, adaptive filters, not interlaced
    errno = 0;
    if (std::fwrite(kSignature, 1, sizeof kSignature, file_) != sizeof kSignature) {
        error = "cannot write the PNG: cannot write: " + qlxdriver::LastSystemError();
        return false;
    }
    if (!WriteChunk(kIhdr, {{head, sizeof head}}, error)) return false;
    // The pHYs chunk has to come before the first IDAT, so it is written here or not at all.
    if (resolution == nullptr || resolution->x <= 0 || resolution->y <= 0) return true;
    uint8_t phys[9];
    PutBig32(phys, PixelsPerMetre(resolution->x));
    PutBig32(phys + 4, PixelsPerMetre(resolution->y));
    phys[8] = 1;  // the metre
    return WriteChunk(kPhys, {{phys, sizeof phys}}, error);
}

bool PngBandCoder::WriteRow(const uint8_t* row, std::string& error) {
    if (rowsWritten_ == shape_.height) {
        error = "cannot write the PNG: more rows than the image has";
        return false;
    }
    Band& band = bands_[filled_];
    // The row above is copied now, while it is still unfiltered, because Code overwrites rows in
    // place and bands are coded at the same time. For slot 0 it comes from carry_, saved by the
    // last Flush; the image's first band has none.
    if (rowInBand_ == 0 && firstBand_ + filled_ > 0) {
        const uint8_t* above = filled_ == 0 ? carry_.data()
                                            : bands_[filled_ - 1].rows.data() + bands_[filled_ - 1].rawBytes -
                                                  shape_.rowBytes;
        std::memcpy(band.prior.data(), above, shape_.rowBytes);
    }
    const size_t span = shape_.rowBytes + 1;
    std::memcpy(band.rows.data() + span * static_cast<size_t>(rowInBand_) + 1, row, shape_.rowBytes);
    band.rawBytes = span * static_cast<size_t>(++rowInBand_);
    ++rowsWritten_;
    // The image's last row closes its band even when that is short, and leads to Flush, so Finish
    // has nothing left to code.
    if (rowInBand_ < bandRows_ && rowsWritten_ < shape_.height) return true;
    rowInBand_ = 0;
    return ++filled_ < bands_.size() && rowsWritten_ < shape_.height ? true : Flush(error);
}

void PngBandCoder::Code(size_t slot) {
    Band& band = bands_[slot];
    const int32_t index = firstBand_ + static_cast<int32_t>(slot);
    FilterUp(band.rows.data(), shape_.rowBytes, band.rawBytes / (shape_.rowBytes + 1), band.prior.data(), index == 0);
    // Taken after filtering, since the Adler-32 of a zlib stream covers the bytes that went into
    // the compressor.
    band.adler = zelio::Adler32(1, band.rows.data(), band.rawBytes);
    band.codedBytes = zelio::DeflateSegment(engines_[slot], band.rows.data(), band.rawBytes, band.segment.data(),
                                            index == bandCount_ - 1);
}

bool PngBandCoder::Flush(std::string& error) {
    if (filled_ == 0) return true;
    const Band& lastFilled = bands_[filled_ - 1];
    // Must come before Code runs, which filters this row in place.
    std::memcpy(carry_.data(), lastFilled.rows.data() + lastFilled.rawBytes - shape_.rowBytes, shape_.rowBytes);
    RunParallel(filled_, static_cast<unsigned>(filled_), [this](size_t slot) { Code(slot); });
    for (size_t slot = 0; slot < filled_; ++slot) {
        const Band& band = bands_[slot];
        const int32_t index = firstBand_ + static_cast<int32_t>(slot);
        if (band.codedBytes == 0) {
            error = "cannot write the PNG: the deflate engine failed";
            return false;
        }
        // Joins the checksum of the bands so far with this band's, as if the bytes had been summed
        // in one run; the length it needs is that of the second part.
        adler_ = index == 0 ? band.adler
                            : static_cast<uint32_t>(adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.rawBytes)));
        uint8_t adler[4];
        PutBig32(adler, adler_);
        std::vector<std::pair<const uint8_t*, size_t>> pieces;
        // The zlib header opens the first chunk and the checksum ends the last one; an image of
        // one band has both in the same chunk.
        if (index == 0) pieces.emplace_back(kZlibHeader, sizeof kZlibHeader);
        pieces.emplace_back(band.segment.data(), band.codedBytes);
        if (index == bandCount_ - 1) pieces.emplace_back(adler, sizeof adler);
        if (!WriteChunk(kIdat, pieces, error)) return false;
    }
    firstBand_ += static_cast<int32_t>(filled_);
    filled_ = 0;
    return true;
}

bool PngBandCoder::Finish(std::string& error) {
    if (rowsWritten_ != shape_.height) {
        error = "cannot write the PNG: " + std::to_string(shape_.height - rowsWritten_) + " rows are missing";
        return false;
    }
    return WriteChunk(kIend, {}, error);
}

bool PngBandCoder::WriteChunk(const uint8_t type[4], const std::vector<std::pair<const uint8_t*, size_t>>& pieces,
                              std::string& error) {
    size_t length = 0;
    for (const auto& piece : pieces) length += piece.second;
    uint8_t head[8];
    PutBig32(head, static_cast<uint32_t>(length));
    std::memcpy(head + 4, type, 4);
    // The CRC covers the type and the data but not the length field, and that length counts the
    // data alone.
    uint32_t crc = zelio::Crc32(0, type, 4);
    for (const auto& piece : pieces) crc = zelio::Crc32(crc, piece.first, piece.second);
    uint8_t tail[4];
    PutBig32(tail, crc);
    errno = 0;
    bool written = std::fwrite(head, 1, sizeof head, file_) == sizeof head;
    for (const auto& piece : pieces) written = written && std::fwrite(piece.first, 1, piece.second, file_) == piece.second;
    written = written && std::fwrite(tail, 1, sizeof tail, file_) == sizeof tail;
    if (!written) error = "cannot write the PNG: cannot write: " + qlxdriver::LastSystemError();
    return written;
}

}  // namespace qlxhost
