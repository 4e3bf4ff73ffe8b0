// Units at the boundary: the host speaks dots per inch, opacity 0..255 and top-down rectangles;
// the file keeps pixels per metre, opacity 0..100 and a left edge with a bottom margin.
//
// Every conversion is computed in 64 bits and wrapped to 32: words from a hostile file give no
// overflow, and every result whose arithmetic fits 32 bits is exactly that of the 32-bit rules
// (signed division truncating toward zero).
#ifndef QLX_FORMAT_UNITS_H
#define QLX_FORMAT_UNITS_H

#include <stdint.h>

namespace qlx {

// The low 32 bits of a 64-bit result, as the signed word a file or record holds.
constexpr int32_t Wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// pixels per metre = (dpi * 3937 + 50) / 100
constexpr int32_t PixelsPerMetreFromDpi(int32_t dpi) { return Wrap32((static_cast<int64_t>(dpi) * 3937 + 50) / 100); }
// dpi = (pixels per metre * 100 + 1969) / 3937
constexpr int32_t DpiFromPixelsPerMetre(int32_t ppm) { return Wrap32((static_cast<int64_t>(ppm) * 100 + 1969) / 3937); }

// stored = (host * 100 + 127) / 255
constexpr int32_t StoredOpacity(int32_t host) { return Wrap32((static_cast<int64_t>(host) * 100 + 127) / 255); }
// host = (stored * 255 + 50) / 100
constexpr int32_t HostOpacity(int32_t stored) { return Wrap32((static_cast<int64_t>(stored) * 255 + 50) / 100); }

// A layer's rectangle in document pixels, top-down, right and bottom exclusive.
struct LayerRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Reading: the record keeps left and bottomMargin; the size comes from the layer's own image.
constexpr LayerRect LayerRectFromRecord(int32_t left, int32_t bottomMargin, int32_t documentHeight,
                                        int32_t imageWidth, int32_t imageHeight) {
    return LayerRect{left, Wrap32(static_cast<int64_t>(documentHeight) - bottomMargin - imageHeight),
                     Wrap32(static_cast<int64_t>(left) + imageWidth),
                     Wrap32(static_cast<int64_t>(documentHeight) - bottomMargin)};
}

// Writing: the distance of the layer's exclusive bottom from the bottom of the document.
constexpr int32_t BottomMargin(int32_t documentHeight, int32_t bottom) {
    return Wrap32(static_cast<int64_t>(documentHeight) - bottom);
}

}  // namespace qlx

#endif  // QLX_FORMAT_UNITS_H
