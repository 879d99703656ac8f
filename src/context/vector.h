#pragma once
// The module's owning array: data, size and capacity, memory from the C
// allocator. It has no destructor: the records that hold vectors are
// exchanged with the application as plain bytes and released explicitly
// (release_scene). Capacities grow by c ← (3·c + 3) / 2: 1, 3, 6, 10, 16, 25 …
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace fbx {

template <typename T>
struct Vector {
  T* data = nullptr;
  uint64_t size = 0;
  uint64_t capacity = 0;

  T& operator[](uint64_t i) { return data[i]; }
  const T& operator[](uint64_t i) const { return data[i]; }
  T* begin() { return data; }
  T* end() { return data + size; }
  const T* begin() const { return data; }
  const T* end() const { return data + size; }
};

static_assert(sizeof(Vector<int>) == 24);

// The capacity the growth rule gives for `needed` elements, from `capacity`.
constexpr uint64_t grown_capacity(uint64_t capacity, uint64_t needed) {
  while (capacity < needed) capacity = (3 * capacity + 3) / 2;
  return capacity;
}

// Room for `needed` elements. Elements that own nothing move with realloc;
// the others are move-constructed into new storage, the old left empty. On
// failure the vector is unchanged.
template <typename T>
bool vector_reserve(Vector<T>& v, uint64_t needed) {
  if (v.capacity >= needed) return true;
  const uint64_t c = grown_capacity(v.capacity, needed);
  if (c == 0 || SIZE_MAX / c < sizeof(T)) return false;
  if constexpr (std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t)) {
    void* p = std::realloc(static_cast<void*>(v.data), c * sizeof(T));
    if (!p) return false;
    v.data = static_cast<T*>(p);
  } else {
    void* p = alignof(T) <= alignof(std::max_align_t) ? std::malloc(c * sizeof(T))
                                                      : std::aligned_alloc(alignof(T), (c * sizeof(T) + alignof(T) - 1) / alignof(T) * alignof(T));
    if (!p) return false;
    T* moved = static_cast<T*>(p);
    for (uint64_t i = 0; i < v.size; ++i) {
      new (moved + i) T(std::move(v.data[i]));
      v.data[i].~T();
    }
    std::free(static_cast<void*>(v.data));
    v.data = moved;
  }
  v.capacity = c;
  return true;
}

// A new value-initialised element at the end; null when there is no room.
template <typename T>
T* vector_append(Vector<T>& v) {
  if (!vector_reserve(v, v.size + 1)) return nullptr;
  T* slot = new (v.data + v.size) T{};
  v.size += 1;
  return slot;
}

// Frees the storage (the elements own nothing more, or were released).
template <typename T>
void vector_free(Vector<T>& v) {
  std::free(static_cast<void*>(v.data));
  v = {};
}

}  // namespace fbx
