// What a reading session keeps beyond the session record's own fields.
#ifndef QLX_READ_READ_STATE_H
#define QLX_READ_READ_STATE_H

#include <stdint.h>

namespace qlx {

struct ReadState {
    uint32_t described;  // 1 once ReadImageInfo has succeeded
};

}  // namespace qlx

#endif  // QLX_READ_READ_STATE_H
