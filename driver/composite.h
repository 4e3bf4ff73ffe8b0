// The merged image of a layered document, as the host composes it when it creates one.
#ifndef QLX_DRIVER_COMPOSITE_H
#define QLX_DRIVER_COMPOSITE_H

#include <string>

#include "driver/document.h"
#include "driver/raster.h"

namespace qlxdriver {

// Every visible layer, record 0 first (the bottom), drawn source-over onto a white background
// with its mask times its opacity as coverage; parts of layers outside the document are left out.
// Layers hold the document's colour planes at 8 bits per channel. False when the host cannot
// hold the image, with the cause in `error`.
bool Composite(const Document& document, Raster& merged, std::string& error);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_COMPOSITE_H
