// Stand-in for the host platform's heap, memory and string services.
//
// Handles index a slot table; the top byte of a handle is the slot's generation, so a handle that
// was freed and whose slot was reused is still recognised as unknown. Lock counts are kept per
// handle; a free of a locked or unknown handle is refused and counted, never a crash.
#include "platform/pltfm/zelPltfm.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/pltfm/zelPltfmControl.h"

namespace {

struct Slot {
    void* memory;
    int64_t size;
    int32_t locks;
    uint8_t generation;
    bool live;
    uint32_t nextFree;  // index + 1 of the next free slot, 0 for none
};

constexpr uint32_t kIndexBits = 24;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;

struct Heap {
    std::mutex lock;
    Slot* slots = nullptr;
    uint32_t capacity = 0;
    uint32_t used = 0;      // slots ever handed out
    uint32_t freeList = 0;  // index + 1 of the first free slot
    int32_t failCountdown = 0;
    int64_t allocations = 0;
    int32_t liveHandles = 0;
    int32_t heldLocks = 0;
    int64_t liveBytes = 0;
    int64_t peakBytes = 0;
    int32_t refusals = 0;
};

Heap& TheHeap() {
    static Heap heap;
    return heap;
}

// The slot of a live handle, or null. Called with the heap's lock held.
Slot* Find(Heap& heap, ZelHandle handle) {
    uint32_t index = (handle & kIndexMask);
    if (index == 0 || index > heap.used) return nullptr;
    Slot& slot = heap.slots[index - 1];
    if (!slot.live || slot.generation != (handle >> kIndexBits)) return nullptr;
    return &slot;
}

// Index + 1 of a slot to use, growing the table when none is free; 0 when none can be had.
uint32_t TakeSlot(Heap& heap) {
    if (heap.freeList != 0) {
        uint32_t index = heap.freeList;
        heap.freeList = heap.slots[index - 1].nextFree;
        return index;
    }
    if (heap.used == heap.capacity) {
        uint32_t grown = heap.capacity == 0 ? 256 : heap.capacity * 2;
        if (grown > kIndexMask) return 0;
        void* slots = std::realloc(heap.slots, sizeof(Slot) * grown);
        if (slots == nullptr) return 0;
        heap.slots = static_cast<Slot*>(slots);
        heap.capacity = grown;
    }
    heap.slots[heap.used] = Slot{};
    return ++heap.used;
}

// Windows-1252 bytes 0x80..0x9F; the five bytes the code page leaves undefined map to the C1
// control with the same number, so that every byte survives a round trip.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

uint16_t UnitFromAnsi(uint8_t byte) {
    return (byte >= 0x80 && byte <= 0x9F) ? kHighControls[byte - 0x80] : byte;
}

char AnsiFromUnit(uint16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == unit) return static_cast<char>(0x80 + i);
    }
    return '?';
}

}  // namespace

extern "C" {

ZelHandle QLX_CDECL zelHeapAlloc(int32_t, int32_t byteCount, int32_t) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    ++heap.allocations;
    if (heap.failCountdown > 0 && --heap.failCountdown == 0) return 0;
    if (byteCount < 0) return 0;
    void* memory = std::malloc(byteCount == 0 ? 1 : static_cast<size_t>(byteCount));
    if (memory == nullptr) return 0;
    uint32_t index = TakeSlot(heap);
    if (index == 0) {
        std::free(memory);
        return 0;
    }
    Slot& slot = heap.slots[index - 1];
    slot.memory = memory;
    slot.size = byteCount;
    slot.locks = 0;
    slot.generation = static_cast<uint8_t>(slot.generation + 1);
    slot.live = true;
    ++heap.liveHandles;
    heap.liveBytes += byteCount;
    if (heap.liveBytes > heap.peakBytes) heap.peakBytes = heap.liveBytes;
    return (static_cast<uint32_t>(slot.generation) << kIndexBits) | index;
}

void* QLX_CDECL zelHeapLock(int32_t, ZelHandle handle, int32_t) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    Slot* slot = Find(heap, handle);
    if (slot == nullptr) {
        ++heap.refusals;
        return nullptr;
    }
    ++slot->locks;
    ++heap.heldLocks;
    return slot->memory;
}

void QLX_CDECL zelHeapUnlock(int32_t, ZelHandle handle, int32_t) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    Slot* slot = Find(heap, handle);
    if (slot == nullptr || slot->locks == 0) {
        ++heap.refusals;
        return;
    }
    --slot->locks;
    --heap.heldLocks;
}

int32_t QLX_CDECL zelHeapFree(int32_t, ZelHandle handle) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    Slot* slot = Find(heap, handle);
    if (slot == nullptr || slot->locks != 0) {
        ++heap.refusals;
        return -1;
    }
    std::free(slot->memory);
    slot->memory = nullptr;
    slot->live = false;
    --heap.liveHandles;
    heap.liveBytes -= slot->size;
    uint32_t index = handle & kIndexMask;
    slot->nextFree = heap.freeList;
    heap.freeList = index;
    return 0;
}

void QLX_CDECL zelMemCopy(void* destination, const void* source, int32_t byteCount) {
    if (byteCount > 0) std::memcpy(destination, source, static_cast<size_t>(byteCount));
}

void QLX_CDECL zelMemZero(void* destination, int32_t byteCount) {
    if (byteCount > 0) std::memset(destination, 0, static_cast<size_t>(byteCount));
}

void QLX_CDECL zelMemSet(void* destination, int32_t byteValue, int32_t byteCount) {
    if (byteCount > 0) std::memset(destination, byteValue, static_cast<size_t>(byteCount));
}

int32_t QLX_CDECL zelStrLen(const uint16_t* string) {
    int32_t n = 0;
    while (string[n] != 0) ++n;
    return n;
}

void QLX_CDECL zelStrFromCStr(uint16_t* destination, const char* ansi) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(ansi);
    size_t i = 0;
    for (; bytes[i] != 0; ++i) destination[i] = UnitFromAnsi(bytes[i]);
    destination[i] = 0;
}

void QLX_CDECL zelStrToCStr(char* destination, const uint16_t* string) {
    size_t out = 0;
    for (size_t i = 0; string[i] != 0; ++i) {
        uint16_t unit = string[i];
        // A surrogate pair is one character the code page cannot hold: one '?'.
        if (unit >= 0xD800 && unit <= 0xDBFF && string[i + 1] >= 0xDC00 && string[i + 1] <= 0xDFFF) ++i;
        destination[out++] = AnsiFromUnit(unit);
    }
    destination[out] = 0;
}

void zelPltfmTestFailAllocation(int32_t n) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    heap.failCountdown = n;
}

int64_t zelPltfmTestAllocations(void) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    return heap.allocations;
}

int32_t zelPltfmTestLiveHandles(void) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    return heap.liveHandles;
}

int32_t zelPltfmTestHeldLocks(void) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    return heap.heldLocks;
}

int64_t zelPltfmTestLiveBytes(void) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    return heap.liveBytes;
}

int64_t zelPltfmTestPeakBytes(void) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    return heap.peakBytes;
}

void zelPltfmTestResetPeak(void) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    heap.peakBytes = heap.liveBytes;
}

int32_t zelPltfmTestRefusals(void) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    return heap.refusals;
}

}  // extern "C"
