#pragma once
// A render-interface context on the null back end for the core's tests, and
// an allocator that counts what it holds and can fail its n-th allocation.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "qri/context.h"
#include "qri/debug.h"
#include "qri/program.h"
#include "qri/promise.h"
#include "qri/validate.h"

namespace qri_test {

struct Counting_Allocator {
  int64_t fail_at = -1;  // the index of the allocation that fails; -1 none
  int64_t allocations = 0;
  int64_t live = 0;  // blocks held

  static void* proc(void* data, Allocator_Mode mode, size_t size, size_t align, void* old_ptr, size_t,
                    const std::source_location&) {
    auto* self = static_cast<Counting_Allocator*>(data);
    switch (mode) {
      case Allocator_Mode::ALLOC: {
        if (self->allocations++ == self->fail_at) return nullptr;
        void* p = std::aligned_alloc(std::max<size_t>(align, 8), (std::max<size_t>(size, 1) + 15) & ~size_t{15});
        if (p) ++self->live;
        return p;
      }
      case Allocator_Mode::FREE:
        if (old_ptr) {
          std::free(old_ptr);
          --self->live;
        }
        return nullptr;
      default: return nullptr;
    }
  }
  Allocator allocator() { return Allocator{proc, this}; }
};

// A context with its pools, one command buffer and the staging memory.
struct Core {
  std::unique_ptr<qri::Context> ctx = std::make_unique<qri::Context>();
  Allocator heap = heap_allocator();

  Core() {
    ctx->backend = qri::null_backend();
    EXPECT_TRUE(qri::context_pools_init(*ctx, ctx->backend.sizes(), heap));
    EXPECT_TRUE(qri::push_command_buffer(*ctx, heap));
    EXPECT_TRUE(qri::staging_init(*ctx, heap));
  }
  // What a test leaves behind is released without the leak assertion,
  // which has its own test.
  ~Core() {
    qri::pool_for_each(ctx->program_pool, [](void* p) { qri::program_fini(static_cast<qri::Program*>(p)); });
    qri::pool_for_each(ctx->label_pool, [](void* l) { qri::destroy_label(static_cast<qri::Label*>(l)); });
    qri::pool_for_each(ctx->heap_pool, [&](void* h) {
      qri::arena_fini(static_cast<qri::Heap*>(h)->arena);
      qri::pool_delete(ctx->heap_pool, static_cast<qri::Heap*>(h));
    });
    for (qri::Pool* p : {&ctx->texture_2d_pool, &ctx->target_pool, &ctx->promise_pool, &ctx->transfer_pool,
                         &ctx->buffer_pool})
      std::fill(p->bits, p->bits + p->word_count, 0);
    qri::context_pools_fini(*ctx, heap);
    for (auto& b : ctx->command_buffers) qri::command_buffer_fini(b, heap);
    qri::staging_fini(*ctx);
  }
  // Every record of every command buffer, in order.
  std::vector<qri::Command*> commands() {
    std::vector<qri::Command*> out;
    for (auto& b : ctx->command_buffers) qri::for_each_command(b, [&](qri::Command* c) { out.push_back(c); });
    return out;
  }
  std::vector<qri::Command_Kind> kinds() {
    std::vector<qri::Command_Kind> out;
    for (qri::Command* c : commands()) out.push_back(c->kind);
    return out;
  }
};

}  // namespace qri_test
