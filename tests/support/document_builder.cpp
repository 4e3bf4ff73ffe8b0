/*
 * Lays out test documents in one growing byte vector. The constructor makes the header and a
 * zeroed directory; the Add methods append blocks behind them and get back document offsets, which
 * SetHeader and SetRecord then write over the fields that point there. A block therefore has to be
 * appended before its pointer can be set. Images come from the codec library through a
 * MemoryStream, or are assembled byte by byte as PNG and JPEG files. A failure inside the builder
 * ends the process.
 */
#include "tests/support/document_builder.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "format/bytes.h"
#include "format/container.h"
#include "format/text_blocks.h"
#include "platform/fileio/zelFileIO.h"
#include "tests/support/memory_stream.h"

namespace qlxtest {
namespace {

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "document builder: %s\n", what);
    std::abort();
}

// Overwrites four bytes that must already exist and never grows the vector: with 40 bytes, a word
// at 36 fits and one at 37 aborts.
void Put32(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
    if (at + 4 > bytes.size()) Broken("word outside the bytes");
    qlx::Store32(bytes.data() + at, static_cast<uint32_t>(value));
}

// A block of `headSize` zero bytes with `tail` after them, sized once: growing a vector by an
// insert of a string's bytes makes GCC 12 at -O3 report its inlined reallocation as out of bounds
// (a known false -Warray-bounds).
std::vector<uint8_t> HeadThen(size_t headSize, const std::string& tail) {
    std::vector<uint8_t> block(headSize + tail.size(), 0);
    std::copy(tail.begin(), tail.end(), block.begin() + static_cast<std::ptrdiff_t>(headSize));
    return block;
}

void AppendBigEndian(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// The reflected bit-by-bit CRC-32 that PNG uses. The subtraction turns the low bit into a mask of
// all ones or all zeros, so the polynomial is applied just when a 1 is shifted out.
uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG chunk: length, type, data, CRC of type and data.
void AppendPngChunk(std::vector<uint8_t>& file, const char type[4], const std::vector<uint8_t>& data) {
    // The length counts the data alone, while the CRC also covers the type, hence the joined copy.
    // A chunk without data still takes 12 bytes.
    AppendBigEndian(file, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    file.insert(file.end(), typed.begin(), typed.end());
    AppendBigEndian(file, Crc32(typed.data(), typed.size()));
}

}  // namespace

// Bytes run row by row with the channels interleaved, the order Pixels::at reads. Sums wrap at
// 256: x 2, y 1, channel 0, seed 1 give 26 + 29 + 101 = 156. Columns 256 apart hold equal bytes.
Pixels Pattern(int32_t width, int32_t height, int32_t channels, uint32_t seed) {
    Pixels p{width, height, channels, {}};
    p.bytes.resize(static_cast<size_t>(width) * height * channels);
    size_t i = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t c = 0; c < channels; ++c)
                p.bytes[i++] = static_cast<uint8_t>(x * 13 + y * 29 + c * 71 + seed * 101);
        }
    }
    return p;
}

Pixels Filled(int32_t width, int32_t height, int32_t channels, uint8_t value) {
    Pixels p{width, height, channels, {}};
    p.bytes.assign(static_cast<size_t>(width) * height * channels, value);
    return p;
}

EncodeParams CodecParams(int32_t format, int32_t channels, int32_t width, int32_t height, const void* options) {
    // Fields not set below reach the codec as zero.
    EncodeParams params = {};
    params.structSize = kEncodeParamsSize;
    params.codecFormat = format;
    params.codecColorModel = channels == 1 ? kCodecColorModelGrey : kCodecColorModelColour;
    params.codecBitsPerPixel = 8 * channels;
    params.width = width;
    params.height = height;
    params.word1064 = 1;
    StoreAddress(params.codecOptions, options);
    return params;
}

