// Delivering rows into the host's planes, and ending a read page. Colour rows come from the codec
// as the host asks for them; alpha rows from the mask its start decoded.
#include "plug/operations.h"
#include "read/read_internal.h"
#include "read/unpack.h"

namespace qlx {
using namespace reading;

namespace {

// Row `row` of a host plane whose rows are `distance` bytes apart.
uint8_t* RowAt(uint8_t* plane, int32_t row, int32_t distance) {
    return plane + static_cast<ptrdiff_t>(static_cast<int64_t>(row) * distance);
}

// Bytes of one codec row of the started image, never more than its row buffer was made for.
int32_t CodecRowBytes(const PlugStruct* session) {
    return static_cast<int32_t>(RowBytes(session->read.rowWidth, ImageDepth(session->bitsPerPixel)));
}

// One codec row into `buffer`.
bool ReadOneRow(ZelIOImage* image, uint8_t* buffer, int32_t distance) {
    uint8_t* planes[1] = {buffer};
    return zelIOReadRows(image, 1, planes, distance) == 1;
}

// Grey rows need no re-ordering: the codec decodes straight into the host's plane.
bool ReadGreyRows(PlugStruct* session, int32_t count, PlaneSet planes, int32_t distance) {
    return zelIOReadRows(session->primaryImage, count, planes, distance) == count;
}

bool ReadColourRows(PlugStruct* session, int32_t count, PlaneSet planes, int32_t distance) {
    int32_t width = session->read.rowWidth;
    int32_t rowBytes = CodecRowBytes(session);
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadOneRow(session->primaryImage, session->rowBuffer, rowBytes)) return false;
        UnpackColourRow(session->rowBuffer, RowAt(planes[0], i, distance), RowAt(planes[1], i, distance),
                        RowAt(planes[2], i, distance), width);
    }
    return true;
}

// The two halves of one 16-bit row meet in the row buffer: the low bytes first, the high bytes
// behind them.
bool ReadHalves(PlugStruct* session, int32_t halfBytes) {
    return ReadOneRow(session->secondaryImage, session->rowBuffer, halfBytes) &&
           ReadOneRow(session->primaryImage, session->rowBuffer + halfBytes, halfBytes);
}

bool ReadSixteenRows(PlugStruct* session, int32_t count, PlaneSet planes, int32_t distance) {
    int32_t width = session->read.rowWidth;
    int32_t halfBytes = CodecRowBytes(session);
    const uint8_t* low = session->rowBuffer;
    const uint8_t* high = session->rowBuffer + halfBytes;
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadHalves(session, halfBytes)) return false;
        JoinSixteenRow(low, high, RowAt(planes[0], i, distance), width);
    }
    return true;
}

bool ReadFortyEightRows(PlugStruct* session, int32_t count, PlaneSet planes, int32_t distance) {
    int32_t width = session->read.rowWidth;
    int32_t halfBytes = CodecRowBytes(session);
    const uint8_t* low = session->rowBuffer;
    const uint8_t* high = session->rowBuffer + halfBytes;
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadHalves(session, halfBytes)) return false;
        JoinFortyEightRow(low, high, RowAt(planes[0], i, distance), RowAt(planes[1], i, distance),
                          RowAt(planes[2], i, distance), width);
    }
    return true;
}

// Starts admit only the four depths below.
bool ReadSampleRows(PlugStruct* session, int32_t count, PlaneSet planes, int32_t distance) {
    switch (session->bitsPerPixel) {
        case 8: return ReadGreyRows(session, count, planes, distance);
        case 16: return ReadSixteenRows(session, count, planes, distance);
        case 24: return ReadColourRows(session, count, planes, distance);
        default: return ReadFortyEightRows(session, count, planes, distance);
    }
}

// Alpha row `row` of the layer: the mask's row as far as the mask reaches, opaque beyond it.
void CopyAlphaRow(const PlugStruct* session, int64_t row, uint8_t* destination) {
    int32_t width = session->read.rowWidth;
    int32_t maskWidth = session->read.maskWidth;
    int32_t taken = 0;
    if (row < session->read.maskHeight) {
        taken = maskWidth < width ? maskWidth : width;
        zelMemCopy(destination, session->maskPlane + PlaneBytes(maskWidth, row), taken);
    }
    if (taken < width) zelMemSet(destination + taken, 255, width - taken);
}

void CopyAlphaRows(const PlugStruct* session, int32_t count, uint8_t* alpha, int32_t distance) {
    for (int32_t i = 0; i < count; ++i) {
        CopyAlphaRow(session, static_cast<int64_t>(session->rowsDone) + i, RowAt(alpha, i, distance));
    }
}

// The next `count` rows of the started image into the host's planes.
Status DeliverRows(PlugStruct* session, int32_t count, PlaneSet planes, int32_t distance) {
    if (!session->read.Described() || session->read.started == 0 || count < 0) return Status::kDoesNotFit;
    if (!ReadSampleRows(session, count, planes, distance)) return Status::kDoesNotFit;
    if (session->pageInfo.hasAlpha == 1) {
        CopyAlphaRows(session, count, planes[session->pageInfo.channelCount - 1], distance);
    }
    session->rowsDone += static_cast<uint32_t>(count);
    return Status::kOk;
}

}  // namespace

int32_t QLX_CDECL ReadRows(PlugStruct* session, int32_t count, PlaneSet planes, int32_t rowDistance) {
    return FinishRows(session, DeliverRows(session, count, planes, rowDistance), count);
}

Status EndReadPage(PlugStruct* session) {
    if (!session->read.Described()) return Status::kDoesNotFit;
    CloseReadImages(session);
    return AdvanceLayer(session);
}

void CloseReadImages(PlugStruct* session) {
    // The images go before the windows under them.
    CloseImageField(&session->primaryImage);
    CloseImageField(&session->secondaryImage);
    FreeBlockField(&session->maskPlane);
    FreeBlockField(&session->rowBuffer);
    CloseStreamWindowField(&session->primaryWindow);
    CloseStreamWindowField(&session->secondaryWindow);
    session->read.started = 0;
}

}  // namespace qlx
