// Pieces shared by the reading operations of this folder, in a namespace of their own so that
// they never meet the writing side's helpers.
#ifndef QLX_READ_READ_INTERNAL_H
#define QLX_READ_READ_INTERNAL_H

#include <stdint.h>

#include "plug/blocks.h"
#include "plug/session.h"
#include "plug/sizes.h"

namespace qlx {
namespace reading {

// The bits per pixel of every embedded image whose rows a document of `bitsPerPixel` delivers:
// 8-bit grey for grey documents (both halves of a 16-bit one), 24-bit colour for colour ones;
// 0 for a depth the reader does not handle.
inline int32_t ImageDepth(uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8:
        case 16: return 8;
        case 24:
        case 48: return 24;
        default: return 0;
    }
}

// Copies the first min(the host's structSize word, ownSize) bytes of `own` to `host` (a record
// that begins with its structSize); nothing when the host's word is 0 or less.
inline void CopyToHost(void* host, const void* own, int32_t ownSize) {
    int32_t accepted = *static_cast<const int32_t*>(host);
    int32_t count = accepted < ownSize ? accepted : ownSize;
    if (count > 0) zelMemCopy(host, own, count);
}

// Opens the embedded image whose ChunkHeader stands at stream offset `offset`, through a new
// window stored in *window at once. `info` is zero-filled and then filled by the codec. Null when
// no window could be made or the codec opens nothing; *window stays for the caller to release.
ZelIOImage* OpenEmbeddedImage(PlugStruct* session, int32_t offset, StreamWindow** window, ImageInfo* info);

inline int64_t Larger(int64_t a, int64_t b) { return a > b ? a : b; }

// Allocates a block of `size` bytes into *field; false when none comes (sizes that do not fit a
// block included).
inline bool AllocField(uint8_t** field, int64_t size) {
    *field = static_cast<uint8_t*>(AllocBlock(size));
    return *field != nullptr;
}

// Closes *image when it is set and clears it.
inline void CloseImageField(ZelIOImage** image) {
    if (*image == nullptr) return;
    zelIOCloseImage(*image);
    *image = nullptr;
}

}  // namespace reading
}  // namespace qlx

#endif  // QLX_READ_READ_INTERNAL_H
