// Fuzz target: a whole reading session over the input as a QLX file, with rows fetched in chunks
// whose sizes the input's last bytes pick; nothing may leak.
#include "fuzz/fuzz_support.h"
#include "tests/support/read_all.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int32_t kSizes[] = {1, 3, 16, 1000};
    int32_t chunks[4];
    for (size_t i = 0; i < 4; ++i) chunks[i] = size == 0 ? 1 : kSizes[data[size - 1 - i % size] % 4];
    qlxfuzz::Resources before;
    qlxfuzz::ReadWholeDocument(data, size, chunks, 4);
    before.Check();
    return 0;
}
