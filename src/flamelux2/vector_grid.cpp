/*
 * Turns the active node's display settings into a grid of field vectors on the GPU and finds the
 * longest of them by repeated halving inside the same buffer. update_vector_grid drives one frame:
 * prepare_vector_grid writes the settings into the simulation context, vector_grid_fill_key hashes
 * them with the fill's other inputs, and do_fill_vector_grid runs when that key differs from the
 * stored one. The order matters, because the key and the dispatches read what the preparation has
 * just written. Results stay in the simulator's context between frames, except the longest length
 * of a vector field node, which goes into the node's own record.
 */
#include "flamelux2/vector_grid.h"

#include <algorithm>
#include <cmath>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulator_run_parts.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "qts/hash.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux2 {

namespace {

using flamelux_simulator::Program_Type;
using flamelux_simulator::Texture_Name;
namespace qp = quorvane_profiler;

// What the preparation reads of every node kind with a vector grid.
struct Visual_Settings {
  // Arrows per unit of length: cap_arrow_count takes the reciprocal as the spacing between them.
  double density = 0;
  flamelux_simulator::Vector_Grid_Vis_Mode mode{};
  flamelux_simulator::Vector_Grid_Vis_Axis axis{};
  // One offset for each axis; prepare_vector_grid passes on the one that belongs to the chosen
  // axis.
  std::array<double, 3> offsets{};
  // Opts the node into cap_arrow_count; without it the density goes through as set.
  bool limit = false;
};

// Takes a record that has all seven visual_ members under these names. The braces fill
// Visual_Settings by position, so its fields and this list must keep the same order.
template <typename T>
Visual_Settings visual_settings_of(const T& n) {
  return {n.visual_density, n.visual_mode, n.visual_axis, {n.visual_offset_x, n.visual_offset_y, n.visual_offset_z},
          n.visual_limit};
}

// The casts rely on the type having come from vector_grid_type_of for the same node; otherwise one
// record would be read as another. A listed type gives a value, which is why prepare_vector_grid
// dereferences the result without a test.
std::optional<Visual_Settings> visual_settings(const graph::Node* node, Vector_Grid_Type type) {
  switch (type) {
    case Vector_Grid_Type::Vector_Field: return visual_settings_of(*static_cast<const nodes::Node_Force_Vector_Field*>(node));
    case Vector_Grid_Type::Noise: return visual_settings_of(*static_cast<const nodes::Node_Force_Noise*>(node));
    case Vector_Grid_Type::Simulation: return visual_settings_of(*static_cast<const nodes::Node_Simulation*>(node));
    case Vector_Grid_Type::Point: return visual_settings_of(*static_cast<const nodes::Node_Force_Point*>(node));
    case Vector_Grid_Type::Line: return visual_settings_of(*static_cast<const nodes::Node_Force_Line*>(node));
    case Vector_Grid_Type::Toroidal: return visual_settings_of(*static_cast<const nodes::Node_Force_Toroidal*>(node));
    case Vector_Grid_Type::Vorticles: return visual_settings_of(*static_cast<const nodes::Node_Force_Vorticles*>(node));
  }
  return std::nullopt;
}

// Multiplies before it xors, one byte at a time, and starts from the hash passed in, so calls can
// be chained; a size of 0 returns h unchanged.
uint64_t fold_bytes(uint64_t h, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h * qts::FNV64_PRIME) ^ p[i];
  return h;
}

// The record's bytes without its own result, then the vectors themselves:
// a field rewritten in place must count as a change too.
uint64_t vector_field_hash(const nodes::Node_Force_Vector_Field& n) {
  uint64_t h = qts::FNV64_BASIS;
  const auto* base = reinterpret_cast<const uint8_t*>(&n);
  // The offset of max_magnitude splits the record into the bytes before and after it.
  // prepare_vector_grid writes that field after taking the hash, so including it would make the
  // next frame's hash differ and scan the vectors again.
  const size_t result = size_t(reinterpret_cast<const uint8_t*>(&n.max_magnitude) - base);
  h = fold_bytes(h, &n, result);
  h = fold_bytes(h, base + result + sizeof n.max_magnitude,
                 sizeof n - result - sizeof n.max_magnitude);
  return fold_bytes(h, n.vectors.data(), n.vectors.size() * sizeof(n.vectors[0]));
}

