// Memory blocks from the host heap. The heap handle sits in the 32-bit word just before every
// block address. The block header is 4 bytes on 32-bit builds; on 64-bit builds it is 16 bytes,
// so that every block is 16-byte aligned and the pointers stored in blocks stay aligned.
#ifndef QLX_PLUG_BLOCKS_H
#define QLX_PLUG_BLOCKS_H

#include <stdint.h>

namespace qlx {

constexpr int32_t kBlockHeader = sizeof(void*) == 4 ? 4 : 16;

// The largest block size that, with its header, fits a signed 32-bit heap request.
constexpr int64_t kMaxBlockSize = INT32_MAX - kBlockHeader;

// A new block of at least `size` bytes, not cleared; null when the heap gives none, when `size`
// is negative, or when size plus the header does not fit a signed 32-bit request. Sizes are
// computed by callers in 64 bits and handed over whole, so nothing wraps on the way.
void* AllocBlock(int64_t size);

// Releases a block made by AllocBlock; returns what the heap's free returned.
int32_t FreeBlock(void* block);

// Frees *block when it is set and clears it.
void FreeBlockField(uint8_t** block);

}  // namespace qlx

#endif  // QLX_PLUG_BLOCKS_H
