#pragma once
// A fixed-capacity array with a length: N slots inline, no heap. push_back on
// a full array is a broken invariant and goes through the fatal path.
#include <cstddef>
#include <span>

#include "qts/runtime.h"

template <typename T, size_t N>
struct Fixed_Array {
  T data_[N]{};
  size_t len = 0;

  static constexpr size_t capacity() { return N; }
  size_t size() const { return len; }
  bool empty() const { return len == 0; }
  bool full() const { return len == N; }
  void clear() { len = 0; }

  void push_back(const T& v, std::source_location loc = std::source_location::current()) {
    if (len >= N) qts::fatal("Fixed_Array overflow", loc);
    data_[len++] = v;
  }
  // Appends when there is room; reports whether it did.
  bool try_push_back(const T& v) {
    if (len >= N) return false;
    data_[len++] = v;
    return true;
  }
  void pop_back() {
    if (len > 0) --len;
  }
  T& operator[](size_t i) {
    if (i >= len) qts::fatal("Fixed_Array index out of range");
    return data_[i];
  }
  const T& operator[](size_t i) const {
    if (i >= len) qts::fatal("Fixed_Array index out of range");
    return data_[i];
  }
  T& back() { return (*this)[len - 1]; }
  T* begin() { return data_; }
  T* end() { return data_ + len; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + len; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  std::span<T> span() { return {data_, len}; }
  std::span<const T> span() const { return {data_, len}; }
};
