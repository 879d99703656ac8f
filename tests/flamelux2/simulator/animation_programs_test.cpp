// The model passes on the GPU (vertex-cache mix, vertex transforms, triangle
// splatting) against CPU models of what each computes.
#include <gtest/gtest.h>

#include <cmath>

#include "flamelux2/simulator/shader.h"
#include "sim_test_support.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
using Tex = Texture_Name;
using sim_test::Vec4;
using Programs = sim_test::Programs_Test;
using Vec3 = std::array<float, 3>;
using Mat4_Cols = std::array<float, 16>;  // column-major, as GL reads it

using flamelux_simulator::Model_Vertex;  // the model buffer's record

// Values vary with the index, so a vertex read from the wrong place shows. Vertex 4 starts with
// {2, -4, 7, 7}; the modulo keeps the third row's first value between 0 and 0.9.
Model_Vertex numbered_vertex(size_t i) {
  const float f = float(i);
  return {{0.5f * f, -f, 3 + f, 7},
          {1, 0.25f * f, -1, 0},
          {0.1f * float(i % 10), 0.3f, 0.9f, 1},
          {1, 0, 0, 0},
          {uint32_t(i), 2, 3, 4}};
}

Vec4 mul(const Mat4_Cols& m, const Vec4& v) {
  Vec4 r{};
  // Column c starts at m[c * 4], so a translation sits in elements 12 to 14 and is multiplied by
  // v[3]: positions need 1 there, directions 0.
  for (size_t row = 0; row < 4; ++row)
    for (size_t c = 0; c < 4; ++c) r[row] += m[c * 4 + row] * v[c];
  return r;
}

// Rotation by `angle` about z, then scale, then translation.
Mat4_Cols transform(Vec3 t, float angle, Vec3 s) {
  const float c = std::cos(angle), n = std::sin(angle);
  // Each column carries one scale factor, so a vector is scaled along its own axes, then turned,
  // then moved. With angle 0, t = {1, -2, 3} and s = {2, 1, 0.5}, the point (1, 1, 2) goes to (3,
  // -1, 4).
  return {c * s[0], n * s[0], 0, 0, -n * s[1], c * s[1], 0, 0, 0, 0, s[2], 0, t[0], t[1], t[2], 1};
}

// The inverse transpose of the upper 3 x 3: its cofactor matrix over the
// determinant (columns c1 x c2, c2 x c0, c0 x c1).
Mat4_Cols normal_matrix(const Mat4_Cols& m) {
  const auto column = [&](size_t c) { return Vec3{m[c * 4], m[c * 4 + 1], m[c * 4 + 2]}; };
  const auto cross = [](Vec3 a, Vec3 b) {
    return Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const Vec3 c0 = column(0), c1 = column(1), c2 = column(2);
  const Vec3 k0 = cross(c1, c2), k1 = cross(c2, c0), k2 = cross(c0, c1);
  // The determinant must not be zero, so no scale factor may be. For an unrotated scale of {2, 1,
  // 0.5} it is 1 and the result has the diagonal 0.5, 1, 2, the reciprocals of the scale.
  const float det = c0[0] * k0[0] + c0[1] * k0[1] + c0[2] * k0[2];
  return {k0[0] / det, k0[1] / det, k0[2] / det, 0, k1[0] / det, k1[1] / det, k1[2] / det, 0,
          k2[0] / det, k2[1] / det, k2[2] / det, 0, 0, 0, 0, 1};
}

testing::AssertionResult near(const Vec4& got, const Vec4& want, float tolerance) {
  // The comparison is written as a negated <= so that a NaN from the GPU fails; with a plain > it
  // would pass.
  for (size_t c = 0; c < 4; ++c)
    if (!(std::fabs(got[c] - want[c]) <= tolerance))
      return testing::AssertionFailure() << "component " << c << ": got " << testing::PrintToString(got) << ", want "
                                         << testing::PrintToString(want);
  return testing::AssertionSuccess();
}

}  // namespace

