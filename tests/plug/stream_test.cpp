// Memory blocks, the stream window, alignment and the unit swap.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "platform/pltfm/zelPltfmControl.h"
#include "plug/blocks.h"
#include "plug/stream.h"
#include "tests/support/memory_stream.h"

namespace {

using qlxtest::MemoryStream;

// Each byte holds its own index modulo 256, so a value read back tells which offset it came from:
// offset 104 reads 104, and offset 256 reads 0 again.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

TEST(Blocks, KeepTheHandleBeforeTheBlockAndAreAligned) {
    int32_t before = zelPltfmTestLiveHandles();
    // A size of zero still yields a real block with its own handle and lock, which must be freed
    // like any other.
    void* empty = qlx::AllocBlock(0);
    void* block = qlx::AllocBlock(100);
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (sizeof(void*) == 8 ? 16 : 4), 0u);
    EXPECT_EQ(zelPltfmTestLiveHandles(), before + 2);
    EXPECT_EQ(zelPltfmTestHeldLocks(), 2) << "a block stays locked until it is freed";
    // Filling all 100 bytes shows that the usable area does not overlap the stored handle, which
    // FreeBlock needs afterwards to release the block.
    std::memset(block, 0x5A, 100);
    EXPECT_EQ(qlx::FreeBlock(block), 0);
    EXPECT_EQ(qlx::FreeBlock(empty), 0);
    EXPECT_EQ(zelPltfmTestLiveHandles(), before);
    EXPECT_EQ(zelPltfmTestHeldLocks(), 0);
}

TEST(Blocks, RefuseSizesThatDoNotFitARequest) {
    int64_t allocations = zelPltfmTestAllocations();
    // The sizes are a negative one, one byte over the maximum, and 2^40, whose low 32 bits are
    // zero. Cut to 32 bits, that last size would pass as an empty block.
    for (int64_t size : {int64_t{-1}, qlx::kMaxBlockSize + 1, int64_t{1} << 40}) {
        EXPECT_EQ(qlx::AllocBlock(size), nullptr) << "size " << size;
    }
    EXPECT_EQ(zelPltfmTestAllocations(), allocations) << "refused before the heap is asked";
    zelPltfmTestFailAllocation(1);
    EXPECT_EQ(qlx::AllocBlock(16), nullptr) << "the heap gave nothing";
    EXPECT_EQ(zelPltfmTestLiveHandles(), 0);
}

// A window with base 100 over a parent standing at 500.
struct WindowAt100 : ::testing::Test {
    MemoryStream parent{Counting(1000)};
    qlx::StreamWindow* window = nullptr;
    HostStream* w = nullptr;
    void SetUp() override {
        // The parent stands away from the base, so a window that wrongly took over the parent's
        // position would be noticed.
        parent.position = 500;
        window = qlx::OpenStreamWindow(parent.stream(), 100);
        ASSERT_NE(window, nullptr);
        w = &window->ops;
    }
    // The window is closed here while the parent stream still exists; the fixture's members are
    // destroyed only after TearDown.
    void TearDown() override { qlx::CloseStreamWindow(window); }
};

TEST_F(WindowAt100, ReadsFromItsOwnOrigin) {
    // Moving by zero from the current position is how the tests ask where the window stands. It
    // also brings the parent to base plus position, here 100 + 0.
    EXPECT_EQ(w->seek(w, 0, kSeekCurrent), 0);
    EXPECT_EQ(parent.position, 100);
    uint8_t bytes[10];
    EXPECT_EQ(w->read(w, bytes, 10), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bytes[i], 100 + i);
    EXPECT_EQ(w->seek(w, 0, kSeekCurrent), 10);
}

