/*
 * Turns the selected node into handle records, choosing a case by the node's type and filling
 * `specific_manips` in place. Light, camera and shape cases write plain geometry, while forces
 * combine their own position and rotation with those of the anchors found by walking the node's
 * consumers. Field visualisations pass through `fill_grid`, which first fits the simulator's
 * shared arrow buffer to the grid and then copies the resulting state into the record. A grid
 * whose arrow count changes makes GL calls, so a GL context must be current here.
 */
#include "flamelux2/overlay/manip_handles.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "flamelux2/nodes/light_angles.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/simulation_context.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "qts/runtime.h"

namespace overlay {

namespace {

using graph::node_if;
namespace sim_enums = flamelux_simulator;

// Multiplies the density along an axis, so a slice holds 3.75 * 3.75, about 14, times as many
// arrows per area as one layer of a full grid. At a density of 2 a slice gets 7.5 cells per unit.
constexpr double SLICE_DENSITY_FACTOR = 3.75;
constexpr std::array<double, 16> IDENTITY{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Quaternions of a turn about z or x, stored x, y, z, w, which is why the sine and cosine take
// half the angle.
Quat rz(double radians) { return {0, 0, std::sin(radians / 2), std::cos(radians / 2)}; }
Quat rx(double radians) { return {std::sin(radians / 2), 0, 0, std::cos(radians / 2)}; }

// For node kinds that must have a position: a missing one is treated as a broken precondition, not
// as an empty handle.
Vec3 required_position(graph::Node* node, bool second_point) {
  std::optional<Vec3> p = get_node_manip_position(node, second_point);
  qts::ensure(p.has_value(), "a node with handles has a position");
  return *p;
}

// ------------------------------------------------------------ camera and lights

void camera_handle(Manip& m, nodes::Node_Camera& c) {
  m.kind = Manip_Kind::Camera;
  m.position = c.position;
  // The orbit point lies `distance` along `forward`, and serves both as the second handle point
  // and as the aim.
  Vec3 orbit = c.position + c.forward * c.distance;
  m.point_b = orbit;
  m.aim_point = orbit;
  m.values[0] = c.field_of_view * DEG_TO_RAD;
  // The roll is not part of the handle's orientation.
  m.start_rotation = quat_mul(rz(c.yaw * DEG_TO_RAD), rx(c.pitch * DEG_TO_RAD));
}

// Yaw is negated and pitch is measured from 90 degrees: yaw 0 with pitch 90 gives the identity,
// and pitch 0 a turn of -90 degrees about x.
Quat light_orientation(std::array<double, 2> yaw_pitch) {
  return quat_mul(rz(-yaw_pitch[0] * DEG_TO_RAD), rx((yaw_pitch[1] - 90) * DEG_TO_RAD));
}

void spot_handle(Manip& m, nodes::Node_Light_Spot& l) {
  m.kind = Manip_Kind::Spot_Light;
  m.position = required_position(&l, false);
  Vec3 target = required_position(&l, true);
  m.point_b = target;
  m.aim_point = target;
  m.values[0] = l.light_cone_angle * DEG_TO_RAD;
  // A light defined by angles has no separate target handle, so the second point collapses onto
  // the light. `aim_point` was set before this and still holds the real target.
  if (l.light_dir_definition == nodes::Spot_Light_Definition_Type::Angles) m.point_b = m.position;
  m.start_rotation = light_orientation(nodes::angles_toward_target(l));
  m.part = 1;
}

void directional_handle(Manip& m, nodes::Node_Light_Directional& l) {
  m.kind = Manip_Kind::Directional_Light;
  m.position = required_position(&l, false);
  m.point_b = required_position(&l, true);
  // As for the spot light, angles collapse the second point onto the first, but no `aim_point` is
  // written here.
  if (l.light_dir_definition == nodes::Dir_Light_Definition_Type::Angles) m.point_b = m.position;
  m.start_rotation = light_orientation(nodes::angles_toward_target_directional(l));
  m.part = 1;
}

// ------------------------------------------------------------ arrow grids

template <typename T>
void fill_grid(Manip& m, const T& node, Manip_Kind kind, const Vec3& box, const Vec3& position,
               const std::array<double, 16>& matrix, double length, int64_t max_index,
               flamelux_simulator::Simulation_Context& sim) {
  bool slice = node.visual_mode == sim_enums::Vector_Grid_Vis_Mode::_2D_Grid;
  // Must run before the record is filled: it may reallocate the buffer, and `grid_arrows` below is
  // read from the size it leaves behind.
  size_arrow_grid(sim, box, slice, int64_t(node.visual_axis));
  // Includes the slice factor already, so whoever counts cells from the record must use
  // `arrow_grid_counts_at`; `arrow_grid_counts` would apply 3.75 a second time.
  double d = double(sim.vector_grid_density) * (slice ? SLICE_DENSITY_FACTOR : 1.0);
  m.kind = kind;
  m.position = position;
  m.matrix = matrix;
  // The scale slots are reused for grids: `start_scale` holds the box size, and `scale` holds the
  // cells per unit followed by the minimum and normal arrow sizes.
  m.start_scale = box;
  m.scale = {d, node.visual_min_size, node.visual_size};
  m.values = {node.visual_offset_x, node.visual_offset_y, node.visual_offset_z};
  m.length = length;
  m.toggle = node.visual_heatmap;
  m.yaw = node.visual_arrow_thiccness;
  m.subtype = slice ? 1 : 0;
  m.grid_lines = node.visual_arrow_type == sim_enums::Vector_Grid_Vis_Arrow_Type::Line ? 1 : 0;
  m.grid_axis = int64_t(node.visual_axis);
  m.grid_color = int64_t(node.visual_arrow_color);
  m.grid_max_index = max_index;
  m.grid_render_handle = sim.vector_grid_render_handle;
  // Two 16-byte elements an arrow: the cell and room for its maxima.
  m.grid_arrows = std::max<int64_t>(sim.ssbo_vector_grid_size, 0) / 2;
}

template <typename T>
void fill_domain_grid(Manip& m, const T& node, Manip_Kind kind, double length, int64_t max_index,
                      flamelux_simulator::Simulation_Context& sim) {
  // These grids fill the whole simulation domain and stay aligned with its axes, whatever the
  // node's own position or rotation.
  Domain_Box box = simulation_domain(sim);
  fill_grid(m, node, kind, box.size, box.centre, IDENTITY, length, max_index, sim);
}

// ------------------------------------------------------------ forces

struct Anchor_Frame {
  Vec3 position;
  Quat orientation;  // force rotation * anchor rotation
};

// Places the force in an anchor's space: the force's position `p` is turned by the anchor's
// rotation, then moved by its position. With an unrotated anchor at (5, 0, 0), a `p` of (1, 0, 0)
// lands at (6, 0, 0).
Anchor_Frame anchor_frame(const Walk_Entries& anchors, size_t i, const Vec3& p, const Quat& qf) {
  Quat qi = quat_of_degrees(anchors.rotations[i]);
  return {anchors.positions[i] + quat_rotate(qi, p), quat_mul(qf, qi)};
}

// Inner and outer radius of the falloff. A start of 2 and a distance of 3 give {2, 5}; without
// falloff both are 0.
template <typename T>
std::array<double, 2> falloff_radii(const T& f) {
  if (f.falloff_type == sim_enums::Falloff_Type::None) return {0, 0};
  return {f.falloff_start, f.falloff_start + f.falloff_distance};
}

// Expects one of the six force types. Noise and vorticles give at most one domain grid, a vector
// field one grid per anchor, and the remaining three one handle per anchor plus an optional domain
// grid.
void force_case(Manip_State& state, graph::Node* node, flamelux_simulator::Simulation_Context& sim) {
  std::vector<Manip>& list = state.specific_manips;
  auto* vf = node_if<nodes::Node_Force_Vector_Field>(node);
  auto* noise = node_if<nodes::Node_Force_Noise>(node);
  auto* vort = node_if<nodes::Node_Force_Vorticles>(node);
  if (noise != nullptr || vort != nullptr) {
    bool on = noise ? noise->visual_enable : vort->visual_enable;
    list.resize(on ? 1 : 0);
    if (!on) return;
    if (noise) {
      double length = (std::abs(std::max({noise->bias[0], noise->bias[1], noise->bias[2]})) + noise->amplitude) * 1.5;
      fill_domain_grid(list[0], *noise, Manip_Kind::Noise_Grid, length, -1, sim);
    } else {
      fill_domain_grid(list[0], *vort, Manip_Kind::Vorticles_Grid, 10.0, sim.vector_grid_max_index, sim);
    }
    return;
  }
  // Hiding the visualisation removes a vector field's records altogether, whereas point, line and
  // torus forces keep their handles and lose just the grid.
  if (vf != nullptr && !vf->visual_enable) {
    list.resize(0);
    return;
  }

  Walk_Entries anchors;
  walk_consumers(node, anchors);
  size_t a = anchors.size();
  Vec3 p = required_position(node, false);
  std::optional<Vec3> own_rotation = get_node_manip_rotation(node);
  // A force without a rotation of its own takes the identity, so its orientation comes from the
  // anchor alone.
  Quat qf = own_rotation ? quat_of_degrees(*own_rotation) : Quat{0, 0, 0, 1};

  if (vf != nullptr) {
    list.resize(a);
    Vec3 box = vf->size * vf->scale;
    // The grids share one simulator buffer. Box, density and axis are the same for all anchors, so
    // once the first pass has sized the buffer the later ones find it fitting.
    for (size_t i = 0; i < a; ++i) {
      Anchor_Frame f = anchor_frame(anchors, i, p, qf);
      fill_grid(list[i], *vf, Manip_Kind::Vector_Field_Grid, box, f.position, rotation_matrix(f.orientation),
                vf->max_magnitude, -1, sim);
    }
    return;
  }

  auto* point = node_if<nodes::Node_Force_Point>(node);
  auto* line = node_if<nodes::Node_Force_Line>(node);
  auto* torus = node_if<nodes::Node_Force_Toroidal>(node);
  // The last branch dereferences `torus` unchecked, which relies on the caller passing no other
  // node type this far.
  bool visual = point ? point->visual_enable : line ? line->visual_enable : torus->visual_enable;
  // The grid takes the slot after the handles: 3 anchors with the visualisation on give 4 records,
  // handles at 0 to 2 and the grid at 3.
  list.resize(a + (visual ? 1 : 0));
  for (size_t i = 0; i < a; ++i) {
    Manip& m = list[i];
    Anchor_Frame f = anchor_frame(anchors, i, p, qf);
    m.position = f.position;
    std::array<double, 2> r = point ? falloff_radii(*point) : line ? falloff_radii(*line) : falloff_radii(*torus);
    // `start_scale` carries the inner falloff radius and `scale` the outer one.
    m.start_scale = {r[0], r[0], r[0]};
    if (point) {
      m.kind = Manip_Kind::Point_Force;
      m.scale = {r[1], r[1], r[1]};
    } else if (line) {
      m.kind = Manip_Kind::Line_Force;
      m.scale = {r[1], r[1], r[1]};
      // A line force has no size: its matrix is the rotation alone.
      m.matrix = rotation_matrix(f.orientation);
      // The floor of 0.01 keeps a segment's length above zero, so its sign can still carry the
      // direction. An unbounded line is given a length of 50.
      double len = line->use_segment ? std::max(line->segment_length, 0.01) : 50.0;
      bool forward = line->push_strength >= 0;
      // The sign of the length follows the push. A push of -3 on a segment of 4 gives -4, with
      // `offset` one unit from the position along the force's negative z axis; a push of 0 counts
      // as forward. `offset` is a point here, not a displacement.
      m.length = forward ? len : -len;
      m.offset = m.position + quat_rotate(f.orientation, Vec3{0, 0, forward ? 1.0 : -1.0});
      m.values[0] = line->twist_strength;
      m.toggle = !line->use_segment;
    } else {
      m.kind = Manip_Kind::Torus_Force;
      // The middle component is the torus radius; the outer falloff radius sits on both sides of
      // it.
      m.scale = {r[1], torus->radius, r[1]};
      m.matrix = rotation_matrix(f.orientation);
      auto clamp2 = [](double v) { return std::min(std::max(v, -2.0), 2.0); };
      // Strengths are limited to -2 to 2 for display, and twist is stored with its sign reversed:
      // a twist of 3 becomes -2.
      m.values = {clamp2(torus->push_strength), clamp2(torus->repel_strength), clamp2(-torus->twist_strength)};
    }
  }
  if (!visual) return;
  Manip& g = list[a];
  if (point) {
    fill_domain_grid(g, *point, Manip_Kind::Point_Force_Grid, std::abs(point->repel_strength) * 1.5, -1, sim);
  } else if (line) {
    // Summing magnitudes keeps opposing strengths from cancelling: -2, 1 and 0.5 give 3.5 * 1.5 =
    // 5.25.
    double length = (std::abs(line->push_strength) + std::abs(line->twist_strength) + std::abs(line->repel_strength)) * 1.5;
    fill_domain_grid(g, *line, Manip_Kind::Line_Force_Grid, length, -1, sim);
  } else {
    double length =
        (std::abs(torus->push_strength) + std::abs(torus->twist_strength) + std::abs(torus->repel_strength)) * 1.5;
    fill_domain_grid(g, *torus, Manip_Kind::Torus_Force_Grid, length, -1, sim);
  }
}

// ------------------------------------------------------------ shapes

bool linked_on(const graph::Node* n) { return n != nullptr && n->on; }

// A shape gets its outline when it is on and its first output feeds at least one particle emitter
// that is on.
void primitive_case(Manip_State& state, graph::Node* node) {
  bool feeds_particles = false;
  if (!node->outputs.empty() && node->outputs[0] != nullptr)
    for (graph::Input_Pin* in : node->outputs[0]->outputs)
      if (in && node_if<nodes::Node_Particles_Emitter>(in->parent) && linked_on(in->parent)) feeds_particles = true;
  if (feeds_particles && node->on)
    setup_shape_manip(state, node, nullptr, 0);
  else
    state.specific_manips.resize(0);
}

void particles_emitter_case(Manip_State& state, graph::Node* node) {
  std::vector<graph::Node*> shapes;
  if (!node->inputs.empty() && node->inputs[0] != nullptr)
    for (graph::Output_Pin* out : node->inputs[0]->inputs)
      if (out && node_if<nodes::Node_Shape_Primitive>(out->parent) && linked_on(out->parent))
        shapes.push_back(out->parent);
  if (shapes.empty() || !node->on) {
    state.specific_manips.resize(0);
    return;
  }
  // Sized before the loop so that index `i` exists for each shape. Shapes that are off were left
  // out above, so indices count the active ones, not the links.
  state.specific_manips.resize(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) setup_shape_manip(state, shapes[i], node, i);
}

}  // namespace

graph::Node* selected_node(const graph::Graph_Context& graph) {
  for (graph::Node* n : graph.nodes)
    if (n != nullptr && n->id == graph.active_node_id) return n;
  return nullptr;
}

Domain_Box simulation_domain(const flamelux_simulator::Simulation_Context& sim) {
  Domain_Box b;
  for (size_t k = 0; k < 3; ++k) {
    b.size[k] = double(sim.num_voxels[k]) * double(sim.voxel_size);
    float z = sim.zero_position_in_units[k];
    // The domain runs from -z to size - z, and this is the midpoint. 100 voxels of 0.5 with a zero
    // position of 10 span -10 to 40, centre 15. Keep the casts and the order of operations, since
    // they determine the 32-bit rounding.
    b.centre[k] = double(((float(b.size[k]) - z) + (-z)) * 0.5f);
  }
  return b;
}

Arrow_Grid_Counts arrow_grid_counts(const Vec3& box, double density, bool slice, int64_t axis) {
  return arrow_grid_counts_at(box, density * (slice ? SLICE_DENSITY_FACTOR : 1.0), slice, axis);
}

// Rounds up, so a partly covered cell counts. A 10 x 5 x 2 box at 2 cells per unit has 20 x 10 x 4
// cells: 800 arrows in full, or 20 * 4 = 80 for a slice across axis 1.
Arrow_Grid_Counts arrow_grid_counts_at(const Vec3& box, double cells_per_unit, bool slice, int64_t axis) {
  Arrow_Grid_Counts c;
  double h = 1.0 / cells_per_unit;
  constexpr double MAX_COUNT = double(std::numeric_limits<int32_t>::max());
  for (size_t k = 0; k < 3; ++k) {
    double n = std::ceil(box[k] / h);
    // Written as `!(n > 0)` so NaN fails too. A density of 0 makes `h` infinite and ends here as 0
    // cells.
    if (!std::isfinite(n) || !(n > 0)) n = 0;
    // Tested before the integer conversion, and the flag stays set for the remaining axes.
    // `size_arrow_grid` depends on this bound when it narrows the counts to 32 bits.
    if (n > MAX_COUNT) c.too_large = true;
    c.cells[k] = c.too_large ? 0 : int64_t(n);
  }
  if (c.too_large) {
    c.cells = {};
    return c;
  }
  const auto& n = c.cells;
  // Two factors whose product is the arrow count. Even `n[0] * n[1]` fits in 64 bits, as both are
  // below 2^31; the final product is first tested in floating point.
  std::array<int64_t, 2> f = !slice ? std::array<int64_t, 2>{n[0] * n[1], n[2]}
                             : axis == 0 ? std::array<int64_t, 2>{n[1], n[2]}
                             : axis == 1 ? std::array<int64_t, 2>{n[0], n[2]}
                                         : std::array<int64_t, 2>{n[0], n[1]};
  // No grid of 2^62 arrows fits any buffer; the product must not wrap.
  if (double(f[0]) * double(f[1]) > 0x1p62) {
    c.too_large = true;
    c.cells = {};
    return c;
  }
  c.arrows = f[0] * f[1];
  return c;
}

int64_t max_storage_block_bytes() {
  // The query runs on the first call, which therefore needs loaded GL functions and a current
  // context. If it writes nothing the limit stays 0, and any grid with arrows is then refused.
  static const int64_t limit = [] {
    GLint64 v = 0;
    gl::api.GetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &v);
    return int64_t(v);
  }();
  return limit;
}

void size_arrow_grid(flamelux_simulator::Simulation_Context& sim, const Vec3& box, bool slice, int64_t axis) {
  Arrow_Grid_Counts c = arrow_grid_counts(box, double(sim.vector_grid_density), slice, axis);
  // Stored before the early return because different shapes can share an arrow count: 10 x 20 x 4
  // and 20 x 10 x 4 both have 800 and need no new buffer.
  for (size_t k = 0; k < 3; ++k) sim.vector_grid_size[k] = int32_t(c.cells[k]);
  if (sim.ssbo_vector_grid_size == 2 * c.arrows && !c.too_large) return;
  // The arrow count changed: the driver's limit decides whether it fits.
  int64_t limit = max_storage_block_bytes();
  // Dividing the limit avoids overflow, as 32 times a count near 2^62 would wrap. A limit of
  // 134217728 bytes admits 4194304 arrows.
  if (c.too_large || c.arrows > limit / 32) {
    if (sim.ssbo_vector_grid_size != 0)
      qlog::warn("An arrow grid of {} x {} x {} cells does not fit a storage buffer of at most {} bytes; no arrows are shown",
                 c.cells[0], c.cells[1], c.cells[2], limit);
    // With the counts reset, execution falls through and reallocates the buffer at 0 bytes,
    // dropping the old storage. A buffer already recorded as empty returns instead, so an
    // oversized grid does not repeat this each frame.
    c = {};
    sim.vector_grid_size = {0, 0, 0};
    if (sim.ssbo_vector_grid_size == 0) return;
  }
  gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, sim.ssbo_vector_grid);
  // Drains errors left by earlier GL calls; otherwise the check after `BufferData` could blame the
  // allocation for them.
  while (gl::api.GetError() != GL_NO_ERROR) {
  }
  gl::api.BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(32 * c.arrows), nullptr, GL_STATIC_DRAW);
  if (gl::api.GetError() != GL_NO_ERROR) {
    qlog::warn("The arrow grid's storage buffer of {} bytes could not be allocated; no arrows are shown", 32 * c.arrows);
    sim.vector_grid_size = {0, 0, 0};
    // Size 0 keeps draws from reading storage that does not exist. It also differs from the wanted
    // size, so the next call tries the allocation again.
    sim.ssbo_vector_grid_size = 0;
    return;
  }
  const uint32_t zero = 0;
  // `BufferData` with a null pointer leaves the contents undefined, so the arrows are zeroed
  // before anything can read them.
  gl::api.ClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
  // Recorded last, once the storage exists: 100 arrows take 3200 bytes and are recorded as 200
  // elements.
  sim.ssbo_vector_grid_size = 2 * c.arrows;
}

