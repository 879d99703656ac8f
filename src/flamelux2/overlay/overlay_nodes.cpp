#include "flamelux2/overlay/overlay_nodes.h"

#include <cmath>

#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/shader/render.h"
#include "gl/gl.h"

namespace overlay {

namespace {

// Uniform uploads through the program's location cache, narrowed to f32.
struct Uploader {
  renderer::Render_Program* program;
  int32_t loc(const char* name) const { return renderer::get_loc(program, name); }
  void mat4(const char* name, const Mat4d& m) const {
    std::array<float, 16> f{};
    for (size_t i = 0; i < 16; ++i) f[i] = float(m[i]);
    gl::api.UniformMatrix4fv(loc(name), 1, GL_FALSE, f.data());
  }
  void i1(const char* name, int64_t v) const { gl::api.Uniform1i(loc(name), int32_t(v)); }
  void f1(const char* name, double v) const { gl::api.Uniform1f(loc(name), float(v)); }
  void f2(const char* name, Vec2 v) const { gl::api.Uniform2f(loc(name), float(v[0]), float(v[1])); }
  void f3(const char* name, Vec3 v) const { gl::api.Uniform3f(loc(name), float(v[0]), float(v[1]), float(v[2])); }
  void ground(const Context& ctx) const {
    gl::api.Uniform3f(loc("ground_position"), ctx.domain_offset[0], ctx.domain_offset[1], ctx.domain_offset[2]);
  }
  void normals(const View_Uniforms& view) const {
    static const char* const names[4] = {"normals[0]", "normals[1]", "normals[2]", "normals[3]"};
    for (size_t i = 0; i < 4; ++i) {
      const Vec4& n = view.normals[i];
      gl::api.Uniform4f(loc(names[i]), float(n[0]), float(n[1]), float(n[2]), float(n[3]));
    }
  }
};

void draw_mesh(const Context& ctx, Vertex_Shape shape) {
  const Shape_Slot& s = ctx.slot(shape);
  gl::api.DrawArrays(GL_TRIANGLES, GLint(uint32_t(s.start)), GLsizei(uint32_t(s.count)));
}

// Binds the kind's program; null when it has none that built, and then the
// kind draws nothing.
renderer::Render_Program* bind(renderer::Render_Program* p) {
  if (p == nullptr || p->handle == 0) return nullptr;
  gl::api.UseProgram(p->handle);
  return p;
}

void draw_point_light(Context& ctx, const View_Uniforms& view, const Manip& m) {
  renderer::Render_Program* p = bind(ctx.program_point_light);
  if (p == nullptr) return;
  const Uploader up{p};
  up.mat4("PV", view.pv);
  up.f2("res", view.res);
  up.ground(ctx);
  up.normals(view);
  up.f3("cam_pos", manip_eye(ctx, view, m.position));
  up.f3("cam_f", view.cam_f);
  up.f3("light_pos", m.position);
  up.f1("light_r", m.start_scale[0]);
  up.i1("use_ortho", view.use_ortho);
  draw_mesh(ctx, Vertex_Shape::Point_Light);
}

// The directional and spot lights differ in their program, matrix and mesh.
void draw_look_at_light(Context& ctx, const View_Uniforms& view, const Manip& m, renderer::Render_Program* program,
                        const Mat4d& model, Vertex_Shape mesh) {
  renderer::Render_Program* p = bind(program);
  if (p == nullptr) return;
  const Uploader up{p};
  up.mat4("PV", view.pv);
  up.mat4("M", model);
  up.f2("res", view.res);
  up.normals(view);
  up.f3("cam_pos", view.cam_pos);
  up.f3("cam_f", view.cam_f);
  up.f3("light_pos", m.position);
  up.f3("target_pos", m.point_b);
  up.i1("selected", m.part);
  up.i1("use_ortho", view.use_ortho);
  draw_mesh(ctx, mesh);
}

void draw_ambient_light(Context& ctx, const View_Uniforms& view, const Manip& m) {
  renderer::Render_Program* p = bind(ctx.program_ambient_light);
  if (p == nullptr) return;
  const Uploader up{p};
  up.mat4("PV", view.pv);
  up.mat4("M", ambient_light_model(m));
  up.f2("res", view.res);
  up.ground(ctx);
  up.normals(view);
  up.f3("cam_pos", manip_eye(ctx, view, m.position));
  up.f3("cam_f", view.cam_f);
  up.f3("light_pos", m.position);
  up.f1("light_r", light_shape_scale(m));
  up.i1("use_ortho", view.use_ortho);
  draw_mesh(ctx, Vertex_Shape::Ambient_Light);
}

void draw_point_force(Context& ctx, const View_Uniforms& view, const Manip& m) {
  renderer::Render_Program* p = bind(ctx.program_point_force);
  if (p == nullptr) return;
  const Uploader up{p};
  up.mat4("PV", view.pv);
  up.mat4("M", point_force_model(m));
  up.f2("res", view.res);
  up.normals(view);
  up.f3("cam_pos", view.cam_pos);
  up.f3("cam_f", view.cam_f);
  up.f3("light_pos", m.position);
  up.f1("light_r", m.start_scale[0]);
  up.f1("light_r2", m.scale[0]);
  up.i1("use_ortho", view.use_ortho);
  draw_mesh(ctx, Vertex_Shape::Point_Force);
}

void draw_bbox(Context& ctx, const View_Uniforms& view, const Manip& m) {
  const std::optional<Mat4d> model = bbox_model(m);
  if (!model) return;
  static constexpr char GROUP[] = "UI: BBox";
  gl::api.PushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, GLsizei(sizeof(GROUP) - 1), GROUP);
  if (renderer::Render_Program* p = bind(ctx.program_bbox)) {
    const Uploader up{p};
    up.mat4("PV", view.pv);
    up.mat4("M", *model);
    up.f2("res", view.res);
    up.normals(view);
    up.f3("cam_pos", view.cam_pos);
    up.f3("cam_f", view.cam_f);
    up.i1("use_ortho", view.use_ortho);
    up.f1("manip_scale", m.gizmo_scale);
    up.f3("bbox_size", m.start_scale);
    up.f3("manip_pos", m.position);
    draw_mesh(ctx, Vertex_Shape::Bbox);
  }
  gl::api.PopDebugGroup();
}

}  // namespace

