// An image file read by the host (PNG or JPEG): its pixels and what the file said about them.
#ifndef QLX_HOST_FILES_PICTURE_H
#define QLX_HOST_FILES_PICTURE_H

#include <string>
#include <vector>

#include "driver/document.h"
#include "driver/raster.h"

namespace qlxhost {

using qlxdriver::AllocateRaster;
using qlxdriver::PlaneBytes;
using qlxdriver::Raster;
using qlxdriver::Resolution;

struct Picture {
    Raster raster;  // palette images come as RGB, grey below 8 bits as 8 bits, tRNS as alpha
    int sourceBits = 8;        // 16 when the file holds 16-bit samples, else 8
    bool hasResolution = false;
    Resolution resolution;  // from the file's physical pixel size, when given in metres
    // What the file holds that a document cannot ("a colour profile", "gamma", "text"), once each.
    std::vector<std::string> dropped;
};

}  // namespace qlxhost

#endif  // QLX_HOST_FILES_PICTURE_H