std::vector<uint8_t> EncodeImage(const Pixels& pixels, int32_t codecFormat) {
    MemoryStream out;
    LosslessOptions lossless{0, 8 * pixels.channels, 1};
    LossyOptions lossy{0, 90};
    const void* options = codecFormat == kCodecFormatLossless ? static_cast<const void*>(&lossless) : &lossy;
    EncodeParams params = CodecParams(codecFormat, pixels.channels, pixels.width, pixels.height, options);
    int32_t scratch = 0;
    ZelIOImage* image = zelIOCreateImage(0, out.stream(), &params, &scratch, 0);
    if (image == nullptr) Broken("the codec refused the image");
    uint8_t* planes[1] = {const_cast<uint8_t*>(pixels.bytes.data())};
    int32_t rowBytes = pixels.width * pixels.channels;
    // The rows go over in one call as a single interleaved plane without padding between rows.
    // They are written only if the start returned 0, and a count short of the height is a failure.
    if (zelIOStartWriteImage(image) != 0 || zelIOWriteRows(image, pixels.height, planes, rowBytes) != pixels.height) {
        Broken("the codec took no rows");
    }
    // Closing completes the image, so the stream's bytes are taken only afterwards.
    if (zelIOCloseImage(image) != 0) Broken("the codec did not complete the image");
    return out.data;
}

// The file is 45 bytes whatever size it claims: 8 of signature, 25 for IHDR and 12 for the empty
// IDAT. It has no IEND.
std::vector<uint8_t> HeadOnlyImage(uint32_t width, uint32_t height, bool colour) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> head;
    AppendBigEndian(head, width);
    AppendBigEndian(head, height);
    head.push_back(8);               // bit depth
    head.push_back(colour ? 2 : 0);  // RGB or grey
    head.insert(head.end(), {0, 0, 0});
    AppendPngChunk(file, "IHDR", head);
    AppendPngChunk(file, "IDAT", {});
    return file;
}

namespace {

// A zlib stream of `count` zero bytes. Deflate blocks made after a full flush stand alone, so the
// block of one piece of zeros serves for every piece; the checksum of n zeros is computed.
std::vector<uint8_t> ZeroZlibStream(uint64_t count) {
    constexpr uint32_t kPiece = 1 << 20;
    std::vector<uint8_t> zeros(kPiece, 0);
    // The negative window bits below make deflate write raw blocks, so this zlib header and the
    // checksum at the end are added by hand.
    std::vector<uint8_t> out = {0x78, 0x01};
    z_stream z = {};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) Broken("no deflate");
    auto code = [&](uint32_t size, int flush) {
        std::vector<uint8_t> coded(deflateBound(&z, size) + 64);
        z.next_in = zeros.data();
        z.avail_in = size;
        z.next_out = coded.data();
        z.avail_out = static_cast<uInt>(coded.size());
        if (deflate(&z, flush) == Z_STREAM_ERROR || z.avail_in != 0) Broken("deflate failed");
        coded.resize(coded.size() - z.avail_out);
        return coded;
    };
    std::vector<uint8_t> piece = code(kPiece, Z_FULL_FLUSH);
    // The first piece is coded at the start of the stream and this one after a flush. Equal bytes
    // show that a piece does not depend on its place, which the copying below relies on.
    if (code(kPiece, Z_FULL_FLUSH) != piece) Broken("deflate pieces differ");
    for (uint64_t i = 0; i < count / kPiece; ++i) out.insert(out.end(), piece.begin(), piece.end());
    // Runs even when the remainder is 0, because Z_FINISH writes the final block that ends the
    // stream. A count of 2500000 becomes two copied pieces and a tail of 402848 zeros.
    std::vector<uint8_t> tail = code(static_cast<uint32_t>(count % kPiece), Z_FINISH);
    deflateEnd(&z);
    out.insert(out.end(), tail.begin(), tail.end());
    // Zeros leave the low sum of Adler-32 at 1, and each adds that 1 to the high sum, giving count
    // mod 65521. For 2500000 the high half is 10202.
    AppendBigEndian(out, static_cast<uint32_t>(count % 65521) << 16 | 1);  // Adler-32 of zeros
    return out;
}

