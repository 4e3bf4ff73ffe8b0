// Finishing images and the file: closing the image being written, writing what needed all its
// rows first (the low-byte half of a 16-bit document, a layer's mask), and, once the merged image
// was started, the final header and directory over the placeholders at offset 0.
#include "format/bytes.h"
#include "plug/operations.h"
#include "write/write_internal.h"

namespace qlx {
namespace {

void SeekEnd(HostStream* stream) { stream->seek(stream, 0, kSeekEnd); }

// Rows the host never handed hold nothing of the image: they are written as zeros, never as
// whatever the block held before.
void ClearRowsNotTaken(PlugStruct* session, int32_t rowBytes) {
    int64_t taken = static_cast<int64_t>(session->rowsDone) * rowBytes;
    int64_t all = static_cast<int64_t>(session->write.imageHeight) * rowBytes;
    zelMemZero(session->auxPlane + taken, static_cast<int32_t>(all - taken));
}

// Codes the whole auxPlane as a second image in a chunk at the stream's end, its rows handed in
// one call from `firstRow` on, `step` bytes apart.
Status WriteAuxImage(PlugStruct* session, int32_t offset, const ImageCoding& coding, int32_t rowBytes,
                     int32_t firstRow, int32_t step) {
    int32_t w = session->write.imageWidth;
    int32_t h = session->write.imageHeight;
    Status started =
        StartCodecImage(session, offset, coding, w, h, &session->secondaryWindow, &session->secondaryImage);
    if (started != Status::kOk) return started;
    ClearRowsNotTaken(session, rowBytes);
    uint8_t* const planes[1] = {session->auxPlane + static_cast<int64_t>(firstRow) * rowBytes};
    if (zelIOWriteRows(session->secondaryImage, h, planes, step) != h) return Status::kDoesNotFit;
    if (!CloseImageField(&session->secondaryImage)) return Status::kDoesNotFit;
    CloseStreamWindowField(&session->secondaryWindow);
    SeekEnd(session->stream);
    return Status::kOk;
}

// The low bytes of a 16-bit document, in record 1, coded like the high bytes.
Status WriteLowHalf(PlugStruct* session) {
    int32_t offset = 0;
    Status padded = PadForChunk(session->stream, &offset);
    if (padded != Status::kOk) return padded;
    SetCurrentIndex(session, 1);
    FillHalfRecord(session->layerTable + record::kSize, offset);
    int32_t rowBytes = session->imageInfo.channelCount * session->write.imageWidth;
    return WriteAuxImage(session, offset, PixelCoding(session), rowBytes, 0, rowBytes);
}

// A layer's mask, lossless; its rows go in the order a reader pairs them with the layer image's
// stored rows: top row first for a lossless layer image, bottom row first for a lossy one.
Status WriteMask(PlugStruct* session) {
    int32_t offset = 0;
    Status padded = PadForChunk(session->stream, &offset);
    if (padded != Status::kOk) return padded;
    // The layer's record: currentLayer moves only once the layer is finished.
    Store32(CurrentRecord(session) + record::kMaskOffset, static_cast<uint32_t>(offset));
    int32_t w = session->write.imageWidth;
    if (IsLossless(session)) return WriteAuxImage(session, offset, kMaskCoding, w, 0, w);
    return WriteAuxImage(session, offset, kMaskCoding, w, session->write.imageHeight - 1, -w);
}

Status WriteHeaderAndDirectory(PlugStruct* session) {
    HostStream* stream = session->stream;
    StreamSeekTo(stream, 0);
    if (!WriteAll(stream, session->fileHeader, header::kSize)) return Status::kShortWrite;
    int32_t directoryBytes = static_cast<int32_t>(DirectoryBytes(session->layerCount));  // it fit a block
    if (session->layerCount != 0 && !WriteAll(stream, session->layerTable, directoryBytes)) return Status::kShortWrite;
    return Status::kOk;
}

// FinishImage's work. Every step runs whatever the image's own close met; the answer is the
// status whose code the session keeps: a failure of the later steps replaces the close's.
Status FinishOpenImage(PlugStruct* session) {
    bool layer = WritingIn(session, kPhaseLayerOpen);
    if (!layer && !WritingIn(session, kPhaseMergedOpen)) return Status::kOk;  // no image is open
    HostStream* stream = session->stream;
    session->write.takingRows = 0;
    // An image the codec cannot complete is reported; what follows it is written all the same.
    Status closed = CloseImageField(&session->primaryImage) ? Status::kOk : Status::kDoesNotFit;
    CloseStreamWindowField(&session->primaryWindow);
    SeekEnd(stream);

    // The auxPlane exists only when its image started whole.
    Status written = Status::kOk;
    if (session->auxPlane != nullptr) written = layer ? WriteMask(session) : WriteLowHalf(session);
    if (written == Status::kOk && session->headerPending != 0) written = WriteHeaderAndDirectory(session);

    CloseImageField(&session->secondaryImage);
    CloseStreamWindowField(&session->secondaryWindow);
    SeekEnd(stream);
    FreeBlockField(&session->rowBuffer);
    FreeBlockField(&session->auxPlane);
    session->write.phase = layer ? kPhaseStarted : kPhaseClosed;
    return written != Status::kOk ? written : closed;
}

}  // namespace

void FinishImage(PlugStruct* session) { Report(session, FinishOpenImage(session)); }

Status EndWritePage(PlugStruct* session) {
    if (!WritingIn(session, kPhaseLayerOpen)) return Status::kDoesNotFit;
    FinishImage(session);
    return AdvanceLayer(session);
}

bool WriteImageOpen(const PlugStruct* session) {
    return WritingIn(session, kPhaseLayerOpen) || WritingIn(session, kPhaseMergedOpen);
}

}  // namespace qlx
