#pragma once
// Which handle of a move or scale gizmo the mouse points at: the ray against
// the three arrows, against the three plane handles, and, when neither is
// hit, the axis passing nearest the mouse on the screen. Handles follow the
// world axes in move mode and the node's own axes (`start_rotation`) in
// scale mode.
#include <array>
#include <limits>

#include "flamelux2/overlay/manip_util.h"

namespace qui {
struct Context;
}

namespace overlay {

// Distance of a miss in the hover tests.
inline constexpr double HOVER_MISS = std::numeric_limits<double>::max();
// Tip of an arrow head, in gizmo units along its axis.
inline constexpr double ARROW_TIP = 1.18864;
// Screen distance, in pixels, within which the nearest axis is picked.
inline constexpr double AXIS_PICK_PIXELS = 30;

struct Axis_Hover {
  Vec3 distance{HOVER_MISS, HOVER_MISS, HOVER_MISS};  // per axis, shaft or head
  std::array<bool, 3> axes{};
  double best = HOVER_MISS;
};

struct Plane_Hover {
  double distance = HOVER_MISS;
  bool hit = false;
  Vec3 depth{HOVER_MISS, HOVER_MISS, HOVER_MISS};  // XY, YZ, XZ; -1 a miss beside a hit
  std::array<bool, 3> planes{};
};

Axis_Hover hover_gizmo_axes(const Manip_State& state, const Manip& manip, bool scale_mode, Vec2 ndc, Vec3 dir);
Plane_Hover hover_gizmo_planes(const Manip_State& state, const Manip& manip, bool scale_mode, Vec2 ndc, Vec3 dir);
// Rewrites `manip.axes`: at most the axis whose line passes nearest the mouse
// (viewport pixels, origin bottom-left), when nearer than 30 pixels.
void hover_gizmo_axes_on_screen(const Manip_State& state, Manip& manip, bool scale_mode, Vec2 ndc, Vec2 mouse,
                                Vec2 size, Vec3 dir);

// ------------------------------------------------------------ rotate rings

// Every rotate-mode frame, also during a drag: which rings of each gizmo
// record face the viewer (`ring_faces_view`), their plane nearly across the
// line of sight, so that they are picked by the gizmo's outline.
void update_ring_facing(Manip_State& state);
// The ring under the mouse ray (origin from `ndc`, direction `dir`) for
// every gizmo record, unless a record of either list is being dragged; then
// ORs every record's `hovered` into `gizmo_hovered`. `inside`: the mouse is
// in the viewport.
void hover_rotate_rings(Manip_State& state, bool inside, Vec2 ndc, Vec3 dir);
// Smallest positive t of the ray o + t*d (d unit) against the torus about
// the z axis with radii `major` and `minor`: 1e20 when the quartic's real
// roots are all behind, -1 when it has no usable real root.
double ray_torus_intersect(double major, double minor, Vec3 o, Vec3 d);

// ------------------------------------------------------------ drags

// Once per frame after the hover tests: turns the mouse motion of a drag on a
// gizmo handle into a new `position` (Move), `rotation` and drag angle
// (Rotate) or `scale` factors (Scale) of every gizmo record, always from the
// values at the drag start and the whole motion since the press. Does nothing
// unless the viewport widget `widget_id` is hovered or active. `origin` and
// `size` are the viewport's, in window pixels.
void update_gizmo_drag(Manip_State& state, uint64_t widget_id, std::array<int32_t, 2> origin,
                       std::array<int32_t, 2> size, const qui::Context& ui, std::array<double, 16> view_projection);
// How far the mouse has moved along the screen direction of the handle
// `direction` (world) relative to the press, as a factor >= 0; all points in
// scaled device coordinates. Not finite when the press offset has no length
// along the handle.
double axis_scale_factor(Vec2 press, Vec2 now, Vec2 centre, Vec2 ndc_scale, Manip manip,
                         const std::array<double, 16>& view_projection, Vec3 direction);

// Ray ro + t*rd against the cone frustum from `pa` (radius `ra`) to `pb`
// (radius `rb`) with flat ends: the first t, or -1 for a miss.
double ray_capped_cone(Vec3 ro, Vec3 rd, Vec3 pa, Vec3 pb, double ra, double rb);
// Ray against the triangle c0 c1 c2: (t, u, v), t = -1 for a miss.
Vec3 ray_triangle(Vec3 ro, Vec3 rd, Vec3 c0, Vec3 c1, Vec3 c2);

struct Closest_Points {
  bool ok = false;
  Vec3 on_line{};
  Vec3 on_segment{};
};
// Closest approach of the line through p1 and p2 to the segment p3-p4; not
// ok when either is degenerate or they are parallel.
Closest_Points closest_points_line_segment(Vec3 p1, Vec3 p2, Vec3 p3, Vec3 p4);
// Corner 0 (the far one), 1 or 2 of plane handle 0 XY, 1 YZ or 2 XZ.
Vec3 plane_handle_corner(const Manip& manip, bool scale_mode, int plane, int corner);

}  // namespace overlay
