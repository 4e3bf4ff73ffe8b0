// What a writing session keeps beyond the session record's own fields; the writing side (write/)
// alone gives it meaning.
#ifndef QLX_PLUG_WRITE_STATE_H
#define QLX_PLUG_WRITE_STATE_H

#include <stdint.h>

namespace qlx {

// Where a writing session stands in its calling order. A session record starts cleared, so a new
// session is in kPhaseNew; only the transitions below are taken, and an operation called in a
// phase that does not allow it fails with -60 and changes nothing.
//
//   new         -> started      StartWrite
//   started     -> layer open   StartWritePage (once its directory record has been filled; a
//                               layer the size checks refuse is open with an empty, hidden
//                               record and no image)
//   started     -> merged open  StartWriteImage
//   layer open  -> started      EndPage
//   layer open  -> merged open  StartWriteImage
//   merged open -> closed       ClosePlug (the merged image is finished)
enum WritePhase : uint32_t {
    kPhaseNew = 0,
    kPhaseStarted = 1,
    kPhaseLayerOpen = 2,
    kPhaseMergedOpen = 3,
    kPhaseClosed = 4,
};

struct WriteState {
    uint32_t phase;       // a WritePhase
    uint32_t takingRows;  // 1 once the open image was started whole: WriteRows may hand it rows
    // The open image's own size, kept with it: a later SetPageInfo or the merged image's pageInfo
    // never changes what the image's buffers were made for.
    int32_t imageWidth;
    int32_t imageHeight;
};

}  // namespace qlx

#endif  // QLX_PLUG_WRITE_STATE_H
