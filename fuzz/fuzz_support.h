// What the fuzz targets share: the leak check over the platform's counters.
#ifndef QLX_FUZZ_FUZZ_SUPPORT_H
#define QLX_FUZZ_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "platform/fileio/zelFileIOControl.h"
#include "platform/pcmac/ZelPCMacControl.h"
#include "platform/pltfm/zelPltfmControl.h"

namespace qlxfuzz {

// Live heap handles, locks, UTF strings and codec images, taken before an input runs; Check()
// aborts when any is higher afterwards, so a leak is a finding like a crash.
struct Resources {
    int32_t handles = zelPltfmTestLiveHandles();
    int32_t locks = zelPltfmTestHeldLocks();
    int32_t strings = zelPCMacTestLiveStrings();
    int32_t images = zelIOTestOpenImages();

    void Check() const {
        Resources now;
        if (now.handles != handles || now.locks != locks || now.strings != strings || now.images != images) {
            std::fprintf(stderr, "leak: handles %d -> %d, locks %d -> %d, strings %d -> %d, images %d -> %d\n", handles,
                         now.handles, locks, now.locks, strings, now.strings, images, now.images);
            std::abort();
        }
    }
};

}  // namespace qlxfuzz

#endif  // QLX_FUZZ_FUZZ_SUPPORT_H
