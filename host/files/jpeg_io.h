// JPEG files in, through libjpeg-turbo: grey, colour, CMYK and YCCK (made RGB), baseline and
// progressive, turned upright by their EXIF orientation.
#ifndef QLX_HOST_FILES_JPEG_IO_H
#define QLX_HOST_FILES_JPEG_IO_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/files/picture.h"

namespace qlxhost {

// Whether the bytes start like a JPEG file (a start-of-image marker and another marker).
bool StartsLikeJpeg(const uint8_t* head, size_t size);

// Reads the JPEG file from its start. Grey stays grey; colour, CMYK and YCCK become RGB (CMYK as
// Adobe applications store it, inverted: each colour is its value times K's over 255). The EXIF
// orientation is applied, so the picture is as a viewer shows it. A colour profile is named in
// `dropped`. On failure returns false with the cause in `error`.
bool ReadJpeg(FILE* file, Picture& picture, std::string& error);

}  // namespace qlxhost

#endif  // QLX_HOST_FILES_JPEG_IO_H
