// PNG files in and out, through libpng: grey and RGB, 8 and 16 bits, with or without alpha.
#ifndef QLX_HOST_PNG_IO_H
#define QLX_HOST_PNG_IO_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/document.h"
#include "driver/raster.h"

namespace qlxhost {

using qlxdriver::AllocateRaster;
using qlxdriver::PlaneBytes;
using qlxdriver::Raster;
using qlxdriver::Resolution;

struct PngPicture {
    Raster raster;       // palette images come as RGB, grey below 8 bits as 8 bits, tRNS as alpha
    int sourceBits = 8;  // 16 when the file holds 16-bit samples, else 8
    bool hasResolution = false;
    Resolution resolution;  // from the file's physical pixel size, when given in metres
};

// Reads the PNG file at the file's current position. With `eightBits`, 16-bit samples are scaled
// to 8 bits (rounded). On failure returns false with the cause in `error`.
bool ReadPng(FILE* file, bool eightBits, PngPicture& picture, std::string& error);

// Writes `raster` as a non-interlaced PNG: grey or RGB by its colour planes, with alpha when it
// has an alpha plane, 16 bits when its samples are two bytes. `resolution` may be null.
bool WritePng(FILE* file, const Raster& raster, const Resolution* resolution, std::string& error);

}  // namespace qlxhost

#endif  // QLX_HOST_PNG_IO_H
