/*
 * Runs one frame of the viewport's manipulators: it turns the selected node into gizmo records,
 * finds the handle under the mouse, advances a drag and writes the result back to the node.
 * generate_manip drives these steps in order, and Manip_State carries the records between frames,
 * so a record marked dragging keeps its start values while idle ones are rebuilt from the node.
 * Building and write-back are inverse pairs: write_gizmo undoes the transforms that rule_a to
 * rule_d apply. state.manips holds the move, rotate and scale gizmos, state.specific_manips the
 * torus and grid handles, and a gizmo hit takes precedence over a torus handle. Matrices are
 * column-major.
 */
#include "flamelux2/overlay/manip_generate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/overlay/overlay_manipulate.h"
#include "flamelux2/simulator/simulation_context.h"
#include "graph/node.h"
#include "qts/runtime.h"
#include "qui/context.h"

namespace overlay {

namespace {

using graph::node_if;
using Matrix = std::array<double, 16>;
constexpr double PI = 3.141592653589793;
constexpr double MOVE_DOT_PIXELS = 15.75;
constexpr double SCALE_DOT_PIXELS = 34.99965;
constexpr double SLICE_HANDLE_PIXELS = 15.75;

// The fold is true when the node's type equals one of the listed types. A null node or one without
// type info gives false, so callers can pass the raw selection.
template <typename... T>
bool is_any(const graph::Node* node) {
  if (node == nullptr || node->info == nullptr) return false;
  return ((node->info->type == graph::type_of<T>()) || ...);
}

// These nodes get a single gizmo at their own stored position. build_gizmo_records and write_gizmo
// both branch on this test, so reading and writing stay in the same space for a given type.
bool self_placed(const graph::Node* n) {
  return is_any<nodes::Node_Collider, nodes::Node_Emitter, nodes::Node_Import, nodes::Node_Particles_Emitter,
                nodes::Node_Shape_Particles>(n);
}

// These nodes get one gizmo per entry that walk_consumers reports, because their stored position
// is relative to that entry. A type added here must have a manip position, or the check in rule_b
// fails.
bool consumer_placed(const graph::Node* n) {
  return is_any<nodes::Node_Shape_Primitive, nodes::Node_Shape_Blend, nodes::Node_Shape_Burst,
                nodes::Node_Shape_Transform, nodes::Node_Light_Ambient, nodes::Node_Light_Point,
                nodes::Node_Force_Line, nodes::Node_Force_Point, nodes::Node_Force_Toroidal, nodes::Node_Force_Noise,
                nodes::Node_Force_Vector_Field, nodes::Node_Force_Vorticles>(n);
}

void refresh(graph::Node* node) {
  if (node != nullptr && node->vtable != nullptr && node->vtable->update != nullptr) node->vtable->update(node);
}

bool any(const std::array<bool, 3>& a) { return a[0] || a[1] || a[2]; }

// Uses the upper 3x3 part alone, so translation is ignored; callers add m.position themselves.
Vec3 mat_dir(const Matrix& m, const Vec3& v) {
  return {m[0] * v[0] + m[4] * v[1] + m[8] * v[2], m[1] * v[0] + m[5] * v[1] + m[9] * v[2],
          m[2] * v[0] + m[6] * v[1] + m[10] * v[2]};
}

Vec3 rot_z(double a, const Vec3& v) {
  double c = std::cos(a), s = std::sin(a);
  return {c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]};
}

// A zero-length vector divides by zero and yields NaN components instead of a unit vector.
Vec3 normalized(const Vec3& v) { return v * (1 / length(v)); }

// x and y of p projected by vp, divided by w.
Vec2 project(const Matrix& m, const Vec3& p) {
  // In perspective w is the depth along the camera's forward direction, so a point behind the
  // camera has a negative w and comes out mirrored, and one in the camera's plane divides by zero.
  // In an orthographic view w stays 1.
  double w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
  return {(m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12]) / w, (m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13]) / w};
}

// Computes a times b in column-major order, so the result applies b first and then a.
Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[size_t(k * 4 + row)] * b[size_t(c * 4 + k)];
      r[size_t(c * 4 + row)] = s;
    }
  return r;
}

// ------------------------------------------------------------ gizmo records

void resize_to_one(std::vector<Manip>& list) { list.resize(1); }

// Rebuilds the record of a self-placed node from its stored values. During a drag it returns
// before touching anything, because the dragged position and rotation live in the record until
// write_gizmo stores them.
void rule_a(Manip& m, graph::Node* node) {
  std::optional<Vec3> p = get_node_manip_position(node, false);
  std::optional<Vec3> r = get_node_manip_rotation(node);
  qts::ensure(p.has_value() && r.has_value(), "a self-placed node has a position and a rotation");
  if (m.dragging) return;
  m.position = m.start_position = *p;
  m.offset = {0, 0, 0};
  m.start_rotation = m.rotation = quat_of_degrees(*r);
  m.values[0] = 0;
  m.kind = Manip_Kind::Transform;
  // The node's size goes into start_scale and the factor restarts at 1; write_scale multiplies the
  // two, so an untouched axis gives back the stored size.
  m.start_scale = get_node_manip_scale(node);
  m.scale = {1, 1, 1};
}

// Builds one gizmo for each walked consumer entry, placing the node's own offset in that entry's
// frame. With an entry at (10, 0, 0) without rotation and an own position of (2, 0, 0), the gizmo
// sits at (12, 0, 0).
void rule_b(Manip_State& state, graph::Node* node) {
  std::optional<Vec3> own = get_node_manip_position(node, false);
  qts::ensure(own.has_value(), "a consumer-placed node has a position");
  std::optional<Vec3> own_rotation = get_node_manip_rotation(node);
  // A node without a rotation of its own gets the identity, so its gizmo simply takes the entry's
  // orientation.
  Quat qn = own_rotation ? quat_of_degrees(*own_rotation) : Quat{0, 0, 0, 1};
  Walk_Entries entries;
  walk_consumers(node, entries);
  state.manips.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    Manip& m = state.manips[i];
    Quat qe = quat_of_degrees(entries.rotations[i]);
    // Unlike in rule_a, the position is refreshed even during a drag; the start position, offset
    // and rotation below are left alone then.
    m.position = entries.positions[i] + quat_rotate(qe, *own);
    if (m.dragging) continue;
    m.start_position = m.position;
    m.offset = {0, 0, 0};
    // The entry's rotation is the left factor, which is why write_gizmo multiplies by its
    // conjugate on the left to get the node's own rotation back.
    m.start_rotation = m.rotation = quat_mul(qe, qn);
    m.values[0] = 0;
    m.start_scale = get_node_manip_scale(node);
    m.scale = {1, 1, 1};
    m.kind = Manip_Kind::Transform;
  }
}

