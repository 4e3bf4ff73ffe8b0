// Reading back what a save over the recording codec left: the blocks of a whole file walked in
// the writer's order, and the rows each embedded image should hold.
#ifndef QLX_TESTS_WRITE_LAYOUT_CHECK_H
#define QLX_TESTS_WRITE_LAYOUT_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/recording_codec.h"
#include "tests/write/save_driver.h"

namespace wtest {

struct StoredLayer {
    qlxtest::RecordedFile image;
    qlxtest::RecordedFile mask;
    std::string name;  // the name block's bytes before their zero byte
};

struct StoredFile {
    std::vector<StoredLayer> layers;
    std::vector<qlxtest::RecordedFile> halves;  // a 16-bit document's two images
    qlxtest::RecordedFile merged;
};

// Walks a finished file in the order the writer lays it down and checks every block's offset,
// its filler and its ChunkHeader on the way: the header and directory, then per layer its text
// chunk, name block, image chunk and mask chunk, then the merged image or the two halves, and
// nothing after them.
StoredFile WalkFile(const std::vector<uint8_t>& file, const Document& doc);

// The rows of an 8-bit image as the codec stores them: packed, a colour pixel as plane 2, 1, 0.
std::vector<uint8_t> CodecRows(const Planes& planes, int32_t channels);
// The high or the low bytes of a 16-bit image, packed the same way.
std::vector<uint8_t> HalfRows(const Planes& planes, int32_t channels, bool high);
// A layer's mask, top row first: its alpha plane, or 255 when it has none.
std::vector<uint8_t> MaskRows(const Layer& layer);
// `rows` of `rowBytes` each in the opposite order.
std::vector<uint8_t> ReversedRows(const std::vector<uint8_t>& rows, int32_t rowBytes);

// The first offset at which two byte strings differ, as text for a failure message.
std::string FirstDifference(const std::vector<uint8_t>& have, const std::vector<uint8_t>& want);

}  // namespace wtest

#endif  // QLX_TESTS_WRITE_LAYOUT_CHECK_H
