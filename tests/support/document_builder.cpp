#include "tests/support/document_builder.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    AppendBigEndian(file, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    file.insert(file.end(), typed.begin(), typed.end());
    AppendBigEndian(file, Crc32(typed.data(), typed.size()));
}

}  // namespace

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
    if (zelIOStartWriteImage(image) != 0 || zelIOWriteRows(image, pixels.height, planes, rowBytes) != pixels.height) {
        Broken("the codec took no rows");
    }
    if (zelIOCloseImage(image) != 0) Broken("the codec did not complete the image");
    return out.data;
}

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

DocumentBuilder::DocumentBuilder(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t layerCount) {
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

void DocumentBuilder::SetRecord(int32_t index, int offset, int32_t value) {
    Put32(bytes_, static_cast<size_t>(qlx::kDirectoryOffset + index * qlx::record::kSize + offset), value);
}

int32_t DocumentBuilder::Append(const std::vector<uint8_t>& bytes) {
    int32_t offset = static_cast<int32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return offset;
}

int32_t DocumentBuilder::AddImageFile(const std::vector<uint8_t>& file, int32_t chunkKind) {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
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
        int32_t count = text.unicodeCount.value_or(static_cast<int32_t>(text.unicodeText->size()) + 1);
        Store32(block.data() + string_block::kCount, static_cast<uint32_t>(count));
        for (char16_t unit : *text.unicodeText) {
            block.push_back(static_cast<uint8_t>(unit));
            block.push_back(static_cast<uint8_t>(unit >> 8));
        }
        block.insert(block.end(), {0, 0});
        Store32(extra.data() + text_extra::kUnicodeTextOffset, static_cast<uint32_t>(Append(block)));
    }
    if (text.withExtra) Store32(record.data() + text_record::kExtraOffset, static_cast<uint32_t>(Append(extra)));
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
    if (layer.mask) SetRecord(index, record::kMaskOffset, AddImage(*layer.mask, kChunkLossless));
}

void DocumentBuilder::AddMergedImage(const Pixels& pixels, int32_t chunkKind) {
    SetHeader(qlx::header::kCompositeOffset, AddImage(pixels, chunkKind));
}

}  // namespace qlxtest
