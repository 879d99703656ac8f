#pragma once
// Helpers of the volume and VDB suites: a log recorder, an independent byte
// builder and cursor for VDB files, and volumes made through the model's own
// calling order.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "qam/vdb.h"
#include "qts/runtime.h"
#include "support/log_recorder.h"

namespace vdb_test {

inline const Allocator heap = heap_allocator();

using Log_Recorder = test_support::Log_Recorder;

// Little-endian bytes, appended.
struct Bytes {
  std::vector<uint8_t> b;
  template <typename T>
  Bytes& put(T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
    return *this;
  }
  Bytes& raw(const void* p, size_t n) {
    const auto* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
    return *this;
  }
  Bytes& str(std::string_view s) { return put(uint32_t(s.size())).raw(s.data(), s.size()); }
  Bytes& zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
};

// Reads back what a file holds, independently of the reader under test.
struct Cursor {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  bool ok = true;
  template <typename T>
  T get() {
    T v{};
    if (at + sizeof v > b.size()) {
      ok = false;
      return v;
    }
    std::memcpy(&v, b.data() + at, sizeof v);
    at += sizeof v;
    return v;
  }
  std::string str() {
    uint32_t n = get<uint32_t>();
    if (!ok || at + n > b.size()) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(b.data() + at), n);
    at += n;
    return s;
  }
  bool all_zero(size_t n) {
    if (at + n > b.size()) return ok = false;
    for (size_t i = 0; i < n; ++i)
      if (b[at + i]) return false;
    at += n;
    return true;
  }
};

inline void identity(double m[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

// Sets voxel (x, y, z) active with `value` (element-size bytes), through the
// calling order builders use; counts and bounds are brought up to date by
// finish_leaves.
inline void set_voxel(qam::Grid* grid, int x, int y, int z, const void* value) {
  const int32_t voxel[3] = {x, y, z};
  qam::Upper_Node* upper = qam::grid_find_node(grid, heap, voxel);
  int s = ((x >> 7) & 31) * 1024 + ((y >> 7) & 31) * 32 + ((z >> 7) & 31);
  qam::Lower_Node* lower = qam::node_find_child(upper, s, heap);
  int t = ((x >> 3) & 15) * 256 + ((y >> 3) & 15) * 16 + ((z >> 3) & 15);
  qam::Leaf_Node* leaf = qam::leaf_new(lower, t, grid, heap);
  int i = (x & 7) * 64 + (y & 7) * 8 + (z & 7);
  qam::mask_set(leaf->value_mask, i);
  uint32_t size = qam::grid_format_size(grid->format);
  std::memcpy(leaf->values + size_t(i) * size, value, size);
}

// Counts every leaf of the grid once, after all voxels are set.
inline void finish_leaves(qam::Grid* grid) {
  for (qam::Upper_Node* upper : grid->roots) {
    if (!upper) continue;
    qam::mask_for_each(upper->child_mask, 512, [&](int s) {
      qam::Lower_Node* lower = upper->children[s];
      return qam::mask_for_each(lower->child_mask, 64, [&](int t) {
        int32_t c[3] = {upper->origin[0] / 8 + ((s >> 10) & 31) * 16 + ((t >> 8) & 15),
                        upper->origin[1] / 8 + ((s >> 5) & 31) * 16 + ((t >> 4) & 15),
                        upper->origin[2] / 8 + (s & 31) * 16 + (t & 15)};
        qam::leaf_update_bounds(lower->children[t], grid, c);
        return true;
      });
    });
  }
}

// The element of voxel (x, y, z), or nothing when the voxel is inactive.
inline const uint8_t* find_voxel(const qam::Grid* grid, int x, int y, int z) {
  const int32_t voxel[3] = {x, y, z};
  return qam::grid_voxel_value(grid, voxel);
}

inline float voxel_f32(const qam::Grid* grid, int x, int y, int z) {
  const uint8_t* p = find_voxel(grid, x, y, z);
  float f = -1.0f;
  if (p) std::memcpy(&f, p, 4);
  return f;
}

inline std::vector<uint8_t> write_to_memory(const qam::Volume& volume) {
  qam::Vdb_Memory_Writer w;
  if (!qam::vdb_write(qam::vdb_sink(&w), volume)) return {};
  return std::move(w.bytes);
}

inline qam::Volume* read_from_memory(const std::vector<uint8_t>& bytes) {
  qam::Vdb_Memory_Reader r{bytes};
  return qam::vdb_read(qam::vdb_source(&r), heap);
}

// Frees a volume at the end of a scope.
struct Volume_Holder {
  qam::Volume* v = nullptr;
  explicit Volume_Holder(qam::Volume* volume = nullptr) : v(volume) {}
  ~Volume_Holder() { qam::volume_free(v, heap); }
  Volume_Holder(const Volume_Holder&) = delete;
  Volume_Holder& operator=(const Volume_Holder&) = delete;
  qam::Volume* operator->() const { return v; }
};

inline qam::Volume* new_volume(std::string_view version = "2.3.4") {
  qam::Volume* v = qam::volume_new(heap);
  qam::volume_init(v, 7, 0.25f, version, heap);
  return v;
}

inline qam::Grid* add_grid(qam::Volume* v, std::string_view name, qam::Grid_Format format, uint8_t grid_class = 0) {
  double m[4][4];
  identity(m);
  const int32_t res[3] = {64, 32, 16};
  qam::Grid* g = nullptr;
  qam::volume_add_grid(v, name, format, grid_class, res, m, heap, &g);
  return g;
}

}  // namespace vdb_test