void generate_manip_specific(Manip_State& state, flamelux_simulator::Simulation_Context& sim,
                             const graph::Graph_Context& graph, bool show_bbox) {
  std::vector<Manip>& list = state.specific_manips;
  graph::Node* node = selected_node(graph);
  auto one = [&]() -> Manip& {
    // Shrinking or growing to one keeps an existing first record, so its hover and drag state
    // survives from frame to frame. It also drops last frame's domain box.
    list.resize(1);
    return list[0];
  };
  if (node == nullptr) {
    list.resize(0);
  } else if (auto* c = node_if<nodes::Node_Camera>(node)) {
    camera_handle(one(), *c);
  } else if (auto* p = node_if<nodes::Node_Light_Point>(node)) {
    Manip& m = one();
    m.kind = Manip_Kind::Point_Light;
    m.position = required_position(node, false);
    m.start_scale = {p->light_bulb_size, p->light_bulb_size, p->light_bulb_size};
  } else if (node_if<nodes::Node_Light_Ambient>(node)) {
    Manip& m = one();
    m.kind = Manip_Kind::Ambient_Light;
    m.position = required_position(node, false);
  } else if (auto* s = node_if<nodes::Node_Light_Spot>(node)) {
    spot_handle(one(), *s);
  } else if (auto* d = node_if<nodes::Node_Light_Directional>(node)) {
    directional_handle(one(), *d);
  } else if (auto* sim_node = node_if<nodes::Node_Simulation>(node)) {
    if (sim_node->visual_enable)
      fill_domain_grid(one(), *sim_node, Manip_Kind::Simulation_Grid, 10.0, sim.vector_grid_max_index, sim);
    else
      list.resize(0);
  } else if (node_if<nodes::Node_Shape_Primitive>(node)) {
    primitive_case(state, node);
  } else if (node_if<nodes::Node_Particles_Emitter>(node)) {
    particles_emitter_case(state, node);
  } else if (node_if<nodes::Node_Force_Point>(node) || node_if<nodes::Node_Force_Line>(node) ||
             node_if<nodes::Node_Force_Toroidal>(node) || node_if<nodes::Node_Force_Vector_Field>(node) ||
             node_if<nodes::Node_Force_Noise>(node) || node_if<nodes::Node_Force_Vorticles>(node)) {
    force_case(state, node, sim);
  } else {
    list.resize(0);
  }

  // Appended after the node's case has run, so showing or hiding the box does not shift the
  // indices of the node's own handles.
  if (!show_bbox) return;
  Domain_Box box = simulation_domain(sim);
  list.resize(list.size() + 1);
  Manip& b = list.back();
  b.kind = Manip_Kind::Domain_Box;
  b.position = box.centre;
  // The full extent of the domain, not half of it.
  b.start_scale = box.size;
}

}  // namespace overlay