// Builds the record of a light that has two grabbable points: part 0 is the light itself, part 1
// its target. The chosen part is kept on the light as active_part, so it survives the rebuilding
// of the record.
template <typename L>
void rule_c(Manip_State& state, graph::Node* node, L& light, Manip_Kind kind) {
  resize_to_one(state.manips);
  Manip& m = state.manips[0];
  // A record that held another kind last frame starts at part 0, so a light selected anew begins
  // with its own point instead of an earlier target choice. This has to be read before kind is
  // overwritten below.
  m.part = m.kind == kind ? light.active_part : 0;
  Vec3 a = *get_node_manip_position(node, false);
  Vec3 b = *get_node_manip_position(node, true);
  // The yaw is frozen while axis 0 is being dragged and follows the light's azimuth otherwise.
  if (!(m.dragging && m.axes[0])) m.yaw = -light.light_azimuth * DEG_TO_RAD;
  if (!m.dragging) {
    m.start_rotation = m.rotation = quat_of_degrees({light.light_azimuth, light.light_elevation, 0});
    m.values[0] = 0;
    m.kind = kind;
    m.point_a = a;
    m.point_b = b;
    m.position = m.part == 0 ? a : b;
    m.start_position = m.position;
    m.offset = {0, 0, 0};
  }
  // A target point has no rotation of its own.
  if (m.part == 1 && state.gizmo_mode == Gizmo_Mode::Rotate) state.manips.resize(0);
}

// Builds the record of a camera other than the one being looked through. As in rule_c, yaw holds
// still while axis 0 is dragged, and the remaining fields are frozen during any drag.
void rule_d(Manip_State& state, nodes::Node_Camera& cam) {
  resize_to_one(state.manips);
  Manip& m = state.manips[0];
  if (!(m.dragging && m.axes[0])) m.yaw = cam.yaw * DEG_TO_RAD;
  if (m.dragging) return;
  m.position = m.start_position = cam.exposed.position;
  m.offset = {0, 0, 0};
  // The camera's gizmo turns about (roll, pitch, yaw) as (x, y, z).
  m.start_rotation = m.rotation = quat_of_degrees({cam.exposed.roll, cam.exposed.pitch, cam.exposed.yaw});
  m.kind = Manip_Kind::Camera;
  m.start_scale = get_node_manip_scale(&cam);
  m.scale = {1, 1, 1};
}

// Chooses the rule for the selected node. An empty state.manips is how the later steps learn that
// there is no gizmo, so each branch without one resizes the list to zero.
void build_gizmo_records(Manip_State& state, graph::Node* node, const nodes::Node_Camera& viewing) {
  if (node == nullptr || !mode_accepts_kind(state.gizmo_mode, node->info ? node->info->type : nullptr)) {
    state.manips.resize(0);
    return;
  }
  if (self_placed(node)) {
    resize_to_one(state.manips);
    rule_a(state.manips[0], node);
  } else if (consumer_placed(node)) {
    rule_b(state, node);
  } else if (auto* d = node_if<nodes::Node_Light_Directional>(node)) {
    rule_c(state, node, *d, Manip_Kind::Directional_Light);
  } else if (auto* s = node_if<nodes::Node_Light_Spot>(node)) {
    rule_c(state, node, *s, Manip_Kind::Spot_Light);
  } else if (auto* c = node_if<nodes::Node_Camera>(node)) {
    // The camera the viewport looks through cannot be grabbed in its own view.
    if (c->id == viewing.id)
      state.manips.resize(0);
    else
      rule_d(state, *c);
  } else {
    state.manips.resize(0);
  }
}

// ------------------------------------------------------------ camera of the frame

void setup_frame_camera(Manip_State& state, const flamelux_simulator::Simulation_Context& sim,
                        const nodes::Node_Camera& camera, std::array<int32_t, 2> origin, std::array<int32_t, 2> size,
                        const Manip_Project& project) {
  const Vec3 &p = camera.position, &f = camera.forward, &r = camera.right, &u = camera.up;
  // The rows are right, up and negated forward, written column by column, so the camera looks down
  // negative z. The last column moves the camera's position to the origin.
  Matrix view{r[0], u[0], -f[0], 0, r[1], u[1], -f[1], 0, r[2], u[2], -f[2], 0, -dot(r, p), -dot(u, p), dot(f, p), 1};
  double k = 1;
  if (&camera != project.default_camera) {
    std::array<int32_t, 4> fitted =
        fit_rect_to_aspect({int32_t(camera.display_resolution.w.value), int32_t(camera.display_resolution.h.value)},
                           {origin[0], origin[1], size[0], size[1]});
    // For a camera other than the default one, the view is widened so that its own picture fills
    // the fitted rectangle and not the whole viewport. A viewport 1600 wide with a fitted width of
    // 1200 gives k = 1.333.
    k = double(size[0]) / double(fitted[2]);
  }
  double a = double(size[0]) / double(size[1]);
  // field_of_view is horizontal, and k scales its tangent, not the angle. With 90 degrees, k = 1
  // and an aspect of 2, t is 1, so fh is 90 degrees and fv about 53.13.
  double t = std::tan(camera.field_of_view * PI / 180 * 0.5) * k;
  double fh = 2 * std::atan2(t, 1);
  double fv = 2 * std::atan2(t / a, 1);
  bool ortho = camera.projection == flamelux_simulator::Camera_Projection::Orthographic;
  double voxel = double(sim.voxel_size);
  Matrix proj{};
  if (ortho) {
    // This is half the visible width in world units, since 1 / w maps it to a device coordinate of
    // 1.
    double w = voxel * camera.orthographic_width * k;
    double h = w / a;
    proj[0] = 1 / w;
    proj[5] = 1 / h;
    proj[10] = -0.001;
    proj[15] = 1;
  } else {
    double tv = std::tan(fv / 2);
    proj[0] = 1 / (a * tv);
    proj[5] = 1 / tv;
    proj[10] = -1.0000200002000021;
    proj[11] = -1;
    proj[14] = -0.2000020000200002;
  }
  state.view_projection = multiply(proj, view);
  Manip_Camera& c = state.camera;
  c.position = p;
  c.forward = f;
  c.right = r;
  c.up = u;
  c.field_of_view = fh * RAD_TO_DEG;
  c.camera_moved = camera.moved_by_input;
  c.orthographic = ortho;
  c.orthographic_width = camera.orthographic_width;
  c.aspect = a;
  // Mouse device coordinates are multiplied by this before rays are built. It is 1 in perspective,
  // where the field of view already carries k, while an orthographic view needs the voxel size, k
  // and the aspect here.
  c.ndc_scale = ortho ? Vec2{voxel * k, voxel / a * k} : Vec2{1, 1};
  for (size_t i = 0; i < 3; ++i) state.domain_offset[i] = -sim.zero_position_in_units[i];
  state.voxel_size = voxel;
  state.vector_grid_buffer = sim.ssbo_vector_grid;
}

