// What a writing session keeps beyond the session record's own fields.
#ifndef QLX_WRITE_WRITE_STATE_H
#define QLX_WRITE_WRITE_STATE_H

#include <stdint.h>

namespace qlx {

struct WriteState {
    uint32_t phase;  // where the session stands in its calling order
};

}  // namespace qlx

#endif  // QLX_WRITE_WRITE_STATE_H