TEST_F(Programs, VertexCacheMixesOnlyThePositionsOfTheFirstRange) {
  build({P::Animation_Blend_Vertex_Cache});
  // Both frames live in one buffer, as in the model buffer; the first range
  // is longer than n_verts so that the vertices past it show they are kept.
  const uint32_t n = 300, extra = 12, frame_b = 320;
  // Vertices 0 to 299 are the first frame and 320 to 619 the second. As 320 is a multiple of 64,
  // the second frame's byte offset is a multiple of 256 for any record size divisible by four,
  // which satisfies GL's alignment rule for range starts.
  std::vector<Model_Vertex> model(frame_b + n);
  for (size_t i = 0; i < model.size(); ++i) model[i] = numbered_vertex(i);
  for (float subframe : {0.0f, 0.25f, 1.0f}) {
    SCOPED_TRACE(subframe);
    // The pass overwrites the first range in place, so each subframe needs a fresh upload;
    // otherwise it would mix positions that are already mixed.
    const GLuint b = buffer(model.data(), model.size() * sizeof(Model_Vertex));
    gl::api.BindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, b, 0, (n + extra) * sizeof(Model_Vertex));
    gl::api.BindBufferRange(GL_SHADER_STORAGE_BUFFER, 1, b, frame_b * sizeof(Model_Vertex), n * sizeof(Model_Vertex));
    set_uniform_u32(*ctx, P::Animation_Blend_Vertex_Cache, "n_verts", n);
    set_uniform_f32(*ctx, P::Animation_Blend_Vertex_Cache, "subframe", subframe);
    gl::api.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    dispatch(*ctx, P::Animation_Blend_Vertex_Cache, {n, 1, 1}, true);
    const std::vector<Model_Vertex> r = read_buffer<Model_Vertex>(b, model.size());
    // The whole buffer is checked: the vertices past n, the gap and the second frame must come
    // back unchanged. For vertex 4 at subframe 0.25, x is 2 * 0.75 + 162 * 0.25 = 42. The fourth
    // component is expected from the first frame.
    for (size_t i = 0; i < model.size(); ++i) {
      Vec4 position = model[i].position;
      if (i < n)
        for (size_t c = 0; c < 3; ++c)
          position[c] = model[i].position[c] * (1 - subframe) + model[frame_b + i].position[c] * subframe;
      ASSERT_TRUE(near(r[i].position, position, 1e-4f)) << "position of " << i;
      ASSERT_EQ(r[i].normal, model[i].normal) << i;
      ASSERT_EQ(r[i].color, model[i].color) << i;
      ASSERT_EQ(r[i].bone_weights, model[i].bone_weights) << i;
      ASSERT_EQ(r[i].bone_indices, model[i].bone_indices) << i;
    }
  }
}

namespace {

// What the transform programs are given for one mesh.
struct Mask_Settings {
  // One value per mask component: color_mask 0 leaves that component as it is, 1 replaces it with
  // the result of the colour test.
  Vec4 mesh_mask, color_mask;
  // color_weight[k] and ref[k] belong to mask component k, while the four entries inside a weight
  // go with the vertex's colour channels.
  std::array<Vec4, 4> color_weight;
  std::array<float, 4> ref;
};

// The transformed vertex: position and velocity from the matrices, the
// normal by the normal matrix, and the mask: per component k the colour
// test (weight k against the colour channels at or above reference k,
// x 100, clamped, no more than the mask), mixed in by color_mask.
std::array<Vec4, 4> model_transform(const Model_Vertex& curr, Vec4 curr_position, Vec4 prev_position, Vec4 mask,
                                    const Mat4_Cols& curr_m, const Mat4_Cols& prev_m, float to_voxel_scale,
                                    const Mask_Settings& s) {
  const Vec4 p = mul(curr_m, curr_position), q = mul(prev_m, prev_position);
  // The normal comes from the unskinned vertex even for the animated program: bones move the
  // position only. The zero fourth component keeps it a direction, and its length must not be zero
  // for the division below.
  Vec4 n = mul(normal_matrix(curr_m), Vec4{curr.normal[0], curr.normal[1], curr.normal[2], 0});
  const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (float& c : n) c /= length;
  Vec4 out_mask{};
  for (size_t k = 0; k < 4; ++k) {
    float dot = 0;
    // With weight {0, 0.004, 0, 0} and reference 0.25, a green of 0.3 gives 0.004, which becomes
    // 0.4 after the factor 100; a green of 0.15 gives 0. A weight of 1 gives 100 and is clamped to
    // 1.
    for (size_t c = 0; c < 4; ++c) dot += s.color_weight[k][c] * (curr.color[c] >= s.ref[k] ? 1.0f : 0.0f);
    const float by_color = std::min(std::clamp(dot * 100, 0.0f, 1.0f), mask[k]);
    out_mask[k] = mask[k] * (1 - s.color_mask[k]) + by_color * s.color_mask[k];
  }
  // The normal has no vector of its own: x, y and z travel in the fourth components of the first,
  // second and last vectors. The colour's alpha is dropped to make room.
  return {Vec4{p[0], p[1], p[2], n[0]},
          Vec4{(p[0] - q[0]) * to_voxel_scale, (p[1] - q[1]) * to_voxel_scale, (p[2] - q[2]) * to_voxel_scale, n[1]},
          out_mask, Vec4{curr.color[0], curr.color[1], curr.color[2], n[2]}};
}

}  // namespace

