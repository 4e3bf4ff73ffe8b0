// Starting a document: the depth, the quality, the answer about row layout, the provisional header
// and the placeholder directory; and the page description of each layer.
#include "format/bytes.h"
#include "format/units.h"
#include "plug/operations.h"
#include "write/write_internal.h"

namespace qlx {
namespace {

constexpr int32_t kDefaultQuality = 90;
constexpr int32_t kDefaultDpi = 200;

// Everything the document itself will allocate fits a block: the directory, the merged image's
// row buffer and, for a 16-bit document, the plane of low bytes. Layers are checked as they start.
bool DocumentFits(int32_t layerCount, uint32_t bitsPerPixel, int32_t channels, int32_t width, int32_t height) {
    if (!FitsBlock(DirectoryBytes(layerCount))) return false;
    if (!FitsBlock(MergedRowBufferSize(bitsPerPixel, width))) return false;
    return !IsSixteenBitDocument(static_cast<int32_t>(bitsPerPixel)) || FitsBlock(LowHalfSize(channels, width, height));
}

void FillProvisionalHeader(PlugStruct* session, int32_t layerCount) {
    uint8_t* h = session->fileHeader;
    zelMemZero(h, header::kSize);
    Store32(h + header::kSignature, kSignatureValue);
    Store32(h + header::kVersion, kVersionValue);
    Store32(h + header::kWidth, static_cast<uint32_t>(session->imageInfo.width));
    Store32(h + header::kHeight, static_cast<uint32_t>(session->imageInfo.height));
    Store32(h + header::kBitsPerPixel, session->bitsPerPixel);
    Store32(h + header::kResolutionX, kDefaultDpi);  // converted when the merged image starts
    Store32(h + header::kResolutionY, kDefaultDpi);
    Store32(h + header::kLayerCount, static_cast<uint32_t>(layerCount));
}

// The document's settings, the answer about row layout, the provisional header and the
// placeholder directory.
Status BeginDocument(PlugStruct* session, const SaveInfo* save, RowFormat* format) {
    if (!WritingIn(session, kPhaseNew) || session->stream == nullptr) return Status::kDoesNotFit;
    int32_t bitsPerChannel = save->bitsPerChannel;
    int32_t channels = save->channelCount;
    if ((bitsPerChannel != 8 && bitsPerChannel != 16) || (channels != 1 && channels != 3) || save->pageCount < 0 ||
        save->width <= 0 || save->height <= 0)
        return Status::kDoesNotFit;
    uint32_t bitsPerPixel = static_cast<uint32_t>(bitsPerChannel * channels);
    // A 16-bit document keeps its one image as two halves, in two records of its own.
    int32_t layerCount = bitsPerChannel == 16 ? 2 : save->pageCount;
    if (!DocumentFits(layerCount, bitsPerPixel, channels, save->width, save->height)) return Status::kDoesNotFit;

    const SaveOptions* options = static_cast<const SaveOptions*>(LoadAddress(save->saveOptions));
    session->quality = options != nullptr ? options->quality : kDefaultQuality;

    ImageInfo& info = session->imageInfo;
    info.pageCount = save->pageCount;
    info.colorModel = save->colorModel;
    info.bitsPerChannel = bitsPerChannel;
    info.channelCount = channels;
    info.width = save->width;
    info.height = save->height;
    info.word32 = save->word20;
    session->bitsPerPixel = bitsPerPixel;
    session->resolutionX = kDefaultDpi;
    session->resolutionY = kDefaultDpi;

    format->word4 = 0;
    format->word8 = 0;
    format->word12 = bitsPerChannel == 8 ? 1 : 0;
    format->word16 = 1;
    format->codecFormat = PixelCoding(session).codecFormat;
    format->word24 = 1;
    format->rowBytes = Wrap32(HostRowBytes(save->width, bitsPerChannel));

    FillProvisionalHeader(session, layerCount);
    session->layerCount = layerCount;
    HostStream* stream = session->stream;
    if (!WriteAll(stream, session->fileHeader, header::kSize)) return Status::kShortWrite;

    FreeBlockField(&session->layerTable);  // left by an earlier StartWrite that failed
    if (layerCount != 0) {
        int32_t bytes = static_cast<int32_t>(DirectoryBytes(layerCount));  // DocumentFits took it
        session->layerTable = static_cast<uint8_t*>(AllocBlock(bytes));
        if (session->layerTable == nullptr) return Status::kNoMemory;
        zelMemZero(session->layerTable, bytes);
        if (!WriteAll(stream, session->layerTable, bytes)) return Status::kShortWrite;
    }
    session->currentLayer = session->layerTable;
    session->write.phase = kPhaseStarted;
    return Status::kOk;
}

// The next layer's page, and the answer about its row layout.
Status TakePageInfo(PlugStruct* session, const PageInfo* page, RowFormat* format) {
    // Only 8-bit documents have layers; and an open image keeps the page it was started with.
    if (!WritingIn(session, kPhaseStarted) || session->imageInfo.bitsPerChannel != 8) return Status::kDoesNotFit;
    zelMemCopy(&session->pageInfo, page, kPageInfoSize);
    format->rowBytes = Wrap32(HostRowBytes(static_cast<int64_t>(page->right) - page->left, 8));
    format->codecFormat = PixelCoding(session).codecFormat;
    return Status::kOk;
}

}  // namespace

int32_t QLX_CDECL StartWrite(PlugStruct* session, const SaveInfo* save, RowFormat* format) {
    return Finish(session, BeginDocument(session, save, format));
}

int32_t QLX_CDECL SetPageInfo(PlugStruct* session, const PageInfo* page, RowFormat* format) {
    return Finish(session, TakePageInfo(session, page, format));
}

}  // namespace qlx
