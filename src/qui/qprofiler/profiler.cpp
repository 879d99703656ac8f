/*
 * Collects timed zones from running threads and turns them into one call tree per thread and
 * frame. A writer takes a ticket from an atomic counter, fills the slot it names and publishes it;
 * end_frame switches between the two event buffers and replays the finished one into a ring of
 * frames. OpenGL zones carry timestamp queries, polled later for their results. Nodes, roots and
 * timestamps come from a block pool and are recycled through free lists. Those lists take no lock,
 * so OpenGL zones, end_frame, init and fini belong on one thread.
 */
#include "qui/qprofiler/profiler.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "gl/gl.h"
#include "qts/hash.h"

namespace quorvane_profiler {

namespace {

Global_State g_state;

// The counter packs the active buffer into its top bit and the next slot into the other 31, so a
// single atomic add yields a matching pair.
constexpr uint32_t BUFFER_BIT = 0x80000000u;
constexpr uint32_t SLOT_MASK = 0x7fffffffu;
constexpr int32_t TIMESTAMP_EXPIRE_FRAMES = 120;

// Cached per thread, so the system call is made once and not for each event.
uint32_t current_thread_id() {
  thread_local uint32_t id = uint32_t(syscall(SYS_gettid));
  return id;
}

bool has_flag(Profiler_Flag f) {
  return (g_state.flags.load(std::memory_order_relaxed) & Profiler_Flags::mask(f)) != 0;
}

// Copies the name, cut to NAME_CAPACITY, so the caller's string may die after the call. The view
// points into this very Event: whoever copies an Event must point the copy's name at its own
// buffer, as new_profile_node does.
void set_name(Event& e, std::string_view name) {
  size_t n = std::min(name.size(), NAME_CAPACITY);
  std::memcpy(e.name_buf, name.data(), n);
  e.name = std::string_view(e.name_buf, n);
}

// Takes a slot and writes the event into it; a full buffer drops the event.
// `value` runs only once a slot is obtained, so a dropped OpenGL event makes
// no timestamp.
template <typename Value_Fn>
void record(Event_Kind kind, std::string_view name, const std::source_location& location, Value_Fn value) {
  // Ticket 0x80000005 means buffer 1, slot 5. The counter also advances for dropped events, which
  // is why end_frame clamps the count it reads.
  uint32_t ticket = g_state.counter.fetch_add(1, std::memory_order_acq_rel);
  uint32_t buffer = ticket >> 31;
  uint32_t slot = ticket & SLOT_MASK;
  if (slot >= EVENT_BUFFER_SIZE) return;
  Event& e = g_state.events[buffer][slot];
  e = Event{};
  e.kind = kind;
  e.clock = now();
  e.core_index = 0;
  e.thread_id = current_thread_id();
  e.location = location;
  set_name(e, name);
  e.id = ticket;
  e.value = value();
  // Must stay the last write: the release store makes the whole event visible to end_frame, which
  // reads the slot as soon as it sees the 1.
  g_state.published[buffer][slot].store(1, std::memory_order_release);
}

Event_Value no_value() {
  Event_Value v;
  v.event = nullptr;
  return v;
}

Event_Value timestamp_value() {
  Event_Value v;
  v.timestamp = opengl_timestamp_create();
  return v;
}

// One step of the zone hash: FNV-1a 64 from `seed` plus the offset basis,
// with the top bit cleared and 0 turned into 1.
uint64_t hash_step(const void* data, size_t n, uint64_t seed) {
  uint64_t h = qts::fnv64a(data, n, seed + qts::FNV64_BASIS) & 0x7fffffffffffffffull;
  return h == 0 ? 1 : h;
}

// Identifies a zone by call site and name, each step seeding the next. The same site gives the
// same key in each frame, while two names used at one site give two keys. Line and column are
// hashed as little-endian bytes, so the host's byte order does not matter.
uint64_t zone_key_of(const Event& e) {
  std::string_view file = e.location.file_name();
  std::string_view proc = e.location.function_name();
  uint32_t line = e.location.line();
  uint32_t column = e.location.column();
  unsigned char line_le[4], column_le[4];
  for (int i = 0; i < 4; ++i) {
    line_le[i] = uint8_t(line >> (8 * i));
    column_le[i] = uint8_t(column >> (8 * i));
  }
  // The first step starts from the bare offset basis.
  uint64_t h = hash_step(file.data(), file.size(), 0);
  h = hash_step(line_le, 4, h);
  h = hash_step(column_le, 4, h);
  h = hash_step(proc.data(), proc.size(), h);
  return hash_step(e.name.data(), e.name.size(), h);
}

void* pool_allocator_proc(void* data, Allocator_Mode mode, size_t size, size_t, void*, size_t,
                          const std::source_location&) {
  if (mode == Allocator_Mode::ALLOC) return static_cast<Block_Pool*>(data)->alloc(size);
  return nullptr;  // freed only as a whole
}

// The pool hands back raw memory without running destructors, so T must not own anything that its
// destructor would have to free.
template <typename T>
T* pool_new() {
  return new (g_state.pool.alloc(sizeof(T))) T{};
}

// Polls without waiting for the GPU. A positive answer is kept in the Ready flag, so later calls
// need no OpenGL call.
bool query_available(OpenGL_Timestamp* t) {
  if (t->flags.has(OpenGL_Timestamp_Flag::Ready)) return true;
  GLint available = 0;
  gl::api.GetQueryObjectiv(t->query, GL_QUERY_RESULT_AVAILABLE, &available);
  if (available) t->flags.add(OpenGL_Timestamp_Flag::Ready);
  return available != 0;
}

// Asking for a result that is not there yet makes the driver wait for the GPU, so callers check
// query_available first.
int64_t query_result(OpenGL_Timestamp* t) {
  GLint64 value = 0;
  gl::api.GetQueryObjecti64v(t->query, GL_QUERY_RESULT, &value);
  return value;
}

void harvest_delayed_queries() {
  for (auto& [name, list] : g_state.delayed) {
    for (size_t i = 0; i < list.queries.size();) {
      Delayed_GPU_Query& q = list.queries[i];
      if (q.begin == nullptr || q.end == nullptr) {
        ++i;
        continue;
      }
      bool begin_ready = query_available(q.begin);
      bool end_ready = query_available(q.end);
      if (!begin_ready || !end_ready) {
        ++i;
        continue;
      }
      // Both results are read before the timestamps expire, because an expired one can be handed
      // out again and its query overwritten.
      int64_t duration = query_result(q.end) - query_result(q.begin);
      opengl_timestamp_expire(q.begin);
      opengl_timestamp_expire(q.end);
      // i stays put, since the erase moves the next query into this position.
      list.queries.erase(list.queries.begin() + ptrdiff_t(i));
      record_delayed_duration(list, duration);
    }
  }
}

// Replays one event into the current frame. A frame marker closes that frame and opens the next; a
// begin adds a node and descends into it; an end closes the thread's innermost open node and
// climbs back. Ends are matched by nesting alone, the name on the end event is not compared.
void take_event(Event& e) {
  Profile_Frame& frame = g_state.frames[g_state.current_frame];
  if (e.kind == Event_Kind::Frame_Marker) {
    frame.end = e.clock;
    frame.duration = e.value.duration;
    e.value.duration = 0;
    // While paused, the finished frame is emptied and its slot used again, so the frames already
    // in the ring stay as they are.
    if (has_flag(Profiler_Flag::Paused)) {
      free_frame(frame);
    } else {
      g_state.last_frame = g_state.current_frame;
      g_state.current_frame = (g_state.current_frame + 1) % MAX_FRAMES;
      // The ring is full when the new slot is the oldest frame. With 4 slots, 0 to 2 finished and
      // 3 just closed, current wraps to 0, frame 0 is freed and first_frame becomes 1.
      if (g_state.current_frame == g_state.first_frame) {
        free_frame(g_state.frames[g_state.first_frame]);
        g_state.first_frame = (g_state.first_frame + 1) % MAX_FRAMES;
      }
    }
    Profile_Frame& next = g_state.frames[g_state.current_frame];
    next.index = g_state.frame_index++;
    next.start = e.clock;
    return;
  }
  Thread_Root* root = get_root_from_thread(frame, get_thread(e.thread_id));
  switch (e.kind) {
    case Event_Kind::Begin_Block:
    case Event_Kind::Begin_OpenGL_Block: {
      bool opengl = e.kind == Event_Kind::Begin_OpenGL_Block;
      frame.begin_count += 1;
      Profile_Node* node = new_profile_node(opengl ? 1 : 0, e, root);
      if (opengl) {
        if (node != nullptr) {
          node->gpu_begin = e.value.timestamp;
        } else if (e.value.timestamp != nullptr) {
          opengl_timestamp_expire(e.value.timestamp);  // no node keeps it
        }
        e.value.timestamp = nullptr;
      }
      // Without a node, root->current is left alone; descending to null would lose the thread's
      // position.
      if (node != nullptr) root->current = node;
      break;
    }
    case Event_Kind::End_Block:
    case Event_Kind::End_OpenGL_Block: {
      bool opengl = e.kind == Event_Kind::End_OpenGL_Block;
      Profile_Node* current = root->current;
      // Null once the thread's root itself has been closed, as happens when a zone begun in an
      // earlier frame ends in this one.
      if (current != nullptr) {
        current->end = e.clock;
        current->duration = current->end - current->begin;
        // The thread's root node is never freed with the frame's nodes, so an
        // unbalanced end leaves its timestamp to the free list below.
        if (opengl && current != &root->root) {
          current->gpu_end = e.value.timestamp;
          e.value.timestamp = nullptr;
        }
        root->current = current->parent;
      }
      if (opengl && e.value.timestamp != nullptr) {
        opengl_timestamp_expire(e.value.timestamp);
        e.value.timestamp = nullptr;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------- pool

void* Block_Pool::alloc(size_t size) {
  if (size >= SEPARATE_THRESHOLD) {
    void* p = backing.alloc(size);
    std::memset(p, 0, size);
    separate.emplace_back(p, size);
    return p;
  }
  // Rounds up to a multiple of 8, so 13 becomes 16 and the next offset stays aligned.
  size = (size + 7) & ~size_t(7);
  // When the request does not fit, the rest of the block is left unused and the next block is
  // started, allocated only if there is none.
  if (blocks.empty() || offset + size > BLOCK_SIZE) {
    if (!blocks.empty()) {
      ++current_block;
      offset = 0;
    }
    if (current_block >= blocks.size()) blocks.push_back(backing.alloc(BLOCK_SIZE));
  }
  void* p = static_cast<char*>(blocks[current_block]) + offset;
  offset += size;
  return p;
}

// Invalidates each pointer the pool gave out, so nodes, roots, threads and timestamps must be
// forgotten along with it. The pool can be used again afterwards.
void Block_Pool::release() {
  for (void* b : blocks) backing.free(b, BLOCK_SIZE);
  for (auto& [p, n] : separate) backing.free(p, n);
  blocks.clear();
  separate.clear();
  current_block = 0;
  offset = 0;
}

size_t Block_Pool::reserved_bytes() const {
  size_t n = blocks.size() * BLOCK_SIZE;
  for (const auto& s : separate) n += s.second;
  return n;
}
// current_block is 0 both with no block and with one, hence the test for empty.
size_t Block_Pool::used_blocks() const { return blocks.empty() ? 0 : current_block + 1; }
size_t Block_Pool::unused_blocks() const { return blocks.size() - used_blocks(); }

// ---------------------------------------------------------------- state

Global_State& global_state() { return g_state; }

// Nanoseconds from an arbitrary start, untouched by changes to the system clock, so only
// differences between two readings mean anything.
int64_t now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Profiler_Flags flags() { return Profiler_Flags::from_bits(g_state.flags.load(std::memory_order_relaxed)); }

// Atomic or / and, so threads changing different flags at once do not undo each other's change.
void set_flag(Profiler_Flag flag, bool on) {
  if (on)
    g_state.flags.fetch_or(Profiler_Flags::mask(flag), std::memory_order_relaxed);
  else
    g_state.flags.fetch_and(~Profiler_Flags::mask(flag), std::memory_order_relaxed);
}

// A second call returns at once and its flags are ignored. The pool gets its backing allocator
// here, so nothing may be allocated from it earlier.
void init_global_state(Profiler_Flags initial_flags) {
  if (g_state.initialized) return;
  g_state.pool.backing = context().allocator;
  g_state.allocator = Allocator{pool_allocator_proc, &g_state.pool};
  g_state.timestamps.reserve(16);
  g_state.free_timestamps.reserve(16);
  g_state.flags.store(initial_flags.bits, std::memory_order_relaxed);
  // The first frame is measured from here when the loop stores no start.
  g_state.frame_start = now();
  g_state.initialized = true;
}

void fini_global_state() {
  if (!g_state.initialized) return;
  g_state.delayed.clear();
  // The query names live inside pool memory, so they are deleted before the pool is released. This
  // needs a current OpenGL context.
  for (OpenGL_Timestamp* t : g_state.timestamps)
    if (t->query != 0) gl::api.DeleteQueries(1, &t->query);
  g_state.timestamps = {};
  g_state.free_timestamps = {};
  g_state.pool.release();
  g_state.initialized = false;
  // Back to the state of a fresh process, so that a later start finds no
  // frame, thread or event of this run.
  g_state.flags.store(0, std::memory_order_relaxed);
  // buffer_index and the counter's top bit must agree, so both go back to buffer 0 together.
  g_state.buffer_index = 0;
  g_state.counter.store(0, std::memory_order_relaxed);
  // A 1 left behind would let end_frame read a slot before its new writer has finished.
  for (auto& buffer : g_state.published)
    for (auto& p : buffer) p.store(0, std::memory_order_relaxed);
  g_state.frame_index = 0;
  g_state.view_frame = g_state.last_frame = g_state.first_frame = g_state.current_frame = 0;
  // These frames point to roots and nodes in the released pool.
  for (Profile_Frame& f : g_state.frames) f = Profile_Frame{};
  g_state.viewing_frame_offset = 0;
  g_state.thread_count = 0;
  g_state.threads = g_state.free_threads = nullptr;
  g_state.frame_start = g_state.frame_end = 0;
  g_state.free_nodes = nullptr;
}

// ---------------------------------------------------------------- recording

void begin_block(std::string_view name, std::source_location location) {
  if (has_flag(Profiler_Flag::Event_Recording)) record(Event_Kind::Begin_Block, name, location, no_value);
}

void end_block(std::string_view name, std::source_location location) {
  if (has_flag(Profiler_Flag::Event_Recording)) record(Event_Kind::End_Block, name, location, no_value);
}

// The debug group does not depend on event recording. Its flag is read again in end_opengl_block,
// so it must not change between the two calls or pushes and pops no longer pair up. The length is
// passed along, so the name needs no terminating zero.
void begin_opengl_block(std::string_view name, std::source_location location) {
  if (has_flag(Profiler_Flag::Event_Recording))
    record(Event_Kind::Begin_OpenGL_Block, name, location, timestamp_value);
  if (has_flag(Profiler_Flag::OpenGL_Debug_Groups)) {
    size_t n = std::min(name.size(), NAME_CAPACITY);
    gl::api.PushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, GLsizei(n), name.data());
  }
}

void end_opengl_block(std::string_view name, std::source_location location) {
  if (has_flag(Profiler_Flag::OpenGL_Debug_Groups)) gl::api.PopDebugGroup();
  if (has_flag(Profiler_Flag::Event_Recording))
    record(Event_Kind::End_OpenGL_Block, name, location, timestamp_value);
}

// Asks the GPU to note its time once it reaches this point in the command stream; the result comes
// later. A recycled timestamp keeps its query name, and `timestamps` lists each one created so
// that fini can delete the names.
OpenGL_Timestamp* opengl_timestamp_create() {
  OpenGL_Timestamp* t;
  if (!g_state.free_timestamps.empty()) {
    t = g_state.free_timestamps.back();
    g_state.free_timestamps.pop_back();
  } else {
    t = pool_new<OpenGL_Timestamp>();
    g_state.timestamps.push_back(t);
  }
  t->frame_index = g_state.frame_index;
  t->cpu = now();
  t->gpu = 0;
  // Clears Expired, so it can be freed again, and Ready, which would otherwise pass off the
  // previous use's result as the new one.
  t->flags = {};
  t->expire_frames = TIMESTAMP_EXPIRE_FRAMES;
  if (t->query == 0) gl::api.GenQueries(1, &t->query);
  gl::api.QueryCounter(t->query, GL_TIMESTAMP);
  return t;
}

// The Expired flag keeps a timestamp from entering the free list twice, which would give two zones
// the same query. Holders should drop their pointer after this call, since the timestamp may soon
// be reused.
void opengl_timestamp_expire(OpenGL_Timestamp* t) {
  if (t == nullptr || t->flags.has(OpenGL_Timestamp_Flag::Expired)) return;
  g_state.free_timestamps.push_back(t);
  t->flags.add(OpenGL_Timestamp_Flag::Expired);
}

// Nothing is listed until end_delayed_gpu_query gets this value back; a query never ended keeps
// its timestamp out of reuse.
Delayed_GPU_Query begin_delayed_gpu_query(std::string_view name) {
  return Delayed_GPU_Query{name, opengl_timestamp_create(), nullptr};
}

void end_delayed_gpu_query(Delayed_GPU_Query query) {
  query.end = opengl_timestamp_create();
  g_state.delayed[std::string(query.name)].queries.push_back(query);
}

// Overwrites the oldest duration once the ring is full; count then stays at DELAYED_DURATIONS.
void record_delayed_duration(Delayed_GPU_Query_List& list, int64_t duration) {
  list.durations[list.index] = duration;
  list.index = (list.index + 1) % DELAYED_DURATIONS;
  list.count = std::min(list.count + 1, DELAYED_DURATIONS);
}

// The ring fills from index 0, so the first `count` entries are the valid ones, in whatever order.
// Durations 100, 200 and 300 average 200; an unknown name or an empty list gives 0.
int64_t get_average(std::string_view name) {
  auto it = g_state.delayed.find(std::string(name));
  if (it == g_state.delayed.end()) return 0;
  const Delayed_GPU_Query_List& list = it->second;
  double sum = 0;
  for (uint32_t i = 0; i < list.count; ++i) sum += double(list.durations[i]);
  return int64_t(sum / double(std::max(list.count, 1u)));
}

// ---------------------------------------------------------------- frames

void end_frame(std::source_location location) {
  g_state.buffer_index = 1 - g_state.buffer_index;
  // One exchange closes the old buffer and opens the new one at slot 0, so a ticket falls on one
  // side or the other. If the counter was 7, it becomes 0x80000000 and buffer 0 is read with 7
  // events.
  uint32_t old = g_state.counter.exchange(g_state.buffer_index * BUFFER_BIT, std::memory_order_acq_rel);
  uint32_t finished = old >> 31;
  uint32_t count = std::min(old & SLOT_MASK, EVENT_BUFFER_SIZE);

  if (!has_flag(Profiler_Flag::Paused)) g_state.view_frame = g_state.last_frame;

  // Every slot below `count` was handed out before the exchange. A writer on
  // another thread may still be filling its slot: wait for its release store
  // (a few instructions away, it takes no lock) before reading the event.
  for (uint32_t slot = 0; slot < count; ++slot) {
    std::atomic<uint8_t>& published = g_state.published[finished][slot];
    while (published.load(std::memory_order_acquire) == 0) std::this_thread::yield();
    // Before init the events are still drained, but no tree is built, as the pool has no backing
    // yet.
    if (g_state.initialized) take_event(g_state.events[finished][slot]);
    published.store(0, std::memory_order_relaxed);
  }

  g_state.frame_end = now();
  // The marker lands in the buffer just opened, so the next end_frame replays it, after the events
  // of the frame it closes. A frame is therefore complete one call later.
  if (has_flag(Profiler_Flag::Event_Recording)) {
    int64_t duration = g_state.frame_end - g_state.frame_start;
    record(Event_Kind::Frame_Marker, "Frame Marker", location, [duration] {
      Event_Value v;
      v.duration = duration;
      return v;
    });
  }
  // The next frame starts where this one ended. The main loop refines this
  // with its own start; a loop that stores none still measures each frame on
  // its own instead of everything since the first.
  g_state.frame_start = g_state.frame_end;

  harvest_delayed_queries();
}

// Returns the frame's nodes to the free list and checks their number against node_count. Thread
// root nodes are embedded in their Thread_Root and not counted.
void free_frame(Profile_Frame& frame, std::source_location location) {
  int32_t count = 0;
  Thread_Root* last_root = nullptr;
  for (Thread_Root* r = frame.roots; r != nullptr; r = r->next) {
    for (Profile_Node* c = r->root.first_child; c != nullptr;) {
      Profile_Node* next = c->next_sibling;
      free_profile_node(c, count);
      c = next;
    }
    last_root = r;
  }
  if (count != frame.node_count)
    qts::fatal_with_kind("Runtime assertion", fmt::format("{} == {}", count, frame.node_count), location);
  // The roots are kept for the next frame in this slot, ahead of any spares
  // it did not use.
  if (last_root != nullptr) {
    last_root->next = frame.spare_roots;
    frame.spare_roots = frame.roots;
  }
  frame.index = frame.start = frame.end = frame.duration = 0;
  frame.node_count = frame.begin_count = 0;
  frame.roots = nullptr;
}

// Frees the node and its subtree, adding to count for the check in free_frame. Its child links
// survive being put on the free list, so the children can still be walked. Recursion is as deep as
// the zones are nested.
void free_profile_node(Profile_Node* node, int32_t& count) {
  count += 1;
  node->next_free = g_state.free_nodes;
  g_state.free_nodes = node;
  if (node->gpu_begin != nullptr) opengl_timestamp_expire(node->gpu_begin);
  if (node->gpu_end != nullptr) opengl_timestamp_expire(node->gpu_end);
  node->gpu_begin = node->gpu_end = nullptr;
  for (Profile_Node* c = node->first_child; c != nullptr;) {
    Profile_Node* next = c->next_sibling;
    free_profile_node(c, count);
    c = next;
  }
}

Profile_Node* new_profile_node(int32_t kind, const Event& event, Thread_Root* thread_root) {
  Profile_Node* parent = thread_root->current;
  // Tested before node_count grows, so that the count matches the nodes really linked into the
  // tree.
  if (parent == nullptr) return nullptr;
  Profile_Frame& frame = g_state.frames[g_state.current_frame];
  frame.node_count += 1;
  Profile_Node* node = g_state.free_nodes;
  if (node != nullptr) {
    g_state.free_nodes = node->next_free;
    *node = Profile_Node{};
  } else {
    node = pool_new<Profile_Node>();
  }
  node->kind = kind;
  node->event = event;
  // The copied view still points into the event buffer, which later frames overwrite, so it is
  // moved to the node's own copy of the name.
  node->event.name = std::string_view(node->event.name_buf, event.name.size());
  node->parent = parent;
  node->thread_root = thread_root;
  node->begin = event.clock;
  node->zone_key = zone_key_of(node->event);
  // The node's position in the frame tells repeated zones apart: the frame's third node hashes its
  // key with seed 3, so ids differ where zone keys are equal.
  int64_t occurrence = frame.node_count;
  node->id = hash_step(&node->zone_key, sizeof node->zone_key, uint64_t(occurrence));
  if (parent->first_child == nullptr)
    parent->first_child = node;
  else
    parent->last_child->next_sibling = node;
  // Appending at the end keeps siblings in the order they began.
  parent->last_child = node;
  return node;
}

// Finds the thread by a linear search or adds it, numbering threads in the order their events are
// first seen.
Profile_Thread* get_thread(uint32_t thread_id) {
  for (Profile_Thread* t = g_state.threads; t != nullptr; t = t->next)
    if (t->thread_id == thread_id) return t;
  Profile_Thread* t = g_state.free_threads;
  if (t != nullptr) {
    g_state.free_threads = t->next;
    *t = Profile_Thread{};
  } else {
    t = pool_new<Profile_Thread>();
  }
  t->thread_id = thread_id;
  t->index = g_state.thread_count++;
  t->next = g_state.threads;
  g_state.threads = t;
  return t;
}

// Finds or creates this thread's root in the given frame. A new root starts at the frame's start
// and is the open node, so the thread's first zone becomes its child.
Thread_Root* get_root_from_thread(Profile_Frame& frame, Profile_Thread* thread) {
  for (Thread_Root* r = frame.roots; r != nullptr; r = r->next)
    if (r->thread == thread) return r;
  Thread_Root* r = frame.spare_roots;
  if (r != nullptr) {
    frame.spare_roots = r->next;
    *r = Thread_Root{};
  } else {
    r = pool_new<Thread_Root>();
  }
  r->thread = thread;
  r->root.begin = frame.start;
  r->root.thread_root = r;
  r->current = &r->root;
  r->next = frame.roots;
  frame.roots = r;
  return r;
}

// Can be called repeatedly: it leaves the node alone until both results are there, then stores
// them and drops the timestamps, after which further calls return at once.
void resolve_gpu_timing(Profile_Node* node) {
  OpenGL_Timestamp* b = node->gpu_begin;
  OpenGL_Timestamp* e = node->gpu_end;
  if (b == nullptr || e == nullptr) return;
  // An expired timestamp may already serve another zone, so its result is not read and the node's
  // GPU times stay as they were.
  bool expired = b->flags.has(OpenGL_Timestamp_Flag::Expired) || e->flags.has(OpenGL_Timestamp_Flag::Expired);
  if (!expired) {
    if (!query_available(b) || !query_available(e)) return;
    node->gpu_begin_time = query_result(b);
    node->gpu_end_time = query_result(e);
    node->gpu_duration = node->gpu_end_time - node->gpu_begin_time;
  }
  opengl_timestamp_expire(b);
  opengl_timestamp_expire(e);
  node->gpu_begin = node->gpu_end = nullptr;
}

}  // namespace quorvane_profiler
