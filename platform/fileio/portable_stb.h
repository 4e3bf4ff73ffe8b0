// stb_image and stb_image_write as the portable backend builds them: only PNG and JPEG, no files,
// every block from the budget of portable_memory.cpp, zlib as the deflate. portable_stb.cpp holds
// their implementations.
#ifndef ZEL_FILEIO_PORTABLE_STB_H
#define ZEL_FILEIO_PORTABLE_STB_H

#include "platform/fileio/portable_codec.h"

namespace zelio {
// stb_image_write's deflate: zlib's, into a block of the budget; null when that cannot be had.
unsigned char* DeflateForStb(unsigned char* data, int size, int* outSize, int quality);
}  // namespace zelio

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS

#define STBI_MAX_DIMENSIONS 65535
#define STBI_MALLOC(size) zelio::BudgetMalloc(size)
#define STBI_REALLOC(block, size) zelio::BudgetRealloc(block, size)
#define STBI_FREE(block) zelio::BudgetFree(block)
#include <stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STBIW_MALLOC(size) zelio::BudgetMalloc(size)
#define STBIW_REALLOC(block, size) zelio::BudgetRealloc(block, size)
#define STBIW_FREE(block) zelio::BudgetFree(block)
#define STBIW_ZLIB_COMPRESS zelio::DeflateForStb
#include <stb_image_write.h>

#endif  // ZEL_FILEIO_PORTABLE_STB_H
