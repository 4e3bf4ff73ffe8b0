// The QLX container: a FileHeader at offset 0, a directory of LayerRecords behind it, and blocks
// that header and records point at by absolute offset (0 = absent): NameBlocks, and chunks behind
// a ChunkHeader (embedded images, text chunks). Every integer is 32-bit little-endian and signed
// unless said otherwise. The records are byte arrays read and written through the offsets below;
// each record's table of fields (format/layout.h) checks those offsets field by field.
#ifndef QLX_FORMAT_CONTAINER_H
#define QLX_FORMAT_CONTAINER_H

#include <stdint.h>

#include "format/layout.h"

namespace qlx {

// FileHeader, at offset 0.
// offset size field
//      0    4 signature (unsigned): the bytes "XLQW"
//      4    4 version: 3
//      8    4 width
//     12    4 height
//     16    4 bitsPerPixel: 8, 16, 24 or 48
//     20    4 resolutionX, pixels per metre
//     24    4 resolutionY, pixels per metre
//     28    4 layerCount
//     32    4 headerReserved
//     36    4 compositeOffset: the merged image's ChunkHeader, 0 for none
//     40    4 reserved
//     44    4 reserved
namespace header {
constexpr int kSignature = 0;
constexpr int kVersion = 4;
constexpr int kWidth = 8;
constexpr int kHeight = 12;
constexpr int kBitsPerPixel = 16;
constexpr int kResolutionX = 20;
constexpr int kResolutionY = 24;
constexpr int kLayerCount = 28;
constexpr int kReserved32 = 32;
constexpr int kCompositeOffset = 36;
constexpr int kReserved40 = 40;
constexpr int kReserved44 = 44;
constexpr int kSize = 48;
constexpr Field kFields[] = {
    {kSignature, 4},
    {kVersion, 4},
    {kWidth, 4},
    {kHeight, 4},
    {kBitsPerPixel, 4},
    {kResolutionX, 4},
    {kResolutionY, 4},
    {kLayerCount, 4},
    {kReserved32, 4},
    {kCompositeOffset, 4},
    {kReserved40, 4},
    {kReserved44, 4},
};
static_assert(MisplacedField(kFields, 0, kSize) == kFieldsInPlace,
              "FileHeader: a field out of place (the note gives its index)");
}  // namespace header

constexpr uint32_t kSignatureValue = 0x57514C58;  // "XLQW" in file order
constexpr int32_t kVersionValue = 3;
constexpr int32_t kDirectoryOffset = header::kSize;

// LayerRecord, 48 bytes each, layerCount of them from offset 48.
// offset size field
//      0    4 recordSize: 48
//      4    4 layerKind: 2 with a text chunk, else 0 (readers look at textOffset instead)
//      8    4 nameOffset: NameBlock, 0 for no name
//     12    4 flags: bit 0 property -107, bit 1 visible, bit 2 property -115
//     16    4 left
//     20    4 bottomMargin: document height - the layer's exclusive bottom
//     24    4 opacity: 0..100
//     28    4 imageOffset: ChunkHeader of the layer image, a multiple of 4
//     32    4 maskOffset: ChunkHeader of the mask image, 0 for no mask
//     36    4 textOffset: ChunkHeader of the text chunk, 0 for no text
//     40    4 reserved
//     44    4 reserved
namespace record {
constexpr int kRecordSize = 0;
constexpr int kLayerKind = 4;
constexpr int kNameOffset = 8;
constexpr int kFlags = 12;
constexpr int kLeft = 16;
constexpr int kBottomMargin = 20;
constexpr int kOpacity = 24;
constexpr int kImageOffset = 28;
constexpr int kMaskOffset = 32;
constexpr int kTextOffset = 36;
constexpr int kReserved40 = 40;
constexpr int kReserved44 = 44;
constexpr int kSize = 48;
constexpr Field kFields[] = {
    {kRecordSize, 4},
    {kLayerKind, 4},
    {kNameOffset, 4},
    {kFlags, 4},
    {kLeft, 4},
    {kBottomMargin, 4},
    {kOpacity, 4},
    {kImageOffset, 4},
    {kMaskOffset, 4},
    {kTextOffset, 4},
    {kReserved40, 4},
    {kReserved44, 4},
};
static_assert(MisplacedField(kFields, 0, kSize) == kFieldsInPlace,
              "LayerRecord: a field out of place (the note gives its index)");
}  // namespace record

constexpr int32_t kLayerKindRaster = 0;
constexpr int32_t kLayerKindText = 2;
constexpr uint32_t kFlagBit0 = 1u << 0;
constexpr uint32_t kFlagVisible = 1u << 1;
constexpr uint32_t kFlagBit2 = 1u << 2;

// ChunkHeader, 16 bytes, in front of every embedded image and text chunk.
// offset size field
//      0    4 headerSize: 16
//      4    4 chunkKind: 1 lossless image, 2 lossy image, 3 text
//      8    4 reserved
//     12    4 reserved
namespace chunk {
constexpr int kHeaderSize = 0;
constexpr int kChunkKind = 4;
constexpr int kReserved8 = 8;
constexpr int kReserved12 = 12;
constexpr int kSize = 16;
constexpr Field kFields[] = {
    {kHeaderSize, 4},
    {kChunkKind, 4},
    {kReserved8, 4},
    {kReserved12, 4},
};
static_assert(MisplacedField(kFields, 0, kSize) == kFieldsInPlace,
              "ChunkHeader: a field out of place (the note gives its index)");
}  // namespace chunk

constexpr int32_t kChunkLossless = 1;
constexpr int32_t kChunkLossy = 2;
constexpr int32_t kChunkText = 3;

// The codec format that opens a chunk: lossy chunks are codec format 1, everything else format 2.
constexpr int32_t CodecFormatForChunk(int32_t chunkKind) { return chunkKind == kChunkLossy ? 1 : 2; }

// NameBlock, at nameOffset: an 8-byte head and byteCount name bytes (ending with a zero byte).
// The table checks the head; the name bytes follow it, as many as byteCount says.
// offset size field
//      0    4 byteCount: name bytes including the zero byte; readers accept 0..255
//      4    4 encoding: 0 ANSI, 1 UTF-8
//      8    n name bytes
namespace name {
constexpr int kByteCount = 0;
constexpr int kEncoding = 4;
constexpr int kHeadSize = 8;
constexpr Field kFields[] = {
    {kByteCount, 4},
    {kEncoding, 4},
};
static_assert(MisplacedField(kFields, 0, kHeadSize) == kFieldsInPlace,
              "NameBlock head: a field out of place (the note gives its index)");
}  // namespace name

constexpr int32_t kNameEncodingAnsi = 0;
constexpr int32_t kNameEncodingUtf8 = 1;
constexpr int32_t kMaxNameBytesRead = 255;  // the most name bytes a reader takes
constexpr int32_t kNameBufferBytes = 300;

// Document kinds by bitsPerPixel: 8 and 24 are layered, 16 and 48 hold one image as two 8-bit
// halves (record 0 the high bytes, record 1 the low bytes).
constexpr bool IsSixteenBitDocument(int32_t bitsPerPixel) { return bitsPerPixel == 16 || bitsPerPixel == 48; }
constexpr bool IsLayeredDocument(int32_t bitsPerPixel) { return bitsPerPixel == 8 || bitsPerPixel == 24; }

}  // namespace qlx

#endif  // QLX_FORMAT_CONTAINER_H
