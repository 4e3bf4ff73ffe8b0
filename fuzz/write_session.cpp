// Fuzz target: a writing session driven by a plan decoded from the input: the depth, the quality,
// the size, the layers with their rectangles, names of arbitrary UTF-16, text records and pixels,
// the rows per call and their direction, a device that fills up, and now and then a call out of
// order. When every call succeeded and the stream took every byte, the document must read back
// as planned (every sample, when lossless); nothing may leak either way.
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/support/read_all.h"
#include "tests/support/read_back.h"
#include "tests/support/session_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int32_t kChunks[] = {1, 5, 2};
    qlxfuzz::Resources before;
    qlxfuzz::SessionPlan plan = qlxfuzz::DecodePlan(data, size);
    qlxfuzz::WrittenDocument written = qlxfuzz::WritePlan(plan);
    before.Check();
    qlxfuzz::DocumentRead read;
    bool complete = qlxfuzz::ReadWholeDocument(written.bytes.data(), written.bytes.size(), kChunks, 3, &read);
    before.Check();
    if (written.clean) {
        std::string difference = complete ? qlxfuzz::ReadBackDifference(plan, read) : "an incomplete read";
        if (!difference.empty()) {
            std::fprintf(stderr, "a document saved without a failure reads back wrong: %s\n", difference.c_str());
            std::abort();
        }
    }
    return 0;
}
