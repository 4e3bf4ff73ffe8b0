// Saving a GIMP image as a QLX document.
#ifndef QLX_BRIDGES_GIMP_SAVE_H
#define QLX_BRIDGES_GIMP_SAVE_H

#include <cstdint>
#include <string>

#include <libgimp/gimp.h>

#include "driver/plugin.h"

namespace qlxgimp {

// Writes every layer of `image`, the bottom one first, with its name, place, opacity and
// visibility, its alpha channel times its layer mask as the document's mask, a layer carrying
// the text parasite as a text layer; and the merged image that the driver composes of them.
// Layer groups are flattened into their visible result, indexed images converted to RGB, with
// a message. An image of more than 8 bits per channel is saved at 16 bits when it has one
// layer (the document then holds its visible result over white, without layers), else at 8
// bits with a warning. `quality` 100 is lossless, 1-99 lossy (a 16-bit document is saved lossless,
// with a message). The save is atomic and verified:
// the target is replaced only by a file that reads back as written. On failure returns false
// with the cause in `error`.
bool SaveImage(const qlxdriver::Plugin& plugin, gint32 image, const std::string& filename, int32_t quality,
               std::string& error);

}  // namespace qlxgimp

#endif  // QLX_BRIDGES_GIMP_SAVE_H