TEST_F(Programs, VertexTransformsWritePositionVelocityNormalAndMask) {
  build({P::Animation_Transform_Vertex_Static, P::Animation_Transform_Vertex_Animated});
  // Mask component 0 ignores colours; 1 keeps vertices whose red is at
  // least 0.5; 2 belongs to a mesh outside the mask; 3 weighs green a
  // little, so a passing vertex gets 0.4.
  const Mask_Settings settings{{1, 1, 0, 1},
                               {0, 1, 1, 1},
                               {Vec4{1, 1, 1, 1}, Vec4{1, 0, 0, 0}, Vec4{1, 1, 1, 1}, Vec4{0, 0.004f, 0, 0}},
                               {0.5f, 0.5f, 0.0f, 0.25f}};
  // The three offsets differ, so a program that uses one in place of another reads or writes the
  // wrong vertices. The current frame is vertices 2 to 7, the previous one 10 to 15.
  const uint32_t length = 6, curr_offset = 2, prev_offset = 10, out_offset = 3;
  std::vector<Model_Vertex> vertices(prev_offset + length);
  for (size_t i = 0; i < vertices.size(); ++i) {
    vertices[i] = numbered_vertex(i);
    // In the current range red reaches 0.5 for vertices 3 and 4 only, and green reaches 0.25 for
    // 2, 3, 6 and 7, so both colour tests see passes and failures. These values keep clear of the
    // references, so rounding can't flip a result.
    vertices[i].color = {0.2f * float(i % 5), 0.15f * float(i % 4), 0.5f, 1};
    vertices[i].normal = {float(i % 3) - 1, 1, 0.5f, 0};
    // The weights add up to 1, so a skinned position keeps 1 as its fourth component and the model
    // matrix still translates it in full. The two unused slots name bone 0, a valid index, with
    // weight 0.
    vertices[i].bone_weights = {0.25f, 0.75f, 0, 0};
    // Even vertices put 0.75 on bone 1, odd ones on bone 0. With the bone masks below, mask
    // component 0 is thus capped at 0.25 for even vertices and 0.75 for odd ones.
    vertices[i].bone_indices = {uint32_t(i % 2), uint32_t(1 - i % 2), 0, 0};
  }
  const Mat4_Cols curr_m = transform({1, -2, 3}, 0.3f, {2, 1, 0.5f});
  const Mat4_Cols prev_m = transform({0.5f, -2, 2.5f}, 0.25f, {2, 1, 0.5f});
  const std::array<Mat4_Cols, 2> bones_curr = {transform({1, 0, 0}, 0.1f, {1, 1, 1}), transform({0, 2, 0}, -0.4f, {1, 2, 1})};
  const std::array<Mat4_Cols, 2> bones_prev = {transform({0, 0, 0}, 0.0f, {1, 1, 1}), transform({0, 1, 0}, -0.3f, {1, 2, 1})};
  const std::array<Vec4, 2> bone_masks = {Vec4{1, 1, 1, 1}, Vec4{0, 1, 1, 0}};
  const float to_voxel_scale = 0.5f;

  for (const P program : {P::Animation_Transform_Vertex_Static, P::Animation_Transform_Vertex_Animated}) {
    const bool animated = program == P::Animation_Transform_Vertex_Animated;
    SCOPED_TRACE(program_type_name(program));
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer(vertices.data(), vertices.size() * sizeof(Model_Vertex)));
    // Room for three vertices before the mesh's output and one after it, four vectors each. Filled
    // with 7, vectors 0 to 11 and 36 to 39 reveal a write outside the range.
    const std::vector<Vec4> stale(4 * (out_offset + length + 1), Vec4{7, 7, 7, 7});
    const GLuint out = buffer(stale.data(), stale.size() * sizeof(Vec4));
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, out);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, buffer(bones_curr.data(), sizeof bones_curr));
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, buffer(bones_prev.data(), sizeof bones_prev));
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, buffer(bone_masks.data(), sizeof bone_masks));
    set_uniform_mat4(*ctx, program, "curr_model_matrix", curr_m);
    set_uniform_mat4(*ctx, program, "prev_model_matrix", prev_m);
    set_uniform_mat4(*ctx, program, "normal_matrix", normal_matrix(curr_m));
    set_uniform_f32(*ctx, program, "to_voxel_scale", to_voxel_scale);
    set_uniform_u32(*ctx, program, "mesh_curr_offset", curr_offset);
    set_uniform_u32(*ctx, program, "mesh_prev_offset", prev_offset);
    set_uniform_u32(*ctx, program, "mesh_length", length);
    set_uniform_u32(*ctx, program, "transformed_vertices_offset", out_offset);
    set_uniform_vec4(*ctx, program, "mesh_mask", settings.mesh_mask);
    set_uniform_vec4(*ctx, program, "color_mask", settings.color_mask);
    for (size_t k = 0; k < 4; ++k) {
      set_uniform_vec4(*ctx, program, "color_weight" + std::to_string(k), settings.color_weight[k]);
      set_uniform_f32(*ctx, program, "ref" + std::to_string(k), settings.ref[k]);
    }
    gl::api.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    dispatch(*ctx, program, {length, 1, 1}, true);
    const std::vector<Vec4> r = read_buffer<Vec4>(out, stale.size());

    for (size_t i = 0; i < 4 * out_offset; ++i) ASSERT_EQ(r[i], stale[i]) << "before the mesh's range " << i;
    for (size_t i = 4 * (out_offset + length); i < r.size(); ++i) ASSERT_EQ(r[i], stale[i]) << "after it " << i;
    for (uint32_t i = 0; i < length; ++i) {
      SCOPED_TRACE(testing::Message() << "vertex " << i);
      const Model_Vertex& curr = vertices[curr_offset + i];
      const Model_Vertex& prev = vertices[prev_offset + i];
      Vec4 curr_position{curr.position[0], curr.position[1], curr.position[2], 1};
      Vec4 prev_position{prev.position[0], prev.position[1], prev.position[2], 1};
      Vec4 mask = settings.mesh_mask;
      if (animated) {
        Vec4 skinned_curr{}, skinned_prev{}, bone_mask{};
        for (size_t k = 0; k < 4; ++k) {
          // Weights and indices are taken from the current vertex for both frames; the previous
          // vertex supplies only its position. The bone matrices differ between frames, which adds
          // to the velocity.
          const float w = curr.bone_weights[k];
          const uint32_t b = curr.bone_indices[k];
          const Vec4 c = mul(bones_curr[b], curr_position), p = mul(bones_prev[b], prev_position);
          for (size_t j = 0; j < 4; ++j) {
            skinned_curr[j] += w * c[j];
            skinned_prev[j] += w * p[j];
            bone_mask[j] += w * bone_masks[b][j];
          }
        }
        curr_position = skinned_curr;
        prev_position = skinned_prev;
        // A bone can only lower the mesh's mask. This happens before the colour test, which is
        // itself limited by the lowered value: for a vertex that passes on green, component 3 is
        // 0.25 if its index is even and 0.4 if it is odd.
        for (size_t j = 0; j < 4; ++j) mask[j] = std::min(mask[j], bone_mask[j]);
      }
      const std::array<Vec4, 4> want =
          model_transform(curr, curr_position, prev_position, mask, curr_m, prev_m, to_voxel_scale, settings);
      const char* names[] = {"position, normal x", "velocity, normal y", "mask", "colour, normal z"};
      for (size_t k = 0; k < 4; ++k) EXPECT_TRUE(near(r[4 * (out_offset + i) + k], want[k], 1e-4f)) << names[k];
    }
  }
}

