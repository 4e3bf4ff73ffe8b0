// Parameters (the document's resolution) and properties (the current layer's flags and text).
// Only a text chunk the stream cut short records a code (-71); SetProperty answers 1 all the same.
#include "format/bytes.h"
#include "plug/operations.h"
#include "plug/session.h"

namespace qlx {

int32_t QLX_CDECL EnumParams(PlugStruct* session, ReportFunction report, void* hostWord) {
    if (session == nullptr) return 0;
    report(kParamResolutionX, 4, &session->resolutionX, hostWord);
    return report(kParamResolutionY, 4, &session->resolutionY, hostWord);
}

// Without a session there is no current record: nothing to report, nothing to change.
int32_t QLX_CDECL EnumProperties(PlugStruct* session, ReportFunction report, void* hostWord) {
    if (session == nullptr) return 0;
    const uint8_t* record = CurrentRecord(session);
    if (record == nullptr) return 0;
    uint32_t flags = LoadU32(record + record::kFlags);
    int32_t bit0 = (flags & kFlagBit0) != 0;
    int32_t bit2 = (flags & kFlagBit2) != 0;
    report(kPropertyFlagBit0, 4, &bit0, hostWord);
    report(kPropertyFlagBit2, 4, &bit2, hostWord);
    TextLayerInfo text;
    if (!ReadTextLayer(session, &text)) return 0;
    return report(kPropertyTextLayer, kTextLayerInfoSize, &text, hostWord);
}

int32_t QLX_CDECL SetParam(PlugStruct* session, int32_t id, const void* value, int32_t) {
    if (session == nullptr) return 0;
    const int32_t* word = static_cast<const int32_t*>(value);
    switch (id) {
        case kParamResolutionX: session->resolutionX = *word; return 1;
        case kParamResolutionY: session->resolutionY = *word; return 1;
        default: return 0;
    }
}

int32_t QLX_CDECL SetProperty(PlugStruct* session, int32_t id, const void* value, int32_t) {
    if (session == nullptr) return 1;
    uint8_t* record = CurrentRecord(session);
    // Properties change only the directory of a writing session, whose records reach the file at
    // the end; a text chunk is written at the stream's position, so never into an open image.
    if (record == nullptr || session->readMode == 1) return 1;
    if (id == kPropertyTextLayer) {
        const TextLayerInfo* text = static_cast<const TextLayerInfo*>(value);
        if (!WriteImageOpen(session)) Report(session, WriteTextLayer(session, text));
    } else if (id == kPropertyFlagBit2) {
        uint32_t flags = LoadU32(record + record::kFlags) & ~kFlagBit2;
        if ((*static_cast<const int32_t*>(value) & 1) != 0) flags |= kFlagBit2;
        Store32(record + record::kFlags, flags);
    }
    return 1;
}

}  // namespace qlx
