#pragma once
// Promises (one-byte completion cells), promise groups, transfers and the
// staging memory they take their ranges from, and the two sweeps `execute`
// makes to reclaim them.
#include <cstdint>
#include <vector>

#include "qri/context.h"
#include "qts/sync.h"

namespace qri {

struct Promise_Group {
  std::vector<Promise*> promises;
  qts::Mutex lock;
};

// A PENDING promise from the pool, or null when it is full. The caller holds
// `command_lock`.
Promise* take_promise(Context& ctx);

void promise_group_add(Promise_Group& group, Promise* promise);
// Releases every completed or failed promise and drops it from the group;
// pending ones stay, in order.
void promise_group_all_ready(Promise_Group& group);
void promise_group_fini(Promise_Group& group);

// The staging block: one anonymous mapping of STAGING_MEMORY_SIZE bytes,
// zero and committed on touch, with its range arena.
bool staging_init(Context& ctx, Allocator allocator, uint64_t size = STAGING_MEMORY_SIZE);
void staging_fini(Context& ctx);

// Gives the transfer a staging range of exactly `size` bytes; the caller
// holds `command_lock`.
bool allocate_heap_region(Transfer& transfer, uint64_t size, Context& ctx);
struct Staged {
  Transfer* transfer = nullptr;
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
};
// Stages a whole buffer (its requested size); nothing on failure, with the
// arena and the pool as they were.
Staged allocate_buffer(Buffer& buffer);

// Before the back end's update: every RELEASED promise is freed, with the
// first transfer naming it and that transfer's staging range.
void reclaim_released_promises(Context& ctx);
// After present: transfers without staging memory go, with their promise
// unless it is RELEASED (the first sweep of a later frame takes it).
void reclaim_transfers_without_staging(Context& ctx);

}  // namespace qri
