// Pixels in and out of GIMP drawables (layers and layer masks) through their GEGL buffers, in a
// named babl format.
#ifndef QLX_BRIDGES_GIMP_DRAWABLES_H
#define QLX_BRIDGES_GIMP_DRAWABLES_H

#include <cstdint>
#include <vector>

#include <libgimp/gimp.h>

namespace qlxgimp {

// The babl format of colour pixels: "R'G'B'A u8", "Y' u16"... (perceptual, as the document
// keeps them).
const char* ColourFormat(bool grey, bool alpha, int bytesPerSample);
// Layer masks are linear data: every value goes in and comes out as it is.
inline constexpr const char* kMaskFormat = "Y u8";

// Replaces every pixel of `drawable` with `pixels`, rows packed, in `format`.
void WriteDrawable(gint32 drawable, const char* format, const uint8_t* pixels);

// Every pixel of `drawable` in `format`, rows packed.
std::vector<uint8_t> ReadDrawable(gint32 drawable, const char* format);

}  // namespace qlxgimp

#endif  // QLX_BRIDGES_GIMP_DRAWABLES_H
