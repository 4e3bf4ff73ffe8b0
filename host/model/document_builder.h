// Documents to create, from PNG files named on the command line or from a manifest: the inputs
// read and checked, colour model and depth decided, layers placed, the merged image composed.
#ifndef QLX_HOST_DOCUMENT_BUILDER_H
#define QLX_HOST_DOCUMENT_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/files/png_io.h"
#include "host/model/document.h"
#include "host/model/manifest.h"

namespace qlxhost {

// One image operand: "IMAGE.png[:name=N,x=X,y=Y,opacity=O,hidden]". A ',' or '\' inside a name
// is written "\," or "\\".
struct ImageOperand {
    std::string path;
    std::optional<std::string> name;  // default: the file's name without its extension
    int32_t x = 0;
    int32_t y = 0;
    int32_t opacity = 255;
    bool hidden = false;
    bool hasOptions = false;
};

bool ParseImageOperand(const std::string& operand, ImageOperand& input, std::string& error);

// What the command line says over the inputs.
struct BuildOptions {
    std::optional<int32_t> width, height;  // --size
    std::optional<Resolution> resolution;  // --dpi
    bool lossy = false;                    // --quality below 100
    std::string output;                    // the file to be written, which no input may be
    bool eightBits = false;                // --depth 8: a single 16-bit input makes an 8-bit document
};

struct BuildFault {
    std::string file;  // the input at fault, or empty
    std::string cause;
    bool usage = false;  // the request itself cannot be met: exit status 2
};

// A layered 8-bit document from one or more images (the first is record 0, the bottom), or a
// 16-bit document from a single 16-bit image. Remarks for the user (16-bit inputs scaled to 8
// bits among several) go to `notes`.
bool DocumentFromImages(const std::vector<ImageOperand>& inputs, const BuildOptions& options, Document& document,
                        std::vector<std::string>& notes, BuildFault& fault);

// The document a manifest describes, its images read from the manifest's folder. The merged
// image is composed from the layers; the manifest's "merged" is used only by a document without
// layers (one of 16 bits per channel, or an 8-bit one that holds only a merged image).
bool DocumentFromManifest(const Manifest& manifest, const BuildOptions& options, Document& document,
                          std::vector<std::string>& notes, BuildFault& fault);

// Reads the PNG or JPEG file at `path` (see ReadPng, ReadJpeg); `eightBits` for a PNG's samples.
bool LoadImage(const std::string& path, bool eightBits, Picture& picture, std::string& error);

}  // namespace qlxhost

#endif  // QLX_HOST_DOCUMENT_BUILDER_H