TEST_F(WindowAt100, SeeksByEachOrigin) {
    // The steps build on each other: 5 from the start, then 5 - 2 = 3, and the last two leave the
    // window at 3.
    struct Step {
        int32_t offset, origin, answer, parentAfter;
    } steps[] = {
        {5, kSeekStart, 5, 105},
        {-2, kSeekCurrent, 3, 103},
        {40, kSeekEnd, 0, 103},  // unsupported: answers 0 and moves nothing
        {7, 9, 3, 103},          // unknown origin: the position stays, the parent is put back
    };
    for (const Step& s : steps) {
        // The parent is moved away first, so its return to 100 + 3 = 103 can be seen.
        if (s.origin == 9) parent.position = 777;
        EXPECT_EQ(w->seek(w, s.offset, s.origin), s.answer) << "origin " << s.origin;
        EXPECT_EQ(parent.position, s.parentAfter) << "origin " << s.origin;
    }
}

TEST_F(WindowAt100, ContinuesAtItsOwnPositionAfterTheParentMoved) {
    uint8_t bytes[4];
    ASSERT_EQ(w->read(w, bytes, 4), 4);
    parent.position = 900;
    ASSERT_EQ(w->read(w, bytes, 4), 4);
    // Four bytes were consumed before the parent moved, so the next one is at 100 + 4, not at 900.
    EXPECT_EQ(bytes[0], 104);
}

TEST_F(WindowAt100, MovesByWhatTheParentReallyTransferred) {
    parent.shortReadAt = 1;
    parent.shortReadBytes = 4;
    uint8_t bytes[10];
    EXPECT_EQ(w->read(w, bytes, 10), 4);
    EXPECT_EQ(w->seek(w, 0, kSeekCurrent), 4);
    parent.shortWriteAt = 1;
    parent.shortWriteBytes = 3;
    // The short read left the window at 4, so this write starts at parent offset 104 and its 3
    // bytes bring the window to 4 + 3 = 7.
    EXPECT_EQ(w->write(w, bytes, 10), 3);
    EXPECT_EQ(w->seek(w, 0, kSeekCurrent), 7);
    EXPECT_EQ(parent.data[104], bytes[0]);
}

TEST(AlignStream, PadsWithZerosToAMultipleOf4) {
    for (int32_t start : {48, 49, 50, 51}) {
        MemoryStream stream(std::vector<uint8_t>(start, 0xEE));
        stream.position = start;
        // A position of 48 is already a multiple of 4 and gets no filler; 49 gets three zero bytes
        // and answers 52.
        EXPECT_EQ(qlx::AlignStream(stream.stream()), 52 - (start == 48 ? 4 : 0)) << "at " << start;
        size_t filler = start == 48 ? 0 : 52 - start;
        EXPECT_EQ(stream.data.size(), start + filler);
        for (size_t i = start; i < stream.data.size(); ++i) EXPECT_EQ(stream.data[i], 0);
    }
}

TEST(AlignStream, ReportsRefusedFillerButStillRaisesThePosition) {
    MemoryStream stream(std::vector<uint8_t>(49, 0));
    stream.position = 49;
    stream.refuseWritesFrom = 1;
    bool complete = true;
    // The answer is the aligned position even though no filler was written, so only the flag tells
    // the caller about the failure.
    EXPECT_EQ(qlx::AlignStream(stream.stream(), &complete), 52);
    EXPECT_FALSE(complete);
}

TEST(SwapUnits, SwapsTheFirstCountUnits) {
    uint8_t bytes[] = {0x41, 0x00, 0x42, 0x00, 0x43, 0x00};
    uint16_t units[3];
    std::memcpy(units, bytes, sizeof bytes);
    qlx::SwapUnits(units, 0);
    EXPECT_EQ(std::memcmp(units, bytes, sizeof bytes), 0);
    // A count of 2 exchanges the two bytes of the first two units, turning 41 00 into 00 41, and
    // leaves the third unit as it was.
    qlx::SwapUnits(units, 2);
    const uint8_t want[] = {0x00, 0x41, 0x00, 0x42, 0x43, 0x00};
    EXPECT_EQ(std::memcmp(units, want, sizeof want), 0);
}

}  // namespace
