#pragma once
// The frame profiler. Code marks CPU zones (begin_block/end_block) and
// OpenGL zones (begin_opengl_block/end_opengl_block, which also issue GPU
// timestamp queries and optional debug groups). Events go lock-free into one
// of two fixed buffers; once per frame `end_frame` swaps them and turns the
// finished buffer into one zone tree per thread inside a ring of 128 frames.
// Any thread may record CPU zones; OpenGL zones, `end_frame` and everything
// else run on the main thread, where the OpenGL context is current.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qts/bit_set.h"
#include "qts/runtime.h"

namespace quorvane_profiler {

inline constexpr uint32_t EVENT_BUFFER_SIZE = 16384;
inline constexpr uint32_t MAX_FRAMES = 128;
inline constexpr size_t NAME_CAPACITY = 256;
inline constexpr uint32_t DELAYED_DURATIONS = 32;

enum class Event_Kind : int32_t {
  Unknown = 0,
  Frame_Marker = 1,
  Begin_Block = 2,
  End_Block = 3,
  Begin_OpenGL_Block = 4,
  End_OpenGL_Block = 5,
};

enum class OpenGL_Timestamp_Flag : uint8_t { Ready = 0, Expired = 1 };
using OpenGL_Timestamp_Flags = Bit_Set<OpenGL_Timestamp_Flag, uint8_t>;

enum class Profiler_Flag : uint8_t { OpenGL_Debug_Groups = 0, Event_Recording = 1, Paused = 2 };
using Profiler_Flags = Bit_Set<Profiler_Flag, uint32_t>;

struct OpenGL_Timestamp {
  int64_t frame_index = 0;  // the global frame index at creation
  int64_t cpu = 0;          // raw monotonic clock at creation (ns)
  int64_t gpu = 0;
  uint32_t query = 0;  // GL query object, 0 until generated
  OpenGL_Timestamp_Flags flags;
  int32_t expire_frames = 0;
};

struct Event;

union Event_Value {
  Event* event;
  OpenGL_Timestamp* timestamp;  // OpenGL events
  int64_t duration;             // frame markers (ns)
};

struct Event {
  Event_Kind kind = Event_Kind::Unknown;
  int64_t duration = 0;
  int64_t clock = 0;  // CLOCK_MONOTONIC_RAW (ns)
  std::source_location location;
  uintptr_t id = 0;  // the counter value that handed out the slot
  uint32_t thread_id = 0;
  uint32_t core_index = 0;
  std::string_view name;  // into name_buf
  char name_buf[NAME_CAPACITY];
  Event_Value value;
};

struct Profile_Thread {
  Profile_Thread* next = nullptr;
  uint32_t thread_id = 0;
  uint32_t index = 0;
};

struct Thread_Root;

struct Profile_Node {
  int32_t kind = 0;  // 0 CPU, 1 OpenGL
  uint64_t id = 0;
  uint64_t zone_key = 0;
  Event event{};  // the begin event; its name points into its own name_buf
  Profile_Node* parent = nullptr;
  Profile_Node* next_sibling = nullptr;
  Profile_Node* first_child = nullptr;
  Profile_Node* last_child = nullptr;
  Profile_Node* next_free = nullptr;
  Thread_Root* thread_root = nullptr;
  int64_t begin = 0;
  int64_t end = 0;
  int64_t duration = 0;
  OpenGL_Timestamp* gpu_begin = nullptr;
  OpenGL_Timestamp* gpu_end = nullptr;
  int64_t gpu_begin_time = 0;
  int64_t gpu_end_time = 0;
  int64_t gpu_duration = 0;
};

struct Thread_Root {
  Thread_Root* next = nullptr;
  Profile_Thread* thread = nullptr;
  Profile_Node root;
  Profile_Node* current = nullptr;  // the open node of this thread
};

struct Profile_Frame {
  int64_t index = 0;
  int64_t start = 0;
  int64_t end = 0;
  int64_t duration = 0;
  int32_t node_count = 0;
  int32_t begin_count = 0;
  Thread_Root* roots = nullptr;
  Thread_Root* spare_roots = nullptr;
};

struct Delayed_GPU_Query {
  std::string_view name;
  OpenGL_Timestamp* begin = nullptr;
  OpenGL_Timestamp* end = nullptr;
};

struct Delayed_GPU_Query_List {
  std::vector<Delayed_GPU_Query> queries;  // waiting for their results
  int64_t durations[DELAYED_DURATIONS] = {};
  uint32_t index = 0;  // next ring position
  uint32_t count = 0;  // filled entries
};

// A growing pool of 64 KiB blocks carved in order; large requests are
// allocated on their own. Freed only as a whole.
struct Block_Pool {
  static constexpr size_t BLOCK_SIZE = 65536;
  static constexpr size_t SEPARATE_THRESHOLD = 6554;

