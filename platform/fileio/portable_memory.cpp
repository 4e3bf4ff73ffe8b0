/*
 * Counts heap blocks against a per-thread current budget, which a BudgetScope sets and on leaving
 * restores, so scopes nest. Without a scope, allocation fails. A head before each block names its
 * budget, so freeing works outside the scope, but the budget must outlive its blocks.
 */
#include <stdlib.h>
#include <string.h>

#include <cstddef>

#include "platform/fileio/portable_codec.h"

namespace zelio {
namespace {

thread_local Budget* gCurrent = nullptr;

// Before every block: its budget and size, padded so that the block keeps malloc's alignment.
struct alignas(std::max_align_t) BlockHead {
    Budget* budget;
    size_t size;
};

BlockHead* HeadOf(void* block) { return static_cast<BlockHead*>(block) - 1; }

bool Fits(const Budget* budget, size_t size) {
    // Subtracting after the first test cannot wrap, as live + size could.
    return size <= kStbWorkingCap && budget->live <= kStbWorkingCap - size;
}

}  // namespace

BudgetScope::BudgetScope(Budget* budget) : previous_(gCurrent) { gCurrent = budget; }

BudgetScope::~BudgetScope() { gCurrent = previous_; }

void* BudgetMalloc(size_t size) {
    Budget* budget = gCurrent;
    if (budget == nullptr || !Fits(budget, size)) return nullptr;
    BlockHead* head = static_cast<BlockHead*>(malloc(sizeof(BlockHead) + size));
    if (head == nullptr) return nullptr;
    head->budget = budget;
    head->size = size;
    budget->live += size;
    return head + 1;
}

void* BudgetRealloc(void* block, size_t size) {
    if (block == nullptr) return BudgetMalloc(size);
    BlockHead* old = HeadOf(block);
    // Both blocks count until the copy ends: growing 40 bytes to 60 needs room for 60 more, not
    // 20. On failure the old block stays valid.
    void* grown = BudgetMalloc(size);
    if (grown == nullptr) return nullptr;
    memcpy(grown, block, old->size < size ? old->size : size);
    BudgetFree(block);
    return grown;
}

void BudgetFree(void* block) {
    if (block == nullptr) return;
    BlockHead* head = HeadOf(block);
    head->budget->live -= head->size;
    free(head);
}

}  // namespace zelio
