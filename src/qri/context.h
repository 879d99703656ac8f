#pragma once
// The render interface's root record, its back-end table and the records
// exchanged with a back end; heaps and buffers.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qri/arena.h"
#include "qri/command.h"
#include "qri/device_info.h"
#include "qri/pool.h"
#include "qri/resource.h"
#include "qts/sync.h"

struct SDL_Window;

namespace qio {
struct Context;
struct Mount;
}  // namespace qio
namespace qts {
struct Context;
}

namespace qri {

struct Module;
struct Technique;
struct Label_Group;

struct Backend_Sizes {
  uint32_t context = 0;  // the back end's state; 0: none
  uint32_t texture = 0, timer = 0, target = 0, heap = 0, program = 0, recorder = 0, replayer = 0;
};

struct Api_Info {
  std::string_view name;  // owned by the back end
  int64_t major = 0;
  int64_t minor = 0;
};

enum class Device_Vendor : uint8_t { UNKNOWN = 0, NVIDIA = 1, AMD = 2, INTEL = 3, APPLE = 4 };
enum class Device_Class : int64_t { UNKNOWN = 0, INTEGRATED = 1, DISCRETE = 2 };
enum class Device_Platform : uint8_t { UNKNOWN = 0, DESKTOP, WORKSTATION, MOBILE, MOBILE_WORKSTATION, SERVER };
struct Driver {
  std::array<uint64_t, 4> digits{};
  int64_t length = 0;
};
struct Device {
  Device_Vendor vendor = Device_Vendor::UNKNOWN;
  std::string name;
  Device_Class device_class = Device_Class::UNKNOWN;
  Device_Platform platform = Device_Platform::UNKNOWN;
  std::optional<Driver> driver;
};

struct Context_Description {
  bool debug = false;
  SDL_Window* window = nullptr;
  qts::Context* qts_ctx = nullptr;
  qio::Context* qio_ctx = nullptr;
  std::map<std::string, std::string, std::less<>> options;
  Allocator allocator;  // the context's own records; none given: the heap
};

// A back end's procedures; the name first, as every table of the program.
struct Backend {
  std::string_view name;
  bool (*init)(void* state, const Context_Description& description, Allocator allocator) = nullptr;
  void (*fini)(void* state, Allocator allocator) = nullptr;
  bool (*update)(void* state, Allocator allocator) = nullptr;  // optional: absent counts as success
  bool (*submit)(void* state, Command_Buffer& buffer, Allocator allocator) = nullptr;
  bool (*present)(void* state, Allocator allocator) = nullptr;
  Backend_Sizes (*sizes)() = nullptr;
  Device (*device_info)(void* state) = nullptr;
  Api_Info (*api_info)(void* state) = nullptr;
  void* (*native_handle)(void* state) = nullptr;  // optional: absent yields null
};

// "qri-null" and "qri-debug" are built in; the application registers
// "qri-gl". Names match in full.
void register_backend(const Backend& backend);
const Backend* find_backend(std::string_view name);

struct Belt {
  uint64_t capacity = 0;  // 192 MiB asked for the belt's heap
  uint64_t third = 0;
  uint64_t offset = 0;
  Heap* heap = nullptr;
  Buffer* buffer = nullptr;
  void* memory = nullptr;
};

// The running counters, each with the value it held at the end of the last
// frame.
enum class Statistic : uint8_t {
  INITIALIZATIONS, UPLOADS, DOWNLOADS, DESTRUCTIONS, DISPATCHES, DRAWS, BLITS, CLEARS, REPLAYS, RECORDS,
  VERTICES, LINES, POINTS, TRIANGLES, UPLOAD_BYTES, DOWNLOAD_BYTES, UPLOAD_BANDWIDTH, DOWNLOAD_BANDWIDTH,
  TEXTURE_1D_BYTES, TEXTURE_2D_BYTES, TEXTURE_3D_BYTES, TEXTURE_CM_BYTES, TARGET_BYTES, BUFFER_BYTES, HEAP_BYTES,
};
inline constexpr size_t STATISTIC_COUNT = 25;
struct Statistic_Pair {
  std::atomic<uint64_t> running{0};
  uint64_t last_frame = 0;
};

// Labels are keyed by name and the kind of object they name.
enum class Label_Type : uint8_t { TEXTURE_1D, TEXTURE_2D, TEXTURE_3D, TEXTURE_CM, TIMER, TARGET, PROGRAM };

inline constexpr uint64_t STAGING_MEMORY_SIZE = 2'411'724'800;  // 2300 MiB

struct Program;
struct Technique_Program;

// A pending check of one texture level for NaN and infinite values.
struct Debug_Item {
  Texture* texture = nullptr;
  uint32_t level = 0;
  uint64_t frame = 0;
  std::string_view writer;
  std::string name;
  std::source_location location;
  Buffer* readback = nullptr;
  std::atomic<uint8_t>* promise = nullptr;
  uint32_t slot = 0;
};

inline constexpr size_t DEBUG_ITEM_CAPACITY = 131072;

// Debug-mode texture checks; `context` null means off.
struct Debug {
  Context* context = nullptr;
  Pool items_pool;
  std::vector<uint64_t> readback_slots;  // one bit per 16-byte slot
  Buffer* readback = nullptr;
  std::array<std::array<Technique_Program*, 6>, 4> check_programs{};  // 1D, 2D, 3D, cube map
  std::vector<Debug_Item*> items;  // oldest first
  bool initialised = false;
};

struct Frame_Clock {
  uint64_t frequency = 0;  // counter ticks per second
  double seconds_per_tick = 0;
  float unset = -1.0f;
  uint64_t frames = 0;
  uint64_t window_start = 0;
};

struct Context {
  Pool texture_1d_pool;
  Pool texture_2d_pool;
  Pool texture_3d_pool;
  Pool texture_cm_pool;
  Pool timer_pool;
  Pool target_pool;
  Pool heap_pool;
  Pool program_pool;
  Pool promise_pool;
  Pool transfer_pool;
  Pool buffer_pool;
  Pool recorder_pool;
  Pool replayer_pool;
  Pool label_pool;
  Target* swapchain_target = nullptr;
  Texture* swapchain_texture = nullptr;
  bool swapchain_resized = false;  // the window's size changed; the next frame acts on it
  Belt belt;
  std::vector<Resource> destroy_list;
  Backend backend;
  std::vector<Command_Buffer> command_buffers;
  Allocator allocator;          // the description's (or the heap): every record of the context is made with it
  Allocator command_allocator;  // the one the command buffers were made with
  // Guards recording, heaps and buffers, transfers and staging ranges, the
  // destroy list and the program and promise pools.
  qts::Mutex command_lock;
  std::array<Statistic_Pair, STATISTIC_COUNT> statistics;
  void* backend_state = nullptr;
  Device device;
  Api_Info api;
  Frame_Clock frame_clock;
  std::map<std::string, Module*, std::less<>> modules;
  std::map<std::string, Technique*, std::less<>> techniques;
  std::map<std::pair<std::string, Label_Type>, Label_Group*, std::less<>> labels;
  // A leaf lock around the labels map and the label pool: labels are made by
  // the main thread and by the hot-reload job. Taken under `command_lock`,
  // never the reverse.
  qts::Mutex label_lock;
  uint8_t* staging_memory = nullptr;  // one anonymous mapping, zero and committed on touch
  uint64_t staging_memory_size = 0;
  Arena staging_ranges;
  qio::Context* qio_ctx = nullptr;
  qts::Context* qts_ctx = nullptr;
  qio::Mount* resource_mount = nullptr;
  Debug debug;
  Device_Info_State device_info;
  std::vector<std::string> module_dirs;
  std::vector<std::string> technique_dirs;
  // Techniques a reload took out of the table because their file is gone:
  // code may still hold their addresses, so they are freed at `fini`.
  std::vector<Technique*> retired_techniques;
  bool hot_reload_queued = false;
  bool hot_reload_enabled = false;
  qts::Cond hot_reload_cond;
  // The context lock: the hot-reload flags and technique lookups while a
  // reload may run. Taken before a technique program's lock and
  // `command_lock`.
  qts::Mutex lock;
};

inline void count(Context& ctx, Statistic s, uint64_t n = 1) {
  ctx.statistics[static_cast<size_t>(s)].running.fetch_add(n, std::memory_order_relaxed);
}
inline void uncount(Context& ctx, Statistic s, uint64_t n) {
  ctx.statistics[static_cast<size_t>(s)].running.fetch_sub(n, std::memory_order_relaxed);
}
inline uint64_t statistic(const Context& ctx, Statistic s) {
  return ctx.statistics[static_cast<size_t>(s)].running.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- heaps and buffers

Heap* create_heap(Context& ctx, uint8_t kind, uint64_t size, Allocator allocator,
                  const std::source_location& location = std::source_location::current());
Buffer* create_buffer(Context& ctx, uint8_t kind, uint64_t size, Allocator allocator,
                      const std::source_location& location = std::source_location::current());
void destroy_heap(Context& ctx, Heap* heap, const std::source_location& location = std::source_location::current());
void destroy_buffer(Buffer* buffer);
// The heap that holds a buffer's data now: the end of its replacement chain.
Heap* current_heap(Heap* heap);

// ---------------------------------------------------------------- recording

// An Initialize of a texture or heap, with an optional completion flag the
// back end sets to 1.
bool record_initialize(Context& ctx, Resource resource, std::atomic<uint8_t>* completion = nullptr,
                       const std::source_location& location = std::source_location::current());
// A Destroy of the texture, listed for `execute` to free.
bool destroy_texture(Context& ctx, Texture* texture,
                     const std::source_location& location = std::source_location::current());
bool record_upload(Context& ctx, Transfer* transfer, Resource resource, const Resource_Region& region,
                   const std::source_location& location = std::source_location::current());
bool record_clear(Context& ctx, Resource resource, const Resource_Region& region, const Command_Clear_Data& data,
                  const std::source_location& location = std::source_location::current());

// The context's pools made with the back end's sizes (`pool_init` of each in
// record order); false leaves none made.
bool context_pools_init(Context& ctx, const Backend_Sizes& sizes, Allocator allocator);
void context_pools_fini(Context& ctx, Allocator allocator);

}  // namespace qri
