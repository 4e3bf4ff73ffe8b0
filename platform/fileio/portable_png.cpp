// PNG read through stb, and written through it by the baseline (the band writer writes the
// library's own, png_band_writer.cpp). stb never checks a chunk's CRC, so the bytes it reads pass a check that does:
// a critical chunk that fails it ends the data before its CRC, and stb fails on the missing rest.
#include <string.h>
#include <zlib.h>

#include <new>

#include "platform/fileio/png_bands.h"
#include "platform/fileio/portable_codec.h"
#include "platform/fileio/portable_stb.h"

namespace zelio {
namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The IHDR data: width, height, bit depth, colour type, compression, filter, interlace.
constexpr size_t kHeaderBytes = 13;

// Whether the bit depth and colour type go together, and the method bytes are PNG's.
bool HeaderValid(const uint8_t* h) {
    uint8_t depth = h[8], type = h[9];
    bool lowDepth = depth == 1 || depth == 2 || depth == 4;
    bool depthFits = type == 0   ? lowDepth || depth == 8 || depth == 16
                     : type == 3 ? lowDepth || depth == 8
                     : type == 2 || type == 4 || type == 6 ? depth == 8 || depth == 16
                                                            : false;
    return depthFits && h[10] == 0 && h[11] == 0 && h[12] <= 1 && Big32(h) >> 31 == 0 && Big32(h + 4) >> 31 == 0;
}

// Follows the chunk structure: the signature, then length, type, data and CRC of every chunk up
// to IEND. The first chunk must be a valid IHDR.
class PngChunkCheck final : public FormatCheck {
public:
    void Restart() override {
        Begin(Part::Signature);
        begun_ = false;
        headRead_ = false;
    }

    bool HeadRead(ImageHead* head) const override {
        if (!headRead_) return false;
        // Grey with or without alpha is grey; colour, palette and alpha colour are colour.
        int32_t channels = (header_[9] & 2) != 0 ? 3 : 1;
        head->shape = {static_cast<int32_t>(Big32(header_)), static_cast<int32_t>(Big32(header_ + 4)), channels};
        head->inPasses = header_[12] != 0;
        return true;
    }

    bool Over() const override { return part_ == Part::Done; }

    size_t Admit(const uint8_t* bytes, size_t count) override {
        crcStart_ = kNowhere;
        size_t at = 0;
        while (at < count) {
            if (part_ == Part::Done) return count;
            if (part_ == Part::Data) {
                size_t n = count - at < left_ ? count - at : left_;
                if (first_) memcpy(header_ + (kHeaderBytes - left_), bytes + at, n);
                crc_ = crc32(crc_, bytes + at, static_cast<uInt>(n));
                left_ -= n;
                at += n;
                if (left_ == 0) Begin(Part::Crc);
                continue;
            }
            if (part_ == Part::Crc && got_ == 0) crcStart_ = at;
            field_[got_++] = bytes[at++];
            if (part_ == Part::Signature) {
                if (field_[got_ - 1] != kSignature[got_ - 1]) return 0;
                if (got_ == sizeof kSignature) Begin(Part::Head);
            } else if (part_ == Part::Head && got_ == 8) {
                left_ = Big32(field_);
                crc_ = crc32(0, field_ + 4, 4);
                critical_ = (field_[4] & 0x20) == 0;
                last_ = memcmp(field_ + 4, "IEND", 4) == 0;
                first_ = !begun_;
                begun_ = true;
                if (first_ && (memcmp(field_ + 4, "IHDR", 4) != 0 || left_ != kHeaderBytes)) return 0;
                Begin(left_ > 0 ? Part::Data : Part::Crc);
            } else if (part_ == Part::Crc && got_ == 4) {
                // A CRC that began in an earlier piece: the data ends at this one's start instead.
                bool intact = Big32(field_) == crc_;
                if (!intact && critical_) return crcStart_ == kNowhere ? 0 : crcStart_;
                if (first_) {
                    if (!HeaderValid(header_)) return at;
                    headRead_ = true;
                }
                // What follows the image's end is the stream's, not the image's.
                Begin(last_ ? Part::Done : Part::Head);
            }
        }
        return count;
    }

private:
    enum class Part { Signature, Head, Data, Crc, Done };

