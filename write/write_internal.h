// Pieces shared by the writing operations: the session's phase, how each kind of image is coded,
// the buffer sizes every start allocates, and the steps every embedded image begins with.
#ifndef QLX_WRITE_WRITE_INTERNAL_H
#define QLX_WRITE_WRITE_INTERNAL_H

#include <stdint.h>

#include "plug/blocks.h"
#include "plug/session.h"
#include "plug/sizes.h"

namespace qlx {

// True for a writing session that stands in `phase`.
inline bool WritingIn(const PlugStruct* session, WritePhase phase) {
    return session->readMode == 0 && session->write.phase == phase;
}

inline bool IsLossless(const PlugStruct* session) { return session->quality == 100; }

// How one embedded image is coded: its chunk kind and what the codec is asked for.
struct ImageCoding {
    int32_t chunkKind;
    int32_t codecFormat;
    int32_t colorModel;
    int32_t bitsPerPixel;
};

// Layer images, the merged image and both halves of a 16-bit document: the session's quality
// and the document's channels (never the layer's).
inline ImageCoding PixelCoding(const PlugStruct* session) {
    bool grey = session->imageInfo.channelCount == 1;
    bool lossless = IsLossless(session);
    return ImageCoding{lossless ? kChunkLossless : kChunkLossy, lossless ? kCodecFormatLossless : kCodecFormatLossy,
                       grey ? kCodecColorModelGrey : kCodecColorModelColour, grey ? 8 : 24};
}

// Masks are always lossless grey, whatever the quality.
constexpr ImageCoding kMaskCoding = {kChunkLossless, kCodecFormatLossless, kCodecColorModelGrey, 8};

// Buffer sizes (plug/sizes.h), so that a caller can refuse what does not fit a block before asking.
// A layer's row buffer keeps the slack of a host row beyond its packed row.
constexpr int64_t LayerRowBufferSize(uint32_t bitsPerPixel, int64_t width) {
    return Plus(RowBytes(width, bitsPerPixel), kRowSlack);
}
constexpr int64_t LayerMaskSize(int64_t width, int64_t height) { return Plus(PlaneBytes(width, height), 4); }
constexpr int64_t MergedRowBufferSize(uint32_t bitsPerPixel, int64_t width) { return RowBytes(width, bitsPerPixel); }
// The low bytes of a 16-bit document: one byte per sample of the whole image.
constexpr int64_t LowHalfSize(int32_t channels, int64_t width, int64_t height) {
    return PlaneBytes(Times(channels, width), height);
}

// Pads the stream to a multiple of 4 for the next chunk and gives that chunk's offset; kShortWrite
// when the stream refused filler bytes.
Status PadForChunk(HostStream* stream, int32_t* offset);

// Begins an embedded image whose chunk starts at `offset`, where the stream stands: writes the
// ChunkHeader, lays a window over the bytes behind it, and creates and starts the codec image.
// The window and the image are stored in the session's fields as soon as they exist, so that
// FinishImage releases whatever a failure leaves.
Status StartCodecImage(PlugStruct* session, int32_t offset, const ImageCoding& coding, int32_t width,
                       int32_t height, StreamWindow** window, ZelIOImage** image);

// Fills one of the two records of a 16-bit document, a full-size image at `imageOffset`.
void FillHalfRecord(uint8_t* record, int32_t imageOffset);

// Closes *image when it is set and clears it. False when the codec could not complete the image
// (rows missing, or its stream refused the image's tail).
bool CloseImageField(ZelIOImage** image);

}  // namespace qlx

#endif  // QLX_WRITE_WRITE_INTERNAL_H
