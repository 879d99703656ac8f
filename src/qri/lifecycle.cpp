/*
 * Brings a rendering context up, ends its frames and takes it down again. The steps of init run
 * from allocator and backend through pools, swapchain and belt to modules, techniques and debug
 * checks, and a failing step hands the half-built context to fini. A frame in execute submits the
 * recorded commands, presents, and then frees what waits on destroy_list, so those objects outlive
 * the commands that may use them. Teardown in fini calls execute to drain remaining work before
 * the pools go. Debug checks report through debug_update, which must run without command_lock held
 * because debug_handle takes it.
 */
#include "qri/lifecycle.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>

#include "qio/mount.h"
#include "qio/mount_zip.h"
#include "qri/compiler.h"
#include "qri/debug.h"
#include "qri/embedded.h"
#include "qri/file.h"
#include "qri/hot_reload.h"
#include "qri/module.h"
#include "qri/preprocessor.h"
#include "qri/program.h"
#include "qri/promise.h"
#include "qri/technique.h"
#include "qri/texture.h"
#include "qri/validate.h"

namespace qri {

namespace {

uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
uint64_t sdl_frequency() { return SDL_GetPerformanceFrequency(); }
int64_t realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
Power_State sdl_power() {
  switch (SDL_GetPowerInfo(nullptr, nullptr)) {
    case SDL_POWERSTATE_ON_BATTERY: return Power_State::ON_BATTERY;
    case SDL_POWERSTATE_NO_BATTERY: return Power_State::NO_BATTERY;
    case SDL_POWERSTATE_CHARGING: return Power_State::CHARGING;
    case SDL_POWERSTATE_CHARGED: return Power_State::CHARGED;
    default: return Power_State::UNKNOWN;
  }
}

int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Divides by three without remainder, which execute relies on when it rotates the belt: each third
// is 67,108,864 bytes.
constexpr uint64_t BELT_CAPACITY = 201'326'592;
// Each debug item reads 16 bytes at its slot number times 16, so this size has room for 131,072
// slots.
constexpr uint64_t READBACK_BYTES = 2'097'152;

Pool& texture_pool(Context& ctx, Texture_Kind kind) {
  switch (kind) {
    case Texture_Kind::TEXTURE_1D: return ctx.texture_1d_pool;
    case Texture_Kind::TEXTURE_3D: return ctx.texture_3d_pool;
    case Texture_Kind::TEXTURE_CM: return ctx.texture_cm_pool;
    case Texture_Kind::TEXTURE_2D: break;
  }
  return ctx.texture_2d_pool;
}

// The kind is added to the first texture statistic, so the per-kind entries of Statistic must stay
// in the order of Texture_Kind. Textures that are not sampled are counted together as targets,
// whatever their kind.
Statistic texture_statistic(const Texture& t) {
  if (!t.sampled) return Statistic::TARGET_BYTES;
  return Statistic(size_t(Statistic::TEXTURE_1D_BYTES) + size_t(t.kind));
}

// The statistic, label and pool are all read from the record, so pool_delete, which zeroes the
// slot, has to come last.
void release_texture(Context& ctx, Texture* t) {
  uncount(ctx, texture_statistic(*t), t->bytes);
  destroy_label(t->label);
  pool_delete(texture_pool(ctx, t->kind), t);
}

// The modules and techniques of the directories, from the source folder
// and the archive; false after the reason was reported.
template <typename Record, typename Run>
bool load(Context& ctx, const std::vector<std::string>& dirs, std::map<std::string, Record*, std::less<>>& table,
          const char* what, Run run) {
  Files files;
  if (!files_read(ctx.qio_ctx, dirs, ctx.resource_mount, files)) return false;
  for (const auto& file : files) {
    std::unique_ptr<Record> record = run(*file);
    if (!record) return false;
    // A repeated name fails the whole load. The rejected record is still owned by the unique_ptr
    // and dies here, while those already in the table stay there for fini to delete.
    if (table.contains(record->name)) {
      qlog::error("Duplicate {}: '{}'", what, record->name);
      return false;
    }
    // The key is copied out first because the order in which arguments are evaluated is
    // unspecified: release() could empty the pointer before its name was read. From then on the
    // table's raw pointer is the owner.
    std::string name = record->name;
    table.emplace(std::move(name), record.release());
  }
  return true;
}

Module_Table module_view(const Context& ctx) {
  Module_Table view;
  for (const auto& [name, m] : ctx.modules) view.emplace(name, m);
  return view;
}

bool debug_init(Context& ctx) {
  Debug& d = ctx.debug;
  // Set before anything can fail, since debug_fini reaches the allocator through this pointer when
  // it closes the items pool.
  d.context = &ctx;
  const char* names[4] = {"debug_texture_1d", "debug_texture_2d", "debug_texture_3d", "debug_texture_cm"};
  for (size_t slot = 0; slot < 4; ++slot) {
    Technique* t = nullptr;
    {
      // The lock covers only the table lookup; the technique is probed after it is dropped.
      std::lock_guard guard(ctx.lock);
      auto it = ctx.techniques.find(names[slot]);
      if (it != ctx.techniques.end()) t = it->second;
    }
    if (!t || !probe_float_configurations(d, slot, *t)) return false;
  }
  if (!pool_init(d.items_pool, record_stride(sizeof(Debug_Item)), DEBUG_ITEM_CAPACITY, "Debug Items", ctx.allocator))
    return false;
  // One bit per item, 64 to a word; debug_item_fini clears the bit when an item is done.
  d.readback_slots.assign(DEBUG_ITEM_CAPACITY / 64, 0);
  d.readback = create_buffer(ctx, 6, READBACK_BYTES, ctx.allocator);
  if (!d.readback) return false;
  d.items.reserve(16);
  d.initialised = true;
  return true;
}

}  // namespace

Lifecycle_Hooks& lifecycle_hooks() {
  static Lifecycle_Hooks hooks{sdl_counter, sdl_frequency, realtime_ns, sdl_power};
  return hooks;
}

// Fills one row of check_programs with k running on across both configurations, so FOR_F32 value 1
// lands at index 4. A program that is not found stops the fill and leaves the earlier entries in
// place.
bool probe_float_configurations(Debug& debug, size_t slot, Technique& technique) {
  if (!technique.configurations.find("FOR_F16") || !technique.configurations.find("FOR_F32")) return false;
  size_t k = 0;
  for (const char* c : {"FOR_F16", "FOR_F32"})
    for (int64_t v = 0; v < 3; ++v) {
      Technique_Program* p = find_technique_program(technique, c, v);
      if (!p) return false;
      debug.check_programs[slot][k++] = p;
    }
  return true;
}

bool init(Context& ctx, std::string_view backend_name, const std::vector<std::string>& module_dirs,
          const Context_Description& description, const std::vector<std::string>& technique_dirs) {
  const int64_t start = monotonic_ns();
  // Every failing step below goes through fini, which therefore has to cope with a context that
  // stopped at any of them, and which resets it to a new record.
  const auto fail = [&] {
    fini(&ctx);
    return false;
  };
  ctx.allocator = description.allocator.procedure ? description.allocator : heap_allocator();
  ctx.qts_ctx = description.qts_ctx;
  ctx.qio_ctx = description.qio_ctx;
  ctx.hot_reload_enabled = true;
  ctx.module_dirs = module_dirs;
  ctx.technique_dirs = technique_dirs;
  if (ctx.qio_ctx && resource_archive_count > 0)
    ctx.resource_mount = qio::mount_zip_memory(ctx.qio_ctx, "qri-resources", resource_archive[0].data,
                                               resource_archive[0].size);
  if (!staging_init(ctx, ctx.allocator)) return fail();
  const Backend* found = find_backend(backend_name);
  if (!found) {
    qlog::error("Unknown rendering backend: {}", backend_name);
    // The failure path still calls through ctx.backend, so it gets the null backend's table.
    ctx.backend = null_backend();
    return fail();
  }
  ctx.backend = *found;
  const Backend_Sizes sizes = ctx.backend.sizes();
  // A backend that asks for no state gets a null pointer in its calls. Otherwise the block is
  // zeroed before init sees it, and its alignment of 16 must match the delete in fini.
  if (sizes.context != 0) {
    ctx.backend_state = ::operator new(sizes.context, std::align_val_t{16}, std::nothrow);
    if (!ctx.backend_state) return fail();
    std::memset(ctx.backend_state, 0, sizes.context);
  }
  if (!ctx.backend.init(ctx.backend_state, description, ctx.allocator)) return fail();
  ctx.device = ctx.backend.device_info(ctx.backend_state);
  ctx.api = ctx.backend.api_info(ctx.backend_state);
  const bool nvidia = ctx.device.vendor == Device_Vendor::NVIDIA;
  // On an NVIDIA device "nvml" is tried first and "null" is the fallback; on other devices the
  // first test short-circuits and only "null" is tried. Startup fails only if the fallback fails
  // too.
  if (!(nvidia && device_info_init(ctx.device_info, ctx.qts_ctx, "nvml")) &&
      !device_info_init(ctx.device_info, ctx.qts_ctx, "null"))
    return fail();
  if (!identify_device(ctx.device, lifecycle_hooks().power())) return fail();
  qlog::info("Rendering using [{}] [{}.{}] on [{}] [{}] [{}] [{}] driver [{}]", ctx.api.name, ctx.api.major,
             ctx.api.minor, device_class_name(ctx.device.device_class), device_platform_name(ctx.device.platform),
             device_vendor_name(ctx.device.vendor), ctx.device.name, driver_as_string(ctx.device.driver));
  // Has to precede the first pool_new below; the backend sizes are passed along because a
  // backend's private part sits behind each record in its slot.
  if (!context_pools_init(ctx, sizes, ctx.allocator)) return fail();
  if (!push_command_buffer(ctx, ctx.allocator)) return fail();

  // Without a window the swapchain texture is created as 0 by 0.
  int w = 0, h = 0;
  if (description.window) SDL_GetWindowSize(description.window, &w, &h);
  ctx.swapchain_texture = pool_new<Texture>(ctx.texture_2d_pool);
  if (!ctx.swapchain_texture) return fail();
  create_texture_2d(*ctx.swapchain_texture, ctx, {uint32_t(w), uint32_t(h)}, 1, Texture_Format::RGBA_UNORM8, false,
                    "Swapchain");
  ctx.swapchain_target = pool_new<Target>(ctx.target_pool);
  if (!ctx.swapchain_target) return fail();
  // The target's attachment points at the texture, so the texture is made first here and released
  // last in fini.
  const Target_Attachment color{ctx.swapchain_texture, 0, std::nullopt};
  create_target(ctx, *ctx.swapchain_target, {&color, 1}, "Swapchain");

  ctx.belt.capacity = BELT_CAPACITY;
  ctx.belt.heap = create_heap(ctx, HEAP_OWN, BELT_CAPACITY, ctx.allocator);
  if (!ctx.belt.heap) return fail();
  ctx.belt.buffer = pool_new<Buffer>(ctx.buffer_pool);
  if (!ctx.belt.buffer) return fail();
  // The belt buffer takes the heap's entire capacity in one allocation. Because the record is
  // filled in by hand, its bytes are also counted by hand, and fini undoes both steps itself.
  auto offset = arena_alloc(ctx.belt.heap->arena, BELT_CAPACITY, ctx.allocator);
  if (!offset) return fail();
  *ctx.belt.buffer = Buffer{&ctx, ctx.belt.heap, *offset, BELT_CAPACITY, BELT_CAPACITY};
  count(ctx, Statistic::BUFFER_BYTES, BELT_CAPACITY);
  // Runs the commands recorded so far before the backend is asked for its native handle, then
  // empties the buffer so that the first execute does not submit them again.
  ctx.backend.submit(ctx.backend_state, ctx.command_buffers.front(), ctx.allocator);
  ctx.command_buffers.front().used = 0;
  ctx.belt.memory = ctx.backend.native_handle ? ctx.backend.native_handle(ctx.backend_state) : nullptr;
  ctx.destroy_list.reserve(16);

  ctx.frame_clock.frequency = lifecycle_hooks().counter_frequency();
  // A frequency of zero gives zero instead of a division by zero; 1,000,000 ticks per second gives
  // 0.000001.
  ctx.frame_clock.seconds_per_tick = ctx.frame_clock.frequency ? 1.0 / double(ctx.frame_clock.frequency) : 0;
  ctx.frame_clock.unset = -1.0f;
  ctx.frame_clock.window_start = lifecycle_hooks().counter();

  int64_t watch = monotonic_ns();
  if (!load(ctx, ctx.module_dirs, ctx.modules, "module", [](const File& f) { return preprocessor_run_module(f); }))
    return fail();
  qlog::info("Loaded {} modules in {}", ctx.modules.size(), qts::format_duration(monotonic_ns() - watch));
  watch = monotonic_ns();
  if (!load(ctx, ctx.technique_dirs, ctx.techniques, "technique",
            [](const File& f) { return preprocessor_run_technique(f); }))
    return fail();
  // All techniques are loaded before the first is compiled, and the modules before both, because
  // compiling looks up imports in this table.
  const Module_Table modules = module_view(ctx);
  for (auto& [name, t] : ctx.techniques)
    if (!technique_compile(*t, modules)) return fail();
  qlog::info("Loaded {} techniques in {}", ctx.techniques.size(), qts::format_duration(monotonic_ns() - watch));

  // Comes last because it looks up four of the loaded techniques by name; a set without them makes
  // init fail. The debug_fini call inside fini then meets an already reset record and does
  // nothing.
  if (!debug_init(ctx)) {
    debug_fini(ctx.debug);
    return fail();
  }
  qlog::debug("Initialized QRI in {}", qts::format_duration(monotonic_ns() - start));
  return true;
}

// ---------------------------------------------------------------- execute

bool execute(Context& ctx) {
  // Runs before submission, so the clears that debug_handle records go out with this frame.
  if (ctx.debug.context) debug_update(ctx.debug);
  device_info_request(ctx.device_info, lifecycle_hooks().wall_ns());
  bool window_closed = false;
  // The counter's frequency is the number of ticks in a second, so the window closes on the first
  // frame at least one second after its start. With 1,000 ticks per second and a start of 5,000,
  // that is the first frame at 6,000 or later.
  if (lifecycle_hooks().counter() - ctx.frame_clock.window_start >= ctx.frame_clock.frequency) {
    window_closed = true;
    ctx.frame_clock.window_start = lifecycle_hooks().counter();
    ctx.frame_clock.frequency = lifecycle_hooks().counter_frequency();
  }
  ++ctx.frame_clock.frames;
  {
    std::lock_guard guard(ctx.command_lock);
    reclaim_released_promises(ctx);
  }
  bool ok = ctx.backend.update ? ctx.backend.update(ctx.backend_state, ctx.allocator) : true;
  {
    std::lock_guard guard(ctx.command_lock);
    for (size_t i = 0; i < ctx.command_buffers.size(); ++i) {
      Command_Buffer& b = ctx.command_buffers[i];
      if (b.used <= 0) continue;
      // The call stands before "&& ok" so that a failed submission does not keep later buffers
      // from being submitted; present below is ordered the same way.
      ok = ctx.backend.submit(ctx.backend_state, b, ctx.allocator) && ok;
      ctx.command_buffers[i].used = 0;
      // Buffers whose heap has been replaced are moved to the current heap after each submission,
      // before the next command buffer is handled.
      pool_for_each(ctx.buffer_pool, [](void* slot) {
        auto* buffer = static_cast<Buffer*>(slot);
        if (buffer->heap && buffer->heap->replacement) buffer->heap = current_heap(buffer->heap);
      });
    }
  }
  ok = (ctx.backend.present ? ctx.backend.present(ctx.backend_state, ctx.allocator) : true) && ok;
  {
    std::lock_guard guard(ctx.command_lock);
    reclaim_transfers_without_staging(ctx);
    for (const Resource& r : ctx.destroy_list) {
      switch (r.tag) {
        case Resource_Tag::TEXTURE: release_texture(ctx, static_cast<Texture*>(r.object)); break;
        case Resource_Tag::TIMER: {
          auto* t = static_cast<Timer*>(r.object);
          destroy_label(t->label);
          pool_delete(ctx.timer_pool, t);
          break;
        }
        case Resource_Tag::TARGET: {
          auto* t = static_cast<Target*>(r.object);
          destroy_label(t->label);
          pool_delete(ctx.target_pool, t);
          break;
        }
        case Resource_Tag::HEAP: {
          auto* h = static_cast<Heap*>(r.object);
          arena_fini(h->arena);
          // Reads the capacity before pool_delete zeroes the record.
          uncount(ctx, Statistic::HEAP_BYTES, h->capacity);
          pool_delete(ctx.heap_pool, h);
          break;
        }
        case Resource_Tag::PROGRAM: {
          // `program_fini` takes `command_lock` itself.
          ctx.command_lock.unlock();
          program_fini(static_cast<Program*>(r.object));
          // The guard unlocks the mutex when its scope ends, so it must be held again by then.
          ctx.command_lock.lock();
          break;
        }
        case Resource_Tag::RECORDER: pool_delete(ctx.recorder_pool, static_cast<Recorder*>(r.object)); break;
        case Resource_Tag::REPLAYER: pool_delete(ctx.replayer_pool, static_cast<Replayer*>(r.object)); break;
        case Resource_Tag::NONE: break;
      }
    }
    ctx.destroy_list.clear();
  }
  // At most one reload is queued per window, and only after a frame without errors. The flag
  // prevents a second one while the first is pending, and fini waits for it to drop.
  if (window_closed && ok && ctx.qts_ctx) {
    std::lock_guard guard(ctx.lock);
    if (ctx.hot_reload_enabled && !ctx.hot_reload_queued) {
      ctx.hot_reload_queued = true;
      qts::queue(ctx.qts_ctx, hot_reload, &ctx);
    }
  }
  // Statistics: bandwidths per one-second window, counts per frame.
  auto& st = ctx.statistics;
  const auto at = [&](Statistic s) -> Statistic_Pair& { return st[size_t(s)]; };
  // The window is closed before this frame's bytes are added, so they belong to the next one. With
  // 900 bytes running and 100 in this frame, last_frame becomes 900 and the new window starts at
  // 100.
  if (window_closed) {
    at(Statistic::UPLOAD_BANDWIDTH).last_frame = at(Statistic::UPLOAD_BANDWIDTH).running.exchange(0);
    at(Statistic::DOWNLOAD_BANDWIDTH).last_frame = at(Statistic::DOWNLOAD_BANDWIDTH).running.exchange(0);
  }
  at(Statistic::UPLOAD_BANDWIDTH).running += at(Statistic::UPLOAD_BYTES).running.load();
  at(Statistic::DOWNLOAD_BANDWIDTH).running += at(Statistic::DOWNLOAD_BYTES).running.load();
  // Per-frame counters are read and zeroed in one atomic exchange, so a concurrent addition falls
  // into this frame or the next and is not lost. It must follow the bandwidth sums, which read
  // these counters.
  for (size_t i = 0; i <= size_t(Statistic::DOWNLOAD_BYTES); ++i) st[i].last_frame = st[i].running.exchange(0);
  // These are live totals kept by count and uncount, so they are copied and not reset.
  for (size_t i = size_t(Statistic::TEXTURE_1D_BYTES); i < STATISTIC_COUNT; ++i) st[i].last_frame = st[i].running.load();
  {
    std::lock_guard guard(ctx.command_lock);
    // Buffers added during the frame are dropped again, and the next frame starts with exactly
    // one.
    while (ctx.command_buffers.size() > 1) {
      command_buffer_fini(ctx.command_buffers.back(), ctx.command_allocator);
      ctx.command_buffers.pop_back();
    }
    if (ctx.command_buffers.empty()) ctx.command_buffers.emplace_back();
  }
  // Moves the belt to its next third, at offsets 0, 67,108,864 and 134,217,728 in turn, so a third
  // comes round again only after the two others have been used.
  ctx.belt.third = (ctx.belt.third + 1) % 3;
  ctx.belt.offset = ctx.belt.third * (ctx.belt.capacity / 3);
  return ok;
}

// ---------------------------------------------------------------- fini

void fini(Context* ctx_ptr) {
  if (!ctx_ptr) return;
  Context& ctx = *ctx_ptr;
  ctx.lock.lock();
  // Cleared under the lock before waiting, so the execute calls below cannot queue another reload.
  // The wait gives up the lock while it sleeps, and the tables are torn down only once no reload
  // is pending.
  ctx.hot_reload_enabled = false;
  while (ctx.hot_reload_queued) ctx.hot_reload_cond.wait(ctx.lock);
  ctx.lock.unlock();
  // Goes before the techniques are deleted, as check_programs points at their programs. It also
  // leaves a null context in the debug record, which makes execute skip debug_update from here on.
  debug_fini(ctx.debug);
  // An init that failed early has no pools, so the steps that walk them depend on this.
  const bool has_pools = ctx.promise_pool.bits != nullptr;
  // Flushes pending commands while modules, techniques and the belt still exist.
  if (has_pools && !ctx.command_buffers.empty()) execute(ctx);
  if (has_pools)
    pool_for_each(ctx.promise_pool, [](void* p) { static_cast<Promise*>(p)->exchange(uint8_t(Promise_State::RELEASED)); });
  for (auto& [name, m] : ctx.modules) {
    module_fini(*m);
    delete m;
  }
  ctx.modules.clear();
  ctx.module_dirs.clear();
  for (auto& [name, t] : ctx.techniques) {
    technique_fini(*t);
    delete t;
  }
  ctx.techniques.clear();
  for (Technique* t : ctx.retired_techniques) {
    technique_fini(*t);
    delete t;
  }
  ctx.retired_techniques.clear();
  ctx.technique_dirs.clear();
  if (ctx.belt.buffer) {
    std::lock_guard guard(ctx.command_lock);
    Buffer* b = ctx.belt.buffer;
    uncount(ctx, Statistic::BUFFER_BYTES, b->size);
    // The heap may have been replaced since the buffer was placed, so its arena is found through
    // current_heap. The range is given back before the heaps are destroyed below.
    if (Heap* h = current_heap(b->heap))
      if (auto index = arena_find(h->arena, b->offset)) arena_free(h->arena, *index);
    pool_delete(ctx.buffer_pool, b);
    ctx.belt.buffer = nullptr;
  }
  if (has_pools) {
    // The heaps are collected first so that destroying them cannot change the pool while it is
    // being walked.
    std::vector<Heap*> heaps;
    pool_for_each(ctx.heap_pool, [&](void* h) { heaps.push_back(static_cast<Heap*>(h)); });
    for (Heap* h : heaps) destroy_heap(ctx, h);
    // Destroying heaps can record commands and queue objects, so frames are run until the last
    // buffer is empty. A failed frame ends the loop, which might otherwise never finish.
    while (!ctx.command_buffers.empty() && ctx.command_buffers.back().used > 0)
      if (!execute(ctx)) break;
  }
  // Released directly and not through destroy_list, because no execute follows that would empty
  // it.
  if (ctx.swapchain_target) {
    destroy_label(ctx.swapchain_target->label);
    pool_delete(ctx.target_pool, ctx.swapchain_target);
  }
  if (ctx.swapchain_texture) release_texture(ctx, ctx.swapchain_texture);
  for (Command_Buffer& b : ctx.command_buffers) command_buffer_fini(b, ctx.command_allocator);
  ctx.command_buffers.clear();
  // Falls back to the heap allocator for a context whose allocator was never set.
  const Allocator allocator = ctx.allocator.procedure ? ctx.allocator : heap_allocator();
  // pool_fini ends the program if a slot is still taken, so every object has to be back in its
  // pool by now.
  context_pools_fini(ctx, allocator);
  if (ctx.backend.fini) ctx.backend.fini(ctx.backend_state, allocator);
  if (ctx.backend_state) ::operator delete(ctx.backend_state, std::align_val_t{16});
  staging_fini(ctx);
  if (ctx.resource_mount && ctx.qio_ctx) {
    ctx.qio_ctx->mount_mutex.lock();
    qio::unmount_unlocked(ctx.qio_ctx, ctx.resource_mount);
    ctx.qio_ctx->mount_mutex.unlock();
  }
  device_info_fini(ctx.device_info);
  // Destroys the context and builds a new one in the same place, so the caller's pointer stays
  // valid and init can start from default values.
  ctx.~Context();
  new (&ctx) Context{};
}

// ---------------------------------------------------------------- debug checks

void debug_update(Debug& d) {
  if (!d.context) return;
  Context& ctx = *d.context;
  // If one check program is not ready, the whole update is put off and the items stay queued for a
  // later frame.
  for (auto& kind : d.check_programs)
    for (Technique_Program* p : kind)
      if (p && !technique_program_evaluate(ctx, *p).second) return;
  // The index moves only past items that stay; erasing one shifts its successor into position i.
  for (size_t i = 0; i < d.items.size();) {
    Debug_Item* item = d.items[i];
    uint8_t done = uint8_t(Promise_State::COMPLETE), failed = uint8_t(Promise_State::FAILED);
    const uint8_t released = uint8_t(Promise_State::RELEASED);
    // A failed exchange overwrites its expected value, which is why the two states have separate
    // variables that are set anew for each item. COMPLETE is reported, FAILED is dropped without a
    // report, and any other state leaves the item waiting.
    if (item->promise->compare_exchange_strong(done, released)) {
      debug_handle(*item);
    } else if (!item->promise->compare_exchange_strong(failed, released)) {
      ++i;
      continue;
    }
    debug_item_fini(d, item);
    d.items.erase(d.items.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void debug_handle(const Debug_Item& item) {
  Buffer* rb = item.readback;
  Heap* heap = current_heap(rb->heap);
  // The back end keeps the CPU mapping of a heap at the start of its part
  // (a back end without a heap part maps nothing).
  Context& ctx = *rb->ctx;
  uint8_t* mapping = nullptr;
  if (ctx.backend.sizes && ctx.backend.sizes().heap >= sizeof(void*))
    std::memcpy(&mapping, backend_part(heap), sizeof mapping);
  uint32_t counts[2] = {0, 0};
  // Slot 5 is read 80 bytes into the readback buffer: first the NaN count, then the Inf count.
  // Without a mapping both stay zero and nothing is reported.
  if (mapping) std::memcpy(counts, mapping + rb->offset + uint64_t(item.slot) * 16, sizeof counts);
  const char* kind = item.texture->kind == Texture_Kind::TEXTURE_1D   ? "1D"
                     : item.texture->kind == Texture_Kind::TEXTURE_2D ? "2D"
                                                                      : "3D";
  std::string_view file = item.location.file_name();
  while (file.size() > 1 && file.back() == '/') file.remove_suffix(1);
  // Keeps only the last path component, so "src/a/b.cpp" is printed as "b.cpp".
  file = file.substr(file.rfind('/') == std::string_view::npos ? 0 : file.rfind('/') + 1);
  const std::string label = item.texture->label ? item.texture->label->name : "";
  const char* what[2] = {"NaN", "Inf"};
  for (int k = 0; k < 2; ++k) {
    if (counts[k] == 0) continue;
    const std::string line = fmt::format("WARNING: {} texture \"{}\" level {} written by {} at {}:{} ({}) on frame {} contains {} {}(s)\n",
                                         kind, label, item.level, item.writer, file, item.location.line(), item.name,
                                         item.frame, counts[k], what[k]);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  // Zero counts need no clearing. Otherwise a clear of this slot's 16 bytes is recorded, so that
  // its next user does not find the old counts.
  if (counts[0] == 0 && counts[1] == 0) return;
  std::lock_guard guard(ctx.command_lock);
  auto* c = push_command<Command_Clear>(ctx, Command_Kind::CLEAR, std::source_location::current());
  if (!c) return;
  c->resource = {heap, Resource_Tag::HEAP};
  c->region = Resource_Region::of(Heap_Subregion{rb->offset, uint64_t(item.slot) * 16, 16});
  c->data.tag = Command_Clear_Data::Tag::VALUE;
  c->data.value.texel = Clear_Texel::R_U8;
}

void debug_item_fini(Debug& d, Debug_Item* item) {
  // Slot 70 is bit 6 of word 1. The bit is cleared first, because pool_delete wipes the slot
  // number along with the item.
  d.readback_slots[item->slot / 64] &= ~(uint64_t{1} << (item->slot % 64));
  pool_delete(d.items_pool, item);
}

void debug_fini(Debug& d) {
  // Items still waiting are dropped without a look at their promises; one left in the pool would
  // make pool_fini end the program.
  for (Debug_Item* item : d.items) debug_item_fini(d, item);
  d.items.clear();
  if (d.items_pool.bits) pool_fini(d.items_pool, d.context->allocator);
  d.readback_slots = {};
  if (d.readback) {
    Context& ctx = *d.readback->ctx;
    std::lock_guard guard(ctx.command_lock);
    Buffer* b = d.readback;
    uncount(ctx, Statistic::BUFFER_BYTES, b->size);
    if (Heap* h = current_heap(b->heap))
      if (auto index = arena_find(h->arena, b->offset)) arena_free(h->arena, *index);
    pool_delete(ctx.buffer_pool, b);
  }
  // The reset record has no context, pool or readback buffer, so a second debug_fini finds nothing
  // to release.
  d.~Debug();
  new (&d) Debug{};
}

}  // namespace qri