// ------------------------------------------------------------ hover

struct Frame {
  Vec2 m;      // mouse, viewport pixels, y up
  Vec2 size;   // viewport
  Vec2 ndc_s;  // scaled device coordinates of the mouse
  Vec3 dir;    // pick ray
  bool inside = false;
};

// Returns the distance in pixels between a projected point and the mouse. Device coordinate 0 in a
// viewport 800 wide lands on pixel 400. A NaN projection gives NaN, which fails the <= and < tests
// of the callers.
double screen_distance(const Matrix& vp, const Vec3& p, const Frame& f) {
  Vec2 n = project(vp, p);
  double px = (n[0] * 0.5 + 0.5) * f.size[0], py = (n[1] * 0.5 + 0.5) * f.size[1];
  return std::hypot(px - f.m[0], py - f.m[1]);
}

bool two_point_light(Manip_Kind k) { return k == Manip_Kind::Directional_Light || k == Manip_Kind::Spot_Light; }

// Picks the hovered arrow, plane or centre dot for the Move and Scale gizmos. While anything is
// dragged the picking is skipped, so the axes chosen at the press stay in force for the whole
// drag.
void hover_move_scale(Manip_State& state, const Frame& f, const Matrix& vp, const qui::Io& io, bool dragging_any) {
  bool scale_mode = state.gizmo_mode == Gizmo_Mode::Scale;
  const Manip_Camera& cam = state.camera;
  if (!dragging_any) {
    double min_depth = HOVER_MISS;
    for (size_t i = 0; i < state.manips.size(); ++i) {
      Manip& m = state.manips[i];
      m.center = false;
      if (!f.inside) {
        if (!scale_mode) {
          for (Manip& o : state.manips) {
            o.axes = {};
            o.center = false;
          }
          break;
        }
        m.axes = {};
        continue;
      }
      Axis_Hover ah = hover_gizmo_axes(state, m, scale_mode, f.ndc_s, f.dir);
      Plane_Hover ph = hover_gizmo_planes(state, m, scale_mode, f.ndc_s, f.dir);
      // When neither an arrow nor a plane is picked, axes is left untouched by pick_gizmo_handle,
      // and the screen-space test gets its turn.
      if (!pick_gizmo_handle(ah, ph, m.axes))
        hover_gizmo_axes_on_screen(state, m, scale_mode, f.ndc_s, f.m, f.size, f.dir);

      bool dot_hit = false;
      if (scale_mode) {
        dot_hit = screen_distance(vp, m.position, f) <= SCALE_DOT_PIXELS;
      } else if (two_point_light(m.kind)) {
        int64_t candidate = -1;
        // The light's point is tested first, so it wins where both points overlap on screen.
        if (screen_distance(vp, m.point_a, f) <= MOVE_DOT_PIXELS)
          candidate = 0;
        else if (screen_distance(vp, m.point_b, f) <= MOVE_DOT_PIXELS)
          candidate = 1;
        if (candidate >= 0) {
          // Pressing exactly the left button on the other point makes it the active part and moves
          // the gizmo there. Since part is set before the next test, the dot counts as hit in the
          // same frame and a drag can begin at once.
          if (io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Left}) {
            m.part = candidate;
            m.position = m.start_position = candidate == 0 ? m.point_a : m.point_b;
            m.offset = {0, 0, 0};
          }
          // Hovering the inactive point alone does not light up the dot; it has to be pressed
          // first.
          dot_hit = m.part == candidate;
        }
      } else {
        dot_hit = screen_distance(vp, m.position, f) <= MOVE_DOT_PIXELS;
      }
      // The centre dot overrides arrows and planes, so center and axes are not both set after a
      // dot hit.
      if (dot_hit) {
        m.center = true;
        m.axes = {};
      }

      if (!scale_mode) {
        m.hovered = any(m.axes) || m.center;
        if (m.hovered) {
          // The depth is that of the plane test for the first set axis, also when an arrow was
          // picked. A centre hit has cleared its axes and therefore takes depth[2].
          double d = m.axes[0] ? ph.depth[0] : m.axes[1] ? ph.depth[1] : ph.depth[2];
          state.hover_depths[i] = d;
          min_depth = std::min(min_depth, d);
        }
        if (cam.camera_moved) {
          m.axes = {};
          m.center = false;
        }
      } else {
        if (cam.camera_moved) {
          m.axes = {};
          m.center = false;
        }
        m.hovered = any(m.axes) || m.center;
        state.gizmo_hovered = state.gizmo_hovered || m.hovered;
      }
    }
    // Second pass for Move: the nearest depth is known only after the first loop, so gizmos at
    // other depths lose their hover here. With depths 5 and 8, the second is cleared. Unhovered
    // entries still hold HOVER_MISS from the fill in get_manip_hoverinfo.
    if (!scale_mode) {
      for (size_t i = 0; i < state.manips.size(); ++i) {
        Manip& m = state.manips[i];
        double d = state.hover_depths[i];
        // Equal depths, or a NaN, keep every gizmo at that depth.
        if (d < min_depth || d > min_depth) {
          m.axes = {};
          m.center = false;
        }
        m.hovered = any(m.axes) || m.center;
      }
    }
  }
  if (!scale_mode)
    for (const Manip& m : state.manips) state.gizmo_hovered = state.gizmo_hovered || m.hovered;
}