    static constexpr size_t kNowhere = ~size_t{0};

    void Begin(Part part) {
        part_ = part;
        got_ = 0;
    }

    Part part_ = Part::Signature;
    uint8_t field_[8] = {};  // the signature, a chunk's length and type, or its CRC
    size_t got_ = 0;
    size_t left_ = 0;  // data bytes of the chunk still to come
    uLong crc_ = 0;
    bool critical_ = false;
    bool last_ = false;  // the chunk is IEND
    bool begun_ = false;  // a chunk has begun
    bool first_ = false;  // the current chunk is the first
    uint8_t header_[kHeaderBytes] = {};
    bool headRead_ = false;
    size_t crcStart_ = kNowhere;  // where the CRC began in the current piece
};

struct PngReader {
    PngChunkCheck check;
    WholeReader whole;
};

struct PngWriter {
    WholeWriter whole;
};

void PngCloseReader(void* reader) {
    PngReader* r = static_cast<PngReader*>(reader);
    if (r == nullptr) return;
    WholeCloseReader(&r->whole);
    delete r;
}

void* PngOpen(HostStream* stream, Shape* shape) {
    PngReader* r = new (std::nothrow) PngReader();
    if (r == nullptr) return nullptr;
    if (!WholeOpen(&r->whole, stream, &r->check, kPngMaxSide, shape)) {
        PngCloseReader(r);
        return nullptr;
    }
    return r;
}

int32_t PngReadRows(void* reader, int32_t count, uint8_t* first, ptrdiff_t distance) {
    return WholeReadRows(&static_cast<PngReader*>(reader)->whole, count, first, distance);
}

void PngCloseWriter(void* writer) {
    PngWriter* w = static_cast<PngWriter*>(writer);
    if (w == nullptr) return;
    WholeCloseWriter(&w->whole);
    delete w;
}

// PNG has no quality to set.
void* PngCreate(HostStream* stream, const Shape* shape, int) {
    PngWriter* w = new (std::nothrow) PngWriter();
    if (w == nullptr) return nullptr;
    if (!WholeCreate(&w->whole, stream, shape)) {
        PngCloseWriter(w);
        return nullptr;
    }
    return w;
}

// The whole file is written at the finish.
bool PngStartWrite(void*) { return true; }

int32_t PngWriteRows(void* writer, int32_t count, const uint8_t* first, ptrdiff_t distance) {
    return WholeWriteRows(&static_cast<PngWriter*>(writer)->whole, count, first, distance);
}

bool PngFinish(void* writer) {
    WholeWriter& whole = static_cast<PngWriter*>(writer)->whole;
    BudgetScope scope(&whole.budget);
    int rowBytes = whole.shape.width * whole.shape.channels;
    return stbi_write_png_to_func(PutToStream, &whole.out, whole.shape.width, whole.shape.height,
                                  whole.shape.channels, whole.pixels, rowBytes) != 0 &&
           WriterFlush(&whole.out);
}

}  // namespace

const CodecFormat kPngBaselineFormat = {
    kCodecFormatLossless, kPngMaxSide, kRowOrderLossless,
    PngOpen, PngReadRows, PngCloseReader,
    PngCreate, PngStartWrite, PngWriteRows, PngFinish, PngCloseWriter,
};

// stb reads every PNG, the library's own included; the band writer writes them.
const CodecFormat kPngFormat = {
    kCodecFormatLossless, kPngMaxSide, kRowOrderLossless,
    PngOpen, PngReadRows, PngCloseReader,
    BandWriterCreate, BandWriterStart, BandWriterRows, BandWriterFinish, BandWriterClose,
};

}  // namespace zelio
