#include "qts/runtime.h"

#include <atomic>

#include "qts/log_location.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "qts/sync.h"

// ---------------------------------------------------------------- heap

namespace {

// The heap uses the C allocator's aligned allocation so that a block can be
// freed without knowing the alignment it was made with.
void* heap_alloc_zeroed(size_t size, size_t align) {
  if (align < alignof(std::max_align_t)) align = alignof(std::max_align_t);
  size_t rounded = (size == 0 ? 1 : size + align - 1) / align * align;
  void* p = std::aligned_alloc(align, rounded);
  if (p) std::memset(p, 0, rounded);
  return p;
}

void* heap_proc(void*, Allocator_Mode mode, size_t size, size_t align, void* old_ptr, size_t old_size,
                const std::source_location&) {
  switch (mode) {
    case Allocator_Mode::ALLOC:
      return heap_alloc_zeroed(size, align);
    case Allocator_Mode::FREE:
      std::free(old_ptr);
      return nullptr;
    case Allocator_Mode::RESIZE: {
      void* p = heap_alloc_zeroed(size, align);
      if (!p) return nullptr;
      if (old_ptr) {
        std::memcpy(p, old_ptr, old_size < size ? old_size : size);
        std::free(old_ptr);
      }
      return p;
    }
    case Allocator_Mode::FREE_ALL:
      return nullptr;  // the heap has no "all"
  }
  return nullptr;
}

}  // namespace

Allocator heap_allocator() { return Allocator{heap_proc, nullptr}; }

void* Allocator::alloc(size_t size, size_t align, std::source_location loc) const {
  return procedure(data, Allocator_Mode::ALLOC, size, align, nullptr, 0, loc);
}
void Allocator::free(void* ptr, size_t size, std::source_location loc) const {
  if (ptr) procedure(data, Allocator_Mode::FREE, 0, alignof(std::max_align_t), ptr, size, loc);
}
void Allocator::free_all(std::source_location loc) const {
  procedure(data, Allocator_Mode::FREE_ALL, 0, 0, nullptr, 0, loc);
}

// ---------------------------------------------------------------- arena

struct Arena::Block {
  Block* next;
  size_t size;
  size_t used;
  alignas(std::max_align_t) unsigned char bytes[1];
};

Arena::~Arena() { free_all(); }

namespace {

Arena::Block* new_arena_block(size_t bytes, Arena::Block* next);

}  // namespace

void* Arena::alloc(size_t size, size_t align) {
  if (align == 0) align = 1;
  if (head) {
    uintptr_t base = reinterpret_cast<uintptr_t>(head->bytes);
    uintptr_t at = (base + head->used + align - 1) & ~(uintptr_t(align) - 1);
    if (at >= base && at - base <= head->size && size <= head->size - (at - base)) {
      head->used = at + size - base;
      used_total += size;
      return reinterpret_cast<void*>(at);
    }
  }
  if (size > SIZE_MAX / 2 - align - offsetof(Block, bytes)) return nullptr;
  // The block follows what is asked: this request and what the period asked
  // so far, never the size of the blocks before it, so that a block kept
  // over resets does not compound.
  Block* b = new_arena_block(std::max({block_size, size + align, used_total}), head);
  if (!b) return nullptr;
  head = b;
  return alloc(size, align);
}

bool Arena::extend(void* p, size_t old_size, size_t size) {
  if (!head || !p || size < old_size) return false;
  const uintptr_t base = reinterpret_cast<uintptr_t>(head->bytes), at = reinterpret_cast<uintptr_t>(p);
  if (at < base || at - base + old_size != head->used || size - old_size > head->size - head->used) return false;
  head->used += size - old_size;
  used_total += size - old_size;
  return true;
}

void Arena::reset() {
  if (!head) return;
  recent_use = std::max(used_total, recent_use / 2);
  const bool outgrown = head->next != nullptr;
  Block* b = head->next;
  while (b) {
    Block* n = b->next;
    std::free(b);
    b = n;
  }
  head->next = nullptr;
  head->used = 0;
  // The newest block is the largest, and a steady period reuses it. A
  // period that outgrew it gets one block of what it asked (and a quarter
  // more for alignment), so that the next such period makes none; one more
  // than four times what recent periods asked (left by a single large
  // period) goes.
  if (outgrown || head->size / 4 > std::max(block_size, recent_use)) {
    std::free(head);
    head = outgrown ? new_arena_block(std::max(block_size, used_total + used_total / 4), nullptr) : nullptr;
  }
  used_total = 0;
}