// One torus handle under the mouse. group indexes Manip::axes (0 push, 1 repel, 2 twist), and
// quarter is the quarter turn around the ring, or -1 for the twist handle, which belongs to no
// quarter.
struct Candidate {
  int group = 0;
  int64_t quarter = 0;
  Vec3 centre{};
  bool inner = false;
  bool enabled = true;
};

// Finds the torus handle under the mouse in three steps: collect the handles the pick ray hits,
// settle overlaps of push and repel, then take the one nearest on screen. During a drag the chosen
// axis is kept.
void hover_torus(Manip_State& state, Manip& m, const Frame& f, const Matrix& vp) {
  if (m.dragging && any(m.axes)) return;
  m.axes = {};
  const Manip_Camera& cam = state.camera;
  if (cam.camera_moved) {
    m.center = false;
    return;
  }
  double s = m.gizmo_scale, big_r = m.scale[1];
  // The pick ray's own origin: the camera in perspective, the point on the
  // view plane in an orthographic view, where every ray leaves the camera's
  // position would pick the same spot whatever the mouse.
  const Vec3 e = get_manip_position(state, f.ndc_s[0], f.ndc_s[1]);
  // Four push, four repel and one twist handle make at most nine entries, so the array cannot
  // overflow.
  std::array<Candidate, 12> list{};
  size_t count = 0;
  std::array<int, 4> per_quarter{};
  // Turns (big_r, 0, 0) about the local z axis and carries it into the world. A quarter turn gives
  // (0, big_r, 0) before the matrix is applied.
  auto quarter_centre = [&](double angle) { return m.position + mat_dir(m.matrix, rot_z(angle, {big_r, 0, 0})); };
  auto disc = [&](int group, int k, const Vec3& normal_local) {
    Vec3 c = quarter_centre(k * PI / 2);
    Vec3 n = mat_dir(m.matrix, rot_z(k * PI / 2, normal_local));
    // The point where the pick ray meets the disc's plane.
    Vec3 x = e + f.dir * (dot(c - e, n) / dot(f.dir, n));
    double d = length(x - c);
    if (d < s) {  // false for a ray along the disc's plane (NaN)
      list[count++] = {group, k, c, d < 0.4 * s, true};
      ++per_quarter[size_t(k)];
    }
  };
  // A value of zero skips the tests for that group, so such a handle cannot be hovered.
  if (m.values[0] != 0)
    for (int k = 0; k < 4; ++k) disc(0, k, {0, 1, 0});
  if (m.values[1] != 0)
    for (int k = 0; k < 4; ++k) disc(1, k, k % 2 == 0 ? Vec3{0, 1, 0} : Vec3{1, 0, 0});
  if (m.values[2] != 0) {
    // The twist handle slides along the ring with its value: a value of 1 puts it at minus 90
    // degrees. Being a ball and not a disc, it is tested by the distance between its centre and
    // the ray.
    Vec3 ct = quarter_centre(-m.values[2] * PI / 2);
    Vec3 q = closest_point_on_line(e, e + f.dir, ct);
    if (length(q - ct) < 0.3 * s) list[count++] = {2, -1, ct, false, true};
  }
  // Where the push and repel discs of one quarter are both hit, the inner part goes to repel and
  // the rim to push. With s = 10, a hit 3 from the centre is within 4 and selects repel, while a
  // hit at 6 selects push.
  for (int k = 0; k < 4; ++k) {
    if (per_quarter[size_t(k)] != 2) continue;
    Candidate *push = nullptr, *repel = nullptr;
    for (size_t i = 0; i < count; ++i) {
      if (list[i].quarter != k) continue;
      (list[i].group == 0 ? push : repel) = &list[i];
    }
    if (push == nullptr || repel == nullptr) continue;
    if (push->inner)
      push->enabled = false;
    else
      repel->enabled = false;
  }
  const Candidate* best = nullptr;
  double best_distance = 999999.9;
  for (size_t i = 0; i < count; ++i) {
    if (!list[i].enabled) continue;
    double d = screen_distance(vp, list[i].centre, f);
    if (d < best_distance) {
      best_distance = d;
      best = &list[i];
    }
  }
  // A gizmo under the mouse blocks the torus handles, so the gizmo hover has to be evaluated
  // before this. The stored quarter tells drag_specific which disc was grabbed.
  if (best != nullptr && !state.gizmo_hovered) {
    m.axes[size_t(best->group)] = true;
    m.handle_index[size_t(best->group)] = best->quarter;
  }
}

// Tests the three slice handles, which sit half an extent from the centre along the local axes.
// Subtypes other than 1 get no hover, and a drag anywhere else suppresses it.
void hover_grid(Manip_State& state, Manip& m, const Frame& f, const Matrix& vp, bool dragging_any) {
  if (m.dragging) return;
  m.axes = {};
  if (state.camera.camera_moved) {
    m.center = false;
    return;
  }
  if (dragging_any || m.subtype != 1) return;
  const Vec3& s = m.start_scale;
  // The z handle lies on the negative side for a vector field grid and on the positive side for
  // the other grids.
  double sigma = m.kind == Manip_Kind::Vector_Field_Grid ? -1 : 1;
  std::array<Vec3, 3> handles{m.position + mat_dir(m.matrix, {-s[0] / 2, 0, 0}),
                              m.position + mat_dir(m.matrix, {0, -s[1] / 2, 0}),
                              m.position + mat_dir(m.matrix, {0, 0, sigma * s[2] / 2})};
  for (size_t k = 0; k < 3; ++k) {
    // The first handle within range wins, in the order x, y, z, so at most one axis is set.
    if (screen_distance(vp, handles[k], f) <= SLICE_HANDLE_PIXELS) {
      m.axes[k] = true;
      return;
    }
  }
}

