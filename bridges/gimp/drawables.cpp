/*
 * Moves whole drawables between GIMP and packed byte arrays. Both directions open the drawable's
 * GEGL buffer, cover its full extent, let babl convert to or from the named format, and then
 * release the buffer.
 */
#include "bridges/gimp/drawables.h"

namespace qlxgimp {

namespace {

GeglRectangle WholeOf(gint32 drawable) {
    return {0, 0, gimp_drawable_width(drawable), gimp_drawable_height(drawable)};
}

}  // namespace

const char* ColourFormat(bool grey, bool alpha, int bytesPerSample) {
    static const char* const kFormats[2][2][2] = {
        {{"R'G'B' u8", "R'G'B' u16"}, {"R'G'B'A u8", "R'G'B'A u16"}},
        {{"Y' u8", "Y' u16"}, {"Y'A u8", "Y'A u16"}},
    };
    // A sample size other than 2 selects the u8 column; grey with alpha at 2 bytes gives "Y'A
    // u16".
    return kFormats[grey ? 1 : 0][alpha ? 1 : 0][bytesPerSample == 2 ? 1 : 0];
}

void WriteDrawable(gint32 drawable, const char* format, const uint8_t* pixels) {
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    const GeglRectangle whole = WholeOf(drawable);
    gegl_buffer_set(buffer, &whole, 0, babl_format(format), pixels, GEGL_AUTO_ROWSTRIDE);
    g_object_unref(buffer);
}

std::vector<uint8_t> ReadDrawable(gint32 drawable, const char* format) {
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    const GeglRectangle whole = WholeOf(drawable);
    const Babl* babl = babl_format(format);
    // The pixel size comes from babl: 10 x 4 pixels in "R'G'B' u16" take 10 * 4 * 6 = 240 bytes.
    std::vector<uint8_t> pixels(static_cast<size_t>(whole.width) * static_cast<size_t>(whole.height) *
                                static_cast<size_t>(babl_format_get_bytes_per_pixel(babl)));
    gegl_buffer_get(buffer, &whole, 1.0, babl, pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return pixels;
}

}  // namespace qlxgimp
