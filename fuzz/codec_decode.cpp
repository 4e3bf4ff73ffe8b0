// Fuzz target: the codec library alone. The first input byte picks the codec format (bit 0), the
// rows per call (bits 1 and 2) and their direction (bit 3: from the last row of the buffer
// upwards, as the plug-in reads masks); the rest is an embedded image, laid behind 37 bytes of
// other data and read through a stream window, as the plug-in reads it. No call may report more
// rows than asked, nor any row past the image's end; nothing may leak.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/fileio/zelFileIO.h"
#include "plug/stream.h"
#include "tests/support/memory_stream.h"

namespace {

constexpr int32_t kBase = 37;
constexpr int64_t kMaxImageBytes = int64_t{1} << 24;

// Reads every row of the started image, `chunk` rows per call; false when a call gives fewer.
bool ReadRows(ZelIOImage* image, int64_t rows, int64_t rowBytes, int32_t chunk, bool upwards) {
    std::vector<uint8_t> buffer(static_cast<size_t>(rowBytes * chunk));
    int32_t distance = static_cast<int32_t>(upwards ? -rowBytes : rowBytes);
    for (int64_t done = 0; done < rows;) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk, rows - done));
        uint8_t* planes[1] = {upwards ? buffer.data() + (n - 1) * rowBytes : buffer.data()};
        int32_t got = zelIOReadRows(image, n, planes, distance);
        if (got < 0 || got > n) std::abort();
        if (got != n) return false;
        done += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const int32_t kChunks[] = {1, 2, 7, 64};
    int32_t format = (data[0] & 1) != 0 ? kCodecFormatLossy : kCodecFormatLossless;
    int32_t chunk = kChunks[(data[0] >> 1) % 4];
    bool upwards = (data[0] & 8) != 0;
    qlxfuzz::Resources before;
    {
        std::vector<uint8_t> bytes(kBase + size - 1, 0xA5);
        std::copy(data + 1, data + size, bytes.begin() + kBase);
        qlxtest::MemoryStream stream(std::move(bytes));
        qlx::StreamWindow* window = qlx::OpenStreamWindow(stream.stream(), kBase);
        if (window == nullptr) return 0;
        ImageInfo info{};
        info.structSize = sizeof info;
        ZelIOImage* image = zelIOOpenImage(0, &window->ops, &info, format, 0);
        PageInfo page{};
        page.structSize = sizeof page;
        if (image != nullptr && zelIOStartReadImage(image, &page) == 0) {
            int64_t rowBytes = page.rowBytes;
            int64_t rows = info.height;
            if (rowBytes > 0 && rows > 0 && rowBytes * rows <= kMaxImageBytes &&
                ReadRows(image, rows, rowBytes, chunk, upwards)) {
                // Past the last row there is nothing to deliver.
                if (ReadRows(image, 1, rowBytes, 1, false)) std::abort();
            }
        }
        zelIOCloseImage(image);
        qlx::CloseStreamWindow(window);
    }
    before.Check();
    return 0;
}
