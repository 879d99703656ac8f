#pragma once
// Shared by the overlay suites: one full build of the gizmo meshes (CPU only)
// and small readers of the packed words.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "flamelux2/overlay/context.h"
#include "flamelux2/overlay/vertex_shapes.h"

namespace overlay_test {

using overlay::Packed_Vertex;
using overlay::Vertex_Shape;

struct Built {
  overlay::Context ctx;
  std::vector<Packed_Vertex> line_points;
};

// Built once per process by `build_vertex_shapes`.
inline const Built& built() {
  static const Built* b = [] {
    auto* r = new Built;
    overlay::Packed_List points = overlay::build_vertex_shapes(&r->ctx);
    r->line_points.assign(points.begin(), points.end());
    return r;
  }();
  return *b;
}

inline std::span<const Packed_Vertex> slot_vertices(Vertex_Shape s) {
  const Built& b = built();
  const overlay::Shape_Slot& slot = b.ctx.slot(s);
  return std::span<const Packed_Vertex>(b.ctx.vertices).subspan(size_t(slot.start), size_t(slot.count));
}

// The line-point index a line-quad vertex carries in z.
inline uint32_t point_index(const Packed_Vertex& v) { return std::bit_cast<uint32_t>(v.z); }

// The colour bytes of a finished line point, red first.
inline std::vector<int> color_bytes(uint32_t word) {
  return {int(word & 0xff), int(word >> 8 & 0xff), int(word >> 16 & 0xff), int(word >> 24)};
}

#define EXPECT_XYZ_NEAR(v, ex, ey, ez, tol) \
  do {                                      \
    EXPECT_NEAR((v).x, (ex), (tol));        \
    EXPECT_NEAR((v).y, (ey), (tol));        \
    EXPECT_NEAR((v).z, (ez), (tol));        \
  } while (0)

}  // namespace overlay_test
