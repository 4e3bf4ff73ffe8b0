/*
 * Converts a duplicate of the image into a driver document and has the driver write it, so the
 * user's open image stays untouched. SaveImage first converts indexed colour and merges groups,
 * since the colour model and the layer list are read from the result. Then one of two paths fills
 * the document: ReadLayers gives 8-bit layers and a merged image composed from them, ReadFlattened
 * gives a single 16-bit image. Helpers report failure through `error`, to which LayerOf adds the
 * layer's name.
 */
#include "bridges/gimp/save.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "bridges/gimp/drawables.h"
#include "bridges/gimp/layer_parasites.h"
#include "bridges/gimp/pixels.h"
#include "driver/composite.h"
#include "driver/document.h"
#include "driver/files/save_file.h"
#include "driver/interleave.h"

namespace qlxgimp {

namespace {

using qlxdriver::Document;
using qlxdriver::Layer;

// A copy of the image that the save may flatten and convert, deleted with its owner.
class WorkingCopy {
public:
    // The duplicate belongs to this object, hence no copying: two owners would delete one image
    // twice. An id of -1 means GIMP made no copy.
    explicit WorkingCopy(gint32 image) : id(gimp_image_duplicate(image)) {}
    WorkingCopy(const WorkingCopy&) = delete;
    WorkingCopy& operator=(const WorkingCopy&) = delete;
    ~WorkingCopy() {
        if (id != -1) gimp_image_delete(id);
    }
    const gint32 id;
};

// The image's top-level layers in the document's order: the bottom one first.
std::vector<gint32> LayersBottomFirst(gint32 image) {
    gint count = 0;
    gint* ids = gimp_image_get_layers(image, &count);
    std::vector<gint32> layers(ids, ids + count);
    g_free(ids);
    // GIMP lists the top layer first.
    std::reverse(layers.begin(), layers.end());
    return layers;
}

// A document holds no layer groups: each becomes one layer of its visible result.
void MergeGroups(gint32 image) {
    bool merged = false;
    for (const gint32 layer : LayersBottomFirst(image)) {
        // The merge stands left of `||` so that it runs for every group; with `merged` first,
        // short-circuiting would skip each group after the first success. Looping over a list
        // taken beforehand is needed because merging changes the image's layers.
        if (gimp_item_is_group(layer)) merged = gimp_image_merge_layer_group(image, layer) != -1 || merged;
    }
    if (merged) g_message("QLX documents hold no layer groups: each group was saved as one layer of what it shows.");
}

std::optional<std::string> ParasiteOf(gint32 item, const char* name) {
    GimpParasite* parasite = gimp_item_get_parasite(item, name);
    if (parasite == nullptr) return std::nullopt;
    // The size is passed explicitly because parasite data need not end in a zero byte. The bytes
    // are copied before the parasite is freed.
    std::string data(static_cast<const char*>(gimp_parasite_data(parasite)), gimp_parasite_data_size(parasite));
    gimp_parasite_free(parasite);
    return data;
}

std::string NameOf(gint32 item) {
    gchar* name = gimp_item_get_name(item);
    // A null name becomes an empty one, as a std::string cannot be built from null.
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
}

// The text settings a layer keeps; a parasite that does not read is left out with a warning, and
// the layer is saved as a raster layer.
void ReadTextParasite(gint32 item, Layer& layer) {
    const std::optional<std::string> data = ParasiteOf(item, kTextParasite);
    if (!data) return;
    qlxdriver::TextSettings settings;
    std::string error;
    if (!ParseTextSettings(*data, settings, error)) {
        g_message("Layer \"%s\" is saved as a raster layer: %s.", layer.name.c_str(), error.c_str());
        return;
    }
    // Reached only when the whole parasite parsed, so a text layer never carries half-read
    // settings.
    layer.text = settings;
    layer.textKind = true;
}

// The layer's pixels at 8 bits, its coverage (alpha times the layer mask, when the mask is
// applied) as the mask plane; a layer with neither is saved without a mask.
bool ReadLayerPixels(gint32 item, bool grey, qlxdriver::Raster& pixels, std::string& error) {
    const bool alpha = gimp_drawable_has_alpha(item);
    const gint32 mask = gimp_layer_get_mask(item);
    // A mask that is present but switched off in GIMP does not affect what the layer shows, so it
    // is ignored.
    const bool masked = mask != -1 && gimp_layer_get_apply_mask(item);
    if (!qlxdriver::AllocateRaster(pixels, gimp_drawable_width(item), gimp_drawable_height(item), grey ? 1 : 3,
                                   alpha || masked, 1, error)) {
        return false;
    }
    // The plane count follows the drawable, not the raster: an RGB layer with a mask but no alpha
    // has 3 channels in its buffer and 4 planes in the raster. The fourth is filled from the mask
    // below.
    qlxdriver::DeinterleavePlanes(ReadDrawable(item, ColourFormat(grey, alpha, 1)).data(),
                                  pixels.colourPlanes + (alpha ? 1 : 0), pixels);
    if (masked) {
        const std::vector<uint8_t> coverage = ReadDrawable(mask, kMaskFormat);
        if (alpha) {
            MultiplyMask(pixels.planes.back(), coverage);
        } else {
            // Without alpha the mask alone is the coverage. The last plane exists here because
            // `masked` made AllocateRaster add one.
            pixels.planes.back() = coverage;
        }
    }
    return true;
}

bool LayerOf(gint32 item, bool grey, Layer& layer, std::string& error) {
    layer.name = NameOf(item);
    gimp_drawable_offsets(item, &layer.left, &layer.top);
    layer.visible = gimp_item_get_visible(item);
    // Maps GIMP's 0 to 100 percent onto 0 to 255: 20 gives 51, 75 gives 191.25 and so 191, 100
    // gives 255.
    layer.opacity = static_cast<int32_t>(std::lround(std::clamp(gimp_layer_get_opacity(item), 0.0, 100.0) * 2.55));
    ReadTextParasite(item, layer);
    // Only data of exactly "1" sets the flag; a missing parasite compares unequal and gives 0.
    layer.flag115 = ParasiteOf(item, kFlagParasite) == std::optional<std::string>("1") ? 1 : 0;
    if (!ReadLayerPixels(item, grey, layer.pixels, error)) {
        error = "layer \"" + layer.name + "\": " + error;
        return false;
    }
    layer.hasMask = layer.pixels.alpha;
    // Right and bottom lie one past the last pixel: left 10 and width 20 give right 30. They rely
    // on the size that ReadLayerPixels has just set.
    layer.right = layer.left + layer.pixels.width;
    layer.bottom = layer.top + layer.pixels.height;
    return true;
}

// The layers at 8 bits and the merged image the driver composes of them.
bool ReadLayers(const std::vector<gint32>& layers, bool grey, Document& document, std::string& error) {
    for (const gint32 item : layers) {
        Layer layer;
        if (!LayerOf(item, grey, layer, error)) return false;
        document.layers.push_back(std::move(layer));
    }
    // Composing comes last because it needs all the layers, and the document's size and model that
    // SaveImage set.
    return qlxdriver::Composite(document, document.merged, error);
}

// The visible result of the image over white at 16 bits: what a deep document holds.
bool ReadFlattened(gint32 image, bool grey, Document& document, std::string& error) {
    for (const gint32 layer : LayersBottomFirst(image)) {
        // Fixes blending to gamma-encoded values whatever each layer was set to; blending in
        // linear light would give half-transparent pixels other tones. It must happen before the
        // flattening.
        gimp_layer_set_composite_space(layer, GIMP_LAYER_COLOR_SPACE_RGB_PERCEPTUAL);
    }
    gimp_context_push();
    GimpRGB white;
    gimp_rgba_set(&white, 1.0, 1.0, 1.0, 1.0);
    // Flattening fills transparent areas with the context's background colour. The push and pop
    // around it keep the user's own background, and the pop precedes the failure check so that
    // both outcomes restore it.
    gimp_context_set_background(&white);
    const gint32 flat = gimp_image_flatten(image);
    gimp_context_pop();
    if (flat == -1) {
        error = "GIMP could not flatten the image (has it no visible layer?)";
        return false;
    }
    // The document's size fits the flattened layer, which GIMP makes as large as the image. No
    // alpha plane is needed once everything lies over white.
    if (!qlxdriver::AllocateRaster(document.merged, document.width, document.height, grey ? 1 : 3, false, 2, error)) {
        return false;
    }
    qlxdriver::DeinterleavePlanes(ReadDrawable(flat, ColourFormat(grey, false, 2)).data(),
                                  document.merged.colourPlanes, document.merged);
    return true;
}

bool IsDeep(GimpPrecision precision) {
    // Any precision other than the two 8-bit ones counts as deep, floating point included.
    return precision != GIMP_PRECISION_U8_LINEAR && precision != GIMP_PRECISION_U8_GAMMA;
}

}  // namespace

bool SaveImage(const qlxdriver::Plugin& plugin, gint32 image, const std::string& filename, int32_t quality,
               std::string& error) {
    WorkingCopy work(image);
    if (work.id == -1) {
        error = "GIMP could not copy the image for saving";
        return false;
    }
    if (gimp_image_base_type(work.id) == GIMP_INDEXED) {
        gimp_image_convert_rgb(work.id);
        g_message("QLX documents hold no indexed colours: the image was saved as RGB.");
    }
    MergeGroups(work.id);
    const bool grey = gimp_image_base_type(work.id) == GIMP_GRAY;
    // Taken after merging, since merged groups are replaced by new layers with other ids.
    const std::vector<gint32> layers = LayersBottomFirst(work.id);

    Document document;
    document.width = gimp_image_width(work.id);
    document.height = gimp_image_height(work.id);
    document.model = grey ? qlxdriver::ColorModel::Grey : qlxdriver::ColorModel::Rgb;
    gdouble resolutionX = 0, resolutionY = 0;
    gimp_image_get_resolution(work.id, &resolutionX, &resolutionY);
    document.resolution = {static_cast<int32_t>(std::lround(resolutionX)),
                           static_cast<int32_t>(std::lround(resolutionY))};

    gimp_progress_init_printf("Saving '%s'", gimp_filename_to_utf8(filename.c_str()));
    const bool deep = IsDeep(gimp_image_get_precision(work.id));
    // The count is of layers after merging, so a deep image holding one group also takes this path
    // and keeps its 16 bits.
    if (deep && layers.size() == 1) {
        document.bitsPerChannel = 16;
        if (!ReadFlattened(work.id, grey, document, error)) return false;
    } else {
        if (deep) {
            g_message("QLX documents keep layers at 8 bits per channel only: the %zu layers were saved at 8 bits "
                      "per channel.",
                      layers.size());
        }
        if (!ReadLayers(layers, grey, document, error)) return false;
    }

    qlxdriver::SaveRequest request;
    request.quality = quality;
    if (document.bitsPerChannel == 16 && quality != 100) {
        // Lossy coding would ruin the low bytes a 16-bit document keeps.
        g_message("A 16-bit QLX document is stored lossless only: the image was saved lossless.");
        request.quality = 100;
    }
    request.progress = [](const qlxdriver::ProgressStep& step) { gimp_progress_set_text(step.phase.c_str()); };
    qlxdriver::Fault fault;
    const bool saved = qlxdriver::SaveDocumentFile(plugin, document, filename, request, fault);
    // Ends the progress display before the result is looked at, so a failed write closes it too.
    gimp_progress_end();
    if (!saved) {
        error = fault.Text();
        return false;
    }
    return true;
}

}  // namespace qlxgimp