// Counts the arrows the density would give and scales the density down by the square or cube root
// of the excess. A plane of 1000 by 1000 units at density 1 has 1,000,000 arrows, four times the
// limit, so the density becomes 0.5 and leaves 500 by 500. A 3D grid spreads the same excess over
// three axes and multiplies by about 0.63.
void cap_arrow_count(flamelux_simulator::Simulation_Context& sim) {
  const double spacing = double(1.0f / sim.vector_grid_density);
  std::array<int32_t, 3> n{};
  for (size_t a = 0; a < 3; ++a)
    n[a] = int32_t(std::ceil(double(sim.num_voxels[a]) * double(sim.voxel_size) / spacing));
  const bool plane = sim.vector_grid_mode != 0;
  // Multiplied as floats: 2000 arrows on each of three axes make 8 billion, more than an int32_t
  // holds.
  float count = float(n[0]) * float(n[1]) * float(n[2]);
  if (plane) {
    // The axis is the plane's normal, so the counts along the other two are multiplied.
    switch (sim.vector_grid_axis) {
      case 0: count = float(n[1]) * float(n[2]); break;
      case 1: count = float(n[0]) * float(n[2]); break;
      default: count = float(n[0]) * float(n[1]); break;
    }
  }
  // A count of 0, from an empty domain or a density of 0 with its infinite spacing, fails this
  // test, so the division below never sees it.
  if (count > float(VECTOR_GRID_ARROW_LIMIT))
    sim.vector_grid_density *= std::pow(float(VECTOR_GRID_ARROW_LIMIT) / count, plane ? 0.5f : 1.0f / 3.0f);
}

}  // namespace

// visual_settings casts by this answer, so a node kind added here needs a case there that names
// the same record.
std::optional<Vector_Grid_Type> vector_grid_type_of(const graph::Node* node) {
  if (node == nullptr) return std::nullopt;
  const graph::Type_Id t = node->info->type;
  if (t == graph::type_of<nodes::Node_Force_Vector_Field>()) return Vector_Grid_Type::Vector_Field;
  if (t == graph::type_of<nodes::Node_Force_Noise>()) return Vector_Grid_Type::Noise;
  if (t == graph::type_of<nodes::Node_Simulation>()) return Vector_Grid_Type::Simulation;
  if (t == graph::type_of<nodes::Node_Force_Point>()) return Vector_Grid_Type::Point;
  if (t == graph::type_of<nodes::Node_Force_Line>()) return Vector_Grid_Type::Line;
  if (t == graph::type_of<nodes::Node_Force_Toroidal>()) return Vector_Grid_Type::Toroidal;
  if (t == graph::type_of<nodes::Node_Force_Vorticles>()) return Vector_Grid_Type::Vorticles;
  return std::nullopt;
}

bool prepare_vector_grid(const graph::Graph_Context* graph, flamelux_simulator::Context& ctx) {
  flamelux_simulator::Simulation_Context& sim = ctx.sim_ctx;
  // Reset before any return, so a frame without a suitable node leaves the grid off with default
  // density and no id. Mode, type, axis and offset keep their last values in that case.
  sim.vector_grid_do = false;
  sim.vector_grid_density = VECTOR_GRID_DEFAULT_DENSITY;
  sim.vector_grid_id = -1;

  flamelux_simulator::Texture_Swap_Chain& render = ctx.texture(Texture_Name::Render);
  // The handle recorded is the one that is current after one rotation; the second rotation follows
  // before anything else uses the chain. This comes before the node is looked at, so the handle is
  // refreshed even when no grid is shown.
  if (render.current_handle != 0) {
    flamelux_simulator::rotate_texture_chain(render);
    sim.vector_grid_render_handle = render.current_handle;
    flamelux_simulator::rotate_texture_chain(render);
  }

  graph::Node* node = graph != nullptr ? graph::find_node_by_id(graph, graph->active_node_id) : nullptr;
  const std::optional<Vector_Grid_Type> type = vector_grid_type_of(node);
  if (!type) return false;
  const Visual_Settings v = *visual_settings(node, *type);
  // A node that is switched off still passes its settings on; the flag alone stops the fill, and
  // it is also the return value.
  sim.vector_grid_do = node->on && !node->disabled;
  sim.vector_grid_density = float(v.density);
  sim.vector_grid_mode = v.mode != flamelux_simulator::Vector_Grid_Vis_Mode::_3D_Grid ? 1 : 0;
  sim.vector_grid_type = int64_t(*type);
  // The other two kinds keep the -1 set at the top.
  if (*type != Vector_Grid_Type::Simulation && *type != Vector_Grid_Type::Vector_Field)
    sim.vector_grid_id = int64_t(node->id);
  const size_t axis = size_t(v.axis);
  // Guards the index into the three offsets; a larger value leaves the axis and offset of an
  // earlier frame in place.
  if (axis < 3) {
    sim.vector_grid_axis = int64_t(axis);
    sim.vector_grid_offset = float(v.offsets[axis]);
  }

  if (*type == Vector_Grid_Type::Vector_Field) {
    auto* field = static_cast<nodes::Node_Force_Vector_Field*>(node);
    const uint64_t hash = vector_field_hash(*field);
    // The scan over all vectors runs when the field's content has changed. One hash is remembered,
    // so going to a vector field node with other content scans again. A field without vectors gets
    // a magnitude of 0.
    if (hash != sim.vector_grid_hash) {
      sim.vector_grid_hash = hash;
      float largest = 0;
      for (const std::array<float, 3>& vec : field->vectors)
        largest = std::max(largest, std::sqrt(vec[0] * vec[0] + vec[1] * vec[1] + vec[2] * vec[2]));
      field->max_magnitude = double(largest);
    }
  }
  // Needs the density, mode and axis set above, and must come before the fill key is taken, since
  // the key covers the density.
  if (v.limit) cap_arrow_count(sim);
  return sim.vector_grid_do;
}

