// A QLX document as a host holds it in memory: what it reads from the plug-in and writes through
// it.
#ifndef QLX_DRIVER_DOCUMENT_H
#define QLX_DRIVER_DOCUMENT_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/raster.h"

namespace qlxdriver {

enum class ColorModel { Grey, Rgb };

struct Resolution {
    int32_t x = 0;  // dots per inch
    int32_t y = 0;
};

inline int ColourPlanesOf(ColorModel model) { return model == ColorModel::Rgb ? 3 : 1; }

// The editable settings of a text layer, the host's form of the plug-in's text record.
struct TextSettings {
    std::string text;      // UTF-8
    std::string faceName;  // UTF-8; a written one has at most 31 UTF-16 units
    int32_t height = 0, width = 0, escapement = 0, orientation = 0, weight = 0;
    uint8_t italic = 0, underline = 0, strikeOut = 0, charSet = 0;
    uint8_t outPrecision = 0, clipPrecision = 0, quality = 0, pitchAndFamily = 0;
    double wholeParam = 0;
    int32_t modeCode = 0, modeFlag = 0;
    std::array<int32_t, 9> textParams{};  // textParam1..textParam9
    std::array<int32_t, 2> extraParams{};
    std::array<double, 6> realParams{};
};

struct Layer {
    std::string name;  // UTF-8
    bool textKind = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool visible = true;
    int32_t opacity = 255;
    bool hasMask = false;
    int32_t flag107 = 0;
    int32_t flag115 = 0;
    std::optional<TextSettings> text;
    Raster pixels;      // the colour planes, and the mask as alpha plane when there is one
    std::string image;  // in a manifest: the layer's PNG file
};

struct Document {
    int32_t width = 0, height = 0;
    ColorModel model = ColorModel::Rgb;
    int bitsPerChannel = 8;
    Resolution resolution{72, 72};
    std::vector<Layer> layers;
    Raster merged;
    std::string mergedImage;         // in a manifest: the merged image's PNG file
    std::optional<int32_t> quality;  // in a manifest
};

}  // namespace qlxdriver

#endif  // QLX_DRIVER_DOCUMENT_H
