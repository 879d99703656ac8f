/*
 * Hands out promises and staging memory from the context's pools and takes them back. A promise
 * starts as PENDING; once it is COMPLETE or FAILED, its holder moves it to RELEASED, and
 * reclaim_released_promises frees the slot together with a transfer that refers to it. Staging
 * memory is one mapping into which the arena deals offsets, so allocate_buffer has to run between
 * staging_init and staging_fini.
 */
#include "qri/promise.h"

#include <sys/mman.h>

#include <mutex>

namespace qri {

Promise* take_promise(Context& ctx) {
  void* slot = pool_alloc(ctx.promise_pool);
  return slot ? new (slot) Promise{static_cast<uint8_t>(Promise_State::PENDING)} : nullptr;
}

void promise_group_add(Promise_Group& group, Promise* promise) {
  if (!promise) return;
  std::lock_guard guard(group.lock);
  group.promises.push_back(promise);
}

namespace {

bool release(Promise& p) {
  uint8_t expected = static_cast<uint8_t>(Promise_State::COMPLETE);
  if (p.compare_exchange_strong(expected, static_cast<uint8_t>(Promise_State::RELEASED))) return true;
  // Set again because the failed exchange overwrote it. A pending promise matches neither state
  // and is left alone.
  expected = static_cast<uint8_t>(Promise_State::FAILED);
  return p.compare_exchange_strong(expected, static_cast<uint8_t>(Promise_State::RELEASED));
}

}  // namespace

void promise_group_all_ready(Promise_Group& group) {
  std::lock_guard guard(group.lock);
  // A released promise leaves the group in the same step, since its slot may be reused from then
  // on.
  std::erase_if(group.promises, [](Promise* p) { return release(*p); });
}

// The swap gives the storage back, which clear() would not do; the promises keep their state.
void promise_group_fini(Promise_Group& group) { std::vector<Promise*>().swap(group.promises); }

bool staging_init(Context& ctx, Allocator allocator, uint64_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  ctx.staging_memory = static_cast<uint8_t*>(p);
  ctx.staging_memory_size = size;
  arena_init(ctx.staging_ranges, allocator);
  return true;
}

void staging_fini(Context& ctx) {
  if (ctx.staging_memory) munmap(ctx.staging_memory, ctx.staging_memory_size);
  ctx.staging_memory = nullptr;
  ctx.staging_memory_size = 0;
  arena_fini(ctx.staging_ranges);
}

bool allocate_heap_region(Transfer& transfer, uint64_t size, Context& ctx) {
  auto offset = arena_alloc(ctx.staging_ranges, size, ctx.staging_ranges.allocator);
  if (!offset) return false;
  // The arena can return a range that ends past the mapping. With 1000 bytes mapped, offset 950
  // and size 100 would end at 1050, so the range is given back.
  if (*offset + size > ctx.staging_memory_size) {
    if (auto index = arena_find(ctx.staging_ranges, *offset)) arena_free(ctx.staging_ranges, *index);
    return false;
  }
  transfer = Transfer{nullptr, &ctx, *offset, size};
  return true;
}

Staged allocate_buffer(Buffer& buffer) {
  Context& ctx = *buffer.ctx;
  std::lock_guard guard(ctx.command_lock);
  Transfer* t = pool_new<Transfer>(ctx.transfer_pool);
  if (!t) return {};
  if (!allocate_heap_region(*t, buffer.requested_size, ctx)) {
    pool_delete(ctx.transfer_pool, t);
    return {};
  }
  return {t, ctx.staging_memory + t->offset, t->size};
}

// A promise with no transfer, such as a program's, is simply freed.
void reclaim_released_promises(Context& ctx) {
  pool_for_each(ctx.promise_pool, [&](void* slot) {
    auto* promise = static_cast<Promise*>(slot);
    if (promise->load() != static_cast<uint8_t>(Promise_State::RELEASED)) return;
    Transfer* owner = nullptr;
    pool_for_each(ctx.transfer_pool, [&](void* t) {
      if (!owner && static_cast<Transfer*>(t)->promise == promise) owner = static_cast<Transfer*>(t);
    });
    if (owner) {
      // A range no longer in the arena still lets the transfer go.
      if (owner->size > 0)
        if (auto index = arena_find(owner->context->staging_ranges, owner->offset))
          arena_free(owner->context->staging_ranges, *index);
      pool_delete(ctx.transfer_pool, owner);
    }
    promise->store(0);
    pool_free(ctx.promise_pool, promise);
  });
}

void reclaim_transfers_without_staging(Context& ctx) {
  pool_for_each(ctx.transfer_pool, [&](void* slot) {
    auto* t = static_cast<Transfer*>(slot);
    if (t->size != 0) return;
    // A promise already RELEASED is left to reclaim_released_promises; freeing it here as well
    // would return its slot twice.
    if (t->promise && t->promise->load() != static_cast<uint8_t>(Promise_State::RELEASED)) {
      t->promise->store(0);
      pool_free(ctx.promise_pool, t->promise);
    }
    pool_delete(ctx.transfer_pool, t);
  });
}

}  // namespace qri