// Plans passes that each halve the number of values and append their output behind their input.
// For 10 entries the 5 values at 0 to 4 go to 5 and 6, then those two go to 7, which holds the
// maximum. Fewer than 2 entries, or a negative number, give an empty plan.
std::vector<Vector_Grid_Reduction_Pass> vector_grid_reduction_plan(int64_t entries) {
  std::vector<Vector_Grid_Reduction_Pass> passes;
  int64_t count = std::max<int64_t>(entries, 0) / 2;
  if (count == 0) return passes;
  int64_t read = 0, write = count;
  for (;;) {
    // Pairs; an odd last value joins the first pair.
    const int64_t outputs = std::max<int64_t>(count / 2, 1);
    passes.push_back({read, write, count, outputs});
    if (outputs == 1) break;
    // The next pass reads exactly what this one wrote and writes right behind it, so the two
    // ranges of a pass do not overlap.
    read = write;
    write += outputs;
    count = outputs;
  }
  return passes;
}

void do_fill_vector_grid(flamelux_simulator::Context& ctx) {
  flamelux_simulator::Simulation_Context& sim = ctx.sim_ctx;
  // The buffer may not exist yet even though the node asks for a grid.
  if (!sim.vector_grid_do || sim.ssbo_vector_grid == 0 || sim.ssbo_vector_grid_size <= 0) return;
  qp::begin_opengl_block("Sim: Fill Vector Grid");
  using B = flamelux_simulator::Texture_Binding;
  static constexpr B SAMPLED[] = {
      {Texture_Name::Vector_Field},          {Texture_Name::Animation_SDF_Velocity0},
      {Texture_Name::Animation_SDF_Velocity1}, {Texture_Name::Animation_SDF_Velocity2},
      {Texture_Name::Animation_SDF_Velocity3}, {Texture_Name::Animation_Mask0},
      {Texture_Name::Animation_Mask1},       {Texture_Name::Animation_Mask2},
      {Texture_Name::Animation_Mask3},       {Texture_Name::Velocity},
      {Texture_Name::Advection},
  };
  flamelux_simulator::bind_textures(ctx, SAMPLED, {});
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, sim.ssbo_vector_grid);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, sim.ssbo_distance_fields);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, sim.ssbo_forces);
  constexpr Program_Type FILL = Program_Type::Fill_Vector_Grid;
  flamelux_simulator::upload_simulation_uniforms(ctx, FILL, &sim.advection_uniforms);
  // BindBufferBase also sets the general binding that BufferSubData writes through. Binding the
  // forces again after the uniform upload makes sure the data lands in this buffer, whatever that
  // call left bound.
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, sim.ssbo_forces);
  if (!sim.uniforms_forces.empty() && sim.ssbo_forces != 0)
    gl::api.BufferSubData(GL_SHADER_STORAGE_BUFFER, 0,
                          GLsizeiptr(sim.uniforms_forces.size() * sizeof(flamelux_simulator::Force)),
                          sim.uniforms_forces.data());

  flamelux_simulator::set_uniform_f32(ctx, FILL, "time_in_seconds", float(sim.simulation_time));
  // A plane gets 3.75 times the stored density: the default of 2/3 arrives as 2.5.
  flamelux_simulator::set_uniform_f32(ctx, FILL, "density",
                                      sim.vector_grid_density * (sim.vector_grid_mode != 0 ? 3.75f : 1.0f));
  flamelux_simulator::set_uniform_f32(ctx, FILL, "voxel_size", sim.voxel_size);
  flamelux_simulator::set_uniform_i32(ctx, FILL, "mode", int32_t(sim.vector_grid_mode));
  flamelux_simulator::set_uniform_f32(ctx, FILL, "offset", sim.vector_grid_offset);
  flamelux_simulator::set_uniform_i32(ctx, FILL, "axis", int32_t(sim.vector_grid_axis));
  flamelux_simulator::set_uniform_i32(ctx, FILL, "force_type", int32_t(sim.vector_grid_type));
  flamelux_simulator::set_uniform_i32(ctx, FILL, "node_id", int32_t(sim.vector_grid_id));
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, sim.ssbo_vorticles);
  flamelux_simulator::set_uniform_i32(ctx, FILL, "vorticles_count", sim.vorticles_count);
  flamelux_simulator::set_uniform_f32(ctx, FILL, "vorticles_ramp", sim.vorticles_ramp);
  const flamelux_simulator::Texture_Swap_Chain& advection = ctx.texture(Texture_Name::Advection);
  flamelux_simulator::set_uniform_ivec3(ctx, FILL, "volume_size",
                                        {int32_t(advection.w()), int32_t(advection.h()), int32_t(advection.d())});
  flamelux_simulator::set_uniform_ivec3(ctx, FILL, "grid_size", sim.vector_grid_size);
  flamelux_simulator::dispatch(ctx, FILL, {uint32_t(sim.ssbo_vector_grid_size), 1, 1}, false);
  // The search reads what the fill's shader wrote; without the barrier it could see old entries.
  gl::api.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
  reduce_vector_grid(ctx);
  qp::end_opengl_block("Sim: Fill Vector Grid");
}

