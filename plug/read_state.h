// What a reading session keeps beyond the session record's own fields; the reading side (read/)
// alone gives it meaning.
#ifndef QLX_PLUG_READ_STATE_H
#define QLX_PLUG_READ_STATE_H

#include <stdint.h>

namespace qlx {

struct ReadState {
    uint32_t described;  // 1 once ReadImageInfo has succeeded, which it does on reading sessions only
    uint32_t started;    // 1 from a successful start to the release of its image: rows may be read
    int32_t rowWidth;    // pixels of every row the started image delivers
    int32_t maskWidth;   // maskPlane's own size: its row distance, and the bounds alpha is taken from
    int32_t maskHeight;

    // Every reading operation after ReadImageInfo relies on the header and directory it took.
    bool Described() const { return described == 1; }
};

}  // namespace qlx

#endif  // QLX_PLUG_READ_STATE_H
