// A whole reading session over a document in memory, as a careful host drives it.
#ifndef QLX_FUZZ_READ_ALL_H
#define QLX_FUZZ_READ_ALL_H

#include <cstddef>
#include <cstdint>

namespace qlxfuzz {

// Reads the description and the parameters, every layer with all its rows (`chunks[i % count]`
// rows per call for image i), its properties and text, then the merged image, and closes.
// Returns true when every operation succeeded and every row came.
bool ReadWholeDocument(const uint8_t* data, size_t size, const int32_t* chunks, size_t chunkCount);

}  // namespace qlxfuzz

#endif  // QLX_FUZZ_READ_ALL_H
