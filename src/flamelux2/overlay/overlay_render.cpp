/*
 * Draws the move, rotate and scale gizmos and their centre dots for each manipulator in the
 * context. `render_gizmo` is the per-frame entry: it builds the view uniforms once, sets blend,
 * depth and cull state, then picks the draw procedures of the current mode. Each of those binds
 * its program and, per manipulator, has a `*_uniforms` procedure compute matrices and a hover
 * mask, uploads them and issues one draw. The matrix, mask and clipping code makes no GL calls, so
 * it can be run without a context. `create_gizmo_programs` must have filled the program slots
 * first; a slot without a usable program just draws nothing.
 */
#include "flamelux2/overlay/overlay_render.h"

#include <cassert>
#include <cmath>
#include <numbers>

#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/shader/render.h"
#include "gl/gl.h"
#include "overlay_flags.glinc"

namespace overlay {

namespace {

constexpr double PI = std::numbers::pi;
constexpr Vec3 AXES[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Needs a non-zero vector: a length of zero divides by zero and leaves non-finite components.
Vec3 normalize(Vec3 v) { return v * (1 / length(v)); }

// Does the perspective divide without checking w. A point behind the viewer comes back mirrored
// and w = 0 gives infinities or NaN, so callers have to test the side of the eye or the range
// themselves.
Vec2 ndc_of(const Mat4d& m, Vec3 p) {
  const Vec4 c = mat4d_apply(m, {p[0], p[1], p[2], 1});
  return {c[0] / c[3], c[1] / c[3]};
}

// Shared by the yaw matrix in `rotate_uniforms` and the flag in `rotate_hover_mask`, so that both
// treat the same kinds specially.
bool is_direction_bearing(Manip_Kind k) {
  return k == Manip_Kind::Directional_Light || k == Manip_Kind::Spot_Light || k == Manip_Kind::Camera;
}

// ---- uploads: every location through the program's cache

struct Uploader {
  // The glUniform calls below write to whichever program is current, not to this one, so it has to
  // be bound with `use_program` before anything is uploaded.
  renderer::Render_Program* program;
  int32_t loc(const char* name) const { return renderer::get_loc(program, name); }
  void mat4(const char* name, const Mat4d& m) const {
    // Narrowed to float only here, after all products were formed in double. The elements are
    // already column by column, which is why the upload passes GL_FALSE for transpose.
    std::array<float, 16> f{};
    for (size_t i = 0; i < 16; ++i) f[i] = float(m[i]);
    gl::api.UniformMatrix4fv(loc(name), 1, GL_FALSE, f.data());
  }
  void i1(const char* name, int32_t v) const { gl::api.Uniform1i(loc(name), v); }
  void f1(const char* name, double v) const { gl::api.Uniform1f(loc(name), float(v)); }
  void f2(const char* name, Vec2 v) const { gl::api.Uniform2f(loc(name), float(v[0]), float(v[1])); }
  void f3(const char* name, Vec3 v) const {
    gl::api.Uniform3f(loc(name), float(v[0]), float(v[1]), float(v[2]));
  }
  void f4(const char* name, Vec4 v) const {
    gl::api.Uniform4f(loc(name), float(v[0]), float(v[1]), float(v[2]), float(v[3]));
  }
  void normals(const View_Uniforms& view) const {
    static const char* const names[4] = {"normals[0]", "normals[1]", "normals[2]", "normals[3]"};
    for (size_t i = 0; i < 4; ++i) f4(names[i], view.normals[i]);
  }
};

// The program of a slot, or null when it has none or it did not build.
renderer::Render_Program* usable(renderer::Render_Program* p) { return p != nullptr && p->handle != 0 ? p : nullptr; }

// Null binds program 0. The draw procedures call this before their `usable` check, so after a
// failed build no earlier program stays bound.
void use_program(renderer::Render_Program* p) { gl::api.UseProgram(p != nullptr ? p->handle : 0); }

// All meshes are ranges of one vertex buffer, addressed by start and count. No vertex array is
// bound on the way here, so the caller of the drawing entry points must have it bound.
void draw_mesh(const Context& ctx, Vertex_Shape shape) {
  const Shape_Slot& s = ctx.slot(shape);
  gl::api.DrawArrays(GL_TRIANGLES, GLint(uint32_t(s.start)), GLsizei(uint32_t(s.count)));
}

// ---- the three gizmos and the dots

void draw_dots(Context& ctx, bool large, double w, double h) {
  gl::api.Disable(GL_DEPTH_TEST);
  use_program(ctx.program_manipdot);
  for (const Manip& m : ctx.manips) {
    // A manipulator held by an axis or the centre loses its dot for the length of the drag; the
    // others in the selection keep theirs. Dragging alone, with no handle set, does not hide it.
    const bool held = m.axes[0] || m.axes[1] || m.axes[2] || m.center;
    if (m.dragging && held) continue;
    render_manip_dot(ctx, large, w, h, m);
  }
}

// Keeps the depth test as `render_gizmo` enabled it. It has to run before `draw_dots`, which turns
// the test off and does not restore it.
void draw_move(Context& ctx, const View_Uniforms& view) {
  use_program(ctx.program_move);
  renderer::Render_Program* p = usable(ctx.program_move);
  if (p == nullptr) return;
  const Uploader up{p};
  for (const Manip& m : ctx.manips) {
    const Move_Uniforms u = move_uniforms(view, m);
    up.mat4("PVM", u.pvm);
    up.mat4("PV", view.pv);
    up.mat4("M", u.m);
    up.i1("hover_mask", u.hover_mask);
    up.f2("res", view.res);
    up.normals(view);
    up.f3("cam_pos", view.cam_pos);
    up.f3("cam_f", view.cam_f);
    draw_mesh(ctx, Vertex_Shape::Move);
  }
}

void draw_scale(Context& ctx, const View_Uniforms& view) {
  use_program(ctx.program_scale);
  // The dots drawn before this in scale mode leave the depth test off, so it is switched on again
  // here. GL_LESS is set explicitly because no other step sets the depth function.
  gl::api.Enable(GL_DEPTH_TEST);
  gl::api.DepthFunc(GL_LESS);
  renderer::Render_Program* p = usable(ctx.program_scale);
  if (p == nullptr) return;
  const Uploader up{p};
  for (const Manip& m : ctx.manips) {
    const Scale_Uniforms u = scale_uniforms(ctx, view, m);
    up.mat4("PVM", u.pvm);
    up.mat4("PV", view.pv);
    up.mat4("M", u.m);
    up.mat4("PVM_head", u.pvm_head);
    up.i1("hover_mask", u.hover_mask);
    up.f3("gizmo_scale", u.gizmo_scale);
    up.f4("line_x", u.lines[0]);
    up.f4("line_y", u.lines[1]);
    up.f4("line_z", u.lines[2]);
    up.f2("res", view.res);
    up.i1("use_ortho", view.use_ortho);
    up.normals(view);
    up.f3("cam_pos", view.cam_pos);
    up.f3("cam_f", view.cam_f);
    draw_mesh(ctx, Vertex_Shape::Scale);
  }
}

void draw_rotate(Context& ctx, const View_Uniforms& view) {
  use_program(ctx.program_rotate);
  // Off for the whole gizmo, so the rings, arc and arrows of this draw are neither hidden by nor
  // written to the depth buffer.
  gl::api.Disable(GL_DEPTH_TEST);
  renderer::Render_Program* p = usable(ctx.program_rotate);
  if (p == nullptr) return;
  const Uploader up{p};
  for (const Manip& m : ctx.manips) {
    const Rotate_Uniforms u = rotate_uniforms(ctx, view, m);
    up.mat4("PVM", u.pvm);
    up.mat4("PVM_foreground", u.pvm_foreground);
    up.mat4("PVM_arc", u.pvm_arc);
    up.mat4("PVM_arrow_start", u.pvm_arrow_start);
    up.mat4("PVM_arrow_end", u.pvm_arrow_end);
    up.i1("hover_mask", u.hover_mask);
    up.i1("arc_mode", 1);
    up.f1("angle_start", u.angle_start);
    up.f1("angle_end", u.angle_end);
    up.f4("line", u.line);
    up.f2("res", view.res);
    up.mat4("PV", view.pv);
    up.mat4("M", u.m);
    up.mat4("M_dir", u.m_dir);
    up.mat4("M_whole", u.m_whole);
    up.normals(view);
    // Two different eyes: `cam_pos` is the one computed for this manipulator, virtual in an
    // orthographic view, while `cam_pos_ortho` is the camera's real position. Swapping them would
    // break the match with `m_whole`, which is built from the former.
    up.f3("cam_pos", u.cam_pos);
    up.f3("cam_pos_ortho", view.cam_pos);
    up.f3("cam_f", view.cam_f);
    up.f3("cam_r", view.cam_r);
    up.f3("cam_u", view.cam_u);
    up.i1("cam_ortho", view.use_ortho);
    up.f2("ortho_ndc_multiplier", view.ortho_ndc_multiplier);
    up.f1("orthographic_width", view.orthographic_width);
    up.f3("light_pos", m.position);
    up.f1("light_r", u.light_r);
    draw_mesh(ctx, Vertex_Shape::Rotate);
  }
}

}  // namespace

// ------------------------------------------------------------ matrices

Mat4d mat4d_identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Column-major: element (row, c) is at 4 * c + row. The product applies b first and a second, so
// mul(translation, scale) scales about the origin and then moves. The result is a separate matrix,
// so assigning it back to an operand is fine.
Mat4d mat4d_mul(const Mat4d& a, const Mat4d& b) {
  Mat4d r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[size_t(4 * k + row)] * b[size_t(4 * c + k)];
      r[size_t(4 * c + row)] = s;
    }
  return r;
}

Mat4d mat4d_translation(Vec3 t) {
  Mat4d m = mat4d_identity();
  m[12] = t[0];
  m[13] = t[1];
  m[14] = t[2];
  return m;
}

Mat4d mat4d_scale(Vec3 s) {
  Mat4d m = mat4d_identity();
  m[0] = s[0];
  m[5] = s[1];
  m[10] = s[2];
  return m;
}

// Axis-angle rotation, right-handed: a quarter turn about Z takes X to Y. The axis may have any
// length but zero, as it is normalised first.
Mat4d mat4d_rotation(double angle, Vec3 axis) {
  const Vec3 u = normalize(axis);
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  return {c + u[0] * u[0] * t,        u[0] * u[1] * t + s * u[2], u[0] * u[2] * t - s * u[1], 0,
          u[1] * u[0] * t - s * u[2], c + u[1] * u[1] * t,        u[1] * u[2] * t + s * u[0], 0,
          u[2] * u[0] * t + s * u[1], u[2] * u[1] * t - s * u[0], c + u[2] * u[2] * t,        0,
          0,                          0,                          0,                          1};
}

// Expects a unit quaternion and does not normalise; another length would mix scaling and shear
// into the rotation. With z = w = sqrt(0.5) the first column is (0, 1, 0), a quarter turn about Z.
Mat4d mat4d_from_quat(const Quat& q) {
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  return {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
          2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
          2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
          0,                       0,                       0,                       1};
}

Vec4 mat4d_apply(const Mat4d& m, Vec4 v) {
  Vec4 r{};
  for (size_t row = 0; row < 4; ++row)
    r[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
  return r;
}

// ------------------------------------------------------------ view

View_Uniforms view_uniforms(const Context& ctx, double width, double height, int jitter_index) {
  View_Uniforms v;
  const Vec2 j = JITTER_OFFSETS[size_t(jitter_index) & 3];
  // Adding the w row times jx to the x row moves clip x by jx * w, which the divide turns into the
  // same NDC shift at every depth. An offset of 0.5 at width 1000 shifts by 0.0005, a quarter of a
  // pixel, since a pixel is 0.002 wide in NDC.
  const double jx = j[0] / width, jy = j[1] / height;
  v.pv = ctx.view_projection;
  for (size_t c = 0; c < 4; ++c) {
    v.pv[4 * c + 0] += jx * ctx.view_projection[4 * c + 3];
    v.pv[4 * c + 1] += jy * ctx.view_projection[4 * c + 3];
  }
  v.res = {width, height};
  const Manip_Camera& cam = ctx.camera;
  if (cam.orthographic) {
    // The edge planes of an orthographic view do not meet in the eye, so there are no corner-ray
    // normals to take; all four entries get the direction back to the viewer.
    const Vec3 back = cam.forward * -1.0;
    for (Vec4& n : v.normals) n = {back[0], back[1], back[2], 1};
  } else {
    const Vec3 c00 = camera_pixel_ray(-1, -1, width, height, cam);
    const Vec3 c10 = camera_pixel_ray(1, -1, width, height, cam);
    const Vec3 c01 = camera_pixel_ray(-1, 1, width, height, cam);
    const Vec3 c11 = camera_pixel_ray(1, 1, width, height, cam);
    // Each side plane of the view pyramid contains two neighbouring corner rays, so their cross
    // product is its normal. The order is the edge y = -1, then x = 1, y = 1 and x = -1, and the
    // corners are taken in turn so that all four normals face the same way, in or out.
    const Vec3 n[4] = {normalize(cross(c00, c10)), normalize(cross(c10, c11)), normalize(cross(c11, c01)),
                       normalize(cross(c01, c00))};
    for (size_t i = 0; i < 4; ++i) v.normals[i] = {n[i][0], n[i][1], n[i][2], 1};
  }
  v.cam_pos = cam.position;
  v.cam_f = cam.forward;
  v.cam_r = cam.right;
  v.cam_u = cam.up;
  v.use_ortho = cam.orthographic ? 1 : 0;
  v.orthographic_width = cam.orthographic_width;
  v.ortho_ndc_multiplier = cam.ndc_scale;
  return v;
}

// ------------------------------------------------------------ helpers

Clipped_Line clip_line_to_screen(double width, double height, Vec3 p0, Vec3 p1, const Mat4d& pv, Manip_Camera camera,
                                 Vec3 eye) {
  const Vec2 s0 = ndc_of(pv, p0), s1 = ndc_of(pv, p1);
  const Vec3 r00 = camera_pixel_ray(-1, -1, width, height, camera);
  const Vec3 r10 = camera_pixel_ray(1, -1, width, height, camera);
  const Vec3 r01 = camera_pixel_ray(-1, 1, width, height, camera);
  const Vec3 r11 = camera_pixel_ray(1, 1, width, height, camera);
  // The four side planes of the view, all passing through `eye`; the segment can only enter or
  // leave the screen at one of them or start and end inside.
  const Vec3 planes[4] = {normalize(cross(r00, r10)), normalize(cross(r10, r11)), normalize(cross(r11, r01)),
                          normalize(cross(r01, r00))};
  struct Candidate {
    double t;
    Vec3 q;
    Vec2 ndc;
  };
  const Vec3 d = p1 - p0;
  Candidate c[6];
  for (size_t i = 0; i < 4; ++i) {
    // Where the segment meets the plane, 0 at p0 and 1 at p1. A segment parallel to the plane
    // divides by zero, and the resulting infinity or NaN fails the comparisons below, so it needs
    // no case of its own.
    const double t = dot(eye - p0, planes[i]) / dot(d, planes[i]);
    const Vec3 q = p0 + d * t;
    c[i] = {t, q, ndc_of(pv, q)};
  }
  // The end points come last, so edge crossings are preferred. A segment wholly on screen has no
  // valid crossing and returns p0 and p1 unchanged.
  c[4] = {0, p0, s0};
  c[5] = {1, p1, s1};
  Clipped_Line out;
  int kept = 0;
  for (const Candidate& k : c) {
    // An edge crossing sits at exactly 1 or -1 in NDC, so without the 0.001 slack rounding could
    // discard it. The forward test is needed because points behind the eye also project into the
    // screen range, mirrored.
    const bool ok = k.t >= -0.001 && k.t <= 1.001 && k.ndc[1] >= -1.001 && k.ndc[1] <= 1.001 &&
                    k.ndc[0] >= -1.001 && k.ndc[0] <= 1.001 && dot(k.q - eye, camera.forward) > 0;
    if (!ok) continue;
    out.ndc[size_t(kept)] = k.ndc;
    out.world[size_t(kept)] = k.q;
    if (++kept == 2) return out;
  }
  // Fewer than two points make no line, so a single survivor is dropped as well.
  return Clipped_Line{};
}

// Shifts the depth of a model toward the viewer without moving it on screen. The shift is that of
// the model's origin when it is brought nearer to the camera by one `gizmo_scale`. It works on
// `ctx.view_projection`, which carries no jitter.
Mat4d depth_biased_pvm(const Context& ctx, const Manip& manip, const Mat4d& model) {
  const Mat4d& vp = ctx.view_projection;
  const Mat4d b = mat4d_mul(vp, model);
  const Vec3 to_eye = ctx.camera.position - manip.position;
  const double dist = length(to_eye);
  double r = 0;
  if (dist > 0) {
    const Mat4d t = mat4d_translation(to_eye * (manip.gizmo_scale / dist));
    const Mat4d c = mat4d_mul(vp, mat4d_mul(t, model));
    // Elements 14 and 15 are clip z and w of the model's origin, so this is the difference of two
    // NDC depths. A zero w, a camera on the manipulator or a non-finite result leaves r at 0,
    // which means no bias.
    if (b[15] != 0 && c[15] != 0) r = c[14] / c[15] - b[14] / b[15];
    if (!std::isfinite(r)) r = 0;
  }
  Mat4d out = b;
  // Adding r * w to clip z becomes a plain r after the divide, for all vertices alike. With r =
  // -0.01, z = 4.9 and w = 5 give z = 4.85, so depth 0.98 becomes 0.97; x, y and w stay.
  for (size_t col = 0; col < 4; ++col) out[4 * col + 2] += r * b[4 * col + 3];
  return out;
}

// ------------------------------------------------------------ masks

int32_t move_hover_mask(const Manip& m) {
  const bool x = m.axes[0], y = m.axes[1], z = m.axes[2], c = m.center;
  const int n = int(x) + int(y) + int(z);
  int32_t mask = 0;
  if (n == 0 && !c) mask |= MANIP_MASK_HOVER_NONE;
  if (n == 1) mask |= x ? MANIP_MASK_HOVER_X : y ? MANIP_MASK_HOVER_Y : MANIP_MASK_HOVER_Z;
  if (n >= 2) {
    // Go by the pair tested, not by the letters of the constant: y and z together set HOVER_XY.
    // The N bits below follow the same pairing and mark each plane not hovered, so y and z give
    // HOVER_XY, HOVER_NYZ and HOVER_NXZ.
    if (y && z) mask |= MANIP_MASK_HOVER_XY;
    if (x && z) mask |= MANIP_MASK_HOVER_YZ;
    if (x && y) mask |= MANIP_MASK_HOVER_XZ;
  }
  if (!(y && z)) mask |= MANIP_MASK_HOVER_NXY;
  if (!(x && z)) mask |= MANIP_MASK_HOVER_NYZ;
  if (!(x && y)) mask |= MANIP_MASK_HOVER_NXZ;
  if (c) mask |= MANIP_MASK_HOVER_CENTRE;
  return mask;
}

int32_t scale_hover_mask(const Manip& m) {
  const bool x = m.axes[0], y = m.axes[1], z = m.axes[2], c = m.center;
  // A drag replaces all hover bits with MOVING bits. Dragging the centre scales every axis, so it
  // sets all three besides its own.
  if (m.dragging && (x || y || z || c)) {
    int32_t mask = 0;
    if (x) mask |= MANIP_SCALE_MASK_MOVING_X;
    if (y) mask |= MANIP_SCALE_MASK_MOVING_Y;
    if (z) mask |= MANIP_SCALE_MASK_MOVING_Z;
    if (c)
      mask |= MANIP_SCALE_MASK_MOVING_X | MANIP_SCALE_MASK_MOVING_Y | MANIP_SCALE_MASK_MOVING_Z |
              MANIP_SCALE_MASK_MOVING_C;
    return mask;
  }
  // Not dragging: one axis sets its own bit, two set one plane bit and three set all plane bits.
  // Hovering x and y gives HOVER_XZ, HOVER_NXY and HOVER_NYZ. HOVER_NONE also requires the centre
  // to be free.
  const int n = int(x) + int(y) + int(z);
  int32_t mask = 0;
  if (n == 0 && !c) mask |= MANIP_SCALE_MASK_HOVER_NONE;
  if (n == 1) mask |= x ? MANIP_SCALE_MASK_HOVER_X : y ? MANIP_SCALE_MASK_HOVER_Y : MANIP_SCALE_MASK_HOVER_Z;
  if (n >= 2) {
    if (x && y) mask |= MANIP_SCALE_MASK_HOVER_XZ;  // bit 17: the X+Y plane handle
    if (y && z) mask |= MANIP_SCALE_MASK_HOVER_XY;  // bit 15: the Y+Z plane handle
    if (x && z) mask |= MANIP_SCALE_MASK_HOVER_YZ;  // bit 16: the X+Z plane handle
  }
  if (!(x && y)) mask |= MANIP_SCALE_MASK_HOVER_NXZ;  // bit 20
  if (!(y && z)) mask |= MANIP_SCALE_MASK_HOVER_NXY;  // bit 18
  if (!(x && z)) mask |= MANIP_SCALE_MASK_HOVER_NYZ;  // bit 19
  if (c) mask |= MANIP_SCALE_MASK_HIGHLIGHT;
  return mask;
}

int32_t rotate_hover_mask(const Manip& m) {
  // An axis counts as active only while it is dragged; a merely hovered one goes through the hover
  // branch.
  const bool active[3] = {m.axes[0] && m.dragging, m.axes[1] && m.dragging, m.axes[2] && m.dragging};
  int32_t mask = 0;
  if (active[0] || active[1] || active[2]) {
    mask |= MANIP_ROTATE_MASK_AXIS_LINE;
  } else {
    // With two or three axes set there is no single HOVER bit, and only the missing N bits tell
    // which rings are meant.
    const int k = int(m.axes[0]) + int(m.axes[1]) + int(m.axes[2]);
    if (k == 0) mask |= MANIP_ROTATE_MASK_HOVER_NONE;
    if (k == 1)
      mask |= m.axes[0] ? MANIP_ROTATE_MASK_HOVER_X : m.axes[1] ? MANIP_ROTATE_MASK_HOVER_Y : MANIP_ROTATE_MASK_HOVER_Z;
    if (!m.axes[0]) mask |= MANIP_ROTATE_MASK_HOVER_NX;
    if (!m.axes[1]) mask |= MANIP_ROTATE_MASK_HOVER_NY;
    if (!m.axes[2]) mask |= MANIP_ROTATE_MASK_HOVER_NZ;
  }
  if (active[0]) mask |= MANIP_ROTATE_MASK_X;
  if (active[1]) mask |= MANIP_ROTATE_MASK_Y;
  if (active[2]) mask |= MANIP_ROTATE_MASK_Z;
  // These flags describe the manipulator rather than the pointer, so they are added in both the
  // dragging and the hovering case.
  if (is_direction_bearing(m.kind)) mask |= MANIP_ROTATE_DISABLE_ON_DIR;
  if (m.ring_faces_view[0]) mask |= MANIP_ROTATE_SHOW_WHOLE_X;
  if (m.ring_faces_view[1]) mask |= MANIP_ROTATE_SHOW_WHOLE_Y;
  if (m.ring_faces_view[2]) mask |= MANIP_ROTATE_SHOW_WHOLE_Z;
  return mask;
}

// ------------------------------------------------------------ per draw

Move_Uniforms move_uniforms(const View_Uniforms& view, const Manip& m) {
  // No rotation goes into the matrix, so the move handles stay along the world axes whatever the
  // object's orientation.
  Move_Uniforms u;
  const double s = m.gizmo_scale;
  u.m = mat4d_mul(mat4d_translation(m.position), mat4d_scale({s, s, s}));
  u.pvm = mat4d_mul(view.pv, u.m);
  u.hover_mask = move_hover_mask(m);
  return u;
}

Scale_Uniforms scale_uniforms(const Context& ctx, const View_Uniforms& view, const Manip& m) {
  Scale_Uniforms u;
  const double s = m.gizmo_scale;
  // Applied right to left: sized, turned to the object's orientation, then moved into place. The
  // object's own scale is kept out and passed separately as `gizmo_scale`.
  u.m = mat4d_mul(mat4d_translation(m.position), mat4d_mul(mat4d_from_quat(m.rotation), mat4d_scale({s, s, s})));
  u.pvm = mat4d_mul(view.pv, u.m);
  u.pvm_head = depth_biased_pvm(ctx, m, u.m);
  u.hover_mask = scale_hover_mask(m);
  u.gizmo_scale = m.scale;
  for (size_t a = 0; a < 3; ++a) {
    // A span of 1000 gizmo units to each side stands in for an endless axis line and is cut to the
    // visible part. Only the NDC ends are kept.
    const Clipped_Line l = clip_line_to_screen(view.res[0], view.res[1], m.position - AXES[a] * (1000 * s),
                                               m.position + AXES[a] * (1000 * s), view.pv, ctx.camera,
                                               ctx.camera.position);
    u.lines[a] = {l.ndc[0][0], l.ndc[0][1], l.ndc[1][0], l.ndc[1][1]};
  }
  return u;
}

Rotate_Uniforms rotate_uniforms(const Context& ctx, const View_Uniforms& view, const Manip& m) {
  Rotate_Uniforms u;
  const double s = m.gizmo_scale;
  const Vec3 p = m.position;
  const bool active[3] = {m.axes[0] && m.dragging, m.axes[1] && m.dragging, m.axes[2] && m.dragging};

  // The arc is laid out in the local XY plane, so h turns local Z onto the dragged axis: a quarter
  // turn about Y takes Z to X, and minus a quarter turn about X takes Z to Y. Dragging Z needs no
  // turn.
  u.h = mat4d_identity();
  bool show_whole = false;
  if (active[0]) {
    u.h = mat4d_rotation(PI / 2, AXES[1]);
    show_whole = m.ring_faces_view[0];
  } else if (active[1]) {
    u.h = mat4d_rotation(-PI / 2, AXES[0]);
    show_whole = m.ring_faces_view[1];
  } else if (active[2]) {
    show_whole = m.ring_faces_view[2];
  }
  // The yaw turn is left out when the dragged ring is shown whole, and also as soon as the Z axis
  // is set, dragged or not.
  u.d = is_direction_bearing(m.kind) && !show_whole && !m.axes[2] ? mat4d_rotation(m.yaw, AXES[2]) : mat4d_identity();

  const Mat4d mg = mat4d_mul(mat4d_translation(p), mat4d_scale({s, s, s}));
  u.m = mg;
  u.pvm = mat4d_mul(view.pv, mg);
  u.pvm_foreground = depth_biased_pvm(ctx, m, mg);
  // h has to act before d: the arc is first stood up on its axis and only then turned by the yaw
  // about world Z.
  const Mat4d ma = mat4d_mul(mg, mat4d_mul(u.d, u.h));
  u.pvm_arc = mat4d_mul(view.pv, ma);
  u.angle_start = m.start_values[0];
  // `values[0]` is the change since the drag began, whichever axis is dragged: a start of 0.5 and
  // a change of 0.2 sweep the arc from 0.5 to 0.7.
  u.angle_end = m.start_values[0] + m.values[0];
  // Places an arrow head at angle theta of the unit ring, thinned to 0.15 across and turned so
  // that its local Z runs along the radius, inward. At theta = 0 the local point (0, 0, -1) lands
  // on (1, 0, 0).
  const auto arrow = [&](double theta) {
    return mat4d_mul(mat4d_rotation(theta + PI / 2, AXES[2]),
                     mat4d_mul(mat4d_rotation(-PI / 2, AXES[0]), mat4d_scale({0.15, 0.15, 1})));
  };
  u.pvm_arrow_start = mat4d_mul(u.pvm_arc, arrow(u.angle_start));
  u.pvm_arrow_end = mat4d_mul(u.pvm_arc, arrow(u.angle_end));
  u.m_dir = mat4d_mul(mat4d_translation(p), mat4d_mul(mat4d_rotation(m.yaw, AXES[2]), mat4d_scale({s, s, s})));

  // The eye: through the gizmo's screen point; for an orthographic view a
  // virtual eye one view width from the centre along that ray.
  const Manip_Camera& cam = ctx.camera;
  Vec2 n = ndc_of(view.pv, p);
  n = {n[0] * cam.ndc_scale[0], n[1] * cam.ndc_scale[1]};
  const Vec3 origin = get_manip_position(ctx, n[0], n[1]);
  u.cam_pos = cam.orthographic ? p - normalize(p - origin) * cam.orthographic_width : origin;

  // The silhouette circle of the gizmo sphere as seen from the eye. With the
  // eye inside the sphere there is none: the matrix stays zero and the
  // program draws the rings whole.
  const Vec3 v = p - u.cam_pos;
  const double d = length(v);
  if (d > s) {
    const Vec3 dir = v * (1 / d);
    // The tangent cone from the eye touches the sphere in a circle smaller than s and nearer than
    // its centre. With s = 3 and d = 5 the radius is 3 * 4 / 5 = 2.4 and the circle lies 16 / 5 =
    // 3.2 from the eye; 2.4 and the remaining 1.8 give back the radius 3.
    const double rc = s * std::sqrt(d * d - s * s) / d;
    const Vec3 c0 = normalize(cross(dir, cam.up));
    const Vec3 c1 = normalize(cross(dir, c0));
    const Vec3 centre = u.cam_pos + dir * ((d * d - s * s) / d);
    u.m_whole = {c0[0] * rc, c0[1] * rc, c0[2] * rc, 0, c1[0] * rc, c1[1] * rc, c1[2] * rc, 0,
                 dir[0] * rc, dir[1] * rc, dir[2] * rc, 0, centre[0], centre[1], centre[2], 1};
  }

  u.hover_mask = rotate_hover_mask(m);
  for (size_t a = 0; a < 3; ++a) {
    if (!active[a]) continue;
    const Clipped_Line l = clip_line_to_screen(view.res[0], view.res[1], p - AXES[a] * (1000 * s),
                                               p + AXES[a] * (1000 * s), view.pv, cam, cam.position);
    u.line = {l.ndc[0][0], l.ndc[0][1], l.ndc[1][0], l.ndc[1][1]};
  }
  // Proportional to the gizmo's scale, 15 % beyond its unit radius, so it keeps its ratio to the
  // rings at any distance.
  u.light_r = 1.15 * s;
  return u;
}

std::optional<Mat4d> manip_dot_pvm(const Context& ctx, bool large, double width, double height, const Manip& m) {
  const double size = large ? 77.777 : 35.0;
  const Vec4 c = mat4d_apply(ctx.view_projection, {m.position[0], m.position[1], m.position[2], 1});
  // Written as a negation so that a NaN w is refused along with points on or behind the eye plane,
  // which would otherwise project mirrored.
  if (!(c[3] > 0)) return std::nullopt;
  // Dividing by width and height separately keeps the dot as wide as high in pixels, at any
  // distance. The small size in a 1000 by 500 viewport scales by 0.035 and 0.07, and both are 17.5
  // pixels.
  return mat4d_mul(mat4d_translation({c[0] / c[3], c[1] / c[3], 1}), mat4d_scale({size / width, size / height, 1}));
}

// ------------------------------------------------------------ drawing

void render_manip_dot(Context& ctx, bool large, double width, double height, const Manip& m) {
  // Expects `program_manipdot` to be current already, as `draw_dots` arranges; it only uploads and
  // draws.
  gl::api.Disable(GL_DEPTH_TEST);
  renderer::Render_Program* p = usable(ctx.program_manipdot);
  if (p == nullptr) return;
  const std::optional<Mat4d> pvm = manip_dot_pvm(ctx, large, width, height, m);
  if (!pvm) return;
  const Uploader up{p};
  up.mat4("PVM", *pvm);
  up.i1("mode", large ? 3 : 0);
  up.f4("color", {1, 1, 1, 1});
  draw_mesh(ctx, Vertex_Shape::Plane);
}

void render_gizmo(Context& ctx, qui::Rect viewport, int jitter_index) {
  assert(jitter_index >= 0 && jitter_index <= 3);
  // Repeats the assertion for builds where it is compiled out: an index out of range then draws
  // nothing and leaves the GL state alone.
  if (jitter_index < 0 || jitter_index > 3) return;
  const double w = viewport.w, h = viewport.h;
  const View_Uniforms view = view_uniforms(ctx, w, h, jitter_index);
  if (ctx.program_point_light != nullptr) renderer::render_program_update(ctx.program_point_light);
  if (ctx.program_dir_light != nullptr) renderer::render_program_update(ctx.program_dir_light);

  gl::api.Enable(GL_BLEND);
  gl::api.BlendEquation(GL_FUNC_ADD);
  gl::api.Enable(GL_DEPTH_TEST);
  // Blending for premultiplied colours: the source is added as it is and only the destination is
  // weakened by alpha. None of the state set here is restored on return.
  gl::api.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  gl::api.Enable(GL_CULL_FACE);
  gl::api.CullFace(GL_BACK);

  switch (ctx.gizmo_mode) {
    case Gizmo_Mode::Move:
      // Dots come after the move gizmo, so that they lie on top of it.
      draw_move(ctx, view);
      draw_dots(ctx, false, w, h);
      break;
    case Gizmo_Mode::Rotate:
      draw_rotate(ctx, view);
      break;
    case Gizmo_Mode::Scale:
      // Here the order is reversed: the large dot is the backdrop, and the scale handles are drawn
      // over it.
      draw_dots(ctx, true, w, h);
      draw_scale(ctx, view);
      break;
    case Gizmo_Mode::None:
      break;
  }
}

// Needs a current OpenGL context and has to run before the first `render_gizmo`. The result is
// stored unchecked, because the draw procedures test it with `usable`.
void create_gizmo_programs(Context* ctx) {
  static constexpr struct {
    Program_Slot slot;
    const char* vs;
    const char* fs;
  } programs[] = {
      {Program_Slot::Move, "shaders/overlay_move_vs.glsl", "shaders/overlay_move_fs.glsl"},
      {Program_Slot::Rotate, "shaders/overlay_rotate_vs.glsl", "shaders/overlay_rotate_fs.glsl"},
      {Program_Slot::Scale, "shaders/overlay_scale_vs.glsl", "shaders/overlay_scale_fs.glsl"},
      {Program_Slot::Manipdot, "shaders/overlay_manipdot_vs.glsl", "shaders/overlay_manipdot_fs.glsl"},
  };
  for (const auto& p : programs) ctx->program(p.slot) = renderer::render_program_create_embedded(p.vs, p.fs);
}

}  // namespace overlay
