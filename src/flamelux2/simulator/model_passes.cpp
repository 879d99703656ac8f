/*
 * Poses the models in the four slots for a given time, transforms their vertices on the GPU and
 * fills a velocity volume and a mask volume per slot from the resulting triangles. The three steps
 * run in the order update, transform, voxelize, because each reads what the one before left in the
 * mesh matrices, the model buffer or the transformed-vertex buffer. Matrices, bones and cached
 * vertices are kept as a current and a previous pose, and both go to the transform programs. The
 * model's own placement matrices are only read here.
 */
#include "flamelux2/simulator/model_passes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "flamelux2/nodes/animation_sampling.h"
#include "flamelux2/nodes/transform_maths.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "gl/gl.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux_simulator {

namespace {

using Zone = quorvane_profiler::Scoped_OpenGL_Block;
using T = Texture_Name;
using P = Program_Type;

// Null for an empty slot as well as for a model that is not uploaded, so the three passes skip
// both with one test.
Model* taking_part(Context& ctx, size_t slot) {
  Model* m = ctx.sim_ctx.models[slot];
  return m != nullptr && m->uploaded ? m : nullptr;
}

// Relies on the per-slot texture names being consecutive enumerators in slot order.
T nth(T first, size_t k) { return T(size_t(first) + k); }

// Offset and size are in bytes. GL rejects a size that is not positive and an offset that is not a
// multiple of the storage buffer alignment, so the offsets stored in a model have to respect that.
void bind_range(GLuint index, GLuint buffer, int64_t offset, int64_t bytes) {
  gl::api.BindBufferRange(GL_SHADER_STORAGE_BUFFER, index, buffer, GLintptr(offset), GLsizeiptr(bytes));
}

void upload(Context& ctx, int64_t offset, int64_t bytes, const void* data) {
  gl::api.NamedBufferSubData(ctx.sim_ctx.ssbo_model, GLintptr(offset), GLsizeiptr(bytes), data);
}

void bind(Context& ctx, std::initializer_list<Texture_Binding> samplers, std::initializer_list<Texture_Binding> images) {
  bind_textures(ctx, std::span(samplers.begin(), samplers.size()), std::span(images.begin(), images.size()));
}

// Moves each animated part's current pose to its previous one, then computes the new pose at
// `time`. The three kinds of animation are independent: rigid mesh tracks stay on the CPU as
// matrices, while bones and cached vertices go into the model buffer.
void update_model(Context& ctx, Model& m, double time) {
  const Asset* asset = m.asset;
  const qam::FBX_Animation* animation =
      asset != nullptr ? asset_animation(*asset, asset->curr_anim_index) : nullptr;
  const nodes::Frame_Sample s = nodes::get_animation_frame_at_time(m.loop_animation, m.override_fps, animation, time,
                                                                   m.frame_rate, m.frame_offset, m.duration_offset);
  // Only the lower end is clamped here, since each track and vertex cache has its own length and
  // clamps the upper end itself: frames 9 and 10 of a 10-key track both read key 9.
  const int64_t a = std::max<int64_t>(s.frame0, 0), b = std::max<int64_t>(s.frame1, 0);
  const float f = s.t;

  for (Mesh& mesh : m.meshes) {
    mesh.prev_mat = mesh.curr_mat;
    // A mesh without a usable track keeps this static transform, as the `continue` statements
    // below leave it in place.
    mesh.curr_mat = mesh.global_transform;
    const int64_t k = mesh.keyframe_anim_index;
    if (k < 0 || size_t(k) >= mesh.keyframe_animations.size()) continue;
    const std::vector<qam::FBX_Transform>& xforms = mesh.keyframe_animations[size_t(k)].xforms;
    const int64_t n = int64_t(xforms.size());
    if (n < 1) continue;
    mesh.curr_mat = nodes::transform_matrix(
        nodes::interpolate_transform(xforms[size_t(std::min(a, n - 1))], xforms[size_t(std::min(b, n - 1))], f));
    // On the first sampled pose there is no earlier one to compare with. Starting both equal
    // avoids a false jump from the static transform to the animated one.
    if (!mesh.mats_swapped) mesh.prev_mat = mesh.curr_mat;
    mesh.mats_swapped = true;
  }

  const int64_t bones = int64_t(m.bones.size());
  if (bones > 0 && !m.bone_tracks.empty() && m.skeleton_frames > 0) {
    Zone zone("Animation: Update Bone Matrices");
    // The take's clock may run past the frames the skeleton was baked for:
    // both frames stay inside the baked matrices.
    const int64_t last = m.skeleton_frames - 1;
    const size_t fa = size_t(std::clamp<int64_t>(s.frame0, 0, last)), fb = size_t(std::clamp<int64_t>(s.frame1, 0, last));
    m.bone_matrices.resize(size_t(bones));
    for (size_t j = 0; j < size_t(bones); ++j) {
      // The tracks hold all bones of frame 0, then all of frame 1, and so on: with 50 bones, bone
      // 7 of frame 3 is element 157.
      const Mat4& x = m.bone_tracks[fa * size_t(bones) + j];
      const Mat4& y = m.bone_tracks[fb * size_t(bones) + j];
      // The matrices are blended element by element, unlike the mesh tracks, which interpolate
      // transforms before building a matrix.
      for (size_t e = 0; e < 16; ++e) m.bone_matrices[j].m[e] = (1 - f) * x.m[e] + f * y.m[e];
    }
    // Swapping the offsets turns last step's current matrices into the previous ones without
    // copying, and the upload below overwrites the older region. On the first pose the previous
    // region holds nothing usable, so it receives the same matrices.
    std::swap(m.bones_curr_offset, m.bones_prev_offset);
    if (!m.bones_swapped) {
      upload(ctx, m.bones_prev_offset, bones * 64, m.bone_matrices.data());
      m.bones_swapped = true;
    }
    upload(ctx, m.bones_curr_offset, bones * 64, m.bone_matrices.data());
  }

  for (Mesh& mesh : m.meshes) {
    if (!mesh.vertex_anim || mesh.vertex_animations.empty() || mesh.vertex_anim_index < 0 ||
        size_t(mesh.vertex_anim_index) >= mesh.vertex_animations.size())
      continue;
    const Vertex_Animation& va = mesh.vertex_animations[size_t(mesh.vertex_anim_index)];
    // Guarantees that the two whole-frame uploads below stay inside the cache's data.
    if (va.n_frames < 1 || va.vertices.size() < size_t(va.n_frames * mesh.length)) continue;
    Zone zone("Animation: Blend Vertex Cache");
    std::swap(mesh.curr_offset, mesh.prev_offset);
    const int64_t fa = std::min(a, va.n_frames - 1), fb = std::min(b, va.n_frames - 1);
    const int64_t bytes = mesh.length * 80;
    // Mesh offsets count vertices of 80 bytes, while the model's offset is already in bytes:
    // offset 1600 and mesh offset 10 give byte 2400.
    const int64_t curr = m.vertices_offset + mesh.curr_offset * 80, temp = m.vertices_offset + mesh.temp_offset * 80;
    // The earlier frame goes into the current region and the later one into the temporary region,
    // for the program to blend by `subframe`. The current region is the one later passes read as
    // the pose.
    upload(ctx, curr, bytes, va.vertices.data() + fa * mesh.length);
    upload(ctx, temp, bytes, va.vertices.data() + fb * mesh.length);
    if (bytes > 0) {
      bind_range(0, ctx.sim_ctx.ssbo_model, curr, bytes);
      bind_range(1, ctx.sim_ctx.ssbo_model, temp, bytes);
    }
    set_uniform_u32(ctx, P::Animation_Blend_Vertex_Cache, "n_verts", uint32_t(mesh.length));
    set_uniform_f32(ctx, P::Animation_Blend_Vertex_Cache, "subframe", f);
    gl::api.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    dispatch(ctx, P::Animation_Blend_Vertex_Cache, {uint32_t(mesh.length), 1, 1}, true);
    if (!mesh.vertices_swapped) {
      // The copy reads what the dispatch wrote through a storage binding, so it needs this barrier
      // to see the blended vertices. It gives the first pose an identical previous one, hence no
      // motion.
      gl::api.MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
      gl::api.CopyNamedBufferSubData(ctx.sim_ctx.ssbo_model, ctx.sim_ctx.ssbo_model, GLintptr(curr),
                                     GLintptr(m.vertices_offset + mesh.prev_offset * 80), GLsizeiptr(bytes));
      mesh.vertices_swapped = true;
    }
  }
}

std::array<float, 4> flags4(const std::array<bool, 4>& b) {
  return {b[0] ? 1.0f : 0.0f, b[1] ? 1.0f : 0.0f, b[2] ? 1.0f : 0.0f, b[3] ? 1.0f : 0.0f};
}

// A key stored with false counts the same as a missing one, and the lookup does not add entries to
// the map.
bool holds(const std::map<uint64_t, bool>& set, uint64_t key) {
  const auto it = set.find(key);
  return it != set.end() && it->second;
}

// Uploads the bone mask weights once, then runs one dispatch per mesh, with the static or the
// skinned program. Each mesh writes to its own place in the transformed-vertex buffer shared by
// all models.
void transform_model(Context& ctx, Model& m) {
  Simulation_Context& sim = ctx.sim_ctx;
  const size_t bones = m.bones.size();
  // A mask that is not in bone mode gives every bone 1, so it excludes none. In bone mode only the
  // selected bones get 1: if mask 2 selects just bone 5, the third component is 1 for bone 5 and 0
  // for the others.
  m.bone_masks.assign(bones, {});
  for (size_t j = 0; j < bones; ++j)
    for (size_t k = 0; k < 4; ++k)
      m.bone_masks[j][k] = m.masks[k].mode != Model_Mask_Mode::Bones || holds(m.masks[k].bones, j) ? 1.0f : 0.0f;
  if (bones > 0) upload(ctx, m.bones_mask_offset, int64_t(bones) * 16, m.bone_masks.data());

  for (const Mesh& mesh : m.meshes) {
    const bool animated = mesh.skinned && !m.bone_tracks.empty();
    const P p = animated ? P::Animation_Transform_Vertex_Animated : P::Animation_Transform_Vertex_Static;
    std::array<float, 4> mesh_mask{}, color_mask{};
    for (size_t k = 0; k < 4; ++k) {
      const Model_Mask& mask = m.masks[k];
      set_uniform_vec4(ctx, p, fmt::format("color_weight{}", k), flags4(mask.colors));
      set_uniform_f32(ctx, p, fmt::format("ref{}", k), mask.refs[k]);
      // In bone mode a skinned mesh passes as a whole and leaves the choice to the bone weights;
      // an unskinned mesh has no bones to select and gets 0.
      mesh_mask[k] = mask.mode == Model_Mask_Mode::Bones ? (mesh.skinned ? 1.0f : 0.0f)
                                                          : (holds(mask.meshes, mesh.id) ? 1.0f : 0.0f);
      color_mask[k] = std::any_of(mask.colors.begin(), mask.colors.end(), [](bool c) { return c; }) ? 1.0f : 0.0f;
    }
    set_uniform_vec4(ctx, p, "mesh_mask", mesh_mask);
    set_uniform_vec4(ctx, p, "color_mask", color_mask);

    // The model's whole vertex range is bound, so the mesh offsets passed below count vertices
    // from the model's start, not from the start of the buffer.
    bind_range(0, sim.ssbo_model, m.vertices_offset, m.vertices * 80);
    if (sim.ssbo_transformed_vertices_size > 0)
      bind_range(1, sim.ssbo_transformed_vertices, 0, sim.ssbo_transformed_vertices_size);
    if (animated && bones > 0) {
      bind_range(2, sim.ssbo_model, m.bones_curr_offset, int64_t(bones) * 64);
      bind_range(3, sim.ssbo_model, m.bones_prev_offset, int64_t(bones) * 64);
      bind_range(4, sim.ssbo_model, m.bones_mask_offset, int64_t(bones) * 16);
    }

    // A skinned, animated mesh takes the model matrix alone; any other mesh also applies its own
    // matrix, for both the current and the previous pose.
    const Mat4 curr = animated ? m.curr_mat : nodes::mat4_mul(m.curr_mat, mesh.curr_mat);
    const Mat4 prev = animated ? m.prev_mat : nodes::mat4_mul(m.prev_mat, mesh.prev_mat);
    set_uniform_mat4(ctx, p, "curr_model_matrix", curr.m);
    set_uniform_mat4(ctx, p, "prev_model_matrix", prev.m);
    set_uniform_mat4(ctx, p, "normal_matrix", normal_matrix_of(curr).m);
    set_uniform_f32(ctx, p, "to_voxel_scale", 1.0f / sim.voxel_size);
    set_uniform_u32(ctx, p, "mesh_curr_offset", uint32_t(mesh.curr_offset));
    set_uniform_u32(ctx, p, "mesh_prev_offset", uint32_t(mesh.prev_offset));
    set_uniform_u32(ctx, p, "mesh_length", uint32_t(mesh.length));
    // Both terms count vertices, because the output buffer is bound from its beginning.
    set_uniform_u32(ctx, p, "transformed_vertices_offset",
                    uint32_t(mesh.transformed_vertices_offset + m.transformed_vertices_offset));
    // The vertices read here may come from the vertex cache blend, whose storage writes have to be
    // visible first.
    gl::api.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    dispatch(ctx, p, {uint32_t(mesh.length), 1, 1}, true);
  }
}

// A null data pointer makes GL fill the texture with zeros. Handle 0 means there is no texture to
// clear.
void clear_volume(Context& ctx, T name) {
  const Texture_Swap_Chain& chain = ctx.texture(name);
  if (chain.current_handle == 0) return;
  gl::api.ClearTexImage(GLuint(chain.current_handle), 0, gl_format(chain.format), gl_type(chain.type), nullptr);
}

// The extent comes from the source, so the destination must be at least as large. A height or
// depth of 0 is raised to 1, since a zero extent would copy nothing.
void copy_volume(Context& ctx, T from, T to) {
  const Texture_Swap_Chain& a = ctx.texture(from);
  const Texture_Swap_Chain& b = ctx.texture(to);
  const GLenum target = gl_target(a.target);
  gl::api.CopyImageSubData(GLuint(a.current_handle), target, 0, 0, 0, 0, GLuint(b.current_handle),
                           gl_target(b.target), 0, 0, 0, 0, GLsizei(a.w()), GLsizei(std::max(a.h(), 1u)),
                           GLsizei(std::max(a.d(), 1u)));
}

// Draws one model's triangles into its slot's volumes, then spreads the values outwards by passes
// that alternate with scratch volumes shared by all slots. The result must therefore end in the
// slot's own volumes before the next slot starts.
void voxelize_model(Context& ctx, Model& m, size_t slot) {
  Simulation_Context& sim = ctx.sim_ctx;
  const T velocity = nth(T::Animation_SDF_Velocity0, slot), mask = nth(T::Animation_Mask0, slot);
  {
    // Clearing comes before the early return, so a model without triangles leaves empty volumes
    // instead of last step's shape.
    Zone zone("Clear Textures");
    clear_volume(ctx, velocity);
    clear_volume(ctx, mask);
  }
  // Three vertices make a triangle: 300 vertices at offset 900 are 100 triangles starting at
  // triangle 300. The offset has to be a multiple of 3 for the division to be exact.
  const int64_t triangles = m.vertices_transformed / 3, first = m.transformed_vertices_offset / 3;
  if (triangles < 1) return;
  {
    Zone zone("Render Triangles");
    bind(ctx, {}, {{velocity, 0}, {mask, 0}, {T::Limited_Triangles_Counter, 0}});
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, sim.ssbo_transformed_vertices);
    const P p = P::Animation_Render_Triangles;
    set_uniform_u32(ctx, p, "triangle_offset", uint32_t(first));
    set_uniform_u32(ctx, p, "triangle_count", uint32_t(triangles));
    set_uniform_f32(ctx, p, "to_voxel_scale", 1.0f / sim.voxel_size);
    set_uniform_vec3(ctx, p, "to_voxel_offset",
                     {float(sim.zero_position_in_units[0]), float(sim.zero_position_in_units[1]),
                      float(sim.zero_position_in_units[2])});
    set_uniform_vec3(ctx, p, "voxel_size",
                     {float(sim.num_voxels[0]), float(sim.num_voxels[1]), float(sim.num_voxels[2])});
    set_uniform_bool(ctx, p, "no_scale_limit", false);
    dispatch(ctx, p, {uint32_t(triangles), 1, 1}, true);
  }
  Zone flooding("Jump Flooding");
  T mask_last = mask;
  {
    Zone zone("Mask Expand");
    // One pass into the scratch volume and one back, so no pass samples the volume it writes.
    for (const auto& [from, to] : {std::pair{mask, T::Animation_Mask}, std::pair{T::Animation_Mask, mask}}) {
      bind(ctx, {{from, 0}}, {{to, 0}});
      dispatch(ctx, P::Animation_Mask_Expand, ctx.texture(T::Animation_Mask).size, true);
      mask_last = to;
    }
  }
  // Both volumes start with the same contents, so a voxel that a pass does not write holds this
  // model's values and not those of an earlier slot.
  copy_volume(ctx, velocity, T::Animation_SDF_Velocity);
  T from = velocity, to = T::Animation_SDF_Velocity;
  // Reads `from`, writes `to` and then swaps the names, so after each call `from` is the newest
  // volume.
  auto pass = [&](int scale, int step, float weight, std::array<uint32_t, 3> size) {
    set_uniform_i32(ctx, P::Animation_Expand, "scale", scale);
    set_uniform_i32(ctx, P::Animation_Expand, "stepSize", step);
    set_uniform_f32(ctx, P::Animation_Expand, "stepWeight", weight);
    bind(ctx, {{from, 0}}, {{to, 0}});
    dispatch(ctx, P::Animation_Expand, size, true);
    std::swap(from, to);
  };
  {
    Zone zone("Expand 0");
    // Five passes at half the size per axis, with steps 16, 8, 4, 2, 1 and weights falling from
    // 0.5 to 0.03125.
    for (int counter = 32; counter > 1; counter /= 2) {
      const std::array<uint32_t, 3> s = ctx.texture(from).size;
      pass(2, counter / 2, float(counter) / 64.0f, {s[0] >> 1, s[1] >> 1, s[2] >> 1});
    }
  }
  {
    Zone zone("Expand 1");
    // With the five passes above these three make eight, an even number, so the last write lands
    // in the slot's own volume. An odd total would end in the scratch volume and need the copy
    // below.
    for (int i = 0; i < 3; ++i) pass(1, 1, 1.0f / 64.0f, ctx.texture(T::Animation_SDF_Velocity).size);
  }
  if (from != velocity) copy_volume(ctx, from, velocity);  // `from` is the volume written last
  if (mask_last != mask) copy_volume(ctx, mask_last, mask);
}

}  // namespace

