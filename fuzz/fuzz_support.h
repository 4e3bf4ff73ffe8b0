// What the fuzz targets share: the leak check over the platform's counters, and the byte reader
// that turns an input into choices.
#ifndef QLX_FUZZ_FUZZ_SUPPORT_H
#define QLX_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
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

// Takes values off the front of the input; past its end every value is 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }
    uint32_t Word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = w << 8 | Byte();
        return w;
    }
    // A value in [0, bound).
    uint32_t Below(uint32_t bound) { return bound == 0 ? 0 : Word() % bound; }
    bool Empty() const { return used_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
};

}  // namespace qlxfuzz

#endif  // QLX_FUZZ_FUZZ_SUPPORT_H
