// Starting the images of a document: a layer (its directory record, its name block and its image)
// and the merged image (or the high-byte half of a 16-bit document). Every image sits in a chunk
// of its own at a 4-byte-aligned offset, written by the codec through a window laid behind the
// chunk's header.
#include "format/bytes.h"
#include "format/units.h"
#include "plug/operations.h"
#include "write/write_internal.h"

namespace qlx {
namespace {

constexpr int32_t kFullOpacity = 100;

// The options block the EncodeParams points at: lossless or lossy, by the image's coding.
union CodecOptions {
    LosslessOptions lossless;
    LossyOptions lossy;
};

void FillEncodeParams(EncodeParams* params, CodecOptions* options, const ImageCoding& coding, int32_t width,
                      int32_t height, int32_t quality) {
    zelMemZero(params, sizeof *params);
    zelMemZero(options, sizeof *options);
    params->structSize = kEncodeParamsSize;
    params->codecFormat = coding.codecFormat;
    params->codecColorModel = coding.colorModel;
    params->codecBitsPerPixel = coding.bitsPerPixel;
    params->width = width;
    params->height = height;
    params->word1064 = 1;
    if (coding.codecFormat == kCodecFormatLossless) {
        options->lossless.bitsPerPixel = coding.bitsPerPixel;
        options->lossless.word8 = 1;
    } else {
        options->lossy.quality = quality;
    }
    StoreAddress(params->codecOptions, options);
}

// A layer's record from its page; bit 2 of the flags and textOffset were set by properties
// before the layer started, and stay.
void FillLayerRecord(PlugStruct* session, uint8_t* record) {
    const PageInfo& page = session->pageInfo;
    uint32_t flags = LoadU32(record + record::kFlags) & ~kFlagVisible;
    if ((page.visible & 1) != 0) flags |= kFlagVisible;
    bool text = Load32(record + record::kTextOffset) != 0;
    Store32(record + record::kRecordSize, record::kSize);
    Store32(record + record::kLayerKind, static_cast<uint32_t>(text ? kLayerKindText : kLayerKindRaster));
    Store32(record + record::kNameOffset, 0);
    Store32(record + record::kFlags, flags);
    Store32(record + record::kLeft, static_cast<uint32_t>(page.left));
    Store32(record + record::kBottomMargin, static_cast<uint32_t>(BottomMargin(session->imageInfo.height, page.bottom)));
    Store32(record + record::kOpacity, static_cast<uint32_t>(StoredOpacity(page.opacity)));
    Store32(record + record::kImageOffset, 0);
    Store32(record + record::kMaskOffset, 0);
    Store32(record + record::kReserved40, 0);
    Store32(record + record::kReserved44, 0);
}

// The record of a layer refused before it started: hidden, with no rectangle, name or image, so
// that the EndPage after it moves on and the directory keeps one record per page. Bit 2 of the
// flags and the text chunk, set by properties before the start, stay.
void FillRefusedLayerRecord(uint8_t* record) {
    uint32_t flags = LoadU32(record + record::kFlags) & ~kFlagVisible;
    uint32_t textOffset = LoadU32(record + record::kTextOffset);
    zelMemZero(record, record::kSize);
    Store32(record + record::kRecordSize, record::kSize);
    Store32(record + record::kLayerKind, static_cast<uint32_t>(textOffset != 0 ? kLayerKindText : kLayerKindRaster));
    Store32(record + record::kFlags, flags);
    Store32(record + record::kTextOffset, textOffset);
}

// Bytes of `utf8` (zero-terminated) that fit `maxBytes` without splitting a character.
int32_t Utf8PrefixLength(const char* utf8, int32_t maxBytes) {
    int32_t n = 0;
    while (n < maxBytes && utf8[n] != 0) ++n;
    // Cut inside a character: drop its leading bytes too. utf8[n] exists: no zero byte came yet.
    if (n == maxBytes && utf8[n] != 0) {
        while (n > 0 && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80) --n;
    }
    return n;
}

// The name block at the stream's position, unaligned: the page's name in UTF-8, cut so that a
// reader takes it back whole; a name that cannot be converted is the empty name.
Status WriteNameBlock(PlugStruct* session, uint8_t* record) {
    uint16_t units[kNameUnits];
    zelMemCopy(units, session->pageInfo.name, sizeof units);
    units[kNameUnits - 1] = 0;  // a host name without its zero unit ends with the field
    uint8_t block[name::kHeadSize + kMaxNameBytesRead];
    int32_t length = 0;
    char* utf8 = Zel0UTF8FromUTF16(units);
    if (utf8 != nullptr) {
        length = Utf8PrefixLength(utf8, kMaxNameBytesRead - 1);
        zelMemCopy(block + name::kHeadSize, utf8, length);
        Zel0UTFRelease(utf8);
    }
    block[name::kHeadSize + length] = 0;
    Store32(block + name::kByteCount, static_cast<uint32_t>(length + 1));
    Store32(block + name::kEncoding, kNameEncodingUtf8);
    HostStream* stream = session->stream;
    Store32(record + record::kNameOffset, static_cast<uint32_t>(StreamTell(stream)));
    return WriteAll(stream, block, name::kHeadSize + length + 1) ? Status::kOk : Status::kShortWrite;
}

// The layer's rectangle and buffers fit, and its alpha plane, if any, follows its colour planes.
bool LayerFits(const PlugStruct* session, int64_t width, int64_t height) {
    const PageInfo& page = session->pageInfo;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
    if (!FitsBlock(LayerRowBufferSize(session->bitsPerPixel, width)) || !FitsBlock(LayerMaskSize(width, height)))
        return false;
    return page.hasAlpha != 1 || page.channelCount == session->imageInfo.channelCount + 1;
}

// The merged image described to WriteRows: the whole document, no alpha.
void DescribeMergedPage(PlugStruct* session) {
    PageInfo& page = session->pageInfo;
    page.structSize = kPageInfoSize;
    page.channelCount = session->imageInfo.channelCount;
    page.hasAlpha = 0;
    page.word16 = 0;
    page.visible = 1;
    page.left = 0;
    page.top = 0;
    page.right = session->imageInfo.width;
    page.bottom = session->imageInfo.height;
}

}  // namespace

Status PadForChunk(HostStream* stream, int32_t* offset) {
    bool complete = true;
    *offset = AlignStream(stream, &complete);
    return complete ? Status::kOk : Status::kShortWrite;
}

Status StartCodecImage(PlugStruct* session, int32_t offset, const ImageCoding& coding, int32_t width,
                       int32_t height, StreamWindow** window, ZelIOImage** image) {
    HostStream* stream = session->stream;
    uint8_t head[chunk::kSize] = {};
    Store32(head + chunk::kHeaderSize, chunk::kSize);
    Store32(head + chunk::kChunkKind, static_cast<uint32_t>(coding.chunkKind));
    if (!WriteAll(stream, head, chunk::kSize)) return Status::kShortWrite;
    *window = OpenStreamWindow(stream, Wrap32(static_cast<int64_t>(offset) + chunk::kSize));
    if (*window == nullptr) return Status::kNoMemory;
    EncodeParams params;
    CodecOptions options;
    FillEncodeParams(&params, &options, coding, width, height, session->quality);
    int32_t scratch = 0;
    *image = zelIOCreateImage(0, &(*window)->ops, &params, &scratch, 0);
    if (*image == nullptr) return Status::kDoesNotFit;
    if (zelIOStartWriteImage(*image) != 0) return Status::kDoesNotFit;
    return Status::kOk;
}

void FillHalfRecord(uint8_t* record, int32_t imageOffset) {
    uint32_t flags = LoadU32(record + record::kFlags) | kFlagVisible;
    zelMemZero(record, record::kSize);
    Store32(record + record::kRecordSize, record::kSize);
    Store32(record + record::kFlags, flags);
    Store32(record + record::kOpacity, kFullOpacity);
    Store32(record + record::kImageOffset, static_cast<uint32_t>(imageOffset));
}

bool CloseImageField(ZelIOImage** image) {
    if (*image == nullptr) return true;
    bool complete = zelIOCloseImage(*image) == 0;
    *image = nullptr;
    return complete;
}

namespace {

// Opens the layer under currentLayer: its record, its name block, its image and its buffers.
Status OpenLayer(PlugStruct* session) {
    if (!WritingIn(session, kPhaseStarted) || !IsLayeredDocument(static_cast<int32_t>(session->bitsPerPixel)))
        return Status::kDoesNotFit;
    uint8_t* record = CurrentRecord(session);
    const PageInfo& page = session->pageInfo;
    int64_t width = static_cast<int64_t>(page.right) - page.left;
    int64_t height = static_cast<int64_t>(page.bottom) - page.top;
    if (record == nullptr) return Status::kDoesNotFit;
    if (!LayerFits(session, width, height)) {
        // Refused before anything is written; the layer counts as open with no image, so that
        // the EndPage that follows finishes nothing and advances over its empty record.
        FillRefusedLayerRecord(record);
        session->write.phase = kPhaseLayerOpen;
        session->write.imageWidth = 0;
        session->write.imageHeight = 0;
        return Status::kDoesNotFit;
    }
    int32_t w = static_cast<int32_t>(width);
    int32_t h = static_cast<int32_t>(height);

    // From here the layer is open, whatever fails: EndPage or StartWriteImage finishes it, and
    // FinishImage releases what a failure leaves.
    FillLayerRecord(session, record);
    session->write.phase = kPhaseLayerOpen;
    session->write.imageWidth = w;
    session->write.imageHeight = h;

    HostStream* stream = session->stream;
    Status status = WriteNameBlock(session, record);
    int32_t offset = 0;
    if (status == Status::kOk) status = PadForChunk(stream, &offset);
    if (status == Status::kOk) {
        Store32(record + record::kImageOffset, static_cast<uint32_t>(offset));
        status = StartCodecImage(session, offset, PixelCoding(session), w, h, &session->primaryWindow,
                                 &session->primaryImage);
    }
    if (status != Status::kOk) return status;

    session->rowBuffer = static_cast<uint8_t*>(AllocBlock(LayerRowBufferSize(session->bitsPerPixel, w)));
    if (session->rowBuffer == nullptr) return Status::kNoMemory;
    // Every layer carries a mask: a copy of its alpha plane, or all 255 when it brings none.
    session->maskSynthesized = page.hasAlpha != 1 ? 1 : 0;
    session->pageInfo.hasAlpha = 1;
    session->auxPlane = static_cast<uint8_t*>(AllocBlock(LayerMaskSize(w, h)));
    if (session->auxPlane == nullptr) return Status::kNoMemory;

    session->rowsDone = 0;
    session->write.takingRows = 1;
    return Status::kOk;
}

// Finishes the last layer, if one is open, and opens the merged image (or the high-byte half of a
// 16-bit document) with its buffers.
Status OpenMergedImage(PlugStruct* session) {
    if (!WritingIn(session, kPhaseStarted) && !WritingIn(session, kPhaseLayerOpen)) return Status::kDoesNotFit;
    bool sixteenBit = IsSixteenBitDocument(static_cast<int32_t>(session->bitsPerPixel));
    if (session->layerCount != 0 && !sixteenBit) FinishImage(session);  // the last layer

    int32_t width = session->imageInfo.width;
    int32_t height = session->imageInfo.height;
    session->write.phase = kPhaseMergedOpen;
    session->write.imageWidth = width;
    session->write.imageHeight = height;

    Store32(session->fileHeader + header::kResolutionX, static_cast<uint32_t>(PixelsPerMetreFromDpi(session->resolutionX)));
    Store32(session->fileHeader + header::kResolutionY, static_cast<uint32_t>(PixelsPerMetreFromDpi(session->resolutionY)));

    int32_t offset = 0;
    Status status = PadForChunk(session->stream, &offset);
    if (status == Status::kOk) {
        // Record 0 holds the high bytes of a 16-bit document; anything else is the merged image.
        if (sixteenBit) FillHalfRecord(session->layerTable, offset);
        else Store32(session->fileHeader + header::kCompositeOffset, static_cast<uint32_t>(offset));
        status = StartCodecImage(session, offset, PixelCoding(session), width, height, &session->primaryWindow,
                                 &session->primaryImage);
    }
    if (status != Status::kOk) return status;

    session->rowBuffer = static_cast<uint8_t*>(AllocBlock(MergedRowBufferSize(session->bitsPerPixel, width)));
    if (session->rowBuffer == nullptr) return Status::kNoMemory;
    if (sixteenBit) {
        session->auxPlane =
            static_cast<uint8_t*>(AllocBlock(LowHalfSize(session->imageInfo.channelCount, width, height)));
        if (session->auxPlane == nullptr) return Status::kNoMemory;
    }

    session->rowsDone = 0;
    session->headerPending = 1;
    DescribeMergedPage(session);
    session->write.takingRows = 1;
    return Status::kOk;
}

}  // namespace

int32_t QLX_CDECL StartWritePage(PlugStruct* session) { return Finish(session, OpenLayer(session)); }

int32_t QLX_CDECL StartWriteImage(PlugStruct* session) { return Finish(session, OpenMergedImage(session)); }

}  // namespace qlx
