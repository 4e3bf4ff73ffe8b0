// Taking rows from the host's planes: 8-bit grey goes to the codec as it is, every other depth is
// repacked one row at a time through the row buffer. Alongside, the plane written only when the
// image is finished is gathered: the low bytes of a 16-bit document, or a layer's mask.
#include "plug/operations.h"
#include "write/pack.h"
#include "write/write_internal.h"

namespace qlx {
namespace {

// Row `row` of a host plane whose rows lie `step` bytes apart (negative: running upwards).
const uint8_t* PlaneRow(const uint8_t* plane, int32_t row, int32_t step) {
    return plane + static_cast<ptrdiff_t>(static_cast<int64_t>(row) * step);
}

// Hands one packed row from the row buffer to the codec.
bool WriteBufferedRow(PlugStruct* session, int32_t rowBytes) {
    uint8_t* const planes[1] = {session->rowBuffer};
    return zelIOWriteRows(session->primaryImage, 1, planes, rowBytes) == 1;
}

// The colour samples of `count` rows to the codec, and at 16 bits per channel their low bytes to
// the auxPlane. False when the codec took fewer rows than it was handed.
bool TakeColourRows(PlugStruct* session, int32_t count, PlaneSet planes, int32_t step) {
    int32_t w = session->write.imageWidth;
    uint8_t* buffer = session->rowBuffer;
    int64_t first = session->rowsDone;
    switch (session->bitsPerPixel) {
        case 8:
            return zelIOWriteRows(session->primaryImage, count, planes, step) == count;
        case 16:
            for (int32_t i = 0; i < count; ++i) {
                SplitGrey16(PlaneRow(planes[0], i, step), buffer, session->auxPlane + (first + i) * w, w);
                if (!WriteBufferedRow(session, w)) return false;
            }
            return true;
        case 24:
            for (int32_t i = 0; i < count; ++i) {
                InterleaveColour(PlaneRow(planes[0], i, step), PlaneRow(planes[1], i, step),
                                 PlaneRow(planes[2], i, step), buffer, w);
                if (!WriteBufferedRow(session, 3 * w)) return false;
            }
            return true;
        case 48:
            for (int32_t i = 0; i < count; ++i) {
                SplitColour16(PlaneRow(planes[0], i, step), PlaneRow(planes[1], i, step), PlaneRow(planes[2], i, step),
                              buffer, session->auxPlane + (first + i) * 3 * w, w);
                if (!WriteBufferedRow(session, 3 * w)) return false;
            }
            return true;
        default:
            return true;
    }
}

// The mask rows of a layer: a copy of its alpha plane, the plane after its colour planes, or 255.
void GatherMaskRows(PlugStruct* session, int32_t count, PlaneSet planes, int32_t step) {
    int32_t w = session->write.imageWidth;
    uint8_t* mask = session->auxPlane + static_cast<int64_t>(session->rowsDone) * w;
    if (session->maskSynthesized != 0) {
        zelMemSet(mask, 255, count * w);  // within the mask: rowsDone + count <= its height
        return;
    }
    const uint8_t* alpha = planes[session->imageInfo.channelCount];
    for (int32_t i = 0; i < count; ++i) zelMemCopy(mask + static_cast<int64_t>(i) * w, PlaneRow(alpha, i, step), w);
}

// The next `count` rows of the open image from the host's planes.
Status TakeRows(PlugStruct* session, int32_t count, PlaneSet planes, int32_t step) {
    bool open = WritingIn(session, kPhaseLayerOpen) || WritingIn(session, kPhaseMergedOpen);
    if (!open || session->write.takingRows == 0) return Status::kDoesNotFit;
    // The auxPlane holds exactly the image's rows: none may be handed past its last one.
    int64_t left = static_cast<int64_t>(session->write.imageHeight) - session->rowsDone;
    if (count < 0 || count > left) return Status::kDoesNotFit;
    if (count == 0) return Status::kOk;
    if (!TakeColourRows(session, count, planes, step)) return Status::kDoesNotFit;
    if (session->write.phase == kPhaseLayerOpen) GatherMaskRows(session, count, planes, step);
    session->rowsDone += static_cast<uint32_t>(count);
    return Status::kOk;
}

}  // namespace

int32_t QLX_CDECL WriteRows(PlugStruct* session, int32_t count, PlaneSet planes, int32_t step) {
    return FinishRows(session, TakeRows(session, count, planes, step), count);
}

}  // namespace qlx