namespace {

// A triangle corner in the units the expected result is easiest to state in; transformed() turns
// it into what the shader reads.
struct Splat_Vertex {
  Vec3 voxel;  // where the vertex lands in voxel space
  Vec3 velocity;
  Vec4 mask;
};
using Triangle = std::array<Splat_Vertex, 3>;

// The transformed-vertex layout: four vec4 per vertex, three vertices per
// triangle; positions given in voxel space are taken back to world space.
std::vector<Vec4> transformed(const std::vector<Triangle>& triangles, float to_voxel_scale, Vec3 to_voxel_offset) {
  std::vector<Vec4> out;
  for (const Triangle& t : triangles)
    for (const Splat_Vertex& v : t) {
      Vec4 position{};
      // Inverts (position + offset) * scale, the mapping model_splat applies. With scale 0.5 and
      // offset 1, voxel 1.3 is stored as 1.6, and (1.6 + 1) * 0.5 gives 1.3 again.
      for (size_t c = 0; c < 3; ++c) position[c] = v.voxel[c] / to_voxel_scale - to_voxel_offset[c];
      out.push_back(position);
      out.push_back({v.velocity[0], v.velocity[1], v.velocity[2], 0});
      out.push_back(v.mask);
      // Filler for colour and normal z, which the splat model doesn't read; it only keeps the
      // stride at four vectors per vertex.
      out.push_back({0.5f, 0.5f, 0.5f, 1});
    }
  return out;
}

// Floor rather than truncation keeps negative coordinates right: -2.3 gives 0.7, not -0.3.
float fract(float x) { return x - std::floor(x); }

// One triangle splatted as the triangle pass does it: points of a
// low-discrepancy sequence, as many as five per voxel of area (at least one,
// none beyond 200000 points unless unlimited), each storing its barycentric
// mask and (velocity, density) at its voxel. Float arithmetic throughout,
// like the GPU.
void model_splat(const Vec4* vertices, float scale, Vec3 offset, int n, bool no_scale_limit, std::vector<Vec4>& velocity,
                 std::vector<Vec4>& mask) {
  Vec3 p[3];
  for (size_t k = 0; k < 3; ++k)
    for (size_t c = 0; c < 3; ++c) p[k][c] = (vertices[4 * k][c] + offset[c]) * scale;
  const auto distance = [](Vec3 a, Vec3 b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  };
  const float a = distance(p[1], p[0]), b = distance(p[2], p[1]), c = distance(p[0], p[2]);
  const float s = (a + b + c) * 0.5f;
  // Heron's formula from the three side lengths. Rounding can push the product slightly below zero
  // for a very thin triangle, and max() then prevents the square root from giving NaN.
  const float area = std::sqrt(std::max(s * (s - a) * (s - b) * (s - c), 0.0f));
  // A right triangle with legs 400 and 250 has area 50000 and gets 250000 points, over the limit
  // below. Legs of 0.05 give 0.00625, which truncates to 0 and is raised to 1.
  const int count = std::max(1, int(area * 5));
  if (count > 200000 && !no_scale_limit) return;
  for (int i = 0; i < count; ++i) {
    // Point 0 has u = v = 0 and so lies on the first vertex, which is where the single point of a
    // tiny triangle lands.
    float u = fract(0.7548776662466927f * float(i)), v = fract(0.5698402909980532f * float(i));
    // Points in the far half of the unit square are mirrored back into the triangle, which keeps
    // all three weights non-negative. Point 1 has u = 0.755 and v = 0.570, sum above 1, and
    // becomes 0.245 and 0.430, leaving 0.325 for the first vertex.
    if (u + v > 1) u = 1 - u, v = 1 - v;
    const float w[3] = {1 - u - v, u, v};
    Vec3 point{};
    int voxel[3];
    bool inside = true;
    for (size_t d = 0; d < 3; ++d) {
      point[d] = w[0] * p[0][d] + w[1] * p[1][d] + w[2] * p[2][d];
      // A bare cast would turn -0.3 into 0 and wrongly count the point as inside the grid.
      voxel[d] = int(std::floor(point[d]));
      inside = inside && voxel[d] >= 0 && voxel[d] < n;
    }
    if (!inside) continue;
    float centre = 0;
    for (size_t d = 0; d < 3; ++d) centre += (fract(point[d]) - 0.5f) * (fract(point[d]) - 0.5f);
    // x runs fastest, then y, then z: voxel (1, 2, 3) in a grid of 8 is element 209.
    const size_t at = size_t(voxel[0] + n * (voxel[1] + n * voxel[2]));
    Vec4 out_mask{}, out_velocity{};
    for (size_t k = 0; k < 3; ++k)
      for (size_t d = 0; d < 4; ++d) {
        out_mask[d] += w[k] * vertices[4 * k + 2][d];
        if (d < 3) out_velocity[d] += w[k] * vertices[4 * k + 1][d];
      }
    // Density is 1 + 1/64 for a point at the voxel's centre and about 1.002 at a corner. It stays
    // above 1, so a non-zero value marks a written voxel, which the test relies on for its count.
    out_velocity[3] = 1 + (1 - std::sqrt(centre)) / 64;
    // A later point replaces an earlier one in the same voxel and nothing is summed, so the order
    // of points and triangles decides the result.
    mask[at] = out_mask;
    velocity[at] = out_velocity;
  }
}

}  // namespace

