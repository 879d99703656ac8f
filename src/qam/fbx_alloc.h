#pragma once
// Allocation of the exchange records by the readers that fill them (OBJ,
// Alembic): arrays of trivially copyable records taken from one allocator,
// zero-initialised, and released with their element count.
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>

#include "qam/fbx_records.h"
#include "qts/runtime.h"

namespace qam {

// n value-initialised elements; null for n = 0 or when memory runs out.
template <typename T>
T* fbx_alloc(const Allocator& a, size_t n) {
  static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);
  if (n == 0 || n > SIZE_MAX / sizeof(T)) return nullptr;
  void* p = a.alloc(n * sizeof(T), alignof(T));
  if (!p) return nullptr;
  return new (p) T[n]{};
}

template <typename T>
void fbx_release(const Allocator& a, const T* data, int64_t count) {
  if (data && count > 0) a.free(const_cast<T*>(data), size_t(count) * sizeof(T));
}

template <typename T>
void fbx_release_view(const Allocator& a, FBX_View<T>& view) {
  fbx_release(a, view.data, view.count);
  view = {};
}

template <typename T>
FBX_View<T> fbx_copy_view(const Allocator& a, std::span<const T> items) {
  T* p = fbx_alloc<T>(a, items.size());
  if (!p) return {};
  std::memcpy(static_cast<void*>(p), items.data(), items.size() * sizeof(T));
  return {p, int64_t(items.size())};
}

inline FBX_String fbx_copy_string(const Allocator& a, std::string_view s) {
  char* p = fbx_alloc<char>(a, s.size());
  if (!p) return {};
  std::memcpy(p, s.data(), s.size());
  return {p, int64_t(s.size())};
}

inline void fbx_release_string(const Allocator& a, FBX_String& s) {
  fbx_release(a, s.data, s.count);
  s = {};
}

}  // namespace qam
