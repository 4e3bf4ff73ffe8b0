// A whole read as a transcript: what a host that wants everything gets from a document, step by
// step, as one line that a test compares with the one it expects.
#ifndef QLX_TESTS_READ_TRANSCRIPT_H
#define QLX_TESTS_READ_TRANSCRIPT_H

#include <cstdint>
#include <string>
#include <vector>

namespace qlxread {

// Reads `bytes` as a host that wants everything: the description, every page (at most four) with
// its rows and properties, one page past the last, then the merged image. The transcript names each
// step with its outcome: a result, or 0 and the code recorded. "no session" when there is none.
std::string ReadEverything(const std::vector<uint8_t>& bytes);

}  // namespace qlxread

#endif  // QLX_TESTS_READ_TRANSCRIPT_H