TEST_F(Programs, TrianglesSplatTheirPointsIntoTheVolumes) {
  build({P::Animation_Render_Triangles});
  const int n = 8;
  const float scale = 0.5f;
  const Vec3 offset{1, 1, 1};
  // The first three components are 1 for one corner each, so after interpolation they are the
  // point's barycentric weights and add up to 1.
  const Vec4 m0{1, 0, 0, 0.5f}, m1{0, 1, 0, 0.25f}, m2{0, 0, 1, 1};
  // All corners have z = 0.5, so every point falls in the layer z = 0, and only a small part of
  // the 250000 points lies inside the grid of 8.
  const std::vector<Triangle> big = {
      {{{{0.5f, 0.5f, 0.5f}, {1, 1, 1}, m0}, {{400.5f, 0.5f, 0.5f}, {2, 2, 2}, m1}, {{0.5f, 250.5f, 0.5f}, {3, 3, 3}, m2}}}};
  struct Case {
    const char* what;
    std::vector<Triangle> triangles;
    uint32_t offset;  // the first triangle drawn
    bool no_scale_limit;
    size_t min_written, max_written;  // voxels written, so that the model cannot pass empty
    // Whether the points are compared with the model one by one. With
    // vertices hundreds of voxels away a point's voxel depends on the last
    // bits of its arithmetic; then only what any point may store is checked.
    bool exact = true;
  };
  // The undrawn triangle lies inside the grid with velocity 9, so ignoring the offset would show.
  // The last case can fill at most the 8 x 8 = 64 voxels of one layer.
  const Case cases[] = {
      {"two triangles after one that is not drawn, one leaving the grid",
       {{{{{6.2f, 6.3f, 6.1f}, {9, 9, 9}, m2}, {{7.4f, 6.6f, 6.2f}, {9, 9, 9}, m2}, {{6.5f, 7.7f, 6.9f}, {9, 9, 9}, m2}}},
        {{{{1.3f, 1.2f, 2.4f}, {1, -2, 0.5f}, m0},
          {{6.7f, 2.1f, 2.6f}, {-3, 0, 4}, m1},
          {{2.2f, 6.4f, 5.3f}, {0, 5, -1}, m2}}},
        {{{{-2.3f, 5.2f, 0.6f}, {4, 4, 4}, m1}, {{3.4f, 7.6f, 1.2f}, {-4, 0, 2}, m2}, {{1.1f, 9.3f, 0.8f}, {0, 1, 0}, m0}}}},
       1, false, 20, 200},
      {"a tiny triangle still gets one point", {{{{{3.3f, 4.4f, 5.6f}, {1, 2, 3}, m0}, {{3.35f, 4.4f, 5.6f}, {1, 2, 3}, m1},
                                                   {{3.3f, 4.45f, 5.6f}, {1, 2, 3}, m2}}}},
       0, false, 1, 1},
      {"over 200000 points: skipped", big, 0, false, 0, 0},
      {"over 200000 points without the limit", big, 0, true, 32, 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Vec4> vertices = transformed(c.triangles, scale, offset);
    // The zeroed arrays serve twice: they are uploaded as the starting volumes and then receive
    // the model's points, so voxels no point reaches are expected to stay zero.
    std::vector<Vec4> velocity(size_t(n * n * n)), mask(velocity.size());
    make(Tex::Animation_SDF_Velocity0, n, n, n, velocity);
    make(Tex::Animation_Mask0, n, n, n, mask);
    const Texture_Binding images[] = {{Tex::Animation_SDF_Velocity0, 0}, {Tex::Animation_Mask0, 0}};
    forget_bindings();
    bind_textures(*ctx, {}, images);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer(vertices.data(), vertices.size() * sizeof(Vec4)));
    const uint32_t count = uint32_t(c.triangles.size()) - c.offset;
    set_uniform_u32(*ctx, P::Animation_Render_Triangles, "triangle_offset", c.offset);
    set_uniform_u32(*ctx, P::Animation_Render_Triangles, "triangle_count", count);
    set_uniform_f32(*ctx, P::Animation_Render_Triangles, "to_voxel_scale", scale);
    set_uniform_vec3(*ctx, P::Animation_Render_Triangles, "to_voxel_offset", offset);
    set_uniform_vec3(*ctx, P::Animation_Render_Triangles, "voxel_size", {float(n), float(n), float(n)});
    set_uniform_bool(*ctx, P::Animation_Render_Triangles, "no_scale_limit", c.no_scale_limit);
    dispatch(*ctx, P::Animation_Render_Triangles, {count, 1, 1}, true);

    for (size_t t = c.offset; t < c.triangles.size(); ++t)
      model_splat(&vertices[12 * t], scale, offset, n, c.no_scale_limit, velocity, mask);
    const std::vector<Vec4> got_velocity = read(Tex::Animation_SDF_Velocity0), got_mask = read(Tex::Animation_Mask0);
    size_t written = 0;
    for (size_t i = 0; i < velocity.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "voxel " << i % n << "," << i / n % n << "," << i / n / n);
      if (c.exact) {
        ASSERT_TRUE(near(got_velocity[i], velocity[i], 1e-4f)) << "velocity, density";
        ASSERT_TRUE(near(got_mask[i], mask[i], 1e-4f)) << "mask";
      } else if (got_velocity[i][3] != 0) {  // the triangle lies in the slab z = 0; velocities 1 to 3
        // Elements below n * n are those with z = 0.
        ASSERT_LT(i, size_t(n * n));
        // The corners' velocities are 1, 2 and 3, and a weighted mean of them can't leave that
        // span.
        for (size_t k = 0; k < 3; ++k) ASSERT_TRUE(got_velocity[i][k] >= 1 && got_velocity[i][k] <= 3);
        ASSERT_TRUE(got_velocity[i][3] >= 1 && got_velocity[i][3] <= 1 + 1 / 64.0f);
        ASSERT_NEAR(got_mask[i][0] + got_mask[i][1] + got_mask[i][2], 1, 1e-4f);
      }
      written += got_velocity[i][3] != 0;
    }
    // Equal bounds make the count exact: 0 proves the oversized triangle was skipped, 1 that the
    // tiny one left a single voxel.
    EXPECT_GE(written, c.min_written);
    EXPECT_LE(written, c.max_written);
  }
}
