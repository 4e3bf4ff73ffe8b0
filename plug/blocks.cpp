/*
 * Hands out host heap memory as plain addresses by keeping each block locked from allocation to
 * release; the stored handle lets FreeBlock undo both steps from the address alone.
 */
#include "plug/blocks.h"

#include "plug/platform.h"

namespace qlx {

void* AllocBlock(int64_t size) {
    if (size < 0 || size > kMaxBlockSize) return nullptr;
    ZelHandle handle = zelHeapAlloc(0, static_cast<int32_t>(size + kBlockHeader), 0);
    if (handle == 0) return nullptr;
    uint8_t* memory = static_cast<uint8_t*>(zelHeapLock(0, handle, 0));
    if (memory == nullptr) {
        zelHeapFree(0, handle);  // nothing to lock: the handle goes back at once
        return nullptr;
    }
    uint8_t* block = memory + kBlockHeader;
    zelMemCopy(block - 4, &handle, 4);
    return block;
}

int32_t FreeBlock(void* block) {
    ZelHandle handle;
    zelMemCopy(&handle, static_cast<uint8_t*>(block) - 4, 4);
    // The unlock comes first, because the heap refuses to free a handle that is still locked.
    zelHeapUnlock(0, handle, 0);
    return zelHeapFree(0, handle);
}

void FreeBlockField(uint8_t** block) {
    if (*block == nullptr) return;
    FreeBlock(*block);
    *block = nullptr;
}

}  // namespace qlx