size_t Arena::reserved() const {
  size_t n = 0;
  for (const Block* b = head; b; b = b->next) n += b->size;
  return n;
}

void Arena::free_all() {
  Block* b = head;
  while (b) {
    Block* n = b->next;
    std::free(b);
    b = n;
  }
  head = nullptr;
  used_total = 0;
  recent_use = 0;
}

namespace {

Arena::Block* new_arena_block(size_t bytes, Arena::Block* next) {
  if (bytes > SIZE_MAX - offsetof(Arena::Block, bytes)) return nullptr;
  auto* b = static_cast<Arena::Block*>(std::malloc(offsetof(Arena::Block, bytes) + bytes));
  if (!b) return nullptr;
  b->next = next;
  b->size = bytes;
  b->used = 0;
  return b;
}

void* arena_proc(void* data, Allocator_Mode mode, size_t size, size_t align, void* old_ptr, size_t old_size,
                 const std::source_location&) {
  Arena* a = static_cast<Arena*>(data);
  switch (mode) {
    case Allocator_Mode::ALLOC: {
      void* p = a->alloc(size, align);
      if (p) std::memset(p, 0, size);
      return p;
    }
    case Allocator_Mode::FREE:
      return nullptr;  // arenas free in whole
    case Allocator_Mode::RESIZE: {
      // A buffer growing at the top of its block grows where it stands, so
      // that a growing buffer costs its final size rather than the sum of
      // every size it had.
      if (old_ptr && reinterpret_cast<uintptr_t>(old_ptr) % (align ? align : 1) == 0 &&
          a->extend(old_ptr, old_size, size)) {
        std::memset(static_cast<unsigned char*>(old_ptr) + old_size, 0, size - old_size);
        return old_ptr;
      }
      void* p = a->alloc(size, align);
      if (p) {
        std::memset(p, 0, size);
        if (old_ptr) std::memcpy(p, old_ptr, old_size < size ? old_size : size);
      }
      return p;
    }
    case Allocator_Mode::FREE_ALL:
      a->free_all();
      return nullptr;
  }
  return nullptr;
}

}  // namespace

Allocator Arena::allocator() { return Allocator{arena_proc, this}; }

// ---------------------------------------------------------------- context

namespace {
thread_local Arena t_default_arena;
thread_local Execution_Context t_context;
}  // namespace

Execution_Context& context() {
  if (!t_context.temp_arena) t_context.temp_arena = &t_default_arena;
  return t_context;
}

Allocator Execution_Context::temp_allocator() const {
  return temp_arena ? temp_arena->allocator() : ::context().temp_arena->allocator();
}

void* temp_alloc(size_t size, size_t align) {
  void* p = context().temp_arena->alloc(size, align);
  if (!p) qts::fatal("out of memory in the temporary allocator");
  return p;
}

std::string_view temp_copy(std::string_view s) {
  char* p = static_cast<char*>(temp_alloc(s.size() + 1, 1));
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return {p, s.size()};
}

void temp_reset() { context().temp_arena->reset(); }

// ---------------------------------------------------------------- arguments

