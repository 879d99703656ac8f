#pragma once
// The node overlays: what the selected nodes show in the viewport beside the
// transform gizmo (light shapes, force falloff volumes and handles, the
// simulation's bounding box). Each kind is one program and one draw per
// manipulator; the CPU computes its matrices and uniforms in 64-bit reals
// (the procedures below, GL-free), the programs clip and shade on the GPU.
#include <array>
#include <optional>

#include "flamelux2/overlay/overlay_render.h"

namespace overlay {

// The point a node overlay is seen from: the camera with a perspective
// camera; with an orthographic one, the point `orthographic_width` from `p`
// toward the camera plane, so that sizes and silhouettes depending on the
// distance stay finite. `view.pv` is the jittered view-projection.
Vec3 manip_eye(const Context& ctx, const View_Uniforms& view, Vec3 p);

// The scale of the screen-constant light shapes: gizmo units times 0.333.
double light_shape_scale(const Manip& m);
// Directional light: ring and rays turned by the light's orientation.
Mat4d dir_light_model(const Manip& m);
// Ambient light: the hemisphere, unrotated.
Mat4d ambient_light_model(const Manip& m);
// Spot light: the unit cone (base radius 0.8 at depth 3) opened to the
// light's angle and stretched to the distance of its cone target (10 when
// the target is on the light).
Mat4d spot_light_model(const Manip& m);
// Point force: the proxy cube around the outer sphere, mirrored on every
// axis so that back-face culling keeps its far faces.
Mat4d point_force_model(const Manip& m);
// Bounding box: the unit cube onto the domain. None for a domain with an
// empty axis, which is not drawn.
std::optional<Mat4d> bbox_model(const Manip& m);

// ------------------------------------------------------------ line force

// The part of the segment p0-p1 in front of the viewer: of the candidates
// p1, p0 and the segment's crossing of the plane (`plane_point`, `normal`),
// the first two that lie no more than 0.01 behind `eye` along the camera's
// forward direction (the crossing also within the segment). Both zero when
// fewer than two remain. A segment wholly in front comes back reversed.
std::array<Vec3, 2> clip_line_to_near_plane(Vec3 p0, Vec3 p1, const Manip_Camera& camera, Vec3 plane_point,
                                            Vec3 normal, Vec3 eye);

// Everything a line force's draw uploads beyond the view uniforms.
struct Line_Force_Uniforms {
  Mat4d m{}, m_inner{}, m_noscale{}, m_twist{};
  Vec3 eye{};                            // "cam_pos_ortho"
  std::array<Vec3, 2> inner{}, outer{};  // "light_pos"/"light_to", "light_pos_outer"/"light_to_outer"
  std::array<Vec3, 2> axis{};            // "light_axis_pos"/"light_axis_to"
  double r1 = 0, r2 = 0, twist = 0, manip_scale = 0;
  bool infinite = false;
};
Line_Force_Uniforms line_force_uniforms(const Context& ctx, const View_Uniforms& view, const Manip& m);

// ------------------------------------------------------------ toroidal force

// The hover mask of a toroidal force: which handle family is hovered and,
// for the twist and repel handles, in which quarter of the centre circle.
int32_t torus_hover_mask(const Manip& m);

struct Torus_Force_Uniforms {
  Mat4d m{};           // the proxy cube, mirrored, 4 (r2 + r3) to each side
  Mat4d m_noscale{};   // twist circles and repel crosses at quarter 0
  Mat4d m_twist{}, m_repel{}, m_push{};  // the arrow heads
  Mat4d node{};        // the node frame: node space to world
  Mat4d node_inv{};    // its inverse
  double r1 = 0, r2 = 0, r3 = 0;
  double twist = 0, repel = 0, push = 0;
  int32_t hover_mask = 0;
};
Torus_Force_Uniforms torus_force_uniforms(const Manip& m);

// ------------------------------------------------------------ field visualisations

// What the passes of a field visualisation draw with.
struct Vector_Force_Draw {
  Mat4d m_box{};                  // the cube [-1, 1]^3 onto the visualised box
  Mat4d m_grid{};                 // the box's frame without scale
  std::array<int32_t, 3> grid{};  // cells along the box's axes
  double cell = 0;                // world size of a cell
  double offset = 0;              // the slice's place along its axis, 0 to 1
  int64_t instances = 0;          // arrows of the slice or of the whole grid
  bool slice = false;
  bool solid = false;             // shaded arrows rather than line arrows
};
// The grid is that of `arrow_grid_counts_at`, the sizing of the buffer the
// arrows read: a density of 0 or an empty box has no arrows, and neither has
// a grid of more arrows than the buffer holds (`Manip::grid_arrows`).
Vector_Force_Draw vector_force_draw(const Manip& m);

// ------------------------------------------------------------ shapes

// The matrices and sizes of a primitive shape's draw.
struct Shape_Uniforms {
  Mat4d m{};                // the wires: the unit shapes scaled by minus the half-extents
  Mat4d m_overprovision{};  // the proxy cube, of the largest half-extent
  Mat4d m_inv{};            // world to the primitive's unscaled local frame
  Mat4d m_no_z_scale{};     // M with z scaled like x (the capsule's arcs)
  Vec3 scale{};             // the analytic shape's half-extents, 0.1 % beyond the wires
};
Shape_Uniforms shape_uniforms(const Manip& m);

// What one draw of `render_manip_specific` is: the program slot and the mesh.
struct Node_Draw {
  Program_Slot program;
  Vertex_Shape mesh;
};
// The draw of a kind; none for kinds with no overlay of their own (0, 15,
// above 17) and for those not drawn yet.
std::optional<Node_Draw> node_draw_of(Manip_Kind kind);

// Start-up: the node overlay programs from their embedded sources into
// their slots. Needs a current OpenGL context.
void create_node_programs(Context* ctx);

}  // namespace overlay
