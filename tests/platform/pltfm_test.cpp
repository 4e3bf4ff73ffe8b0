// The heap, memory and string stand-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/pltfm/zelPltfm.h"
#include "platform/pltfm/zelPltfmControl.h"

namespace {

// Exercises heap handles with their locks, counters and refusals, then the plain memory calls and
// the Windows-1252 string conversions. A handle is allocated, locked, unlocked as often as it was
// locked, then freed; a failed allocation gives 0 and a refused free gives -1. The counters are
// shared by the tests, so each heap test frees what it allocated and leaves no lock held.
TEST(Heap, HandlesLockAndFree) {
    int32_t before = zelPltfmTestLiveHandles();
    ZelHandle h = zelHeapAlloc(0, 64, 0);
    ASSERT_NE(h, 0u);
    void* a = zelHeapLock(0, h, 0);
    void* b = zelHeapLock(0, h, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b) << "the memory stays at one address";
    // Two locks of one handle count separately, so both must be undone before the free succeeds.
    EXPECT_EQ(zelPltfmTestHeldLocks(), 2);
    EXPECT_EQ(zelHeapFree(0, h), -1) << "a locked handle is not freed";
    zelHeapUnlock(0, h, 0);
    zelHeapUnlock(0, h, 1);
    EXPECT_EQ(zelPltfmTestHeldLocks(), 0);
    EXPECT_EQ(zelHeapFree(0, h), 0);
    EXPECT_EQ(zelPltfmTestLiveHandles(), before);
}

TEST(Heap, UnknownAndStaleHandlesAreRefused) {
    ZelHandle h = zelHeapAlloc(0, 8, 0);
    ASSERT_EQ(zelHeapFree(0, h), 0);
    ZelHandle reused = zelHeapAlloc(0, 8, 0);  // may take the same slot
    int32_t refusals = zelPltfmTestRefusals();
    for (ZelHandle bad : {h, ZelHandle{0}, ZelHandle{0x00FFFFFF}, ZelHandle{0xDEADBEEF}}) {
        // If the new handle has the stale one's value it is valid, and freeing it here would make
        // the last free of this test fail.
        if (bad == reused) continue;
        EXPECT_EQ(zelHeapLock(0, bad, 0), nullptr) << std::hex << bad;
        zelHeapUnlock(0, bad, 0);
        EXPECT_EQ(zelHeapFree(0, bad), -1) << std::hex << bad;
    }
    // The exact number of refusals depends on whether a handle was skipped, so only growth is
    // checked.
    EXPECT_GT(zelPltfmTestRefusals(), refusals);
    zelHeapUnlock(0, reused, 0);  // never locked: refused, not counted below zero
    EXPECT_EQ(zelPltfmTestHeldLocks(), 0);
    EXPECT_EQ(zelHeapFree(0, reused), 0);
}

TEST(Heap, FailsTheChosenAllocationOnce) {
    // The count starts at the next allocation: the first works, the second fails, the third works
    // again.
    zelPltfmTestFailAllocation(2);
    ZelHandle first = zelHeapAlloc(0, 8, 0);
    ZelHandle second = zelHeapAlloc(0, 8, 0);
    ZelHandle third = zelHeapAlloc(0, 8, 0);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_NE(third, 0u);
    EXPECT_EQ(zelHeapAlloc(0, -1, 0), 0u) << "a negative size";
    zelHeapFree(0, first);
    zelHeapFree(0, third);
}

TEST(Heap, TracksLiveAndPeakBytes) {
    int64_t base = zelPltfmTestLiveBytes();
    // An earlier test may have reached a higher peak, which would hide this one's.
    zelPltfmTestResetPeak();
    ZelHandle a = zelHeapAlloc(0, 1000, 0);
    ZelHandle b = zelHeapAlloc(0, 500, 0);
    zelHeapFree(0, a);
    EXPECT_EQ(zelPltfmTestLiveBytes(), base + 500);
    // The peak stays at 1000 + 500, when both were held, although only 500 bytes are live now.
    EXPECT_EQ(zelPltfmTestPeakBytes(), base + 1500);
    zelHeapFree(0, b);
}

TEST(Memory, CopyZeroSet) {
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t copy[8] = {};
    zelMemCopy(copy, bytes, 8);
    EXPECT_EQ(std::memcmp(copy, bytes, 8), 0);
    zelMemZero(copy, 4);
    zelMemSet(copy + 4, 255, 2);
    // The untouched 7 and 8 show that zeroing and setting stop at their lengths.
    const uint8_t want[8] = {0, 0, 0, 0, 255, 255, 7, 8};
    EXPECT_EQ(std::memcmp(copy, want, 8), 0);
}

TEST(Strings, Windows1252BothWays) {
    // "Aé€ž" and the byte 0x81, which the code page leaves undefined and which survives anyway.
    const char ansi[] = "A\xE9\x80\x9E\x81";
    const uint16_t units[] = {'A', 0x00E9, 0x20AC, 0x017E, 0x0081, 0};
    uint16_t wide[16];
    zelStrFromCStr(wide, ansi);
    // Six units are compared, the terminator included, while the length below leaves it out.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(wide[i], units[i]) << "unit " << i;
    EXPECT_EQ(zelStrLen(wide), 5);
    char back[16];
    zelStrToCStr(back, wide);
    EXPECT_STREQ(back, ansi);
}

TEST(Strings, UnmappableUnitsBecomeQuestionMarks) {
    const uint16_t units[] = {'x', 0x4E1C, 0x0141, 0xD83D, 0xDE00, 0xDC00, 'y', 0};  // 东, Ł, a pair, a lone half
    char ansi[16];
    zelStrToCStr(ansi, units);
    // A surrogate pair gives one mark, not two, so the six units between x and y give five
    // characters less one: four marks.
    EXPECT_STREQ(ansi, "x????y");
}

}  // namespace
