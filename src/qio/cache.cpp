// The block cache of a stream: eight 2 MiB blocks loaded on demand, written
// back when dirty, evicted by fewest hits (earliest loaded on ties).
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "qio/stream_private.h"
#include "qts/sync.h"

namespace qio {

namespace {

constexpr uint64_t AREA_SIZE = Cache::BLOCK_COUNT * Cache::BLOCK_SIZE;

uint8_t* slot_bytes(Cache* c, const Cache_Block& b) { return c->data + uint64_t(b.slot) * c->block_size; }

uint64_t block_start(const Cache* c, const Cache_Block& b) { return uint64_t(b.index) * c->block_size; }

// Areas of closed streams, zeroed again and kept for the next streams: a
// fresh area costs a page fault on every first touch, which dominates
// reading a large file through a stream.
constexpr int KEPT_AREAS = 2;
struct Area_Pool {
  qts::Mutex mutex;
  uint8_t* areas[KEPT_AREAS] = {};
  int count = 0;
};
Area_Pool& area_pool() {
  static Area_Pool pool;
  return pool;
}

// The block area comes straight from the kernel: its pages are zero until
// touched, so a stream that reads a small file never pays for 16 MiB.
uint8_t* new_area() {
  const size_t span = AREA_SIZE + Cache::BLOCK_SIZE;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t base = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (base + Cache::BLOCK_SIZE - 1) & ~uintptr_t(Cache::BLOCK_SIZE - 1);
  size_t head = aligned - base, tail = span - head - AREA_SIZE;
  if (head) munmap(raw, head);
  if (tail) munmap(reinterpret_cast<void*>(aligned + AREA_SIZE), tail);
  return reinterpret_cast<uint8_t*>(aligned);
}

uint8_t* map_area() {
  Area_Pool& pool = area_pool();
  pool.mutex.lock();
  uint8_t* area = pool.count > 0 ? pool.areas[--pool.count] : nullptr;
  pool.mutex.unlock();
  return area ? area : new_area();
}

// Takes back an area whose every byte is zero.
void unmap_area(uint8_t* area) {
  Area_Pool& pool = area_pool();
  pool.mutex.lock();
  const bool kept = pool.count < KEPT_AREAS;
  if (kept) pool.areas[pool.count++] = area;
  pool.mutex.unlock();
  if (!kept) munmap(area, AREA_SIZE);
}

// Zeroes what a slot holds, so that it is all zero again.
void clear_slot(Cache* c, uint32_t slot) {
  std::memset(c->data + uint64_t(slot) * c->block_size, 0, c->filled[slot]);
  c->filled[slot] = 0;
}

// Stores the block's bytes below the logical length. Anything short of that
// fails and leaves the block dirty.
bool write_back(Cache* c, Cache_Block& b) {
  Stream_Private* s = c->stream;
  uint64_t start = block_start(c, b);
  uint64_t length = c->size > start ? std::min(c->block_size, c->size - start) : 0;
  const uint8_t* src = slot_bytes(c, b);
  uint64_t done = 0;
  while (done < length) {
    uint64_t n = call_write_at(s->mount, s->file, src + done, length - done, start + done);
    mount_private(s->mount)->statistics.wr_bytes += n;
    if (n == 0) return false;
    done += n;
  }
  c->extent = std::max(c->extent, start + length);
  b.dirty = 0;
  return true;
}

void release(Cache* c, uint64_t position) {
  Cache_Block& b = c->blocks[position];
  clear_slot(c, b.slot);
  c->slots &= ~(uint64_t(1) << b.slot);
  for (uint64_t i = position + 1; i < c->used; ++i) c->blocks[i - 1] = c->blocks[i];
  --c->used;
}

bool writable(const Cache* c) { return c->stream->flags.has(Stream_Flag::WRITE); }

}  // namespace

bool cache_init(Cache* c, Stream_Private* owner) {
  *c = Cache{};
  c->stream = owner;
  c->data = map_area();
  return c->data != nullptr;
}

bool cache_fini(Cache* c) {
  bool ok = true;
  if (writable(c)) {
    for (uint64_t i = 0; i < c->used; ++i)
      if (c->blocks[i].dirty && !write_back(c, c->blocks[i])) ok = false;
    if (!call_truncate(c->stream->mount, c->stream->file, c->size)) ok = false;
  }
  if (c->data) {
    for (uint64_t i = 0; i < c->used; ++i) clear_slot(c, c->blocks[i].slot);
    unmap_area(c->data);
  }
  c->data = nullptr;
  c->used = 0;
  c->slots = 0;
  return ok;
}

Cache_Block* cache_get_block(Cache* c, uint32_t n) {
  for (uint64_t i = 0; i < c->used; ++i) {
    if (c->blocks[i].index == n) {
      ++c->blocks[i].uses;
      return &c->blocks[i];
    }
  }
  Stream_Private* s = c->stream;
  if (c->used == c->block_count) {
    uint64_t victim = 0;
    for (uint64_t i = 1; i < c->used; ++i)
      if (c->blocks[i].uses < c->blocks[victim].uses) victim = i;
    // A write-back that fails keeps the victim: its bytes are still only here.
    if (c->blocks[victim].dirty && writable(c) && !write_back(c, c->blocks[victim])) return nullptr;
    release(c, victim);
  }
  Cache_Block& b = c->blocks[c->used];
  b = Cache_Block{n, uint32_t(std::countr_one(c->slots)), 0, 0};
  c->slots |= uint64_t(1) << b.slot;
  ++c->used;

  uint64_t start = block_start(c, b);
  if (s->flags.has(Stream_Flag::READ) && start < c->extent) {
    uint64_t want = std::min(c->block_size, c->extent - start);
    uint8_t* dst = slot_bytes(c, b);
    uint64_t got = 0;
    while (got < want) {
      uint64_t r = call_read_at(s->mount, s->file, dst + got, want - got, start + got);
      mount_private(s->mount)->statistics.rd_bytes += r;
      if (r == 0) break;
      got += r;
    }
    c->filled[b.slot] = got;
    if (got == 0) {
      release(c, c->used - 1);
      return nullptr;
    }
  }
  return &c->blocks[c->used - 1];
}

// Whether block n is held.
bool held(const Cache* c, uint64_t n) {
  for (uint64_t i = 0; i < c->used; ++i)
    if (c->blocks[i].index == n) return true;
  return false;
}

uint64_t cache_read(Cache* c, void* dst, uint64_t length, uint64_t offset) {
  if (offset >= c->size || length == 0) return 0;
  uint64_t n = std::min(length, c->size - offset);
  uint64_t done = 0;
  Stream_Private* s = c->stream;
  while (done < n) {
    uint64_t at = offset + done;
    // Whole blocks the cache does not hold, of a stream that only reads,
    // go from the file straight into the caller's memory: a large read
    // costs no copy and evicts nothing.
    if (!writable(c) && at % c->block_size == 0 && n - done >= c->block_size && at + c->block_size <= c->extent &&
        !held(c, at / c->block_size)) {
      uint64_t r = call_read_at(s->mount, s->file, static_cast<uint8_t*>(dst) + done, c->block_size, at);
      mount_private(s->mount)->statistics.rd_bytes += r;
      if (r == 0) break;
      done += r;
      continue;
    }
    Cache_Block* b = cache_get_block(c, uint32_t(at / c->block_size));
    if (!b) break;
    uint64_t inside = at % c->block_size;
    uint64_t k = std::min(c->block_size - inside, n - done);
    std::memcpy(static_cast<uint8_t*>(dst) + done, slot_bytes(c, *b) + inside, k);
    done += k;
  }
  return done;
}

uint64_t cache_write(Cache* c, const void* src, uint64_t length, uint64_t offset) {
  // Bytes written to a stream opened without WRITE could never reach the file.
  if (!writable(c) || length == 0) return 0;
  uint64_t done = 0;
  while (done < length) {
    uint64_t at = offset + done;
    Cache_Block* b = cache_get_block(c, uint32_t(at / c->block_size));
    if (!b) break;
    b->dirty = 1;
    uint64_t inside = at % c->block_size;
    uint64_t k = std::min(c->block_size - inside, length - done);
    std::memcpy(slot_bytes(c, *b) + inside, static_cast<const uint8_t*>(src) + done, k);
    c->filled[b->slot] = std::max(c->filled[b->slot], inside + k);
    done += k;
    // Grown block by block: an eviction later in this call writes back up to it.
    c->size = std::max(c->size, at + k);
  }
  return done;
}

bool cache_flush(Cache* c) {
  bool ok = true;
  uint64_t i = 0;
  while (i < c->used) {
    Cache_Block& b = c->blocks[i];
    if (b.dirty && writable(c) && !write_back(c, b)) {
      ok = false;  // kept, so a later flush or the close can try again
      ++i;
      continue;
    }
    release(c, i);
  }
  if (writable(c) && !call_truncate(c->stream->mount, c->stream->file, c->size)) ok = false;
  return ok;
}

bool cache_truncate(Cache* c, uint64_t length) {
  uint64_t i = 0;
  while (i < c->used) {
    Cache_Block& b = c->blocks[i];
    uint64_t start = block_start(c, b);
    if (start >= length) {
      release(c, i);
      continue;
    }
    uint64_t keep = length - start;
    if (keep < c->filled[b.slot]) {
      std::memset(slot_bytes(c, b) + keep, 0, c->filled[b.slot] - keep);
      c->filled[b.slot] = keep;
    }
    ++i;
  }
  c->extent = std::min(c->extent, length);
  c->size = length;
  // A writable file is cut at once, so bytes past the length are gone from
  // the file too and cannot come back when the stream grows again.
  if (writable(c)) return call_truncate(c->stream->mount, c->stream->file, length);
  return true;
}

}  // namespace qio
