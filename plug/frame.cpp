// The frame: the session export with its probe, the session table, and the operations that belong
// to no reading or writing step.
#include "format/bytes.h"
#include "plug/blocks.h"
#include "plug/exports.h"
#include "plug/operations.h"
#include "plug/session.h"

namespace qlx {
namespace {

// A stream holds a QLX document when its first 48 bytes arrive whole and carry the signature and
// version 3. The stream is left behind the header.
bool ProbeDocument(HostStream* stream) {
    if (stream == nullptr) return false;
    StreamSeekTo(stream, 0);
    uint8_t head[header::kSize] = {};
    if (stream->read(stream, head, header::kSize) != header::kSize) return false;
    return LoadU32(head + header::kSignature) == kSignatureValue && Load32(head + header::kVersion) == kVersionValue;
}

constexpr PlugTable kTable = {
    ReadImageInfo, nullptr,     EnumParams, EnumProperties, StartReadImage,  StartReadPage, ReadRows,
    nullptr,       StartWrite,  SetPageInfo, SetParam,      SetProperty,     StartWriteImage, StartWritePage,
    WriteRows,     EndPage,     ClosePlug,  GetPlugError,   GetSaveFormats,
};

}  // namespace

int32_t QLX_CDECL ClosePlug(PlugStruct* session) {
    if (session->stream != nullptr) {
        if (session->readMode == 1) {
            CloseReadImages(session);
        } else {
            FinishImage(session);
        }
    }
    FreeBlockField(&session->layerTable);
    return FreeBlock(session);
}

int32_t QLX_CDECL GetPlugError(PlugStruct* session) {
    if (session->lastError == 0) session->lastError = kErrorNoCode;
    return session->lastError;
}

int32_t QLX_CDECL EndPage(PlugStruct* session) {
    return Finish(session, session->readMode == 1 ? EndReadPage(session) : EndWritePage(session));
}

Status AdvanceLayer(PlugStruct* session) {
    int64_t index = CurrentIndex(session) + 1;
    SetCurrentIndex(session, index);
    return index < session->imageInfo.pageCount ? Status::kOk : Status::kDoesNotFit;
}

}  // namespace qlx

PlugStruct* QLX_CDECL GetPlugStruct(HostStream* stream, int32_t writeFlag, int32_t formatId) {
    using namespace qlx;
    if (formatId != 0 && formatId != kQlxFormatId) return nullptr;
    if (writeFlag == 0 && !ProbeDocument(stream)) return nullptr;
    PlugStruct* session = static_cast<PlugStruct*>(AllocBlock(sizeof(PlugStruct)));
    if (session == nullptr) return nullptr;
    zelMemZero(session, sizeof(PlugStruct));
    session->table = kTable;
    session->readMode = writeFlag == 0 ? 1 : 0;
    session->stream = stream;
    return session;
}