// Relies on the grid kinds being contiguous in Manip_Kind; a value inserted between the two bounds
// would be treated as a grid.
bool is_grid(Manip_Kind k) { return k >= Manip_Kind::Vector_Field_Grid && k <= Manip_Kind::Simulation_Grid; }

void hover_specific(Manip_State& state, const Frame& f, const Matrix& vp, bool dragging_any) {
  for (Manip& m : state.specific_manips) {
    if (m.kind == Manip_Kind::Torus_Force)
      hover_torus(state, m, f, vp);
    else if (is_grid(m.kind))
      hover_grid(state, m, f, vp, dragging_any);
    else if (m.kind == Manip_Kind::Domain_Box)
      m.axes = {};
  }
}

// ------------------------------------------------------------ handle drag

Vec2 viewport_pixel(Vec2 window, std::array<int32_t, 2> origin, std::array<int32_t, 2> size) {
  // Converts window coordinates with y down to viewport pixels with y up. With origin (100, 50)
  // and size 800 by 600, window (300, 150) becomes (200, 500).
  return {window[0] - origin[0], size[1] - (window[1] - origin[1])};
}

// Drags the torus and grid handles. New values are computed from the state at the press and the
// total mouse travel, not accumulated frame by frame, so rounding does not build up.
void drag_specific(Manip_State& state, std::array<int32_t, 2> origin, std::array<int32_t, 2> size,
                   const qui::Io& io, const Matrix& vp) {
  const Manip_Camera& cam = state.camera;
  Vec2 sz{double(size[0]), double(size[1])};
  Vec2 window{double(io.mouse_pos[0]), double(io.mouse_pos[1])};
  Vec2 mm = viewport_pixel(window, origin, size);
  auto to_ndc = [&](Vec2 p) {
    return Vec2{(2 * p[0] / sz[0] - 1) * cam.ndc_scale[0], (2 * p[1] / sz[1] - 1) * cam.ndc_scale[1]};
  };
  const qui::Mouse_Buttons left{qui::Mouse_Button::Left};
  for (Manip& m : state.specific_manips) {
    bool torus = m.kind == Manip_Kind::Torus_Force;
    if (!torus && !is_grid(m.kind)) continue;
    // A drag starts on a left press over a hovered handle and goes on while left is the sole
    // button down. Adding another button ends it.
    bool drags = any(m.axes) && (io.mouse_pressed == left || (m.dragging && io.mouse_down == left));
    if (!drags) {
      m.dragging = false;
      m.held = false;
      m.values_moved = {};
      // Idle frames keep moving the drag's starting point and the values of the hovered axis. The
      // press frame skips this branch, so a drag measures from the last idle frame.
      m.drag_mouse_start = window;
      for (size_t k = 0; k < 3; ++k)
        if (m.axes[k]) m.start_values[k] = m.values[k];
      continue;
    }
    if (!m.dragging) m.drag_mouse_delta = {0, 0};
    m.dragging = true;
    Vec2 m0 = viewport_pixel(m.drag_mouse_start, origin, size);
    Vec2 q = to_ndc(mm), q0 = to_ndc(m0);
    if (torus) {
      m.held = true;
      // Each ray from its own origin (they differ in an orthographic view).
      const Vec3 e = get_manip_position(state, q[0], q[1]);
      const Vec3 e0 = get_manip_position(state, q0[0], q0[1]);
      Vec3 d = camera_pixel_ray(q[0], q[1], sz[0], sz[1], cam);
      Vec3 d0 = camera_pixel_ray(q0[0], q0[1], sz[0], sz[1], cam);
      double big_r = m.scale[1];
      if (m.axes[1]) {
        Vec3 c = m.position + mat_dir(m.matrix, rot_z(double(m.handle_index[1]) * PI / 2, {big_r, 0, 0}));
        double dist0 = length(closest_point_on_line(e0, e0 + d0, c) - c);
        double dist = length(closest_point_on_line(e, e + d, c) - c);
        // Moving the ray closer to the disc's centre raises the value. Going from a distance of
        // 0.5 to 0.4 adds 2.
        m.values[1] = m.start_values[1] - 20 * (dist - dist0);
      }
      for (size_t g : {size_t(0), size_t(2)}) {
        if (!m.axes[g]) continue;
        Vec3 v, c;
        if (g == 0) {
          // These are (0, -1, 0) turned by k quarter turns, the ring's tangents with exact
          // components. The clamp below keeps the index inside this table.
          static constexpr std::array<Vec3, 4> tangents{{{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}};
          int64_t k = std::clamp<int64_t>(m.handle_index[0], 0, 3);
          v = tangents[size_t(k)];
          c = m.position + mat_dir(m.matrix, rot_z(double(k) * PI / 2, {big_r, 0, 0}));
        } else {
          v = {0, 0, 1};
          c = m.position;
        }
        Vec3 n = mat_dir(m.matrix, v);
        Vec3 o0 = get_manip_position(state, q0[0], q0[1]);
        // Where the press ray meets the plane through c. The offset from c, crossed with the
        // normal, gives the direction of turning around c at the grabbed point.
        Vec3 x0 = o0 + d0 * (dot(c - o0, n) / dot(d0, n));
        Vec3 a = normalized(x0 - c);
        Vec3 w = normalized(cross(a, n));
        Vec2 p = project(vp, x0 + w);
        Vec2 u{p[0] - q0[0], p[1] - q0[1]};
        double ul = std::hypot(u[0], u[1]);
        // The part of the mouse travel that runs along the projected turning direction; travel
        // across it has no effect. With u = (0.3, 0.4) and a travel of (0.1, 0), the step is 0.03
        // / 0.5 = 0.06.
        double step = ((q[0] - q0[0]) * u[0] + (q[1] - q0[1]) * u[1]) / ul;
        m.values[g] = m.start_values[g] + step;
      }
      for (size_t k = 0; k < 3; ++k)
        if (m.axes[k] && m.values[k] != m.start_values[k]) m.values_moved[k] = true;
    } else {
      const Vec3& s = m.start_scale;
      Vec3 v{};
      double a = 0;
      if (m.grid_axis == 0) {
        v = mat_dir(m.matrix, {-s[0] / 2, 0, 0});
        a = s[0];
      } else if (m.grid_axis == 1) {
        v = mat_dir(m.matrix, {0, -s[1] / 2, 0});
        a = s[1];
      } else if (m.grid_axis == 2) {
        v = mat_dir(m.matrix, {0, 0, -s[2] / 2});
        a = s[2];
      }
      Vec2 p0 = project(vp, m.position), p1 = project(vp, m.position + v);
      // The screen direction from the face to the grid's centre, so dragging that way raises the
      // offset.
      Vec2 sd{p0[0] - p1[0], p0[1] - p1[1]};
      // With a = 4, sd = (0.5, 0) and 8 pixels of travel to the right, delta is 0.25 * 4 / 4 =
      // 0.25, and a start value of 0.5 becomes 0.75.
      double delta = 0.25 * ((mm[0] - m0[0]) * sd[0] + (mm[1] - m0[1]) * sd[1]) / a;
      for (size_t k = 0; k < 3; ++k) {
        if (!m.axes[k]) continue;
        double value = std::clamp(m.start_values[k] + delta, 0.0, 1.0);
        // A grid_axis outside 0 to 2 leaves both v and a at zero, which makes delta 0 / 0.
        // std::clamp passes the NaN through, so it is turned into 0 here.
        m.values[k] = std::isnan(value) ? 0.0 : value;
      }
    }
  }
}

// ------------------------------------------------------------ write-back

void write_scale(graph::Node* node, const Manip& m) {
  std::array<bool, 3> f = m.center ? std::array<bool, 3>{true, true, true} : m.axes;
  Vec3 s{m.start_scale[0] * m.scale[0], m.start_scale[1] * m.scale[1], m.start_scale[2] * m.scale[2]};
  int n = f[0] + f[1] + f[2];
  int nxy = f[0] + f[1];
  double avg = 0, avg_xy = 0;
  for (size_t k = 0; k < 3; ++k)
    if (f[k]) avg += s[k] / n;
  for (size_t k = 0; k < 2; ++k)
    if (f[k]) avg_xy += s[k] / nxy;
  using Type = flamelux_simulator::Primitive_Emit_Type;
  if (auto* p = node_if<nodes::Node_Shape_Primitive>(node)) {
    switch (p->type) {
      case Type::Sphere:
        if (n) p->sphere_radius = avg;
        break;
      case Type::Box:
        p->box_size = s;
        break;
      case Type::Rounded_Box:
        p->rounded_box_size = s;
        break;
      case Type::Torus:
        if (!n) break;
        // An outer radius of 0 gives no ratio to keep: the inner one stays.
        if (p->torus_outer_radius != 0) p->torus_inner_radius = avg * (p->torus_inner_radius / p->torus_outer_radius);
        p->torus_outer_radius = avg;
        break;
      case Type::Cylinder:
        if (!nxy) break;
        p->cylinder_radius = avg_xy;
        p->cylinder_height = s[2];
        break;
      case Type::Rounded_Cylinder:
        if (!nxy) break;
        p->rounded_cylinder_radius = avg_xy;
        p->rounded_cylinder_height = s[2];
        break;
      case Type::Tube:
        if (!nxy) break;
        p->tube_radius = avg_xy;
        p->tube_height = s[2];
        break;
      case Type::Cone:
        if (!n) break;
        // The radii follow the height in proportion: radius 1 at height 2 becomes 2 at height 4. A
        // height of 0 has no ratio, so the radii stay. The height itself is stored last because
        // both lines divide by the old one.
        if (p->cone_height != 0) {
          p->cone_radius_one = p->cone_radius_one / p->cone_height * avg;
          p->cone_radius_two = p->cone_radius_two / p->cone_height * avg;
        }
        p->cone_height = avg;
        break;
      case Type::Rounded_Cone:
        if (!n) break;
        if (p->rounded_cone_height != 0) {
          p->rounded_cone_radius_one = p->rounded_cone_radius_one / p->rounded_cone_height * avg;
          p->rounded_cone_radius_two = p->rounded_cone_radius_two / p->rounded_cone_height * avg;
        }
        p->rounded_cone_height = avg;
        break;
      case Type::Hemisphere:
        if (n) p->hemisphere_radius = avg;
        break;
      case Type::Spiral:
        if (n) p->spiral_radius = avg;
        break;
      default:
        break;
    }
  } else if (auto* i = node_if<nodes::Node_Import>(node)) {
    if (n) i->curr_xform.scale = avg;
  } else if (auto* z = node_if<nodes::Node_Force_Noise>(node)) {
    if (n) z->scale = avg;
  } else if (auto* v = node_if<nodes::Node_Force_Vector_Field>(node)) {
    if (n) v->scale = avg;
  }
}

// Stores a dragged light point. Moving the target leaves the light in place, while moving the
// light shifts the target by the same amount: from (0, 0, 0) to (1, 0, 0), a target at (0, -5, 0)
// goes to (1, -5, 0).
template <typename L>
void write_two_point(graph::Node* node, L& light, const Manip& m) {
  if (m.part != 0) {
    set_node_manip_position(node, true, m.position);
  } else {
    // The old position has to be read before the new one is stored, or the shift of the target
    // would be zero.
    Vec3 old = *get_node_manip_position(node, false);
    set_node_manip_position(node, false, m.position);
    Vec3 target = *get_node_manip_position(node, true);
    // The target follows the light, which keeps its direction.
    set_node_manip_position(node, true, target + (m.position - old));
  }
  light.active_part = m.part;
}

// Stores the slice handle state of a grid. The node is null when the selection is not of the type
// that the record's kind stands for, and then nothing is written.
template <typename T>
void write_grid(T* node, const Manip& m) {
  if (node == nullptr) return;
  int first = m.axes[0] ? 0 : m.axes[1] ? 1 : m.axes[2] ? 2 : -1;
  // 0 means no active handle; 1 to 3 stand for x, y and z.
  node->active_part = first + 1;
  // Hovering marks the active part, but the shown axis changes only during a drag. The cast needs
  // Vector_Grid_Vis_Axis to number its axes x, y, z from 0.
  if (first >= 0 && m.dragging) node->visual_axis = flamelux_simulator::Vector_Grid_Vis_Axis(first);
  if (m.axes[0]) node->visual_offset_x = m.values[0];
  if (m.axes[1]) node->visual_offset_y = m.values[1];
  if (m.axes[2]) node->visual_offset_z = m.values[2];
}

// Writes the gizmo records to the node according to the mode, and only from records being dragged.
// The list must not be empty, since record 0 is taken up front; apply_manip_change checks that.
void write_gizmo(Manip_State& state, graph::Node* node) {
  Manip& r0 = state.manips[0];
  switch (state.gizmo_mode) {
    case Gizmo_Mode::Move:
      if (self_placed(node) || node_if<nodes::Node_Camera>(node)) {
        if (r0.dragging) set_node_manip_position(node, false, r0.position);
      } else if (consumer_placed(node)) {
        Walk_Entries entries;
        walk_consumers(node, entries);
        // The walk is repeated here and may differ in length from the records, so the loop stops
        // at the shorter of the two.
        for (size_t i = 0; i < state.manips.size() && i < entries.size(); ++i) {
          const Manip& m = state.manips[i];
          if (!m.dragging) continue;
          Quat qe = quat_of_degrees(entries.rotations[i]);
          // Inverts the placement in rule_b: subtract the entry's position, then undo its
          // rotation. An entry at (10, 0, 0) without rotation and a gizmo at (12, 0, 0) give an
          // own position of (2, 0, 0).
          set_node_manip_position(node, false, quat_rotate(conjugate(qe), m.position - entries.positions[i]));
        }
      } else if (r0.dragging) {
        // Written only while dragged, so that a selection alone changes nothing.
        if (auto* d = node_if<nodes::Node_Light_Directional>(node)) write_two_point(node, *d, r0);
        if (auto* s = node_if<nodes::Node_Light_Spot>(node)) write_two_point(node, *s, r0);
      }
      break;
    case Gizmo_Mode::Rotate:
      if (self_placed(node)) {
        if (r0.dragging) set_node_manip_rotation(node, degrees_of_quat(r0.rotation));
      } else if (consumer_placed(node)) {
        Walk_Entries entries;
        walk_consumers(node, entries);
        for (size_t i = 0; i < state.manips.size() && i < entries.size(); ++i) {
          const Manip& m = state.manips[i];
          if (!m.dragging) continue;
          Quat qe = quat_of_degrees(entries.rotations[i]);
          set_node_manip_rotation(node, degrees_of_quat(quat_mul(conjugate(qe), m.rotation)));
        }
      } else if (r0.dragging) {
        Vec3 a = degrees_of_quat(r0.rotation);
        if (auto* d = node_if<nodes::Node_Light_Directional>(node)) {
          // The component order must match the one given to quat_of_degrees in rule_c; the third
          // angle has no field on a light and is dropped.
          d->light_azimuth = a[0];
          d->light_elevation = a[1];
        } else if (auto* s = node_if<nodes::Node_Light_Spot>(node)) {
          s->light_azimuth = a[0];
          s->light_elevation = a[1];
        } else if (auto* c = node_if<nodes::Node_Camera>(node)) {
          // Uses the (roll, pitch, yaw) order set in rule_d.
          c->exposed.pitch = a[1];
          c->exposed.roll = a[0];
          c->exposed.yaw = a[2];
        }
      }
      break;
    case Gizmo_Mode::Scale:
      if (!is_any<nodes::Node_Shape_Primitive, nodes::Node_Import, nodes::Node_Force_Noise,
                  nodes::Node_Force_Vector_Field>(node))
        break;
      for (const Manip& m : state.manips)
        if (m.dragging) write_scale(node, m);
      break;
    case Gizmo_Mode::None:
      break;
  }
}

}  // namespace

