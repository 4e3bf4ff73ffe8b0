// The document that a run of images handed to the image library's writer makes, as the reader
// gives them back:
// - several images: image 0 is the merged image, images 1..N the layers, bottom first;
// - one image marked qlx:mergedStored: a document of its merged image alone;
// - one image of 16 bits per channel: the one image of a 16-bit document (it holds no layers);
// - one other image: a one-layer document whose merged image is composed from it.
// The display window of image 0 is the document; the merged image fills it, layers lie anywhere
// in or around it. Grey images in a colour document are taken as colour. A merged image with
// alpha is drawn over white, as a composed one is.
#ifndef QLX_BRIDGES_IMAGEIO_DOCUMENT_OF_IMAGES_H
#define QLX_BRIDGES_IMAGEIO_DOCUMENT_OF_IMAGES_H

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

#include "driver/document.h"

namespace qlximageio {

// An image as the writer took it: its description and its planes (grey or RGB, then alpha).
struct Image {
    OIIO::ImageSpec spec;
    qlxdriver::Raster pixels;
};

// Why several images of 16 bits per channel make no document.
inline constexpr char kSixteenBitHoldsOneImage[] =
    "a document of 16 bits per channel holds one image and no layers: write several subimages as uint8";

// Whether the writer can take an image of `spec` at all: 1 to 4 channels, a 2D image of some
// pixels. The cause in `error` when not.
bool CheckImageSpec(const OIIO::ImageSpec& spec, std::string& error);

// The planes an image of `spec` is held in: grey or RGB by its channel count, alpha for 2 or 4
// channels, 16 bits for uint16 and 8 for any other type.
bool AllocateImage(const OIIO::ImageSpec& spec, Image& image, std::string& error);

// The document `images` make (rules above), their planes moved into it; false with the cause in
// `error` when they make none.
bool DocumentOfImages(std::vector<Image>& images, qlxdriver::Document& document, std::string& error);

}  // namespace qlximageio

#endif  // QLX_BRIDGES_IMAGEIO_DOCUMENT_OF_IMAGES_H
