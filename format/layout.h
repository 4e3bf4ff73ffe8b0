// Byte layouts as tables of fields, checked at compile time. A record's named offsets stay plain
// int constants (code adds them to a record's address); beside them, a table of Field lists each
// field once with its size, in order, and a static_assert on MisplacedField proves that every field
// starts where the one before it ends and that the last ends at the record's size. A middle offset
// changed by mistake then fails the build instead of moving a field in every file written.
#ifndef QLX_FORMAT_LAYOUT_H
#define QLX_FORMAT_LAYOUT_H

#include <stddef.h>

namespace qlx {

// One field of a byte layout: the offset it starts at and the bytes it takes.
struct Field {
    int offset;
    int size;
};

// The answer of MisplacedField when every field is in place.
constexpr int kFieldsInPlace = -1;

// Checks that `fields` lie end to end from `begin` to `end`: the index of the first field that
// does not start where the one before it ends (the first must start at `begin`) or that has a
// negative size; N when they all do but the last does not end at `end`; else kFieldsInPlace. On a
// failed static_assert the compiler's note shows that index.
template <size_t N>
constexpr int MisplacedField(const Field (&fields)[N], int begin, int end) {
    int at = begin;
    for (size_t i = 0; i < N; ++i) {
        if (fields[i].offset != at || fields[i].size < 0) return static_cast<int>(i);
        at = fields[i].offset + fields[i].size;
    }
    return at == end ? kFieldsInPlace : static_cast<int>(N);
}

}  // namespace qlx

#endif  // QLX_FORMAT_LAYOUT_H
