// Opening a QLX document as a GIMP image.
#ifndef QLX_BRIDGES_GIMP_LOAD_H
#define QLX_BRIDGES_GIMP_LOAD_H

#include <string>

#include <libgimp/gimp.h>

#include "driver/plugin.h"

namespace qlxgimp {

// One GIMP image of the document at `filename`: its size, resolution and depth (grey or RGB, 8 or
// 16 bits); one layer per document layer, the bottom one first, with its name, place, opacity,
// visibility, its mask as a layer mask and its text settings and flag as parasites. A document
// without layers gives one layer of its image. The merged image of a layered document is read
// (a fault in it fails the load, as it fails a check) but not shown. On failure returns -1 with
// the place and the cause in `error`.
gint32 LoadImage(const qlxdriver::Plugin& plugin, const std::string& filename, std::string& error);

}  // namespace qlxgimp

#endif  // QLX_BRIDGES_GIMP_LOAD_H
