// What a document and its layers keep beside their pixels, as attributes of the image library's
// image descriptions: the resolution, the merged image's origin, each layer's name, opacity,
// visibility, kind, flags and text settings, and the coding asked for when saving.
#ifndef QLX_BRIDGES_IMAGEIO_ATTRIBUTES_H
#define QLX_BRIDGES_IMAGEIO_ATTRIBUTES_H

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>

#include "driver/document.h"

namespace qlximageio {

// 1 when subimage 0 is the merged image the document stores, 0 when it was composed from the
// layers.
constexpr char kMergedStored[] = "qlx:mergedStored";

void PutResolution(const qlxdriver::Resolution& resolution, OIIO::ImageSpec& spec);
// Dots per inch from XResolution, YResolution and ResolutionUnit; 72 where none is given.
qlxdriver::Resolution ResolutionOf(const OIIO::ImageSpec& spec);

// The layer's name as the subimage's name, and its opacity, visibility, kind, flags and text
// settings.
void PutLayer(const qlxdriver::Layer& layer, OIIO::ImageSpec& spec);
// The same back into `layer` (a layer without a name is called "Layer N" for its `number`).
// False with the cause in `error` when a text setting does not fit its field.
bool TakeLayer(const OIIO::ImageSpec& spec, int number, qlxdriver::Layer& layer, std::string& error);

// The quality to save at from "compression": 100 (lossless) unless it names "jpeg", alone (90) or
// as "jpeg:N" with N from 1 to 100. False with the cause in `error` for another quality.
bool QualityOf(const OIIO::ImageSpec& spec, int32_t& quality, std::string& error);

}  // namespace qlximageio

#endif  // QLX_BRIDGES_IMAGEIO_ATTRIBUTES_H
