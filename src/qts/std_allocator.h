#pragma once
// Adapts an `Allocator` to the standard containers, so that a std::vector can
// grow through the allocator its owner was made with. An allocation the
// allocator refuses throws std::bad_alloc inside the container; the owner
// catches it at its own boundary and reports the failure as a value.
#include <cstddef>
#include <new>

#include "qts/runtime.h"

template <typename T>
struct Std_Allocator {
  using value_type = T;
  Allocator allocator = heap_allocator();

  Std_Allocator() = default;
  explicit Std_Allocator(Allocator a) : allocator(a) {}
  template <typename U>
  Std_Allocator(const Std_Allocator<U>& o) : allocator(o.allocator) {}

  T* allocate(size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    // `free` releases with the default alignment, so allocate with it too.
    void* p = allocator.alloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) { allocator.free(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const Std_Allocator<U>& o) const {
    return allocator.procedure == o.allocator.procedure && allocator.data == o.allocator.data;
  }
};
