// Fuzz target: the codec library alone. The first input byte picks the codec format and the rows
// per call; the rest is an embedded image, laid behind 37 bytes of other data and read through a
// stream window, as the plug-in reads it.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/fileio/zelFileIO.h"
#include "plug/stream.h"
#include "tests/support/memory_stream.h"

namespace {

constexpr int32_t kBase = 37;
constexpr int64_t kMaxImageBytes = int64_t{1} << 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const int32_t kChunks[] = {1, 2, 7, 64};
    int32_t format = (data[0] & 1) != 0 ? kCodecFormatLossy : kCodecFormatLossless;
    int32_t chunk = kChunks[(data[0] >> 1) % 4];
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
            if (rowBytes > 0 && rows > 0 && rowBytes * rows <= kMaxImageBytes) {
                std::vector<uint8_t> plane(static_cast<size_t>(rowBytes * chunk));
                uint8_t* planes[1] = {plane.data()};
                for (int64_t done = 0; done < rows;) {
                    int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk, rows - done));
                    int32_t got = zelIOReadRows(image, n, planes, static_cast<int32_t>(rowBytes));
                    if (got < 0 || got > n) std::abort();  // never more rows than asked
                    if (got != n) break;
                    done += n;
                }
            }
        }
        zelIOCloseImage(image);
        qlx::CloseStreamWindow(window);
    }
    before.Check();
    return 0;
}