// Decides between arrow and plane hits. The nearest hit arrow wins if the plane lies farther away
// than the best arrow, otherwise a hit plane sets its two axes. Returns false with axes unchanged
// when nothing is picked.
bool pick_gizmo_handle(const Axis_Hover& ah, const Plane_Hover& ph, std::array<bool, 3>& axes) {
  if (any(ah.axes) && ph.distance > ah.best) {
    size_t best = 3;
    for (size_t k = 0; k < 3; ++k)
      if (ah.axes[k] && (best == 3 || ah.distance[k] < ah.distance[best])) best = k;
    axes = {};
    axes[best] = true;
    return true;
  }
  if (!ph.hit) return false;
  if (ph.planes[0])
    axes = {true, true, false};
  else if (ph.planes[1])
    axes = {false, true, true};
  else if (ph.planes[2])
    axes = {true, false, true};
  return true;
}

// Projects c onto the infinite line through a and b, so the result may lie outside the segment or
// behind a. Equal a and b divide by zero.
Vec3 closest_point_on_line(const Vec3& a, const Vec3& b, const Vec3& c) {
  Vec3 ab = b - a;
  return a + ab * (dot(c - a, ab) / dot(ab, ab));
}

// Updates hover and drag for one viewport. The gizmo scales come first because the torus hit radii
// depend on them, and the gizmo hover runs before the specific handles, which yield to it.
void get_manip_hoverinfo(Manip_State& state, uint64_t viewport_id, std::array<int32_t, 2> origin,
                         std::array<int32_t, 2> size, const qui::Context& ui) {
  const qui::Io& io = ui.io;
  update_gizmo_scales(state, size, ui.style.scale);
  state.gizmo_hovered = false;
  const Matrix vp = state.view_projection;
  // The list grows with the records but does not shrink, and the fill resets leftovers from
  // earlier frames, so hover_move_scale can index it by record.
  if (state.hover_depths.size() < state.manips.size()) state.hover_depths.resize(state.manips.size());
  std::fill(state.hover_depths.begin(), state.hover_depths.end(), HOVER_MISS);
  // Snapping needs Shift as the sole modifier.
  bool snap = io.modifiers == qui::Modifier_Keys{qui::Modifier_Key::Shift};
  bool dragging_any = false;
  for (Manip& m : state.manips) {
    m.snap = snap;
    dragging_any = dragging_any || m.dragging;
  }
  for (const Manip& m : state.specific_manips) dragging_any = dragging_any || m.dragging;

  Frame f;
  f.size = {double(size[0]), double(size[1])};
  f.m = viewport_pixel({double(io.mouse_pos[0]), double(io.mouse_pos[1])}, origin, size);
  f.inside = f.m[0] >= 0 && f.m[1] >= 0 && f.m[0] < f.size[0] && f.m[1] < f.size[1];
  f.ndc_s = {(2 * f.m[0] / f.size[0] - 1) * state.camera.ndc_scale[0],
             (2 * f.m[1] / f.size[1] - 1) * state.camera.ndc_scale[1]};
  f.dir = camera_pixel_ray(f.ndc_s[0], f.ndc_s[1], f.size[0], f.size[1], state.camera);

  switch (state.gizmo_mode) {
    case Gizmo_Mode::Move:
    case Gizmo_Mode::Scale:
      hover_move_scale(state, f, vp, io, dragging_any);
      break;
    case Gizmo_Mode::Rotate:
      update_ring_facing(state);
      hover_rotate_rings(state, f.inside, f.ndc_s, f.dir);
      break;
    case Gizmo_Mode::None:
      break;
  }

  const qui::Mouse_Buttons left{qui::Mouse_Button::Left};
  // While left alone is held, a set latch stays set even if the mouse leaves the handle; otherwise
  // it is recomputed from the current hover.
  if (!state.hover_latch || io.mouse_down != left)
    state.hover_latch = std::any_of(state.manips.begin(), state.manips.end(), [](const Manip& m) { return m.hovered; });
  // A viewport that is neither active nor hovered drops its axes, so a press elsewhere does not
  // grab its handles.
  bool viewport = viewport_id == ui.active_id || viewport_id == ui.hover_id;
  if (!viewport)
    for (Manip& m : state.manips) m.axes = {};

  hover_specific(state, f, vp, dragging_any);
  for (Manip& m : state.specific_manips) {
    // hovered is taken before the axes may be cleared below, so it reflects the hit test itself.
    m.hovered = any(m.axes);
    if (m.hovered) state.hover_latch = true;
    if (!viewport) m.axes = {};
  }

  update_gizmo_drag(state, viewport_id, origin, size, ui, vp);
  if (!viewport) return;
  drag_specific(state, origin, size, io, vp);
}