// Appends `bits` (most significant first) to JPEG coded data, stuffing a zero after every 0xFF.
class JpegBits {
public:
    explicit JpegBits(std::vector<uint8_t>& out) : out_(out) {}
    // An unfinished byte is kept between calls, so codes may straddle bytes. Three calls of Put(0,
    // 1) and then End give 00011111, or 0x1F.
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            byte_ = static_cast<uint8_t>(byte_ << 1 | ((value >> i) & 1));
            if (++count_ == 8) Flush();
        }
    }
    // Pads the last byte with 1 bits.
    void End() {
        while (count_ != 0) Put(1, 1);
    }

private:
    void Flush() {
        out_.push_back(byte_);
        // Without the zero a decoder would take 0xFF and the byte after it for a marker.
        if (byte_ == 0xFF) out_.push_back(0);
        byte_ = 0;
        count_ = 0;
    }
    std::vector<uint8_t>& out_;
    uint8_t byte_ = 0;
    int count_ = 0;
};

void AppendJpegSegment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& data) {
    // The segment length counts its own two bytes but not the marker: 65 bytes of data are
    // announced as 67. Data may be at most 65533 bytes long.
    out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>((data.size() + 2) >> 8), static_cast<uint8_t>(data.size() + 2)});
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

// The coded stream has width + 1 bytes a row, so 3 x 2 pixels come from 8 zeros. The product is
// taken in 64 bits because it can pass 32.
std::vector<uint8_t> ZeroGreyPng(uint32_t width, uint32_t height) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> head;
    AppendBigEndian(head, width);
    AppendBigEndian(head, height);
    head.insert(head.end(), {8, 0, 0, 0, 0});  // 8-bit grey, not interlaced
    AppendPngChunk(file, "IHDR", head);
    // Every row: filter 0, then its zero pixels.
    AppendPngChunk(file, "IDAT", ZeroZlibStream((uint64_t{width} + 1) * height));
    AppendPngChunk(file, "IEND", {});
    return file;
}