// Gives the matrix that keeps normals perpendicular to surfaces under uneven scaling. Translation
// is dropped: a scale of (2, 1, 1) yields the diagonal 0.5, 1, 1. A singular or non-finite matrix
// yields the identity, which avoids dividing by zero.
Mat4 normal_matrix_of(const Mat4& m) {
  using nodes::at;
  const auto c = [&](int r, int col) { return at(m, r, col); };
  std::array<std::array<float, 3>, 3> cof{};
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) {
      // Taking the indices cyclically builds the cofactor's sign in: row 0, column 1 gives
      // c(1,2)c(2,0) - c(1,0)c(2,2), with no separate sign factor.
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (col + 1) % 3, c2 = (col + 2) % 3;
      cof[size_t(r)][size_t(col)] = c(r1, c1) * c(r2, c2) - c(r1, c2) * c(r2, c1);
    }
  const float det = c(0, 0) * cof[0][0] + c(0, 1) * cof[0][1] + c(0, 2) * cof[0][2];
  if (det == 0 || !std::isfinite(det)) return nodes::mat4_identity();
  Mat4 out = nodes::mat4_identity();
  // The inverse transpose is the cofactor matrix over the determinant.
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) nodes::at(out, r, col) = cof[size_t(r)][size_t(col)] / det;
  return out;
}

// Should run once per step: a second call at the same time makes the previous pose equal to the
// current one and loses the animation's motion.
void do_update_animations(Context& ctx, double time) {
  for (size_t slot = 0; slot < 4; ++slot)
    if (Model* m = taking_part(ctx, slot)) update_model(ctx, *m, time);
}

void do_transform_models(Context& ctx) {
  Zone zone("Animation: Transform Vertices");
  for (size_t slot = 0; slot < 4; ++slot) {
    Model* m = taking_part(ctx, slot);
    if (m == nullptr) continue;
    // Declared before the zone, so the string is destroyed after it.
    const std::string name = fmt::format("Model {}", slot);
    Zone model_zone(name);
    transform_model(ctx, *m);
  }
}

void do_voxelize_models(Context& ctx) {
  Zone zone("Animation: Voxelization");
  for (size_t slot = 0; slot < 4; ++slot) {
    Model* m = taking_part(ctx, slot);
    if (m == nullptr) continue;
    const std::string name = fmt::format("Model {}", slot);
    Zone model_zone(name);
    voxelize_model(ctx, *m, slot);
  }
}

}  // namespace flamelux_simulator