// ------------------------------------------------------------ CPU side

Vec3 manip_eye(const Context& ctx, const View_Uniforms& view, Vec3 p) {
  const Manip_Camera& cam = ctx.camera;
  const Vec4 c = mat4d_apply(view.pv, {p[0], p[1], p[2], 1});
  const Vec3 o = get_manip_position(ctx, c[0] / c[3] * cam.ndc_scale[0], c[1] / c[3] * cam.ndc_scale[1]);
  if (!cam.orthographic) return o;
  const Vec3 d = p - o;
  const double len = length(d);
  // A manipulator on the camera plane has no direction toward it: the view
  // direction serves.
  if (!(len > 0)) return p - cam.forward * cam.orthographic_width;
  return p - d * (cam.orthographic_width / len);
}

double light_shape_scale(const Manip& m) { return m.gizmo_scale * 0.333; }

Mat4d dir_light_model(const Manip& m) {
  const double k = light_shape_scale(m);
  return mat4d_mul(mat4d_translation(m.position), mat4d_mul(mat4d_from_quat(m.start_rotation), mat4d_scale({k, k, k})));
}

Mat4d ambient_light_model(const Manip& m) {
  const double k = light_shape_scale(m);
  return mat4d_mul(mat4d_translation(m.position), mat4d_scale({k, k, k}));
}

Mat4d spot_light_model(const Manip& m) {
  const double half = m.values[0] * 0.5;
  const double t = std::sin(half) / std::cos(half) * 3 / 0.8;
  double l = length(m.aim_point - m.position);
  if (l == 0) l = 10;
  const Mat4d s = mat4d_scale({t * l / 3, t * l / 3, l / 3});
  return mat4d_mul(mat4d_translation(m.position), mat4d_mul(mat4d_from_quat(m.start_rotation), s));
}

Mat4d point_force_model(const Manip& m) {
  const Vec3& r2 = m.scale;
  return mat4d_mul(mat4d_translation(m.position), mat4d_scale({-r2[0], -r2[1], -r2[2]}));
}

