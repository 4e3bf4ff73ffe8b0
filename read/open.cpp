// Opening a document for reading: the header and the whole directory, read once, and the
// document's description for the host.
#include "format/bytes.h"
#include "format/container.h"
#include "format/units.h"
#include "plug/operations.h"
#include "read/read_internal.h"

namespace qlx {
using namespace reading;

namespace {

struct DepthWords {
    int32_t colorModel;
    int32_t bitsPerChannel;
    int32_t channelCount;
    bool layered;  // false: the directory holds the two halves of one image, not layers
};

// The depth words of the description; false for a bitsPerPixel the format does not define, whose
// words stay 0.
bool DepthWordsFor(uint32_t bitsPerPixel, DepthWords* words) {
    switch (bitsPerPixel) {
        case 8: *words = {kColorModelGrey, 8, 1, true}; return true;
        case 16: *words = {kColorModelGrey, 16, 1, false}; return true;
        case 24: *words = {kColorModelRgb, 8, 3, true}; return true;
        case 48: *words = {kColorModelRgb, 16, 3, false}; return true;
        default: return false;
    }
}

void Describe(ImageInfo* info, const uint8_t* head, int32_t layerCount) {
    info->structSize = kImageInfoSize;
    info->formatId = kQlxFormatId;
    info->word12 = 1;
    info->word16 = 0;
    info->word32 = 0;
    info->width = Load32(head + header::kWidth);
    info->height = Load32(head + header::kHeight);
    info->word1080 = 0;
    DepthWords words;
    if (!DepthWordsFor(LoadU32(head + header::kBitsPerPixel), &words)) return;
    info->colorModel = words.colorModel;
    info->bitsPerChannel = words.bitsPerChannel;
    info->channelCount = words.channelCount;
    info->pageCount = words.layered ? layerCount : 0;
}

// Reads the layerCount records behind the header into layerTable. A directory too large for a
// block is refused as a refused allocation is (-11); one longer than the stream holds behind the
// header would read short (-60), and is refused before a block is made for it.
Status ReadDirectory(PlugStruct* session, int32_t layerCount) {
    int64_t size = DirectoryBytes(layerCount);
    if (!FitsBlock(size)) return Status::kNoMemory;
    int64_t held = static_cast<int64_t>(StreamLength(session->stream)) - header::kSize;
    if (size > held) return Status::kDoesNotFit;
    if (!AllocField(&session->layerTable, size)) return Status::kNoMemory;
    if (!ReadAll(session->stream, session->layerTable, static_cast<int32_t>(size))) return Status::kDoesNotFit;
    return Status::kOk;
}

// The header and directory into the session, and the document's description to the host.
Status OpenDocument(PlugStruct* session, ImageInfo* info) {
    // Only once per reading session: a second directory would leak the first.
    if (session->readMode != 1 || session->read.Described() || session->layerTable != nullptr) {
        return Status::kDoesNotFit;
    }
    uint8_t head[header::kSize] = {};
    StreamSeekTo(session->stream, 0);
    session->stream->read(session->stream, head, header::kSize);

    int32_t layerCount = Load32(head + header::kLayerCount);
    if (layerCount > 0) {
        Status directory = ReadDirectory(session, layerCount);
        if (directory != Status::kOk) return directory;
    }

    uint32_t bitsPerPixel = LoadU32(head + header::kBitsPerPixel);
    session->currentLayer = session->layerTable;
    session->layerCount = layerCount;
    session->bitsPerPixel = bitsPerPixel;
    session->headerReserved = LoadU32(head + header::kReserved32);
    Describe(&session->imageInfo, head, layerCount);
    session->compositeOffset = IsSixteenBitDocument(bitsPerPixel) ? 0 : Load32(head + header::kCompositeOffset);
    session->resolutionX = DpiFromPixelsPerMetre(Load32(head + header::kResolutionX));
    session->resolutionY = DpiFromPixelsPerMetre(Load32(head + header::kResolutionY));
    session->read.described = 1;
    CopyToHost(info, &session->imageInfo, kImageInfoSize);
    return Status::kOk;
}

}  // namespace

int32_t QLX_CDECL ReadImageInfo(PlugStruct* session, ImageInfo* info) {
    return Finish(session, OpenDocument(session, info));
}

}  // namespace qlx
