#pragma once
// Fixed-capacity pools of equal-size slots with one "taken" bit per slot.
// Every render-interface object lives in a slot; handles are pointers to
// slots, so objects never move. At shutdown a pool asserts that every slot
// was given back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "qts/runtime.h"

namespace qri {

struct Pool {
  uint8_t* data = nullptr;
  size_t data_length = 0;  // bytes: element size × capacity
  uint64_t* bits = nullptr;
  size_t word_count = 0;
  size_t element_size = 0;
  std::string_view name;  // the caller's text, not copied
};

// False (nothing left allocated) when either allocation fails.
bool pool_init(Pool& pool, size_t element_size, size_t capacity, std::string_view name, Allocator allocator);
// A slot still taken ends the program: "leaked %d objects in %s pool".
void pool_fini(Pool& pool, Allocator allocator);

// The lowest free slot, zero-filled, or null when the pool is full. The scan
// stops at the first word with a clear bit.
inline void* pool_alloc(Pool& pool) {
  for (size_t w = 0; w < pool.word_count; ++w) {
    const uint64_t word = pool.bits[w];
    if (word == ~uint64_t{0}) continue;
    const size_t b = static_cast<size_t>(__builtin_ctzll(~word));
    const size_t i = w * 64 + b;
    if (i * pool.element_size >= pool.data_length) return nullptr;
    pool.bits[w] |= uint64_t{1} << b;
    uint8_t* slot = pool.data + i * pool.element_size;
    std::memset(slot, 0, pool.element_size);
    return slot;
  }
  return nullptr;
}

inline size_t pool_index(const Pool& pool, const void* slot) {
  return static_cast<size_t>(static_cast<const uint8_t*>(slot) - pool.data) / pool.element_size;
}

// Clears the slot's bit; its bytes are the owner's to clear.
inline void pool_free(Pool& pool, const void* slot) {
  const size_t i = pool_index(pool, slot);
  pool.bits[i / 64] &= ~(uint64_t{1} << (i % 64));
}

inline bool pool_taken(const Pool& pool, size_t i) { return (pool.bits[i / 64] >> (i % 64)) & 1u; }
inline size_t pool_capacity(const Pool& pool) { return pool.element_size ? pool.data_length / pool.element_size : 0; }
size_t pool_taken_count(const Pool& pool);

// Visits the taken slots in index order; a slot freed during the walk is not
// visited again.
template <typename F>
void pool_for_each(Pool& pool, F&& f) {
  for (size_t w = 0; w < pool.word_count; ++w)
    for (size_t b = 0; b < 64; ++b)
      if ((pool.bits[w] >> b) & 1u) f(static_cast<void*>(pool.data + (w * 64 + b) * pool.element_size));
}

// Typed slots: the record is constructed in the zero-filled slot, and the
// back end's private part follows it at the record's size rounded up to 16.
inline constexpr size_t record_stride(size_t record_size) { return (record_size + 15) & ~size_t{15}; }

template <typename T>
T* pool_new(Pool& pool) {
  void* slot = pool_alloc(pool);
  return slot ? new (slot) T{} : nullptr;
}
template <typename T>
void pool_delete(Pool& pool, T* record) {
  if (!record) return;
  record->~T();
  std::memset(static_cast<void*>(record), 0, pool.element_size);
  pool_free(pool, record);
}
template <typename T>
void* backend_part(T* record) {
  return reinterpret_cast<uint8_t*>(record) + record_stride(sizeof(T));
}

}  // namespace qri