std::vector<uint8_t> ZeroProgressiveJpeg(uint16_t width, uint16_t height, const std::vector<JpegScan>& scans) {
    std::vector<uint8_t> jpeg = {0xFF, 0xD8};
    // One byte for precision and table number, then 64 divisors of 1.
    std::vector<uint8_t> quantisation(65, 1);
    quantisation[0] = 0;
    AppendJpegSegment(jpeg, 0xDB, quantisation);
    AppendJpegSegment(jpeg, 0xC2, {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                                   static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 1, 1, 0x11, 0});
    // DC table 0: one code of one bit, difference category 0. AC table 0: one code of one bit, a
    // run of 2^14 and more empty blocks, 14 extra bits.
    std::vector<uint8_t> tables = {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
                                   0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0};
    // Each table is a class and number byte, 16 counts of codes by length, then its one symbol.
    // That single code is the bit 0 in both tables.
    AppendJpegSegment(jpeg, 0xC4, tables);
    // Partial blocks count as whole ones: 17 x 9 pixels take 3 x 2 = 6 blocks.
    uint64_t blocks = (uint64_t{width} + 7) / 8 * ((uint64_t{height} + 7) / 8);
    constexpr uint32_t kLongestRun = 32767;
    for (const JpegScan& scan : scans) {
        AppendJpegSegment(jpeg, 0xDA, {1, 1, 0x00, static_cast<uint8_t>(scan.first), static_cast<uint8_t>(scan.last),
                                       static_cast<uint8_t>(scan.high << 4 | scan.low)});
        JpegBits bits(jpeg);
        if (scan.first == 0) {
            for (uint64_t b = 0; b < blocks; ++b) bits.Put(0, 1);
        } else {
            // The top bit of the 15 is the code 0 and the other 14 are the extra bits, 32767 -
            // 16384 = 16383, all ones. One such code covers 32767 blocks, so 40000 blocks take two
            // codes, 30 bits.
            for (uint64_t b = 0; b < blocks; b += kLongestRun) bits.Put(0 << 14 | (kLongestRun - (1 << 14)), 15);
        }
        // The last partial byte lives in the JpegBits object and no destructor writes it, so it
        // must be padded out before the next marker is appended.
        bits.End();
    }
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// Each refinement's high bit equals the low bit of the scan before it, and the last ends at 0.
// With 3 bits, coefficient k gets {k, k, 0, 2}, {k, k, 2, 1} and {k, k, 1, 0}. `bits` must be at
// least 1, or the first low bit would be negative.
std::vector<JpegScan> OneCoefficientScans(int bits) {
    std::vector<JpegScan> scans = {{0, 0, 0, 0}};
    for (int k = 1; k < 64; ++k) {
        scans.push_back({k, k, 0, bits - 1});
        for (int bit = bits - 1; bit > 0; --bit) scans.push_back({k, k, bit, bit - 1});
    }
    return scans;
}

DocumentBuilder::DocumentBuilder(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t layerCount) {
    // A negative count makes no records, yet the header below stores it as given.
    int64_t records = layerCount > 0 ? layerCount : 0;
    bytes_.assign(static_cast<size_t>(qlx::header::kSize + records * qlx::record::kSize), 0);
    qlx::Store32(bytes_.data() + qlx::header::kSignature, qlx::kSignatureValue);
    SetHeader(qlx::header::kVersion, qlx::kVersionValue);
    SetHeader(qlx::header::kWidth, width);
    SetHeader(qlx::header::kHeight, height);
    SetHeader(qlx::header::kBitsPerPixel, bitsPerPixel);
    SetHeader(qlx::header::kResolutionX, 2835);
    SetHeader(qlx::header::kResolutionY, 2835);
    SetHeader(qlx::header::kLayerCount, layerCount);
    for (int32_t i = 0; i < records; ++i) SetRecord(i, qlx::record::kRecordSize, qlx::record::kSize);
}

void DocumentBuilder::SetHeader(int offset, int32_t value) { Put32(bytes_, static_cast<size_t>(offset), value); }

// `index` must be below the constructor's layerCount: Put32 checks against the end of the whole
// document, not of the directory.
void DocumentBuilder::SetRecord(int32_t index, int offset, int32_t value) {
    Put32(bytes_, static_cast<size_t>(qlx::kDirectoryOffset + index * qlx::record::kSize + offset), value);
}

// Growth can move the buffer, so blocks are referred to by offset, not by pointer.
int32_t DocumentBuilder::Append(const std::vector<uint8_t>& bytes) {
    int32_t offset = static_cast<int32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return offset;
}

int32_t DocumentBuilder::AddImageFile(const std::vector<uint8_t>& file, int32_t chunkKind) {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    // Padding goes in before the head, so the returned offset is the multiple of 4: a document of
    // 101 bytes puts the head at 104. The file follows the head directly.
    std::vector<uint8_t> head(qlx::chunk::kSize, 0);
    qlx::Store32(head.data() + qlx::chunk::kHeaderSize, qlx::chunk::kSize);
    qlx::Store32(head.data() + qlx::chunk::kChunkKind, static_cast<uint32_t>(chunkKind));
    int32_t offset = Append(head);
    Append(file);
    return offset;
}

int32_t DocumentBuilder::AddImage(const Pixels& pixels, int32_t chunkKind) {
    return AddImageFile(EncodeImage(pixels, qlx::CodecFormatForChunk(chunkKind)), chunkKind);
}

// `byteCount` is stored as given and not compared with `bytes`. AddName passes the true size with
// the zero byte, 4 for "abc".
int32_t DocumentBuilder::AddNameBlock(int32_t byteCount, int32_t encoding, const std::string& bytes) {
    std::vector<uint8_t> block = HeadThen(qlx::name::kHeadSize, bytes);
    qlx::Store32(block.data() + qlx::name::kByteCount, static_cast<uint32_t>(byteCount));
    qlx::Store32(block.data() + qlx::name::kEncoding, static_cast<uint32_t>(encoding));
    return Append(block);
}

int32_t DocumentBuilder::AddName(const std::string& text, int32_t encoding) {
    std::string bytes = text + '\0';
    return AddNameBlock(static_cast<int32_t>(bytes.size()), encoding, bytes);
}

int32_t DocumentBuilder::AddTextChunk(const TextChunk& text) {
    using namespace qlx;
    std::vector<uint8_t> head(chunk::kSize, 0);
    Store32(head.data() + chunk::kHeaderSize, chunk::kSize);
    Store32(head.data() + chunk::kChunkKind, static_cast<uint32_t>(text.chunkKind));
    int32_t offset = Append(head);
    // The record must follow the head directly, but its offsets are not known yet. It is appended
    // as it stands to hold the place, then overwritten at the end.
    int32_t recordAt = Append(text.record);

    std::vector<uint8_t> record = text.record;
    std::vector<uint8_t> extra = text.extra;
    if (text.ansiText) {
        std::vector<uint8_t> block = HeadThen(string_block::kHeadSize, *text.ansiText + '\0');
        int32_t count = text.ansiCount.value_or(static_cast<int32_t>(text.ansiText->size()) + 1);
        Store32(block.data() + string_block::kCount, static_cast<uint32_t>(count));
        Store32(record.data() + text_record::kAnsiTextOffset, static_cast<uint32_t>(Append(block)));
    }
    if (text.unicodeText) {
        std::vector<uint8_t> block(string_block::kHeadSize, 0);
        // Counts UTF-16 units, not bytes, with the closing zero unit: three units give 4, in 8
        // bytes stored low byte first.
        int32_t count = text.unicodeCount.value_or(static_cast<int32_t>(text.unicodeText->size()) + 1);
        Store32(block.data() + string_block::kCount, static_cast<uint32_t>(count));
        for (char16_t unit : *text.unicodeText) {
            block.push_back(static_cast<uint8_t>(unit));
            block.push_back(static_cast<uint8_t>(unit >> 8));
        }
        block.insert(block.end(), {0, 0});
        Store32(extra.data() + text_extra::kUnicodeTextOffset, static_cast<uint32_t>(Append(block)));
    }
    // The extra goes in after the Unicode block because it carries that block's offset. Without it
    // the record's own extraOffset stays as the test laid it out, and nothing points to the
    // Unicode block.
    if (text.withExtra) Store32(record.data() + text_record::kExtraOffset, static_cast<uint32_t>(Append(extra)));
    // The address is taken afresh, since the appends above may have moved the buffer.
    std::memcpy(bytes_.data() + recordAt, record.data(), record.size());
    return offset;
}

void DocumentBuilder::AddLayer(int32_t index, const LayerSpec& layer) {
    using namespace qlx;
    if (layer.name) SetRecord(index, record::kNameOffset, AddName(*layer.name));
    SetRecord(index, record::kFlags, layer.flags);
    SetRecord(index, record::kLeft, layer.left);
    SetRecord(index, record::kBottomMargin, layer.bottomMargin);
    SetRecord(index, record::kOpacity, layer.opacity);
    SetRecord(index, record::kImageOffset, AddImage(layer.image, layer.chunkKind));
    // Masks are stored lossless whatever the layer's own chunkKind; without one, the offset in the
    // record is left alone.
    if (layer.mask) SetRecord(index, record::kMaskOffset, AddImage(*layer.mask, kChunkLossless));
}

// A second call moves the header to the new image and leaves the earlier one in the bytes,
// unreferenced.
void DocumentBuilder::AddMergedImage(const Pixels& pixels, int32_t chunkKind) {
    SetHeader(qlx::header::kCompositeOffset, AddImage(pixels, chunkKind));
}

}  // namespace qlxtest