// Stores this frame's result in the selected node. Without a selection the gizmo records are
// dropped and the specific ones are not looked at.
void apply_manip_change(Manip_State& state, graph::Graph_Context& graph) {
  graph::Node* node = selected_node(graph);
  if (node == nullptr) {
    state.manips.resize(0);
  } else if (!state.manips.empty()) {
    write_gizmo(state, node);
  }
  if (node == nullptr) return;
  for (const Manip& m : state.specific_manips) {
    switch (m.kind) {
      case Manip_Kind::Torus_Force:
        if (auto* t = node_if<nodes::Node_Force_Toroidal>(node); t && m.held) {
          // A press alone leaves the stored strength as it was, also beyond the handle's range.
          if (m.axes[0] && m.values_moved[0]) t->push_strength = m.values[0];
          if (m.axes[1] && m.values_moved[1]) t->repel_strength = m.values[1];
          // The handle's value runs opposite to the stored twist, so a value of 0.5 is stored as
          // -0.5.
          if (m.axes[2] && m.values_moved[2]) t->twist_strength = -m.values[2];
        }
        break;
      case Manip_Kind::Vector_Field_Grid:
        write_grid(node_if<nodes::Node_Force_Vector_Field>(node), m);
        break;
      case Manip_Kind::Noise_Grid:
        write_grid(node_if<nodes::Node_Force_Noise>(node), m);
        break;
      case Manip_Kind::Simulation_Grid:
        write_grid(node_if<nodes::Node_Simulation>(node), m);
        break;
      default:
        break;
    }
  }
}

