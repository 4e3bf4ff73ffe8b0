// What the Python package asks of the plug-in, free of Python: a document read from a file with
// its merged image (composed of its layers when the file keeps none), a document saved atomically
// and verified, and the pixels between the driver's planes and the interleaved arrays of numpy.
//
// This library, not the extension module, holds the driver: it lives beside qlx.so (the build's
// bin folder, the installation's private folder), so that the driver's rule (the plug-in beside
// the module that holds the driver) finds the plug-in, while the package folder holds no file
// named qlx.so that an import could take for the package. Calls from several threads take turns:
// the plug-in is called from one thread at a time.
#ifndef QLX_BRIDGES_PYTHON_DOCUMENT_IO_H
#define QLX_BRIDGES_PYTHON_DOCUMENT_IO_H

#include <cstdint>
#include <string>

#include "driver/document.h"
#include "driver/failure.h"
#include "driver/raster.h"

namespace qlxpython {

using qlxdriver::Document;
using qlxdriver::Fault;
using qlxdriver::Raster;

// Reads the whole document at `path`. `mergedStored` tells whether the merged image came from
// the file (a 16-bit document's one image does); when it did not, or the file's is not the
// document's size, `document.merged` is composed of the layers.
bool OpenDocument(const std::string& path, Document& document, bool& mergedStored, Fault& fault);

// Saves `document` over `path` (atomic and verified; lossless at quality 100). An empty merged
// image of a layered document is composed of its layers first. Nothing is written when the
// document cannot be.
bool SaveDocument(Document& document, const std::string& path, int32_t quality, Fault& fault);

// Samples of `raster` in the order of a C array of shape (height, width, planes): every pixel's
// planes side by side. `out` holds height x width x planes x bytesPerSample bytes.
void Interleave(const Raster& raster, uint8_t* out);
// The reverse: `raster` sized and filled from such an array. False when it cannot be held, with
// the cause in `error`.
bool RasterFromArray(const uint8_t* in, int32_t width, int32_t height, int colourPlanes, bool alpha, int bytesPerSample,
                     Raster& raster, std::string& error);

}  // namespace qlxpython

#endif  // QLX_BRIDGES_PYTHON_DOCUMENT_IO_H
