// The JSON description of a document: the output of `info --json`, and the manifest that
// `extract` writes and `create --manifest` takes (the same schema, plus each layer's "image" and
// the top level's "merged" and "quality"). Field names are fixed; later versions only add fields.
#ifndef QLX_HOST_MANIFEST_H
#define QLX_HOST_MANIFEST_H

#include <string>
#include <vector>

#include "host/model/document.h"
#include "host/files/json.h"

namespace qlxhost {

// One object of the schema. As a manifest it adds every layer's "image", "merged" when the
// document names a merged image, and "quality" when it holds one.
Json DocumentJson(const std::string& file, const Document& document, bool manifest);

struct Manifest {
    Document document;            // the description and the layers, without pixels; paths as in the manifest
    std::string folder;           // relative image paths are taken from here
    std::vector<bool> sizeGiven;  // per layer: "right" and "bottom" were given, so the image must fit them
};

// Reads and checks the manifest at `path`. On failure returns false with the file, the place in
// it and the cause in `error`.
bool ReadManifest(const std::string& path, Manifest& manifest, std::string& error);

}  // namespace qlxhost

#endif  // QLX_HOST_MANIFEST_H