std::optional<Mat4d> bbox_model(const Manip& m) {
  const Vec3& s = m.start_scale;
  for (double v : s)
    if (!(v > 0) || !std::isfinite(v)) return std::nullopt;
  return mat4d_mul(mat4d_translation(m.position), mat4d_scale(s * 0.5));
}

std::optional<Node_Draw> node_draw_of(Manip_Kind kind) {
  switch (kind) {
    case Manip_Kind::Point_Light:
      return Node_Draw{Program_Slot::Point_Light, Vertex_Shape::Point_Light};
    case Manip_Kind::Directional_Light:
      return Node_Draw{Program_Slot::Dir_Light, Vertex_Shape::Dir_Light};
    case Manip_Kind::Ambient_Light:
      return Node_Draw{Program_Slot::Ambient_Light, Vertex_Shape::Ambient_Light};
    case Manip_Kind::Spot_Light:
      return Node_Draw{Program_Slot::Spot_Light, Vertex_Shape::Spot_Light};
    case Manip_Kind::Point_Force:
      return Node_Draw{Program_Slot::Point_Force, Vertex_Shape::Point_Force};
    case Manip_Kind::Domain_Box:
      return Node_Draw{Program_Slot::Bbox, Vertex_Shape::Bbox};
    default:
      return std::nullopt;
  }
}

// ------------------------------------------------------------ drawing

void render_manip_specific(Context& ctx, qui::Rect viewport, int jitter_index) {
  const View_Uniforms view = view_uniforms(ctx, viewport.w, viewport.h, jitter_index & 3);
  gl::api.Enable(GL_BLEND);
  gl::api.BlendEquation(GL_FUNC_ADD);
  gl::api.Disable(GL_DEPTH_TEST);
  gl::api.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  gl::api.Enable(GL_CULL_FACE);
  gl::api.CullFace(GL_BACK);

  // By index: the count and the records are read afresh for every record.
  for (size_t i = 0; i < ctx.specific_manips.size(); ++i) {
    const Manip m = ctx.specific_manips[i];
    switch (m.kind) {
      case Manip_Kind::Point_Light:
        draw_point_light(ctx, view, m);
        break;
      case Manip_Kind::Directional_Light:
        draw_look_at_light(ctx, view, m, ctx.program_dir_light, dir_light_model(m), Vertex_Shape::Dir_Light);
        break;
      case Manip_Kind::Ambient_Light:
        draw_ambient_light(ctx, view, m);
        break;
      case Manip_Kind::Spot_Light:
        draw_look_at_light(ctx, view, m, ctx.program_spot_light, spot_light_model(m), Vertex_Shape::Spot_Light);
        break;
      case Manip_Kind::Point_Force:
        draw_point_force(ctx, view, m);
        break;
      case Manip_Kind::Domain_Box:
        draw_bbox(ctx, view, m);
        break;
      default:  // no overlay of its own (transform records, cameras, unknown kinds)
        break;
    }
  }
}

void create_node_programs(Context* ctx) {
  static constexpr struct {
    Program_Slot slot;
    const char* vs;
    const char* fs;
  } programs[] = {
      {Program_Slot::Point_Light, "shaders/overlay_point_light_vs.glsl", "shaders/overlay_point_light_fs.glsl"},
      {Program_Slot::Dir_Light, "shaders/overlay_dir_light_vs.glsl", "shaders/overlay_dir_light_fs.glsl"},
      {Program_Slot::Ambient_Light, "shaders/overlay_ambient_light_vs.glsl", "shaders/overlay_ambient_light_fs.glsl"},
      {Program_Slot::Spot_Light, "shaders/overlay_spot_light_vs.glsl", "shaders/overlay_spot_light_fs.glsl"},
      {Program_Slot::Point_Force, "shaders/overlay_point_force_vs.glsl", "shaders/overlay_point_force_fs.glsl"},
      {Program_Slot::Bbox, "shaders/overlay_bbox_vs.glsl", "shaders/overlay_bbox_fs.glsl"},
  };
  for (const auto& p : programs) ctx->program(p.slot) = renderer::render_program_create_embedded(p.vs, p.fs);
}

}  // namespace overlay