// Runs the whole frame. The records need an up-to-date node, the hover needs the records and the
// camera matrices, and the write-back comes last, so its changes reach the records when they are
// next built.
void generate_manip(Manip_State& state, flamelux_simulator::Simulation_Context& sim, graph::Graph_Context& graph,
                    uint64_t viewport_id, std::array<int32_t, 2> viewport_origin, std::array<int32_t, 2> viewport_size,
                    double manip_scale, const qui::Context& ui, nodes::Node_Camera& camera,
                    const Manip_Project& project) {
  refresh(&camera);
  graph::Node* node = selected_node(graph);
  // Cameras and lights are updated before their records are read from them. The viewing camera was
  // already updated above and is not updated twice.
  if (is_any<nodes::Node_Camera, nodes::Node_Light_Spot, nodes::Node_Light_Directional>(node) && node != &camera)
    refresh(node);
  build_gizmo_records(state, node, camera);
  generate_manip_specific(state, sim, graph, project.show_bbox);
  setup_frame_camera(state, sim, camera, viewport_origin, viewport_size, project);
  // A manip_scale of 100 becomes 1. It is set before get_manip_hoverinfo, which updates the gizmo
  // scales.
  state.manip_scale = manip_scale * 0.01;
  get_manip_hoverinfo(state, viewport_id, viewport_origin, viewport_size, ui);
  apply_manip_change(state, graph);
}

}  // namespace overlay