void reduce_vector_grid(flamelux_simulator::Context& ctx) {
  flamelux_simulator::Simulation_Context& sim = ctx.sim_ctx;
  constexpr Program_Type MAX = Program_Type::Max_Vector_Grid;
  // True for one pass: that pass reads the filled vectors, the later ones read the results of the
  // pass before.
  bool first = true;
  for (const Vector_Grid_Reduction_Pass& pass : vector_grid_reduction_plan(sim.ssbo_vector_grid_size)) {
    flamelux_simulator::set_uniform_i32(ctx, MAX, "read_offset", int32_t(pass.read));
    flamelux_simulator::set_uniform_i32(ctx, MAX, "write_offset", int32_t(pass.write));
    flamelux_simulator::set_uniform_i32(ctx, MAX, "read_count", int32_t(pass.count));
    flamelux_simulator::set_uniform_bool(ctx, MAX, "first", first);
    first = false;
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, sim.ssbo_vector_grid);
    flamelux_simulator::dispatch(ctx, MAX, {uint32_t(pass.invocations), 1, 1}, false);
    gl::api.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    // Overwritten by each pass, so the last one's target remains. With no passes the former index
    // stays.
    sim.vector_grid_max_index = pass.write;
  }
}

uint64_t vector_grid_fill_key(const flamelux_simulator::Context& ctx) {
  const flamelux_simulator::Simulation_Context& sim = ctx.sim_ctx;
  uint64_t h = qts::FNV64_BASIS;
  auto fold = [&h](const auto& v) { h = qts::fnv64(&v, sizeof v, h); };
  // The frame's settings (the forces, the times, the grid's own fields of
  // the frame before) and every change of the simulator's textures.
  fold(ctx.hashes[0]);
  fold(ctx.change_count);
  // These fields were written by this frame's preparation, while the frame's hash holds their
  // former values; without them a changed setting would be noticed late.
  fold(sim.vector_grid_do);
  fold(sim.vector_grid_density);
  fold(sim.vector_grid_mode);
  fold(sim.vector_grid_offset);
  fold(sim.vector_grid_axis);
  fold(sim.vector_grid_type);
  fold(sim.vector_grid_id);
  fold(sim.vector_grid_size);
  fold(sim.ssbo_vector_grid);
  fold(sim.ssbo_vector_grid_size);
  for (Texture_Name name : {Texture_Name::Velocity, Texture_Name::Advection, Texture_Name::Vector_Field})
    fold(ctx.texture(name).current_handle);
  // A fill key of 0 stands for "never filled".
  return h == 0 ? 1 : h;
}

void update_vector_grid(Project& project, flamelux_simulator::Context& ctx) {
  if (!prepare_vector_grid(project.graph, ctx)) {
    // No key is ever 0, so the first frame that shows a grid again is sure to fill it.
    ctx.vector_grid_fill_key = 0;
    return;
  }
  // The buffer still holds the grid of the same inputs.
  const uint64_t key = vector_grid_fill_key(ctx);
  if (key == ctx.vector_grid_fill_key) return;
  do_fill_vector_grid(ctx);
  // Stored also when the fill returned early for want of a buffer: the buffer's name and size are
  // in the key, so creating it leads to a fill. The counter is part of overlay_key and makes the
  // overlay draw the new arrows.
  ctx.vector_grid_fill_key = key;
  ++ctx.vector_grid_fills;
}

}  // namespace flamelux2
