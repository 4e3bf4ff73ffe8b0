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

// Decodes the whole started mask into maskPlane, rows one mask width apart. Its rows pair with the
// layer image's stored rows in order when the layer image is lossless, in reverse otherwise, so
// that row r of the plane is always alpha row r of the layer.
bool DecodeMask(PlugStruct* session, bool layerLossless) {
    int32_t width = session->read.maskWidth;
    int32_t height = session->read.maskHeight;
    uint8_t* first = session->maskPlane;
    int32_t distance = width;
    if (!layerLossless) {
        first += static_cast<ptrdiff_t>(PlaneBytes(width, static_cast<int64_t>(height) - 1));
        distance = -width;
    }
    uint8_t* planes[1] = {first};
    return zelIOReadRows(session->secondaryImage, height, planes, distance) == height;
}

// The mask of the layer, opened into the secondary fields for the time of the start. `rowLength`
// grows to the mask's row bytes, so that H x rowLength bytes hold every decoded row.
Status ReadMask(PlugStruct* session, int32_t maskOffset, bool layerLossless, int64_t* rowLength) {
    session->pageInfo.hasAlpha = 1;
    session->pageInfo.channelCount += 1;
    ImageInfo info;
    PageInfo codecPage = {};
    session->secondaryImage = OpenEmbeddedImage(session, maskOffset, &session->secondaryWindow, &info);
    if (session->secondaryImage == nullptr) return Status::kDoesNotFit;
    if (!StartImage(session->secondaryImage, &codecPage)) return Status::kDoesNotFit;
    *rowLength = Larger(*rowLength, DecodedRowBytes(info, codecPage));
    if (!AllocField(&session->maskPlane, PlaneBytes(*rowLength, info.height))) return Status::kNoMemory;
    session->read.maskWidth = info.width;
    session->read.maskHeight = info.height;
    if (!DecodeMask(session, layerLossless)) return Status::kNoMemory;
    return Status::kOk;
}

// The layer's mask, if it has one, and its row buffer.
Status ReadLayerPlanes(PlugStruct* session, const uint8_t* record, bool layerLossless, int64_t rowLength) {
    int32_t maskOffset = Load32(record + record::kMaskOffset);
    if (maskOffset != 0) {
        Status mask = ReadMask(session, maskOffset, layerLossless, &rowLength);
        if (mask != Status::kOk) return mask;
    }
    session->pageInfo.rowBytes = Wrap32(rowLength);
    if (!AllocField(&session->rowBuffer, rowLength)) return Status::kNoMemory;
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
    Status planes = ReadLayerPlanes(session, record, codecPage.rowOrder == kRowOrderLossless, rowLength);
    // The mask lives on only as maskPlane.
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
