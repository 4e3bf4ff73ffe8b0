// A whole reading session over a document in memory, as a careful host drives it, and what it
// delivered.
#ifndef QLX_TESTS_SUPPORT_READ_ALL_H
#define QLX_TESTS_SUPPORT_READ_ALL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "abi/abi.h"
#include "tests/support/faults.h"

namespace qlxfuzz {

// One image as the session delivered it.
struct ImageRead {
    bool started = false;   // the plug-in started it and described an image the host takes
    bool complete = false;  // every row came, or the image was too large to read
    PageInfo page{};
    // The samples of each plane, rows packed; empty when the image was too large to keep.
    std::vector<std::vector<uint8_t>> planes;
    // Properties reported for the layer: -1 when not reported.
    int32_t bit0 = -1;
    int32_t bit2 = -1;
    bool hasText = false;
    TextLayerInfo text{};          // its handle cleared: the block was freed after copying
    bool textBlock = false;        // the record came with a text block
    std::vector<uint16_t> units;   // the block's units before its zero unit
};

struct DocumentRead {
    bool opened = false;  // ReadImageInfo described a document the host takes
    ImageInfo info{};     // as described, when opened
    int32_t dpiX = -1;
    int32_t dpiY = -1;
    std::vector<ImageRead> layers;
    ImageRead merged;
    // The session's code after the first failure, when a call failed first; 0: none failed, or the
    // host refused what the session described first.
    int32_t firstError = 0;
    int32_t streamReads = 0;  // read calls the stream served
};

// Reads the description and the parameters, every layer with all its rows (`chunks[i % count]`
// rows per call for image i), its properties and text, then the merged image, and closes, going
// on after a failure as far as the driver lets a host. Returns true when every operation
// succeeded and every row came; `read`, when given, receives what was delivered. `faults`, when
// given, are armed for the whole session.
bool ReadWholeDocument(const uint8_t* data, size_t size, const int32_t* chunks, size_t chunkCount,
                       DocumentRead* read = nullptr, const Faults* faults = nullptr);

}  // namespace qlxfuzz

#endif  // QLX_TESTS_SUPPORT_READ_ALL_H
