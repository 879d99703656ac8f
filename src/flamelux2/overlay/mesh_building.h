#pragma once
// Shared by the mesh builders of this folder: the line colours, the flag
// names (from the header the overlay programs include too), and the way a
// polyline is emitted.
#include <cstdint>
#include <initializer_list>

#include "flamelux2/overlay/primitive_meshes.h"
#include "flamelux2/overlay/vertex_shapes.h"
#include "overlay_flags.glinc"
#include "qts/runtime.h"

namespace overlay {

// A value placed in the bit field `mask` (the field's lowest bit is its unit).
constexpr uint32_t field(uint32_t mask, uint32_t value) {
  const uint32_t unit = mask & (~mask + 1);
  return (value * unit) & mask;
}

inline constexpr float PI_F = 3.14159274f;     // the float nearest pi
inline constexpr float TWO_PI_F = 6.2831855f;  // the float nearest 2 pi

// Colours as the line builders are given them (channels in 0..1).
inline constexpr float COL_RED[4] = {1.0f, 0.1764706f, 0.27450982f, 1.0f};
inline constexpr float COL_GREEN[4] = {0.10980392f, 0.6666667f, 0.007843138f, 1.0f};
inline constexpr float COL_BLUE[4] = {0.0f, 0.5372549f, 1.0f, 1.0f};
inline constexpr float COL_WHITE[4] = {1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr float LIGHT_YELLOW[4] = {1.0f, 0.827450991f, 0.43921569f, 1.0f};
inline constexpr float GROUND_GREY[4] = {0.470588237f, 0.470588237f, 0.470588237f, 1.0f};
inline constexpr float FORCE_BLUE[4] = {0.450980395f, 0.752941191f, 0.996078432f, 1.0f};

// Appends `points` to the line-point list as one polyline and its quads to
// `dest`, identity transform.
inline void emit_polyline(Packed_List& dest, Packed_List& line_points, std::span<const Vertex> quad,
                          std::initializer_list<Vec3f> points, uint32_t flags, const float (&color)[4]) {
  const int64_t start = int64_t(line_points.size());
  for (const Vec3f& p : points) line_points.push_back(line_point(p.x, p.y, p.z));
  append_data_line(quad, dest, line_points, start, flags, color, mat4_identity());
}

// The same for a polyline of `count` points made by `point(i)`.
template <typename Point_Fn>
void emit_polyline_fn(Packed_List& dest, Packed_List& line_points, std::span<const Vertex> quad, int count,
                      Point_Fn point, uint32_t flags, const float (&color)[4]) {
  const int64_t start = int64_t(line_points.size());
  for (int i = 0; i < count; ++i) {
    Vec3f p = point(i);
    line_points.push_back(line_point(p.x, p.y, p.z));
  }
  append_data_line(quad, dest, line_points, start, flags, color, mat4_identity());
}

// The angle of point i of a 100-point ring: i / 99 times pi, doubled, in
// single precision in that order. Point 99 closes the ring up to rounding.
inline float ring_angle(int i) {
  const float half = (float(i) / 99.0f) * PI_F;
  return half + half;
}

}  // namespace overlay
