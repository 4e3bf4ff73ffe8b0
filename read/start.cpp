// Starting image and layer reads: the merged image (or what stands in for it) and the layer under
// currentLayer, each opened by the codec through a window just behind its ChunkHeader.
//
// Whatever a start opens goes into the session at once, so that EndPage or ClosePlug releases it
// however the start ends. Only images of the depth the document's layout handles are started:
// rows are unpacked by that depth alone.
#include "format/bytes.h"
#include "format/container.h"
#include "format/units.h"
#include "plug/operations.h"
#include "read/read_internal.h"

namespace qlx {
using namespace reading;

ZelIOImage* reading::OpenEmbeddedImage(PlugStruct* session, int32_t offset, StreamWindow** window, ImageInfo* info) {
    HostStream* stream = session->stream;
    uint8_t head[chunk::kSize] = {};
    StreamSeekTo(stream, offset);
    stream->read(stream, head, chunk::kSize);
    *window = OpenStreamWindow(stream, StreamTell(stream));
    if (*window == nullptr) return nullptr;
    zelMemZero(info, kImageInfoSize);
    info->structSize = kImageInfoSize;
    return zelIOOpenImage(0, &(*window)->ops, info, CodecFormatForChunk(Load32(head + chunk::kChunkKind)), 0);
}

namespace {

bool StartImage(ZelIOImage* image, PageInfo* codecPage) {
    codecPage->structSize = kPageInfoSize;
    return zelIOStartReadImage(image, codecPage) == 0;
}

// The bytes one decoded row of an opened image may take: what the codec says, and never less than
// its packed pixels.
int64_t DecodedRowBytes(const ImageInfo& info, const PageInfo& codecPage) {
    return Larger(codecPage.rowBytes, RowBytes(info.width, info.bitsPerChannel));
}

int32_t RecordImageOffset(PlugStruct* session) { return Load32(CurrentRecord(session) + record::kImageOffset); }

// ---------------------------------------------------------------------------------------------
// The merged image

// The record whose image stands in for a merged image that is not stored: the first of the two
// halves of a 16-bit document, else the last record. -1 when the directory lacks it.
int64_t FallbackRecord(const PlugStruct* session) {
    if (IsSixteenBitDocument(session->bitsPerPixel)) return session->layerCount >= 2 ? 0 : -1;
    return session->layerCount >= 1 ? session->layerCount - 1 : -1;
}

// Opens the merged image into primaryImage: the stored one while compositeOffset names one of the
// document's bits per pixel, else the image of the fallback record, on which currentLayer then
// stands. A stored image of another depth is given up for the rest of the session.
Status OpenMergedImage(PlugStruct* session, ImageInfo* info) {
    if (session->compositeOffset != 0) {
        session->primaryImage = OpenEmbeddedImage(session, session->compositeOffset, &session->primaryWindow, info);
        if (session->primaryImage == nullptr) return Status::kDoesNotFit;
        if (static_cast<uint32_t>(info->bitsPerChannel) == session->bitsPerPixel) return Status::kOk;
        CloseImageField(&session->primaryImage);
        CloseStreamWindowField(&session->primaryWindow);
        session->compositeOffset = 0;
    }
    int64_t index = FallbackRecord(session);
    if (index < 0) return Status::kDoesNotFit;
    SetCurrentIndex(session, index);
    session->primaryImage = OpenEmbeddedImage(session, RecordImageOffset(session), &session->primaryWindow, info);
    if (session->primaryImage == nullptr) return Status::kDoesNotFit;
    return Status::kOk;
}

// Opens and starts the low-byte half of a 16-bit document, from the record after the high-byte
// half. The halves are joined byte by byte, so they must agree in depth and size.
Status OpenLowHalf(PlugStruct* session, const ImageInfo& high, PageInfo* codecPage, int64_t* rowBytes) {
    SetCurrentIndex(session, CurrentIndex(session) + 1);
    ImageInfo info;
    session->secondaryImage = OpenEmbeddedImage(session, RecordImageOffset(session), &session->secondaryWindow, &info);
    if (session->secondaryImage == nullptr) return Status::kDoesNotFit;
    if (info.bitsPerChannel != high.bitsPerChannel || info.width != high.width || info.height != high.height) {
        return Status::kDoesNotFit;
    }
    if (!StartImage(session->secondaryImage, codecPage)) return Status::kDoesNotFit;
    *rowBytes = Larger(*rowBytes, DecodedRowBytes(info, *codecPage));
    return Status::kOk;
}

void DescribeMergedImage(PlugStruct* session, const PageInfo& codecPage) {
    PageInfo& page = session->pageInfo;
    page.structSize = kPageInfoSize;
    page.pageKind = kPageKindRaster;
    page.channelCount = session->imageInfo.channelCount;
    page.hasAlpha = 0;
    page.word16 = codecPage.word16;
    zelMemCopy(page.palette, codecPage.palette, sizeof page.palette);
    page.left = codecPage.left;
    page.top = codecPage.top;
    page.right = codecPage.right;
    page.bottom = codecPage.bottom;
    int64_t samples = static_cast<int64_t>(page.right) - page.left;
    page.rowBytes = Wrap32(Larger(codecPage.rowBytes, HostRowBytes(samples, session->imageInfo.bitsPerChannel)));
    page.rowOrder = codecPage.rowOrder;
    page.visible = 1;
    page.opacity = 255;
}

// ---------------------------------------------------------------------------------------------
// Layers

void DescribeLayer(PlugStruct* session, const uint8_t* record, const ImageInfo& info, const PageInfo& codecPage) {
    PageInfo& page = session->pageInfo;
    page.structSize = kPageInfoSize;
    page.pageKind = Load32(record + record::kTextOffset) != 0 ? kPageKindText : kPageKindRaster;
    page.channelCount = session->imageInfo.channelCount;
    page.hasAlpha = 0;
    page.word16 = 0;
    LayerRect rect = LayerRectFromRecord(Load32(record + record::kLeft), Load32(record + record::kBottomMargin),
                                         session->imageInfo.height, info.width, info.height);
    page.left = rect.left;
    page.top = rect.top;
    page.right = rect.right;
    page.bottom = rect.bottom;
    page.rowOrder = codecPage.rowOrder;
    page.visible = (LoadU32(record + record::kFlags) & kFlagVisible) != 0 ? 1 : 0;
    page.opacity = HostOpacity(Load32(record + record::kOpacity));
    page.name[0] = 0;
}

// At most 255 UTF-8 bytes never make more than 255 units: the name and its zero unit fit.
void CopyUtf8Name(const char* bytes, uint16_t* name) {
    uint16_t* units = Zel0UTF16FromUTF8(bytes);
    if (units == nullptr) return;
    int32_t count = zelStrLen(units);
    zelMemCopy(name, units, static_cast<int32_t>(Utf16Bytes(count)));
    name[count] = 0;
    Zel0UTFRelease(units);
}

// The layer's name from its NameBlock into `name`, which is empty before. A byteCount the reader
// does not accept, or an unknown encoding, leaves it empty.
void ReadLayerName(HostStream* stream, int32_t nameOffset, uint16_t* name) {
    if (nameOffset == 0) return;
    uint8_t head[name::kHeadSize] = {};
    char bytes[kNameBufferBytes] = {};
    StreamSeekTo(stream, nameOffset);
    stream->read(stream, head, name::kHeadSize);
    int32_t count = Load32(head + name::kByteCount);
    if (count < 0 || count > kMaxNameBytesRead) count = 0;
    stream->read(stream, bytes, count);
    bytes[count] = 0;
    switch (Load32(head + name::kEncoding)) {
        case kNameEncodingAnsi: zelStrFromCStr(name, bytes); break;
        case kNameEncodingUtf8: CopyUtf8Name(bytes, name); break;
        default: break;
    }
}

// Mask rows land in maskPlane one mask width apart, the first delivered in the plane's first row
// when the layer image is lossless and in its last otherwise, so that row r of the plane is alpha
// row r of the layer (mask rows pair with the layer image's stored rows in order when it is
// lossless, in reverse otherwise). Each row is stored with every byte the codec decoded: a colour
// image taken for a mask reaches into the rows after its own, which later rows cover again.
int64_t MaskRowStart(int64_t k, int32_t maskWidth, int32_t maskHeight, bool layerLossless) {
    return PlaneBytes(maskWidth, layerLossless ? k : maskHeight - 1 - k);
}

int64_t Smaller(int64_t a, int64_t b) { return a < b ? a : b; }

// A mask no larger than its layer: decoded whole in one call, straight into a plane of H x
// rowLength bytes.
Status DecodeWholeMask(PlugStruct* session, const ImageInfo& mask, bool layerLossless, int64_t rowLength) {
    if (!AllocField(&session->maskPlane, PlaneBytes(rowLength, mask.height))) return Status::kNoMemory;
    session->read.maskWidth = mask.width;
    session->read.maskHeight = mask.height;
    uint8_t* planes[1] = {session->maskPlane + MaskRowStart(0, mask.width, mask.height, layerLossless)};
    int32_t distance = layerLossless ? mask.width : -mask.width;
    return zelIOReadRows(session->secondaryImage, mask.height, planes, distance) == mask.height ? Status::kOk
                                                                                                : Status::kNoMemory;
}

// Of `bytes` decoded bytes in the row buffer, stored at `at` in a whole plane of rows `maskWidth`
// apart, keeps what falls in the rows and columns of maskPlane.
void KeepMaskBytes(PlugStruct* session, int32_t maskWidth, int64_t at, int64_t bytes) {
    int32_t keptWidth = session->read.maskWidth;
    for (int64_t row = at / maskWidth; row < session->read.maskHeight && row * maskWidth < at + bytes; ++row) {
        int64_t rowStart = row * maskWidth;
        int64_t from = at > rowStart ? at : rowStart;
        int64_t to = Smaller(at + bytes, rowStart + keptWidth);
        if (from < to) {
            zelMemCopy(session->maskPlane + PlaneBytes(keptWidth, row) + (from - rowStart), session->rowBuffer + (from - at),
                       static_cast<int32_t>(to - from));
        }
    }
}

// A mask larger than its layer: maskPlane keeps only the rows and columns the layer can use (the
// rest would only ever give alpha outside the layer), and every row of the mask is decoded, one at
// a time into the row buffer, so that the layer gets the alpha of a whole decode.
Status DecodeMaskRows(PlugStruct* session, const ImageInfo& mask, const ImageInfo& layer, bool layerLossless) {
    session->read.maskWidth = static_cast<int32_t>(Smaller(mask.width, layer.width));
    session->read.maskHeight = static_cast<int32_t>(Smaller(mask.height, layer.height));
    if (!AllocField(&session->maskPlane, PlaneBytes(session->read.maskWidth, session->read.maskHeight)))
        return Status::kNoMemory;
    int64_t rowBytes = RowBytes(mask.width, mask.bitsPerChannel);
    uint8_t* planes[1] = {session->rowBuffer};
    for (int32_t k = 0; k < mask.height; ++k) {
        if (zelIOReadRows(session->secondaryImage, 1, planes, mask.width) != 1) return Status::kNoMemory;
        KeepMaskBytes(session, mask.width, MaskRowStart(k, mask.width, mask.height, layerLossless), rowBytes);
    }
    return Status::kOk;
}

// The mask of the layer, opened into the secondary fields for the time of the start and decoded
// into maskPlane. `rowLength` grows to the mask's row bytes: the row buffer holds a decoded row of
// the mask as well as one of the layer, and a mask larger than its layer passes through it.
Status ReadMask(PlugStruct* session, int32_t maskOffset, const ImageInfo& layer, bool layerLossless,
                int64_t* rowLength) {
    session->pageInfo.hasAlpha = 1;
    session->pageInfo.channelCount += 1;
    ImageInfo mask;
    PageInfo codecPage = {};
    session->secondaryImage = OpenEmbeddedImage(session, maskOffset, &session->secondaryWindow, &mask);
    if (session->secondaryImage == nullptr) return Status::kDoesNotFit;
    if (!StartImage(session->secondaryImage, &codecPage)) return Status::kDoesNotFit;
    *rowLength = Larger(*rowLength, DecodedRowBytes(mask, codecPage));
    if (mask.width <= layer.width && mask.height <= layer.height) {
        return DecodeWholeMask(session, mask, layerLossless, *rowLength);
    }
    if (!AllocField(&session->rowBuffer, *rowLength)) return Status::kNoMemory;
    return DecodeMaskRows(session, mask, layer, layerLossless);
}

// The layer's mask, if it has one, and its row buffer.
Status ReadLayerPlanes(PlugStruct* session, const uint8_t* record, const ImageInfo& layer, bool layerLossless,
                       int64_t rowLength) {
    int32_t maskOffset = Load32(record + record::kMaskOffset);
    if (maskOffset != 0) {
        Status mask = ReadMask(session, maskOffset, layer, layerLossless, &rowLength);
        if (mask != Status::kOk) return mask;
    }
    session->pageInfo.rowBytes = Wrap32(rowLength);
    if (session->rowBuffer == nullptr && !AllocField(&session->rowBuffer, rowLength)) return Status::kNoMemory;
    return Status::kOk;
}

// Opens and starts the merged image (both halves of a 16-bit one) and describes it to the host.
Status StartMerged(PlugStruct* session, PageInfo* page) {
    int32_t depth = ImageDepth(session->bitsPerPixel);
    if (!session->read.Described() || depth == 0) return Status::kDoesNotFit;
    CloseReadImages(session);  // what a start before it left open, without an EndPage

    ImageInfo info;
    PageInfo codecPage = {};
    Status opened = OpenMergedImage(session, &info);
    if (opened != Status::kOk) return opened;
    if (info.bitsPerChannel != depth) return Status::kDoesNotFit;
    if (!StartImage(session->primaryImage, &codecPage)) return Status::kDoesNotFit;
    int64_t rowBytes = DecodedRowBytes(info, codecPage);
    int64_t bufferBytes = rowBytes;
    if (IsSixteenBitDocument(session->bitsPerPixel)) {
        Status low = OpenLowHalf(session, info, &codecPage, &rowBytes);
        if (low != Status::kOk) return low;
        bufferBytes = PlaneBytes(rowBytes, 2);  // a 16-bit row is joined from one row of each half
    }
    DescribeMergedImage(session, codecPage);
    if (!AllocField(&session->rowBuffer, bufferBytes)) return Status::kNoMemory;
    session->read.rowWidth = info.width;
    session->read.started = 1;
    CopyToHost(page, &session->pageInfo, kPageInfoSize);
    return Status::kOk;
}

// Opens and starts the layer under currentLayer, decodes its mask and describes it to the host.
Status StartLayer(PlugStruct* session, PageInfo* page) {
    const uint8_t* record = CurrentRecord(session);
    if (!session->read.Described() || !IsLayeredDocument(session->bitsPerPixel) || record == nullptr) {
        return Status::kDoesNotFit;
    }
    CloseReadImages(session);  // what a start before it left open, without an EndPage

    ImageInfo info;
    PageInfo codecPage = {};
    session->primaryImage =
        OpenEmbeddedImage(session, Load32(record + record::kImageOffset), &session->primaryWindow, &info);
    if (session->primaryImage == nullptr) return Status::kDoesNotFit;
    if (info.bitsPerChannel != ImageDepth(session->bitsPerPixel)) return Status::kDoesNotFit;
    if (!StartImage(session->primaryImage, &codecPage)) return Status::kDoesNotFit;

    DescribeLayer(session, record, info, codecPage);
    ReadLayerName(session->stream, Load32(record + record::kNameOffset), session->pageInfo.name);
    int64_t rowLength = Larger(info.width, DecodedRowBytes(info, codecPage));
    Status planes = ReadLayerPlanes(session, record, info, codecPage.rowOrder == kRowOrderLossless, rowLength);
    // The mask lives on only as the part of it in maskPlane.
    CloseImageField(&session->secondaryImage);
    CloseStreamWindowField(&session->secondaryWindow);
    if (planes != Status::kOk) return planes;

    session->rowsDone = 0;
    session->read.rowWidth = info.width;
    session->read.started = 1;
    CopyToHost(page, &session->pageInfo, kPageInfoSize);
    return Status::kOk;
}

}  // namespace

int32_t QLX_CDECL StartReadImage(PlugStruct* session, PageInfo* page) {
    return Finish(session, StartMerged(session, page));
}

int32_t QLX_CDECL StartReadPage(PlugStruct* session, PageInfo* page) {
    return Finish(session, StartLayer(session, page));
}

}  // namespace qlx
