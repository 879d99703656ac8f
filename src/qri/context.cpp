/*
 * Keeps the registry of back ends, sets up the context's object pools, and records commands
 * together with the objects they refer to. The recording functions take `command_lock`, and the
 * helpers ending in `_locked` expect the caller to hold it already. Destruction is deferred: a
 * Destroy command is recorded and the object is listed, but its pool slot is not freed here.
 * Buffers are ranges of shared heaps; when a range does not fit, create_buffer records copies into
 * a larger heap and links the old heap to it, and destroy_buffer follows that link.
 */
#include "qri/context.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "qri/debug.h"
#include "qri/program.h"
#include "qri/validate.h"

namespace qri {

// ---------------------------------------------------------------- back ends

namespace {

// A static inside the function is built on first use, so a back end can register during static
// initialization.
std::vector<Backend>& backend_registry() {
  static std::vector<Backend> registry = {null_backend(), debug_backend()};
  return registry;
}

}  // namespace

void register_backend(const Backend& backend) {
  for (Backend& b : backend_registry())
    if (b.name == backend.name) {
      // Overwriting in place keeps names unique and leaves pointers from find_backend valid.
      b = backend;
      return;
    }
  // Growing the vector can move its entries, so pointers obtained earlier from find_backend may
  // dangle after this.
  backend_registry().push_back(backend);
}

const Backend* find_backend(std::string_view name) {
  for (const Backend& b : backend_registry())
    if (b.name == name) return &b;
  return nullptr;
}

// ---------------------------------------------------------------- pools

namespace {

// One row for each pool: the member of Context it fills, its label and capacity, and the size of
// the front end's record. `backend` names the field with the back end's extra bytes, or is null
// when there are none.
struct Pool_Row {
  Pool Context::*pool;
  std::string_view name;
  size_t capacity;
  size_t record_size;
  uint32_t Backend_Sizes::*backend = nullptr;
};

const Pool_Row POOL_ROWS[] = {
    {&Context::texture_1d_pool, "1D texture", 512, sizeof(Texture), &Backend_Sizes::texture},
    {&Context::texture_2d_pool, "2D texture", 512, sizeof(Texture), &Backend_Sizes::texture},
    {&Context::texture_3d_pool, "3D texture", 512, sizeof(Texture), &Backend_Sizes::texture},
    {&Context::texture_cm_pool, "Cubemap texture", 512, sizeof(Texture), &Backend_Sizes::texture},
    {&Context::timer_pool, "Timer", 16384, sizeof(Timer), &Backend_Sizes::timer},
    {&Context::target_pool, "Target", 512, sizeof(Target), &Backend_Sizes::target},
    {&Context::heap_pool, "Heap", 16, sizeof(Heap), &Backend_Sizes::heap},
    {&Context::program_pool, "Program", 16384, sizeof(Program), &Backend_Sizes::program},
    {&Context::promise_pool, "Promise", 8192, 1},
    {&Context::transfer_pool, "Transfer", 4096, sizeof(Transfer)},
    {&Context::buffer_pool, "Buffer", 512, sizeof(Buffer)},
    {&Context::recorder_pool, "Recorder", 32, sizeof(Recorder), &Backend_Sizes::recorder},
    {&Context::replayer_pool, "Replayer", 32, sizeof(Replayer), &Backend_Sizes::replayer},
    {&Context::label_pool, "Label", 524288, sizeof(Label)},
};

}  // namespace

bool context_pools_init(Context& ctx, const Backend_Sizes& sizes, Allocator allocator) {
  for (size_t i = 0; i < std::size(POOL_ROWS); ++i) {
    const Pool_Row& r = POOL_ROWS[i];
    // The back end's part follows the record at its stride, which timer_of in the GL back end
    // counts on. Promises, with a record size of 1, stay single bytes and are not padded.
    const size_t element =
        r.backend ? record_stride(r.record_size) + sizes.*(r.backend) : (r.record_size == 1 ? 1 : record_stride(r.record_size));
    if (!pool_init(ctx.*(r.pool), element, r.capacity, r.name, allocator)) {
      // Only pools already opened are closed, in reverse: a failure at row 2 closes row 1, then
      // row 0.
      for (size_t k = i; k-- > 0;) pool_fini(ctx.*(POOL_ROWS[k].pool), allocator);
      return false;
    }
  }
  return true;
}

void context_pools_fini(Context& ctx, Allocator allocator) {
  for (const Pool_Row& r : POOL_ROWS) pool_fini(ctx.*(r.pool), allocator);
}

// ---------------------------------------------------------------- recording

bool record_initialize(Context& ctx, Resource resource, std::atomic<uint8_t>* completion,
                       const std::source_location& location) {
  // The lock is held until the payload is filled, because push_command returns a pointer into the
  // shared buffer.
  std::lock_guard guard(ctx.command_lock);
  auto* c = push_command<Command_Initialize>(ctx, Command_Kind::INITIALIZE, location);
  if (!c) return false;
  c->resource = resource;
  c->completion = completion;
  count(ctx, Statistic::INITIALIZATIONS);
  return true;
}

namespace {

// Records a Destroy and lists the object for `execute`; the caller holds
// `command_lock`.
bool record_destroy_locked(Context& ctx, Resource resource, const std::source_location& location) {
  // The command comes first, so an object is listed only if its Destroy was really recorded.
  auto* c = push_command<Command_Destroy>(ctx, Command_Kind::DESTROY, location);
  if (!c) return false;
  c->resource = resource;
  // The list grows in steps of 8, 24, 56 and so on.
  if (ctx.destroy_list.size() == ctx.destroy_list.capacity()) ctx.destroy_list.reserve(ctx.destroy_list.capacity() * 2 + 8);
  ctx.destroy_list.push_back(resource);
  count(ctx, Statistic::DESTRUCTIONS);
  return true;
}

}  // namespace

bool destroy_texture(Context& ctx, Texture* texture, const std::source_location& location) {
  if (!texture) return false;
  std::lock_guard guard(ctx.command_lock);
  return record_destroy_locked(ctx, {texture, Resource_Tag::TEXTURE}, location);
}

bool record_upload(Context& ctx, Transfer* transfer, Resource resource, const Resource_Region& region,
                   const std::source_location& location) {
  std::lock_guard guard(ctx.command_lock);
  auto* c = push_command<Command_Upload>(ctx, Command_Kind::UPLOAD, location);
  if (!c) return false;
  c->transfer = transfer;
  c->resource = resource;
  c->region = region;
  count(ctx, Statistic::UPLOADS);
  if (transfer) count(ctx, Statistic::UPLOAD_BYTES, transfer->size);
  return true;
}

bool record_clear(Context& ctx, Resource resource, const Resource_Region& region, const Command_Clear_Data& data,
                  const std::source_location& location) {
  std::lock_guard guard(ctx.command_lock);
  auto* c = push_command<Command_Clear>(ctx, Command_Kind::CLEAR, location);
  if (!c) return false;
  c->resource = resource;
  c->region = region;
  c->data = data;
  count(ctx, Statistic::CLEARS);
  return true;
}

// ---------------------------------------------------------------- heaps and buffers

namespace {

Heap* create_heap_locked(Context& ctx, uint8_t kind, uint64_t size, Allocator allocator,
                         const std::source_location& location) {
  // Capacity doubles from the minimum until it holds `size`. The loop also stops once past the
  // maximum, so an oversized request ends in null.
  uint64_t capacity = HEAP_MIN_CAPACITY;
  while (capacity < size && capacity <= HEAP_MAX_CAPACITY) capacity *= 2;
  if (capacity > HEAP_MAX_CAPACITY) return nullptr;
  Heap* heap = pool_new<Heap>(ctx.heap_pool);
  if (!heap) return nullptr;
  heap->ctx = &ctx;
  heap->kind = kind;
  heap->capacity = capacity;
  arena_init(heap->arena, allocator);
  count(ctx, Statistic::HEAP_BYTES, capacity);
  auto* c = push_command<Command_Initialize>(ctx, Command_Kind::INITIALIZE, location);
  if (!c) {
    // Undoes the steps above, so a heap that could not be recorded leaves neither a slot nor a
    // count behind.
    arena_fini(heap->arena);
    uncount(ctx, Statistic::HEAP_BYTES, capacity);
    pool_delete(ctx.heap_pool, heap);
    return nullptr;
  }
  c->resource = {heap, Resource_Tag::HEAP};
  count(ctx, Statistic::INITIALIZATIONS);
  return heap;
}

// A heap with a recorded Destroy still sits in its pool, so create_buffer needs this test to avoid
// placing new buffers in it.
bool on_destroy_list(const Context& ctx, const Heap* heap) {
  for (const Resource& r : ctx.destroy_list)
    if (r.tag == Resource_Tag::HEAP && r.object == heap) return true;
  return false;
}

void give_back(Heap* heap, uint64_t offset) {
  // An offset the arena does not know is ignored.
  if (auto index = arena_find(heap->arena, offset)) arena_free(heap->arena, *index);
}

void destroy_heap_locked(Context& ctx, Heap* heap, const std::source_location& location) {
  if (heap) record_destroy_locked(ctx, {heap, Resource_Tag::HEAP}, location);
}

}  // namespace

Heap* create_heap(Context& ctx, uint8_t kind, uint64_t size, Allocator allocator, const std::source_location& location) {
  std::lock_guard guard(ctx.command_lock);
  return create_heap_locked(ctx, kind, size, allocator, location);
}

void destroy_heap(Context& ctx, Heap* heap, const std::source_location& location) {
  std::lock_guard guard(ctx.command_lock);
  destroy_heap_locked(ctx, heap, location);
}

// Follows the links to the newest heap: if A was replaced by B and B by C, A gives C. Null gives
// null.
Heap* current_heap(Heap* heap) {
  while (heap && heap->replacement) heap = heap->replacement;
  return heap;
}

Buffer* create_buffer(Context& ctx, uint8_t kind, uint64_t size, Allocator allocator,
                      const std::source_location& location) {
  std::lock_guard guard(ctx.command_lock);
  const std::source_location here = std::source_location::current();
  // Sizes round up to multiples of 256: 1 becomes 256, 300 becomes 512, and 0 stays 0.
  const uint64_t s = (size + 255) & ~uint64_t{255};
  // The slot is taken first: once a heap has been replaced, a full buffer
  // pool could not undo it.
  Buffer* buffer = pool_new<Buffer>(ctx.buffer_pool);
  if (!buffer) return nullptr;
  Heap* heap = nullptr;
  bool created = false;
  // Returns the buffer slot, and destroys the heap only if this call made it; a shared heap stays
  // for its other buffers.
  const auto fail = [&]() -> Buffer* {
    if (created) destroy_heap_locked(ctx, heap, here);
    pool_delete(ctx.buffer_pool, buffer);
    return nullptr;
  };
  // A kind with HEAP_OWN skips the search and gets a new heap.
  if (!(kind & HEAP_OWN)) {
    pool_for_each(ctx.heap_pool, [&](void* slot) {
      auto* h = static_cast<Heap*>(slot);
      // Takes the first heap of exactly this kind, passing over the staging belt's heap, heaps
      // already replaced and heaps about to be destroyed.
      if (!heap && h != ctx.belt.heap && h->kind == kind && !h->replacement && !on_destroy_list(ctx, h)) heap = h;
    });
  }
  if (!heap) {
    heap = create_heap_locked(ctx, kind, s, allocator, location);
    if (!heap) return fail();
    created = true;
  }
  // The arena was not told the heap's capacity, so the offset can lie too far out; the comparisons
  // below catch that.
  auto offset = arena_alloc(heap->arena, s, allocator);
  if (!offset) return fail();
  uint64_t o = *offset;
  // A heap made by this call holds the range; only a shared heap can be too
  // small.
  if (o + s > heap->capacity && o + s <= HEAP_MAX_CAPACITY) {
    // The new heap must reach the end of the new range: offset 768 with size 512 asks for at least
    // 1280.
    Heap* bigger = create_heap_locked(ctx, kind, o + s, allocator, location);
    if (!bigger) {
      give_back(heap, o);
      return fail();
    }
    const auto abandon = [&]() -> Buffer* {
      destroy_heap_locked(ctx, bigger, here);
      give_back(heap, o);
      return fail();
    };
    for (size_t i = 0; i < heap->arena.length; ++i) {
      const Arena_Range r = heap->arena.ranges[i];
      // Free ranges hold nothing worth copying, and the range at `o` is the new one, still without
      // contents.
      if (r.free || r.offset >= o) continue;
      auto* blit = push_command<Command_Blit>(ctx, Command_Kind::BLIT, location);
      if (!blit) return abandon();
      blit->source = {heap, Resource_Tag::HEAP};
      blit->destination = {bigger, Resource_Tag::HEAP};
      // Source and destination offsets are equal, so existing buffers keep their offsets in the
      // new heap.
      blit->source_region = blit->destination_region = Resource_Region::of(Heap_Subregion{r.offset, 0, r.size});
      count(ctx, Statistic::BLITS);
    }
    // Recorded after the copies, which still read from the old heap.
    destroy_heap_locked(ctx, heap, here);
    // Everything recorded from here on runs after the copies and the
    // destruction.
    if (!push_command_buffer(ctx, allocator)) return abandon();
    // The ranges, the new one included, move along with the data. Older buffers still point at the
    // old heap and reach this one through `replacement`.
    arena_take_over(bigger->arena, heap->arena);
    heap->replacement = bigger;
    heap = bigger;
  } else if (o + s > heap->capacity) {
    // Beyond the largest heap: this buffer gets a heap of its own.
    give_back(heap, o);
    // `created` is still false here, so a failure returns the slot without destroying anything.
    heap = create_heap_locked(ctx, kind, s, allocator, location);
    if (!heap) return fail();
    created = true;
    offset = arena_alloc(heap->arena, s, allocator);
    if (!offset) return fail();
    o = *offset;
  }
  buffer->ctx = heap->ctx;
  buffer->heap = heap;
  buffer->offset = o;
  // `size` is the rounded length, which the statistics add here and destroy_buffer subtracts
  // again; `requested_size` keeps what the caller asked for.
  buffer->size = s;
  buffer->requested_size = size;
  count(ctx, Statistic::BUFFER_BYTES, s);
  return buffer;
}

void destroy_buffer(Buffer* buffer) {
  if (!buffer) return;
  Context& ctx = *buffer->ctx;
  std::lock_guard guard(ctx.command_lock);
  // The heap may have been replaced since the buffer was made, and the range now lives in the
  // newest heap's arena at the same offset.
  Heap* heap = current_heap(buffer->heap);
  uncount(ctx, Statistic::BUFFER_BYTES, buffer->size);
  give_back(heap, buffer->offset);
  // The slot goes last, because the lines above still read the buffer's fields.
  pool_delete(ctx.buffer_pool, buffer);
}

}  // namespace qri