  Allocator backing;
  std::vector<void*> blocks;
  size_t current_block = 0;  // blocks before it are full
  size_t offset = 0;         // used bytes of the current block
  std::vector<std::pair<void*, size_t>> separate;

  void* alloc(size_t size);
  void release();
  size_t reserved_bytes() const;
  size_t used_blocks() const;
  size_t unused_blocks() const;
};

struct Global_State {
  uint32_t buffer_index = 0;
  std::atomic<uint32_t> counter{0};  // bit 31: buffer being written; bits 0-30: next slot
  Event events[2][EVENT_BUFFER_SIZE];
  bool initialized = false;
  std::atomic<uint32_t> flags{0};  // Profiler_Flags bits
  Block_Pool pool;
  Allocator allocator;  // over the pool
  int64_t frame_index = 0;
  uint32_t view_frame = 0;
  uint32_t last_frame = 0;
  uint32_t first_frame = 0;
  uint32_t current_frame = 0;
  Profile_Frame frames[MAX_FRAMES];
  uint32_t viewing_frame_offset = 0;
  uint32_t thread_count = 0;
  Profile_Thread* threads = nullptr;
  Profile_Thread* free_threads = nullptr;
  // The start of the frame being recorded: stored by the main loop at the
  // top of each frame, else the end of the previous frame (or the start-up).
  int64_t frame_start = 0;
  int64_t frame_end = 0;
  Profile_Node* free_nodes = nullptr;
  std::vector<OpenGL_Timestamp*> timestamps;
  std::vector<OpenGL_Timestamp*> free_timestamps;
  std::unordered_map<std::string, Delayed_GPU_Query_List> delayed;
  // Set by the recording thread with a release store once the slot's event
  // is written, so that `end_frame` never reads an event another thread is
  // still writing; cleared again as the slot is read.
  std::atomic<uint8_t> published[2][EVENT_BUFFER_SIZE];
};

// The process-wide profiler state (read by the profiler panel).
Global_State& global_state();

// CLOCK_MONOTONIC_RAW in nanoseconds.
int64_t now();

Profiler_Flags flags();
void set_flag(Profiler_Flag flag, bool on);

// Recording, from any thread (OpenGL zones from the main thread only).
void begin_block(std::string_view name, std::source_location location = std::source_location::current());
void end_block(std::string_view name, std::source_location location = std::source_location::current());
void begin_opengl_block(std::string_view name, std::source_location location = std::source_location::current());
void end_opengl_block(std::string_view name, std::source_location location = std::source_location::current());

OpenGL_Timestamp* opengl_timestamp_create();
void opengl_timestamp_expire(OpenGL_Timestamp* timestamp);

Delayed_GPU_Query begin_delayed_gpu_query(std::string_view name);
void end_delayed_gpu_query(Delayed_GPU_Query query);
// Adds one duration to the list's ring of the last 32.
void record_delayed_duration(Delayed_GPU_Query_List& list, int64_t duration);
// Mean of the kept durations of `name` in ns; 0 for an unknown name.
int64_t get_average(std::string_view name);

void init_global_state(Profiler_Flags flags);
void fini_global_state();

// Once per frame on the main thread, after the frame's rendering.
void end_frame(std::source_location location = std::source_location::current());

void free_frame(Profile_Frame& frame, std::source_location location = std::source_location::current());
void free_profile_node(Profile_Node* node, int32_t& count);
Profile_Node* new_profile_node(int32_t kind, const Event& event, Thread_Root* thread_root);
Profile_Thread* get_thread(uint32_t thread_id);
Thread_Root* get_root_from_thread(Profile_Frame& frame, Profile_Thread* thread);

// Reads the GPU times of an OpenGL node once the driver has them.
void resolve_gpu_timing(Profile_Node* node);

// A CPU zone for the rest of the enclosing scope.
struct Scoped_Block {
  std::string_view name;
  std::source_location location;
  explicit Scoped_Block(std::string_view n, std::source_location loc = std::source_location::current())
      : name(n), location(loc) {
    begin_block(name, location);
  }
  ~Scoped_Block() { end_block(name, location); }
  Scoped_Block(const Scoped_Block&) = delete;
  Scoped_Block& operator=(const Scoped_Block&) = delete;
};

// An OpenGL zone for the rest of the enclosing scope.
struct Scoped_OpenGL_Block {
  std::string_view name;
  std::source_location location;
  explicit Scoped_OpenGL_Block(std::string_view n, std::source_location loc = std::source_location::current())
      : name(n), location(loc) {
    begin_opengl_block(name, location);
  }
  ~Scoped_OpenGL_Block() { end_opengl_block(name, location); }
  Scoped_OpenGL_Block(const Scoped_OpenGL_Block&) = delete;
  Scoped_OpenGL_Block& operator=(const Scoped_OpenGL_Block&) = delete;
};

}  // namespace quorvane_profiler