namespace {
std::vector<std::string>& args_storage() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

const std::vector<std::string>& program_args() { return args_storage(); }

void set_program_args(int argc, char** argv) {
  auto& a = args_storage();
  a.clear();
  for (int64_t i = 0; i < int64_t(argc); ++i) a.emplace_back(argv[i] ? argv[i] : "");
}

// ---------------------------------------------------------------- source paths

std::string_view source_path_from_root(std::string_view file) {
  // The build maps the checkout to "Flamelux/"; everything before its first
  // occurrence is dropped.
  size_t at = file.find("Flamelux");
  if (at != std::string_view::npos) return file.substr(at);
  // A path the build did not map (an object from a cache that ignores the
  // maps): start it at the tree's top folders and name the root ourselves.
  std::string_view rest;
  for (std::string_view top : {"src/", "tests/", "bench/", "tools/"}) {
    size_t pos = file.rfind(fmt::format("/{}", top));
    if (pos != std::string_view::npos) {
      rest = file.substr(pos + 1);
      break;
    }
    if (file.starts_with(top)) {
      rest = file;
      break;
    }
  }
  if (rest.empty()) return file;
  // Source names are few and live for the whole run: intern them once.
  static qts::Mutex lock;
  static std::unordered_set<std::string>* names = new std::unordered_set<std::string>;
  lock.lock();
  std::string name = "Flamelux/";
  name.append(rest);
  std::string_view out = *names->insert(std::move(name)).first;
  lock.unlock();
  return out;
}

// ---------------------------------------------------------------- fatal path

namespace qts {

void fatal_with_kind(std::string_view kind, std::string_view message, const std::source_location& loc) {
  Execution_Context& ctx = context();
  if (ctx.assertion_handler) {
    // A handler that fails itself must not recurse into itself.
    Assertion_Handler h = ctx.assertion_handler;
    ctx.assertion_handler = nullptr;
    h(kind, message, loc);
  } else {
    std::string where = fmt::format("{}({}:{})", source_path_from_root(loc.file_name()), loc.line(), loc.column());
    std::fprintf(stderr, "%s: %.*s: %.*s [%s()]\n", where.c_str(), int(kind.size()), kind.data(),
                 int(message.size()), message.data(), loc.function_name());
    std::fflush(stderr);
  }
  std::abort();
}

void fatal(std::string_view message, std::source_location loc) { fatal_with_kind("Fatal error", message, loc); }

std::string format_duration(int64_t ns) {
  // Same shape as the usual "%v" of a duration: the largest unit that keeps
  // the integer part non-zero, up to three decimals, trailing zeros dropped.
  bool neg = ns < 0;
  uint64_t v = neg ? uint64_t(-(ns + 1)) + 1 : uint64_t(ns);
  auto trim = [](std::string s) {
    if (s.find('.') != std::string::npos) {
      while (!s.empty() && s.back() == '0') s.pop_back();
      if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
  };
  std::string out;
  if (v < 1000ull)
    out = fmt::format("{}ns", v);
  else if (v < 1000000ull)
    out = trim(fmt::format("{:.3f}", double(v) / 1e3)) + "µs";
  else if (v < 1000000000ull)
    out = trim(fmt::format("{:.3f}", double(v) / 1e6)) + "ms";
  else
    out = trim(fmt::format("{:.3f}", double(v) / 1e9)) + "s";
  return neg ? "-" + out : out;
}

}  // namespace qts

// ---------------------------------------------------------------- log calls

namespace {

// Logger procedures and their text-location companions: filled once per
// procedure, read without a lock.
struct Located_Pair {
  std::atomic<Logger_Proc> procedure{nullptr};
  std::atomic<Logger_Located_Proc> located{nullptr};
};
constexpr int LOCATED_PAIRS = 32;
Located_Pair g_located[LOCATED_PAIRS];
std::atomic<int> g_located_count{0};
qts::Mutex g_located_mutex;

Logger_Located_Proc located_companion(Logger_Proc procedure) {
  const int n = g_located_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i)
    if (g_located[i].procedure.load(std::memory_order_relaxed) == procedure)
      return g_located[i].located.load(std::memory_order_acquire);
  return nullptr;
}

}  // namespace

bool register_located_logger(Logger_Proc procedure, Logger_Located_Proc located) {
  g_located_mutex.lock();
  bool ok = true;
  const int n = g_located_count.load(std::memory_order_relaxed);
  int i = 0;
  while (i < n && g_located[i].procedure.load(std::memory_order_relaxed) != procedure) ++i;
  if (i < n) {
    g_located[i].located.store(located, std::memory_order_release);
  } else if (n < LOCATED_PAIRS) {
    g_located[n].located.store(located, std::memory_order_relaxed);
    g_located[n].procedure.store(procedure, std::memory_order_relaxed);
    g_located_count.store(n + 1, std::memory_order_release);
  } else {
    ok = false;
  }
  g_located_mutex.unlock();
  return ok;
}

namespace qlog {

void write(Log_Level level, std::string_view text, const std::source_location& loc) {
  const Logger& l = context().logger;
  if (l.admits(level)) l.procedure(l.data, level, text, l.options, loc);
}

void write_at(const Logger& l, Log_Level level, std::string_view text, const Log_Location& loc) {
  if (!l.admits(level)) return;
  if (Logger_Located_Proc located = located_companion(l.procedure))
    located(l.data, level, text, l.options, loc);
  else
    l.procedure(l.data, level, text, l.options, std::source_location::current());
}

}  // namespace qlog
