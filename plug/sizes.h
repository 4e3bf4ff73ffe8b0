// Sizes of rows, planes, buffers and blocks, for both sides. Every product of counts and sizes is
// taken here, in 64 bits and checked: a result that 64 bits cannot hold comes back as kUnfit,
// which no block takes, so that FitsBlock (or AllocBlock itself) refuses it before the heap is
// asked. Every result that 64 bits do hold is exact.
#ifndef QLX_PLUG_SIZES_H
#define QLX_PLUG_SIZES_H

#include <stdint.h>

#include "format/container.h"
#include "plug/blocks.h"

namespace qlx {

// What a size that 64 bits cannot hold is given as; it carries through the helpers below.
constexpr int64_t kUnfit = INT64_MAX;

constexpr int64_t Times(int64_t a, int64_t b) {
    int64_t product = 0;
    if (a == kUnfit || b == kUnfit || __builtin_mul_overflow(a, b, &product)) return kUnfit;
    return product;
}

constexpr int64_t Plus(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (a == kUnfit || b == kUnfit || __builtin_add_overflow(a, b, &sum)) return kUnfit;
    return sum;
}

constexpr bool FitsBlock(int64_t size) { return size >= 0 && size <= kMaxBlockSize; }

// Bytes the host's plane rows carry beyond their samples.
constexpr int32_t kRowSlack = 32;

// One packed row of `width` pixels of `bitsPerPixel` bits (whole bytes) each.
constexpr int64_t RowBytes(int64_t width, int64_t bitsPerPixel) { return Times(width, bitsPerPixel / 8); }

// One row of a host plane: `width` samples of `bitsPerChannel` bits, and the slack.
constexpr int64_t HostRowBytes(int64_t width, int64_t bitsPerChannel) {
    return Plus(RowBytes(width, bitsPerChannel), kRowSlack);
}

// `rows` rows of `rowBytes` each.
constexpr int64_t PlaneBytes(int64_t rowBytes, int64_t rows) { return Times(rowBytes, rows); }

// The directory of `layerCount` records.
constexpr int64_t DirectoryBytes(int64_t layerCount) { return Times(layerCount, record::kSize); }

// `units` UTF-16 units.
constexpr int64_t Utf16Bytes(int64_t units) { return Times(units, 2); }

}  // namespace qlx

#endif  // QLX_PLUG_SIZES_H
