#pragma once
// The transform gizmos of the viewport overlay: move, rotate and scale, and
// the manipulator dots, each drawn by one attribute-less program with one
// draw call per manipulator. Which parts of a gizmo's mesh show, and how, is
// chosen on the GPU from the vertex flag words and a per-draw hover mask;
// the CPU only computes matrices, masks and screen lines, in 64-bit reals,
// narrowed to 32 bits at upload.
#include <array>
#include <cstdint>
#include <optional>

#include "flamelux2/overlay/context.h"
#include "qui/context.h"

namespace overlay {

using Mat4d = std::array<double, 16>;  // column-major: element (r, c) at 4c + r
using Vec4 = std::array<double, 4>;

// Sub-pixel offsets of the four overlay passes of a frame, in half pixels
// (divided by the viewport size they are NDC offsets).
inline constexpr std::array<Vec2, 4> JITTER_OFFSETS = {
    {{-0.25, -0.75}, {0.75, -0.25}, {-0.75, 0.25}, {0.25, 0.75}}};

// The camera uniforms every overlay program receives, once per call.
struct View_Uniforms {
  Mat4d pv{};                            // "PV": the jittered view-projection
  Vec2 res{};                            // "res"
  std::array<Vec4, 4> normals{};         // "normals[0]".."normals[3]", w = 1
  Vec3 cam_pos{}, cam_f{}, cam_r{}, cam_u{};
  int32_t use_ortho = 0;
  double orthographic_width = 0;
  Vec2 ortho_ndc_multiplier{1, 1};
};
// For a viewport of `width` x `height` pixels and pass `jitter_index` (0-3).
// The frustum side normals of an orthographic camera, which has no side
// planes through the eye, are all the reversed view direction, so the
// stripe clipping on the GPU only keeps what lies in front.
View_Uniforms view_uniforms(const Context& ctx, double width, double height, int jitter_index);

// Matrix helpers (column-major, f64).
Mat4d mat4d_identity();
Mat4d mat4d_mul(const Mat4d& a, const Mat4d& b);  // a b: b applied first
Mat4d mat4d_translation(Vec3 t);
Mat4d mat4d_scale(Vec3 s);
Mat4d mat4d_rotation(double angle, Vec3 axis);  // right-handed, axis normalised first
Mat4d mat4d_from_quat(const Quat& q);
Vec4 mat4d_apply(const Mat4d& m, Vec4 v);

// ------------------------------------------------------------ helpers

// A segment cut to the part visible on screen: both ends in NDC and in
// world space; all zero when fewer than two ends were kept.
struct Clipped_Line {
  std::array<Vec2, 2> ndc{};
  std::array<Vec3, 2> world{};
};
// The segment p0-p1 against the four side planes through `eye` and the
// half-space in front of it, for a viewport of `width` x `height` (only the
// ratio counts), NDC taken with `pv`. An orthographic camera has no side
// planes: a segment is then kept only when both its ends are on screen.
Clipped_Line clip_line_to_screen(double width, double height, Vec3 p0, Vec3 p1, const Mat4d& pv, Manip_Camera camera,
                                 Vec3 eye);
// VP M with its whole NDC depth pulled one gizmo unit toward the eye (VP:
// the un-jittered `view_projection`); rows 0, 1 and 3 of VP M unchanged. No
// bias when the eye is on the manipulator or its centre lies on the eye
// plane.
Mat4d depth_biased_pvm(const Context& ctx, const Manip& manip, const Mat4d& model);

// ------------------------------------------------------------ per draw

int32_t move_hover_mask(const Manip& m);
int32_t scale_hover_mask(const Manip& m);
int32_t rotate_hover_mask(const Manip& m);

struct Move_Uniforms {
  Mat4d pvm{}, m{};
  int32_t hover_mask = 0;
};
Move_Uniforms move_uniforms(const View_Uniforms& view, const Manip& m);

struct Scale_Uniforms {
  Mat4d pvm{}, m{}, pvm_head{};
  int32_t hover_mask = 0;
  Vec3 gizmo_scale{};                 // the drag's scale factors
  std::array<Vec4, 3> lines{};        // "line_x", "line_y", "line_z"
};
Scale_Uniforms scale_uniforms(const Context& ctx, const View_Uniforms& view, const Manip& m);

struct Rotate_Uniforms {
  Mat4d pvm{}, pvm_foreground{}, pvm_arc{}, pvm_arrow_start{}, pvm_arrow_end{};
  int32_t hover_mask = 0;
  double angle_start = 0, angle_end = 0;
  Vec4 line{};
  Mat4d m{}, m_dir{}, m_whole{};
  Vec3 cam_pos{};  // the eye: the camera, or a virtual one for orthographic views
  double light_r = 0;
  Mat4d h{}, d{};  // the dragged ring's plane and the heading turn
};
// With the eye within one gizmo unit of the centre there is no silhouette:
// the viewer-facing circle matrix is zero and the rings show whole.
Rotate_Uniforms rotate_uniforms(const Context& ctx, const View_Uniforms& view, const Manip& m);

// The dot's placement: `D` pixels across at the manipulator's un-jittered
// screen position, at NDC depth 1. None for a manipulator behind the eye.
std::optional<Mat4d> manip_dot_pvm(const Context& ctx, bool large, double width, double height, const Manip& m);

// ------------------------------------------------------------ drawing

// One overlay pass of the transform gizmo in the current `gizmo_mode`, into
// the bound framebuffer; the caller has set the pass's state (see
// renderer::render_overlay). `jitter_index` 0 to 3.
void render_gizmo(Context& ctx, qui::Rect viewport, int jitter_index);
// One dot; the pass binds `program_manipdot` first.
void render_manip_dot(Context& ctx, bool large, double width, double height, const Manip& m);
// The node overlays' pass (overlay_nodes.cpp): one draw per record of
// `specific_manips` that has an overlay, in their order. Leaves
// premultiplied blending on, the depth test off and back faces culled.
void render_manip_specific(Context& ctx, qui::Rect viewport, int jitter_index);

// Start-up: the move, rotate, scale and dot programs from their embedded
// sources into their slots. Needs a current OpenGL context.
void create_gizmo_programs(Context* ctx);

}  // namespace overlay
