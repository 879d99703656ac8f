// The four operations through which every mesh builder writes into the store.
#include <bit>
#include <cmath>
#include <new>

#include "flamelux2/overlay/primitive_meshes.h"
#include "flamelux2/overlay/vertex_shapes.h"
#include "qts/runtime.h"

namespace overlay {

namespace {

struct Vec4 {
  float x, y, z, w;
};

// M v, each row summed in column order.
Vec4 transform(const Mat4& m, float x, float y, float z, float w) {
  Vec4 r;
  r.x = m.at(0, 0) * x + m.at(0, 1) * y + m.at(0, 2) * z + m.at(0, 3) * w;
  r.y = m.at(1, 0) * x + m.at(1, 1) * y + m.at(1, 2) * z + m.at(1, 3) * w;
  r.z = m.at(2, 0) * x + m.at(2, 1) * y + m.at(2, 2) * z + m.at(2, 3) * w;
  r.w = m.at(3, 0) * x + m.at(3, 1) * y + m.at(3, 2) * z + m.at(3, 3) * w;
  return r;
}

const float EDGE_END_COLOR[4] = {0.8862745f, 0.44313726f, 0.7607843f, 1.0f};       // 226, 113, 194, 255
const float EDGE_MIDDLE_COLOR[4] = {0.49019608f, 0.49019608f, 0.49019608f, 0.1f};  // 125, 125, 125, 25

}  // namespace

// The start is taken before the insertion and the count from the growth, so an empty list gives a
// slot of count 0 at the current end.
void place_vertex_data(Context* ctx, std::span<const Packed_Vertex> list, Vertex_Shape slot) {
  Shape_Slot& s = ctx->slot(slot);
  s.start = int64_t(ctx->vertices.size());
  try {
    ctx->vertices.insert(ctx->vertices.end(), list.begin(), list.end());
  } catch (const std::bad_alloc&) {
    qts::fatal(temp_format("out of memory placing gizmo mesh {} ({} vertices)", int(slot), list.size()));
  }
  s.count = int64_t(ctx->vertices.size()) - s.start;
}

void append_data(std::span<const Vertex> source, Packed_List& dest, uint32_t flags, const Mat4& m) {
  for (const Vertex& v : source) {
    Vec4 r = transform(m, v.x, v.y, v.z, v.w);
    // Normals carry w = 0 and pass undivided.
    if (r.w != 0 && !std::isnan(r.w)) {
      r.x /= r.w;
      r.y /= r.w;
      r.z /= r.w;
    }
    dest.push_back({r.x, r.y, r.z, flags});
  }
}

// The edge grey shows the packing: 0.1 x 255 = 25.5 truncates to 25, and with three channels of
// 125 the word is 0x197D7D7D. A channel above 1 could spill into the next byte.
uint32_t pack_color(const float (&rgba)[4]) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    float scaled = rgba[i] * 255.0f;
    word |= uint32_t(scaled) << (8 * i);
  }
  return word;
}

Packed_Vertex line_point(float x, float y, float z) { return {x, y, z, std::bit_cast<uint32_t>(1.0f)}; }

// Three new points give two quads: the last point is finished like the others, but no segment
// starts there. Points before `start` belong to earlier lines and stay as they are.
void append_data_line(std::span<const Vertex> quad_template, Packed_List& dest, Packed_List& line_points, int64_t start,
                      uint32_t flags, const float (&rgba)[4], const Mat4& m) {
  const uint32_t color = pack_color(rgba);
  const int64_t n = int64_t(line_points.size());
  for (int64_t k = start; k < n; ++k) {
    Packed_Vertex& p = line_points[size_t(k)];
    // The word still holds the bits of w here and becomes the colour just below, so a point may
    // pass through only once; a second pass would read its colour as w.
    Vec4 r = transform(m, p.x, p.y, p.z, std::bit_cast<float>(p.word));
    p = {r.x / r.w, r.y / r.w, r.z / r.w, color};
    if (k == n - 1) break;
    // The index travels as raw integer bits, not as a converted number, so z must not be
    // transformed or rounded afterwards.
    const float index = std::bit_cast<float>(uint32_t(k));
    for (const Vertex& t : quad_template) dest.push_back({t.x, t.y, index, flags});
  }
}

// From x = 0 to x = 4 the cuts fall at 1 and 3. The cut points are stored twice, six points in
// all, because a point holds one colour and neighbouring segments differ in theirs.
void add_line(int64_t& index, Packed_List& dest, Packed_List& line_points, Vec3f p0, Vec3f p1) {
  const Vertex_List quad = generate_plane_vertices();
  const Vec3f q1{0.75f * p0.x + 0.25f * p1.x, 0.75f * p0.y + 0.25f * p1.y, 0.75f * p0.z + 0.25f * p1.z};
  const Vec3f q2{0.25f * p0.x + 0.75f * p1.x, 0.25f * p0.y + 0.75f * p1.y, 0.25f * p0.z + 0.75f * p1.z};
  const struct {
    Vec3f a, b;
    const float (&color)[4];
  } segments[] = {{p0, q1, EDGE_END_COLOR}, {q1, q2, EDGE_MIDDLE_COLOR}, {q2, p1, EDGE_END_COLOR}};
  for (const auto& s : segments) {
    index = int64_t(line_points.size());
    line_points.push_back(line_point(s.a.x, s.a.y, s.a.z));
    line_points.push_back(line_point(s.b.x, s.b.y, s.b.z));
    append_data_line(quad, dest, line_points, index, 0, s.color, mat4_identity());
  }
}

}  // namespace overlay
