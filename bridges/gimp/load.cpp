/*
 * Reads a document through the driver and rebuilds it as a GIMP image. LoadImage makes the image,
 * then AddLayer inserts the layers from first to last, so the last ends on top; a failure there
 * deletes the half-built image. A layer's alpha becomes its GIMP layer mask, while its text
 * settings and flag become parasites.
 */
#include "bridges/gimp/load.h"

#include <algorithm>

#include "bridges/gimp/drawables.h"
#include "bridges/gimp/layer_parasites.h"
#include "bridges/gimp/pixels.h"
#include "driver/document.h"
#include "driver/files/document_file.h"

namespace qlxgimp {

namespace {

using qlxdriver::ColorModel;
using qlxdriver::Document;
using qlxdriver::Layer;

void AttachParasite(gint32 layer, const char* name, const std::string& data) {
    GimpParasite* parasite = gimp_parasite_new(name, GIMP_PARASITE_PERSISTENT | GIMP_PARASITE_UNDOABLE,
                                               static_cast<guint32>(data.size()), data.data());
    gimp_item_attach_parasite(layer, parasite);
    // Attaching stores a copy, so this one is still ours to free.
    gimp_parasite_free(parasite);
}

// A new layer on top of the others, holding `source`'s pixels, place and settings. False when
// GIMP makes none.
bool AddLayer(gint32 image, const Document& document, const Layer& source) {
    const qlxdriver::Raster& pixels = source.pixels;
    const bool grey = document.model == ColorModel::Grey;
    // Opacity beyond the range counts as its nearest end, as in the driver's compositor.
    const double opacity = std::clamp(source.opacity, 0, 255) * 100.0 / 255.0;
    const gint32 layer = gimp_layer_new(image, source.name.c_str(), pixels.width, pixels.height,
                                        grey ? GIMP_GRAY_IMAGE : GIMP_RGB_IMAGE, opacity, GIMP_LAYER_MODE_NORMAL);
    // Parent 0 is the top level of the image, and position 0 is the top of the stack.
    if (layer == -1 || !gimp_image_insert_layer(image, layer, 0, 0)) return false;
    gimp_layer_set_offsets(layer, source.left, source.top);
    gimp_item_set_visible(layer, source.visible);
    // The document's merged image composes in perceptual values: so does GIMP with these layers.
    gimp_layer_set_composite_space(layer, GIMP_LAYER_COLOR_SPACE_RGB_PERCEPTUAL);
    // The colour goes in without alpha, which the mask below carries instead.
    WriteDrawable(layer, ColourFormat(grey, false, pixels.bytesPerSample), InterleavedColour(pixels).data());
    if (pixels.alpha) {
        const gint32 mask = gimp_layer_create_mask(layer, GIMP_ADD_MASK_WHITE);
        gimp_layer_add_mask(layer, mask);
        // The last plane is the alpha; writing it replaces the white that the mask starts with.
        WriteDrawable(mask, kMaskFormat, pixels.planes.back().data());
    }
    if (source.text) AttachParasite(layer, kTextParasite, FormatTextSettings(*source.text));
    // Only the lowest bit counts: 2 attaches nothing, and 3 attaches the same as 1.
    if (source.flag115 & 1) AttachParasite(layer, kFlagParasite, "1");
    return true;
}

// The image of a document without layers, as the one layer GIMP needs.
Layer BackgroundOf(Document& document) {
    Layer layer;
    layer.name = "Background";
    // Takes the pixels out of the document, so its merged image must not be used afterwards.
    layer.pixels = std::move(document.merged);
    return layer;
}

}  // namespace

gint32 LoadImage(const qlxdriver::Plugin& plugin, const std::string& filename, std::string& error) {
    Document document;
    qlxdriver::ReadOutcome outcome;
    qlxdriver::Fault fault;
    gimp_progress_init_printf("Opening '%s'", gimp_filename_to_utf8(filename.c_str()));
    if (!qlxdriver::ReadDocumentFile(plugin, filename, qlxdriver::ReadRequest{}, document, outcome, fault)) {
        error = fault.Text();
        return -1;
    }
    const bool grey = document.model == ColorModel::Grey;
    // The gamma precisions hold perceptual values, like the formats that ColourFormat names. A
    // depth other than 16 gives an 8-bit image.
    const gint32 image =
        gimp_image_new_with_precision(document.width, document.height, grey ? GIMP_GRAY : GIMP_RGB,
                                      document.bitsPerChannel == 16 ? GIMP_PRECISION_U16_GAMMA : GIMP_PRECISION_U8_GAMMA);
    if (image == -1) {
        error = "GIMP could not make an image of " + std::to_string(document.width) + " x " +
                std::to_string(document.height) + " pixels";
        return -1;
    }
    gimp_image_set_filename(image, filename.c_str());
    // GIMP's default resolution stays unless both values are positive.
    if (document.resolution.x > 0 && document.resolution.y > 0) {
        gimp_image_set_resolution(image, document.resolution.x, document.resolution.y);
    }
    if (document.layers.empty()) document.layers.push_back(BackgroundOf(document));
    for (size_t i = 0; i < document.layers.size(); ++i) {
        if (!AddLayer(image, document, document.layers[i])) {
            // The caller gets only -1 and no handle to the image, so it is deleted here with the
            // layers added so far.
            gimp_image_delete(image);
            error = "GIMP could not make layer " + std::to_string(i) + " \"" + document.layers[i].name + "\"";
            return -1;
        }
        // With four layers the bar goes to 0.25, 0.5, 0.75 and 1.
        gimp_progress_update(static_cast<double>(i + 1) / static_cast<double>(document.layers.size()));
    }
    gimp_progress_end();
    return image;
}

}  // namespace qlxgimp
