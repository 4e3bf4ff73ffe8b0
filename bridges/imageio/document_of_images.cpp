/*
 * Assembles a document from buffered images, deciding by their number, depth and marking which is
 * the merged image and which are layers. CheckImageSpec vets a description, AllocateImage
 * normalises it and makes its planes, and DocumentOfImages combines the filled images. The first
 * image's display window sets the document's size and origin, against which layers are placed.
 * Planes are moved out of the images, so these cannot be used again afterwards.
 */
#include "bridges/imageio/document_of_images.h"

#include <algorithm>
#include <utility>

#include "bridges/imageio/attributes.h"
#include "driver/composite.h"

namespace qlximageio {

using OIIO::ImageSpec;
using qlxdriver::ColorModel;
using qlxdriver::Document;
using qlxdriver::Layer;
using qlxdriver::Raster;

namespace {

bool IsSixteenBit(const ImageSpec& spec) { return spec.format == OIIO::TypeDesc::UINT16; }

std::string ImagePlace(size_t index) { return "subimage " + std::to_string(index) + ": "; }

// The planes themselves, or grey ones copied into R, G and B for a colour document.
Raster InModel(Raster& pixels, ColorModel model) {
    // Treat `pixels` as used up after this call: unless it is expanded to RGB, its planes are
    // moved out.
    return model == ColorModel::Rgb && pixels.colourPlanes == 1 ? qlxdriver::ExpandToRgb(pixels) : std::move(pixels);
}

bool FillsDisplayWindow(const ImageSpec& spec) {
    return spec.x == spec.full_x && spec.y == spec.full_y && spec.width == spec.full_width &&
           spec.height == spec.full_height;
}

// The merged image from image 0: as it is, or drawn over white when it has alpha.
bool MergedOf(Image& image, Document& document, std::string& error) {
    Raster pixels = InModel(image.pixels, document.model);
    if (!pixels.alpha) {
        document.merged = std::move(pixels);
        return true;
    }
    if (document.bitsPerChannel == 16) {
        error = ImagePlace(0) + "a document of 16 bits per channel keeps no alpha: drop the alpha channel, or write "
                                "uint8 for a layer with its mask";
        return false;
    }
    // A throwaway one-layer document lets Composite blend the alpha just as it does for real
    // layers.
    Document alone;
    alone.width = document.width, alone.height = document.height, alone.model = document.model;
    alone.layers.emplace_back();
    alone.layers.back().pixels = std::move(pixels);
    return qlxdriver::Composite(alone, document.merged, error);
}

bool LayerOf(Image& image, size_t index, const Document& document, const ImageSpec& frame, Layer& layer,
             std::string& error) {
    // Numbering counts layers, not images: the first layer is "Layer 1" whether it comes from
    // image 0 or image 1.
    if (!TakeLayer(image.spec, static_cast<int>(document.layers.size()) + 1, layer, error)) {
        error = ImagePlace(index) + error;
        return false;
    }
    // Positions are relative to the display window: x 15 in a window starting at 10 gives left 5,
    // and an image starting before the window gets a negative one.
    layer.left = image.spec.x - frame.full_x;
    layer.top = image.spec.y - frame.full_y;
    layer.right = layer.left + image.spec.width;
    layer.bottom = layer.top + image.spec.height;
    layer.pixels = InModel(image.pixels, document.model);
    layer.hasMask = layer.pixels.alpha;
    return true;
}

}  // namespace

bool CheckImageSpec(const ImageSpec& spec, std::string& error) {
    // AllocateImage does not test the count itself: 5 channels would pass there as three colour
    // planes without alpha.
    if (spec.nchannels < 1 || spec.nchannels > 4) {
        error = "an image of " + std::to_string(spec.nchannels) +
                " channels: a document takes grey or RGB, each with or without alpha (1 to 4 channels)";
    } else if (spec.width < 1 || spec.height < 1 || spec.depth != 1) {
        error = "an image of " + std::to_string(spec.width) + " x " + std::to_string(spec.height) + " x " +
                std::to_string(spec.depth) + " pixels: a document takes 2D images";
    } else {
        return true;
    }
    return false;
}

bool AllocateImage(const ImageSpec& spec, Image& image, std::string& error) {
    image.spec = spec;
    // The stored description must match the planes, so every type but uint16 becomes uint8, and
    // per-channel formats and tiling are dropped.
    image.spec.set_format(IsSixteenBit(spec) ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    image.spec.channelformats.clear();
    image.spec.tile_width = image.spec.tile_height = image.spec.tile_depth = 0;
    // Without a display window the image's own area serves as one, which puts a single layer at 0,
    // 0 and lets a merged image fill it.
    if (image.spec.full_width <= 0 || image.spec.full_height <= 0) {
        image.spec.full_x = spec.x, image.spec.full_y = spec.y;
        image.spec.full_width = spec.width, image.spec.full_height = spec.height;
    }
    const int channels = spec.nchannels;
    // Channels 1 to 4 map to grey, grey with alpha, RGB, and RGB with alpha.
    return qlxdriver::AllocateRaster(image.pixels, spec.width, spec.height, channels >= 3 ? 3 : 1,
                                     channels == 2 || channels == 4, IsSixteenBit(spec) ? 2 : 1, error);
}

bool DocumentOfImages(std::vector<Image>& images, Document& document, std::string& error) {
    // `images` must not be empty. The reference stays valid because the vector is never resized
    // here.
    const ImageSpec& frame = images.front().spec;
    const bool sixteen = IsSixteenBit(frame);
    if (sixteen && images.size() > 1) {
        error = kSixteenBitHoldsOneImage;
        return false;
    }
    document = Document{};
    document.width = frame.full_width;
    document.height = frame.full_height;
    document.bitsPerChannel = sixteen ? 16 : 8;
    document.resolution = ResolutionOf(frame);
    // One RGB image makes the whole document RGB. This is settled before any layer is built,
    // because LayerOf converts grey planes to the model.
    const bool colour = std::any_of(images.begin(), images.end(),
                                    [](const Image& image) { return image.pixels.colourPlanes == 3; });
    document.model = colour ? ColorModel::Rgb : ColorModel::Grey;
    const bool mergedGiven = images.size() > 1 || sixteen || frame.get_int_attribute(kMergedStored, 0) != 0;
    // Two images give one layer, from image 1. A single unmarked 8-bit image starts at 0 and
    // becomes the layer itself; a single marked or 16-bit one gives no layers.
    for (size_t i = mergedGiven ? 1 : 0; i < images.size(); ++i) {
        Layer layer;
        if (!LayerOf(images[i], i, document, frame, layer, error)) return false;
        document.layers.push_back(std::move(layer));
    }
    if (!mergedGiven) return qlxdriver::Composite(document, document.merged, error);
    // The merged planes are taken without an offset, so their area has to be exactly that of the
    // document.
    if (!FillsDisplayWindow(frame)) {
        error = ImagePlace(0) + "the merged image must fill the display window";
        return false;
    }
    return MergedOf(images.front(), document, error);
}

}  // namespace qlximageio
