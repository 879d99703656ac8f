/*
 * Draws the overlays of scene nodes: proxy meshes placed by model matrices and shaded by a program
 * for their kind. render_manip_specific sets the blend state, walks ctx.specific_manips and hands
 * a copy of each record to the draw function of its kind. These functions bind a program, upload
 * its uniforms and draw the vertex range that ctx.slot gives for the mesh. The matrices come from
 * functions without GL calls, such as line_force_uniforms and torus_force_uniforms.
 * create_node_programs fills the program slots and has to run before the first draw.
 */
#include "flamelux2/overlay/overlay_nodes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>

#include "flamelux2/overlay/manip_handles.h"
#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/shader/render.h"
#include "gl/gl.h"

namespace overlay {

namespace {

// Uniform uploads through the program's location cache, narrowed to f32.
struct Uploader {
  // glUniform calls write to the program in use, not to the one named here, so bind() must have
  // made it current before a value is uploaded.
  renderer::Render_Program* program;
  int32_t loc(const char* name) const { return renderer::get_loc(program, name); }
  void mat4(const char* name, const Mat4d& m) const {
    std::array<float, 16> f{};
    for (size_t i = 0; i < 16; ++i) f[i] = float(m[i]);
    // GL_FALSE means the 16 values are already in column order.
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

// Reads from whichever vertex array is bound at the time; none is bound here.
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

// The shader's eye is manip_eye rather than view.cam_pos, so in an orthographic view this light
// gets an eye of its own, on the view line through its position. The ambient light does the same.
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
  // target_pos is point_b, while spot_light_model measures the cone's length to aim_point.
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
  // light_r comes from start_scale and light_r2 from scale, the size point_force_model gives the
  // mesh.
  up.f1("light_r", m.start_scale[0]);
  up.f1("light_r2", m.scale[0]);
  up.i1("use_ortho", view.use_ortho);
  draw_mesh(ctx, Vertex_Shape::Point_Force);
}

void draw_line_force(Context& ctx, const View_Uniforms& view, const Manip& m) {
  renderer::Render_Program* p = bind(ctx.program_line_force);
  if (p == nullptr) return;
  // Computed after bind(), so a kind without a program costs no matrix work.
  const Line_Force_Uniforms u = line_force_uniforms(ctx, view, m);
  const Uploader up{p};
  up.mat4("PV", view.pv);
  up.mat4("M", u.m);
  up.mat4("M_inner", u.m_inner);
  up.mat4("M_noscale", u.m_noscale);
  up.mat4("M_twist", u.m_twist);
  up.f2("res", view.res);
  up.normals(view);
  up.f3("cam_pos", view.cam_pos);
  // The eye that the endpoints below were clipped against.
  up.f3("cam_pos_ortho", u.eye);
  up.f3("cam_f", view.cam_f);
  up.f3("cam_r", view.cam_r);
  up.f3("cam_u", view.cam_u);
  up.i1("use_ortho", view.use_ortho);
  up.f1("orthographic_width", view.orthographic_width);
  up.f2("ortho_ndc_multiplier", view.ortho_ndc_multiplier);
  up.f3("light_pos", u.inner[0]);
  up.f3("light_axis_pos", u.axis[0]);
  up.f3("light_pos_outer", u.outer[0]);
  up.f1("light_r", u.r1);
  up.f1("light_r2", u.r2);
  up.f3("light_to", u.inner[1]);
  up.f3("light_axis_to", u.axis[1]);
  up.f3("light_to_outer", u.outer[1]);
  up.f1("twist", u.twist);
  up.i1("infinite", u.infinite ? 1 : 0);
  up.f1("manip_scale", u.manip_scale);
  draw_mesh(ctx, Vertex_Shape::Line_Force);
}

void draw_torus_force(Context& ctx, const View_Uniforms& view, const Manip& m) {
  renderer::Render_Program* p = bind(ctx.program_torus_force);
  if (p == nullptr) return;
  const Torus_Force_Uniforms u = torus_force_uniforms(m);
  const Uploader up{p};
  up.mat4("PV", view.pv);
  up.mat4("M", u.m);
  up.mat4("M_noscale", u.m_noscale);
  up.mat4("M_twist", u.m_twist);
  up.mat4("M_repel", u.m_repel);
  up.mat4("M_push", u.m_push);
  // node_inv and node are each uploaded under two names, so a change to either has to reach both
  // uniforms.
  up.mat4("M_detransform", u.node_inv);
  up.mat4("M_dedetransform", u.node);
  up.mat4("torus_M", u.node_inv);
  up.mat4("torus_M_ntr", u.node);
  up.f2("res", view.res);
  up.normals(view);
  up.f3("cam_pos", view.cam_pos);
  up.f3("cam_f", view.cam_f);
  up.f3("cam_u", view.cam_u);
  up.f3("cam_r", view.cam_r);
  up.f3("light_pos", m.position);
  up.f1("light_r", u.r1);
  up.f1("light_r2", u.r2);
  up.f1("light_r3", u.r3);
  up.i1("use_ortho", view.use_ortho);
  up.f1("orthographic_width", view.orthographic_width);
  up.f2("ortho_ndc_multiplier", view.ortho_ndc_multiplier);
  up.f1("twist", u.twist);
  up.f1("repel", u.repel);
  up.f1("push", u.push);
  up.i1("hover_mask", u.hover_mask);
  draw_mesh(ctx, Vertex_Shape::Torus_Force);
}

// Opens a debug group named `name` for as long as it lives.
struct Debug_Group {
  // The length is passed explicitly, so name needs no terminating zero.
  explicit Debug_Group(std::string_view name) {
    gl::api.PushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, GLsizei(name.size()), name.data());
  }
  ~Debug_Group() { gl::api.PopDebugGroup(); }
  // A copy would pop the group a second time.
  Debug_Group(const Debug_Group&) = delete;
  Debug_Group& operator=(const Debug_Group&) = delete;
};

// Leaves texture unit 0 selected and the record's texture bound to it.
void bind_distance_texture(const Manip& m) {
  gl::api.ActiveTexture(GL_TEXTURE0);
  gl::api.BindTexture(GL_TEXTURE_2D, m.grid_render_handle);
}

// Draws the box with its handles, then either a flat slice of arrows or a full volume of them. For
// these kinds general fields of the record carry grid settings: scale is (density, minimum arrow
// size, arrow size), length the largest magnitude and yaw the shaft thickness.
void draw_vector_force(Context& ctx, const View_Uniforms& view, const Manip& m) {
  const Vector_Force_Draw d = vector_force_draw(m);
  const std::array<int32_t, 3>& g = d.grid;
  {
    // The inner scope closes this debug group before the next one opens, so the groups sit side by
    // side instead of nested.
    const Debug_Group group("UI: Render Manip Specific Vector Force Base");
    if (renderer::Render_Program* p = bind(ctx.program_vector_force)) {
      const Uploader up{p};
      up.mat4("PV", view.pv);
      up.mat4("M", d.m_box);
      up.f2("res", view.res);
      up.normals(view);
      up.f3("cam_pos", view.cam_pos);
      up.f3("cam_f", view.cam_f);
      up.i1("use_ortho", view.use_ortho);
      up.f1("manip_scale", m.gizmo_scale);
      gl::api.Uniform3i(up.loc("manip_hover"), m.axes[0] ? 1 : 0, m.axes[1] ? 1 : 0, m.axes[2] ? 1 : 0);
      up.f1("offset", d.offset);
      up.i1("mode0", m.subtype);
      up.i1("axis", m.grid_axis);
      draw_mesh(ctx, Vertex_Shape::Vector_Force);
    }
  }
  if (d.slice) {
    const Debug_Group group("UI: Render Manip Specific Vector Force 2D");
    renderer::Render_Program* p = bind(ctx.program_vector_force_2d);
    // Returning early still pops the debug group, through its destructor.
    if (p == nullptr) return;
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, ctx.vector_grid_buffer);
    const Uploader up{p};
    up.mat4("PV", view.pv);
    up.mat4("M", d.m_grid);
    up.f2("res", view.res);
    up.normals(view);
    up.f3("cam_pos", view.cam_pos);
    up.f3("cam_f", view.cam_f);
    up.i1("use_ortho", view.use_ortho);
    up.f1("voxel_size", ctx.voxel_size);
    gl::api.Uniform3i(up.loc("grid_size"), g[0], g[1], g[2]);
    up.f1("cell_size", d.cell);
    up.f1("offset", d.offset);
    up.f1("density", m.scale[0]);
    up.f1("max_magnitude", m.length);
    up.f1("arrow_size", m.scale[2]);
    up.f1("arrow_min_size", m.scale[1]);
    up.i1("heatmap", m.toggle ? 1 : 0);
    up.i1("axis", m.grid_axis);
    up.i1("max_index", m.grid_max_index);
    bind_distance_texture(m);
    const Shape_Slot& s = ctx.slot(Vertex_Shape::Vector_Force_Line);
    if (d.instances > 0)
      gl::api.DrawArraysInstanced(GL_TRIANGLES, GLint(uint32_t(s.start)), GLsizei(uint32_t(s.count)),
                                  GLsizei(d.instances));
    return;
  }
  const Debug_Group group("UI: Render Manip Specific Vector Force Arrows");
  // The arrows are the one part that needs the depth test, so that nearer arrows cover farther
  // ones. It is switched off again outside the if below, program or not, because records drawn
  // later rely on it being off.
  gl::api.Enable(GL_DEPTH_TEST);
  if (renderer::Render_Program* p = bind(d.solid ? ctx.program_vector_force_arrow : ctx.program_vector_force_3d)) {
    const Uploader up{p};
    up.mat4("PVM", mat4d_mul(view.pv, d.m_grid));
    up.mat4("PV", view.pv);
    up.mat4("M", d.m_grid);
    up.f2("res", view.res);
    up.normals(view);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, ctx.vector_grid_buffer);
    gl::api.Uniform3i(up.loc("grid_size"), g[0], g[1], g[2]);
    up.f3("volume_size", m.start_scale);
    up.f1("cell_size", d.cell);
    up.f1("max_magnitude", m.length);
    up.i1("max_index", m.grid_max_index);
    up.f1("density", m.scale[0]);
    up.f1("arrow_min_size", m.scale[1]);
    up.f1("arrow_size", m.scale[2]);
    up.f1("arrow_shaft_thiccness", m.yaw);
    const Shape_Slot& s = ctx.slot(d.solid ? Vertex_Shape::Arrow_Normals : Vertex_Shape::Vector_Force_Line);
    // gl_VertexID starts at s.start in this draw, and vertex_offset hands the shader that base.
    up.i1("vertex_offset", int32_t(uint32_t(s.start)));
    up.f3("cam_f", view.cam_f);
    up.f3("cam_r", view.cam_r);
    up.f3("cam_u", view.cam_u);
    up.f3("cam_pos", view.cam_pos);
    up.i1("use_ortho", view.use_ortho);
    up.i1("color_mode", m.grid_color);
    up.f1("voxel_size", ctx.voxel_size);
    bind_distance_texture(m);
    // Solid arrows take two elements per vertex: position, then normal.
    const GLsizei count = GLsizei(uint32_t(s.count)) / (d.solid ? 2 : 1);
    if (d.instances > 0) gl::api.DrawArraysInstanced(GL_TRIANGLES, GLint(uint32_t(s.start)), count, GLsizei(d.instances));
  }
  gl::api.Disable(GL_DEPTH_TEST);
}

void draw_bbox(Context& ctx, const View_Uniforms& view, const Manip& m) {
  const std::optional<Mat4d> model = bbox_model(m);
  // A record without a usable size is skipped before the debug group is opened, which keeps push
  // and pop paired.
  if (!model) return;
  static constexpr char GROUP[] = "UI: BBox";
  // sizeof counts the closing zero, hence the - 1.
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

void draw_shape(Context& ctx, const View_Uniforms& view, const Manip& m) {
  static constexpr char GROUP[] = "UI: Shape";
  gl::api.PushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, GLsizei(sizeof(GROUP) - 1), GROUP);
  if (renderer::Render_Program* p = bind(ctx.program_shape)) {
    const Shape_Uniforms u = shape_uniforms(m);
    const Uploader up{p};
    up.mat4("PV", view.pv);
    up.mat4("M", u.m);
    up.mat4("M_overprovision", u.m_overprovision);
    up.mat4("M_inv", u.m_inv);
    up.mat4("M_no_z_scale", u.m_no_z_scale);
    up.f3("scale", u.scale);
    up.f2("res", view.res);
    up.normals(view);
    up.f3("cam_pos", view.cam_pos);
    up.f3("cam_f", view.cam_f);
    up.f3("cam_r", view.cam_r);
    up.f3("cam_u", view.cam_u);
    up.i1("use_ortho", view.use_ortho);
    up.f3("manip_pos", m.position);
    // scale[0] is sent twice, as the bevel of a box and as the first torus radius; shape_mode
    // names the shape in use.
    up.f1("box_bevel", m.scale[0]);
    up.f2("torus_radius", {m.scale[0], m.scale[1]});
    up.f3("spiral_vals", m.offset);
    up.i1("shape_mode", m.subtype);
    up.f2("ortho_ndc_multiplier", view.ortho_ndc_multiplier);
    up.f1("orthographic_width", view.orthographic_width);
    draw_mesh(ctx, Vertex_Shape::Shape);
  }
  gl::api.PopDebugGroup();
}

}  // namespace

// ------------------------------------------------------------ CPU side

Vec3 manip_eye(const Context& ctx, const View_Uniforms& view, Vec3 p) {
  const Manip_Camera& cam = ctx.camera;
  // The point is projected to device coordinates and get_manip_position maps these back into
  // space, which yields the ray origin for that spot of the screen. In an orthographic view the
  // eye is then moved along this line to orthographic_width from p: with width 10 and p 4 units
  // ahead of o, it ends 6 units behind o.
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

// The rightmost matrix acts first: the mesh is scaled, turned, then moved. Another order would
// also scale or turn the position.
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
  // A light that sits on its aim point would collapse to a mesh of zero size; 10 stands in for the
  // length.
  if (l == 0) l = 10;
  const Mat4d s = mat4d_scale({t * l / 3, t * l / 3, l / 3});
  return mat4d_mul(mat4d_translation(m.position), mat4d_mul(mat4d_from_quat(m.start_rotation), s));
}

// Three negative factors mirror the mesh, which reverses the winding of its triangles. With back
// faces culled, the faces that remain are the ones a positive scale would have dropped.
// line_force_uniforms, torus_force_uniforms and shape_uniforms use the same sign on their proxy
// matrices.
Mat4d point_force_model(const Manip& m) {
  const Vec3& r2 = m.scale;
  return mat4d_mul(mat4d_translation(m.position), mat4d_scale({-r2[0], -r2[1], -r2[2]}));
}

std::optional<Mat4d> bbox_model(const Manip& m) {
  const Vec3& s = m.start_scale;
  // The negated comparison also catches NaN. A zero, negative or infinite edge gives no matrix,
  // and draw_bbox then draws nothing.
  for (double v : s)
    if (!(v > 0) || !std::isfinite(v)) return std::nullopt;
  // With the factor 0.5 a mesh running from -1 to 1 gets edges of length s.
  return mat4d_mul(mat4d_translation(m.position), mat4d_scale(s * 0.5));
}

// Keeps the first two usable points among p1, p0 and the crossing with the plane, so an uncut line
// comes back as {p1, p0}. Example: normal and forward (0,1,0), eye at 0, plane at y = 1, p0 =
// (0,-4,0) and p1 = (0,6,0) give t = 5/10 and the result {(0,6,0), (0,1,0)}. With fewer than two
// points both are zero vectors.
std::array<Vec3, 2> clip_line_to_near_plane(Vec3 p0, Vec3 p1, const Manip_Camera& camera, Vec3 plane_point,
                                            Vec3 normal, Vec3 eye) {
  const Vec3 d = p1 - p0;
  const double t = dot(plane_point - p0, normal) / dot(d, normal);
  const auto in_front = [&](Vec3 q) { return dot(camera.forward, q - eye) > -0.01; };
  std::array<Vec3, 2> out{};
  size_t kept = 0;
  const auto offer = [&](Vec3 q, bool ok) {
    if (kept < 2 && ok && in_front(q)) out[kept++] = q;
  };
  offer(p1, true);
  offer(p0, true);
  // An infinite or undefined t fails the range test.
  offer(p0 + d * t, t >= -0.001 && t <= 1.001);
  if (kept < 2) return {};
  return out;
}

Line_Force_Uniforms line_force_uniforms(const Context& ctx, const View_Uniforms& view, const Manip& m) {
  Line_Force_Uniforms u;
  const Vec3 p = m.position;
  // offset is read as a point: the line's direction runs from position toward it. The distance
  // between the two also scales a and b, so len is the true length when that distance is 1.
  const Vec3 d = m.offset - p;
  const Vec3& r1 = m.start_scale;
  const Vec3& r2 = m.scale;
  const double ms = m.gizmo_scale;
  const double len = std::abs(m.length);
  const Vec3 a = p - d * (len / 2), b = p + d * (len / 2);
  // The outer ends reach beyond the inner ones by the difference of the two radii along d. For d =
  // (0,0,1), r1 = 1 and r2 = 3 that is 2 units at either end.
  const Vec3 grow{d[0] * (r2[0] - r1[0]), d[1] * (r2[1] - r1[1]), d[2] * (r2[2] - r1[2])};
  const Vec3 a_outer = a - grow, b_outer = b + grow;
  // 10 * sqrt(3) * ms, or 17.3 for a gizmo scale of 1; clip_line_to_screen then shortens the axis.
  const double k_axis = 10 * length(Vec3{ms, ms, ms});

  u.eye = manip_eye(ctx, view, p);
  const Manip_Camera& cam = ctx.camera;
  const Vec3& f = cam.forward;
  const Vec3 plane_point = u.eye + Vec3{f[0] * r2[0], f[1] * r2[1], f[2] * r2[2]} * 0.5;
  u.infinite = m.toggle;
  // An infinite line skips the clipping and keeps the order {a, b}; its outer pair is clipped
  // either way.
  u.inner = u.infinite ? std::array<Vec3, 2>{a, b} : clip_line_to_near_plane(a, b, cam, plane_point, f, u.eye);
  u.outer = clip_line_to_near_plane(a_outer, b_outer, cam, plane_point, f, u.eye);
  const Clipped_Line axis =
      clip_line_to_screen(view.res[0], view.res[1], p - d * k_axis, p + d * k_axis, view.pv, cam, u.eye);
  u.axis = axis.world;

  const Mat4d tr = mat4d_mul(mat4d_translation(p), m.matrix);
  const auto place = [&](const Mat4d& x) { return mat4d_mul(tr, x); };
  // Keeps a proxy at least 1 in size while preserving the sign, which decides the winding, and
  // leaves 0 at 0. Example: r2[0] = 0.05 gives -0.5, raised to -1, while 0.3 gives -3 and stays.
  const auto proxy = [](double s) { return s == 0 ? 0.0 : std::copysign(std::max(1.0, std::abs(s)), s); };
  u.m = place(mat4d_scale({proxy(-10 * r2[0]), proxy(-10 * r2[1]), proxy(-5 * len * r2[2])}));
  u.m_inner = place(mat4d_scale({-r1[0], -r1[1], -0.5 * len * r1[2]}));
  const double sigma = m.length >= 0 ? 1 : -1;
  // A negative length mirrors the handle in z through sigma, since len has lost the sign.
  u.m_noscale = place(mat4d_scale({ms, ms, sigma * ms}));
  // The twist head's side and turn follow the twist's sign; -0 counts as
  // positive. No twist: the head shrinks to a point.
  const double twist = m.values[0];
  const double tau = twist >= 0 ? 1 : -1;
  const double theta = twist >= 0 ? 5.78 : 9.98;
  const double h = twist != 0 ? 0.5 * ms : 0;
  u.m_twist = place(mat4d_mul(
      mat4d_translation({-0.603 * ms, tau * 0.356 * ms, 0}),
      mat4d_mul(mat4d_rotation(theta, {0, 0, 1}),
                mat4d_mul(mat4d_rotation(1.5707963267948966, {1, 0, 0}), mat4d_scale({h, h, h})))));
  u.r1 = r1[0];
  u.r2 = r2[0];
  u.twist = twist;
  u.manip_scale = ms;
  return u;
}

Vector_Force_Draw vector_force_draw(const Manip& m) {
  Vector_Force_Draw d;
  const Vec3& size = m.start_scale;
  d.m_grid = mat4d_mul(mat4d_translation(m.position), m.matrix);
  d.m_box = mat4d_mul(d.m_grid, mat4d_scale(size * 0.5));
  d.slice = m.subtype != 0;
  d.solid = m.grid_lines == 0;
  // scale[0] is a density per unit of length, so the spacing is its inverse: 4 gives cells of
  // 0.25.
  d.cell = 1 / m.scale[0];
  const Arrow_Grid_Counts c = arrow_grid_counts_at(size, m.scale[0], d.slice, m.grid_axis);
  for (size_t k = 0; k < 3; ++k) d.grid[k] = int32_t(c.cells[k]);
  // The instance count of a draw is a 32-bit value; a grid beyond it draws
  // no arrows rather than a wrapped count. Nor does a grid larger than the
  // buffer the arrows read: one that could not be sized holds none.
  d.instances = c.arrows <= INT32_MAX && c.arrows <= m.grid_arrows ? c.arrows : 0;
  const int64_t axis = m.grid_axis;
  // An axis value other than 1 or 2 reads values[0].
  d.offset = m.values[axis == 1 ? 1 : axis == 2 ? 2 : 0];
  return d;
}

// Bit layout, from the lowest: axes[0], axes[1], two bits of handle_index[1], axes[2], two bits of
// handle_index[0]. Example: axes (0,1,1), handle_index[1] = 3 and handle_index[0] = 2 give 2 + 12
// + 16 + 64 = 94. The mask 3 keeps an index from spilling into the neighbouring flags.
int32_t torus_hover_mask(const Manip& m) {
  return int32_t(m.axes[0]) | int32_t(m.axes[1]) << 1 | int32_t(m.handle_index[1] & 3) << 2 |
         int32_t(m.axes[2]) << 4 | int32_t(m.handle_index[0] & 3) << 5;
}

Torus_Force_Uniforms torus_force_uniforms(const Manip& m) {
  constexpr double HALF_PI = 1.5707963267948966;
  Torus_Force_Uniforms u;
  const Vec3 p = m.position;
  const double s = m.gizmo_scale;
  u.r1 = m.start_scale[0];
  u.r2 = m.scale[0];
  u.r3 = m.scale[1];
  u.twist = m.values[0];
  u.repel = std::clamp(m.values[1], -2.0, 2.0);
  u.push = m.values[2];
  // These factors are 0 or 1: a strength of 0 shrinks its head to a point, so it covers no pixels.
  const double e_twist = u.twist == 0 ? 0 : 1, e_repel = u.repel == 0 ? 0 : 1, e_push = u.push == 0 ? 0 : 1;
  const double phi = u.twist > 0 ? HALF_PI : -HALF_PI;
  const double sigma = u.push >= 0 ? 1 : -1;

  u.node = mat4d_mul(mat4d_translation(p), m.matrix);
  Mat4d rt = mat4d_identity();
  // Transposing inverts the rotation part, which holds as long as m.matrix is a pure rotation.
  // With the translation negated and applied first, the product undoes u.node without a general
  // inverse.
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < 3; ++c) rt[4 * c + r] = m.matrix[4 * r + c];
  u.node_inv = mat4d_mul(rt, mat4d_translation(p * -1.0));

  const Vec3 X{1, 0, 0}, Z{0, 0, 1};
  // Multiplies left to right, so the last matrix listed acts on the mesh first.
  const auto chain = [](std::initializer_list<Mat4d> ms) {
    Mat4d r = mat4d_identity();
    for (const Mat4d& x : ms) r = mat4d_mul(r, x);
    return r;
  };
  const auto uniform = [](double k) { return mat4d_scale({k, k, k}); };
  // Quarter 0 of the centre circle, with the handles' own y along the axis.
  const Mat4d at_ring = chain({u.node, mat4d_translation({u.r3, 0, 0}), mat4d_rotation(HALF_PI, X)});
  const double box = -4 * (u.r2 + u.r3);
  // This box does not turn with the node: it is a uniform scale and a translation, without
  // m.matrix.
  u.m = mat4d_mul(mat4d_translation(p), uniform(box));
  u.m_noscale = mat4d_mul(at_ring, uniform(0.75 * s));
  // One unit of twist swings the head a quarter turn about the ring's tangent, so 0.5 is 45
  // degrees; phi then points it the way of the sign.
  u.m_twist = chain({at_ring, uniform(0.75), mat4d_rotation(-HALF_PI * u.twist, Z), mat4d_translation({0, 0.7 * s, 0}),
                     mat4d_rotation(phi, Z), mat4d_rotation(HALF_PI, X), uniform(0.5 * s * e_twist)});
  u.m_repel = mat4d_mul(at_ring, uniform(0.375 * s * e_repel));
  const double k = 0.375 * s * e_push;
  // One unit of push carries the head a quarter turn around the ring: push 0.5 puts it at -45
  // degrees about the node's z axis. sigma mirrors the head for a negative push.
  u.m_push = chain({u.node, mat4d_rotation(-HALF_PI * u.push, Z), mat4d_translation({u.r3, 0, 0}),
                    mat4d_rotation(HALF_PI, X), mat4d_scale({k, k, sigma * k})});
  u.hover_mask = torus_hover_mask(m);
  return u;
}

// Example: size (2,4,8) gives scales of (-2,-4,-8) for m, (-8,-8,-8) for m_overprovision and
// (-2,-4,-2) for m_no_z_scale, where the factor 2/8 swaps the z size for the x size.
Shape_Uniforms shape_uniforms(const Manip& m) {
  Shape_Uniforms u;
  const Vec3& size = m.start_scale;
  const Mat4d tr = mat4d_mul(mat4d_translation(m.position), m.matrix);
  u.m = mat4d_mul(tr, mat4d_scale(size * -1.0));
  const double big = std::max({size[0], size[1], size[2]});
  u.m_overprovision = mat4d_mul(tr, mat4d_scale({-big, -big, -big}));
  Mat4d rt = mat4d_identity();
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < 3; ++c) rt[4 * c + r] = m.matrix[4 * r + c];
  // m_inv leaves out the size: it undoes position and rotation alone.
  u.m_inv = mat4d_mul(rt, mat4d_translation(m.position * -1.0));
  u.m_no_z_scale = mat4d_mul(u.m, mat4d_scale({1, 1, size[0] / size[2]}));
  u.scale = size * 1.001;
  return u;
}

// Has to agree with the switch in render_manip_specific, which picks its draw functions by itself.
// For the grid kinds just the box program is named; the slice and arrow programs are chosen in
// draw_vector_force.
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
    case Manip_Kind::Line_Force:
      return Node_Draw{Program_Slot::Line_Force, Vertex_Shape::Line_Force};
    case Manip_Kind::Torus_Force:
      return Node_Draw{Program_Slot::Torus_Force, Vertex_Shape::Torus_Force};
    case Manip_Kind::Vector_Field_Grid:
    case Manip_Kind::Noise_Grid:
    case Manip_Kind::Point_Force_Grid:
    case Manip_Kind::Line_Force_Grid:
    case Manip_Kind::Torus_Force_Grid:
    case Manip_Kind::Vorticles_Grid:
    case Manip_Kind::Simulation_Grid:
      return Node_Draw{Program_Slot::Vector_Force, Vertex_Shape::Vector_Force};
    case Manip_Kind::Domain_Box:
      return Node_Draw{Program_Slot::Bbox, Vertex_Shape::Bbox};
    case Manip_Kind::Shape:
      return Node_Draw{Program_Slot::Shape, Vertex_Shape::Shape};
    default:
      return std::nullopt;
  }
}

// ------------------------------------------------------------ drawing

void render_manip_specific(Context& ctx, qui::Rect viewport, int jitter_index) {
  // The mask maps a running counter onto 0 to 3, negative values included: 5 becomes 1.
  const View_Uniforms view = view_uniforms(ctx, viewport.w, viewport.h, jitter_index & 3);
  gl::api.Enable(GL_BLEND);
  gl::api.BlendEquation(GL_FUNC_ADD);
  // With the depth test off, a record drawn later lies on top of earlier ones.
  gl::api.Disable(GL_DEPTH_TEST);
  // GL_ONE as the source factor expects shader colours already multiplied by their alpha.
  gl::api.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  gl::api.Enable(GL_CULL_FACE);
  gl::api.CullFace(GL_BACK);

  // By index: the count and the records are read afresh for every record.
  for (size_t i = 0; i < ctx.specific_manips.size(); ++i) {
    // A copy, so that a change to the list during the draw cannot pull the record away.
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
      case Manip_Kind::Line_Force:
        draw_line_force(ctx, view, m);
        break;
      case Manip_Kind::Torus_Force:
        draw_torus_force(ctx, view, m);
        break;
      case Manip_Kind::Vector_Field_Grid:
      case Manip_Kind::Noise_Grid:
      case Manip_Kind::Point_Force_Grid:
      case Manip_Kind::Line_Force_Grid:
      case Manip_Kind::Torus_Force_Grid:
      case Manip_Kind::Vorticles_Grid:
      case Manip_Kind::Simulation_Grid:
        draw_vector_force(ctx, view, m);
        break;
      case Manip_Kind::Domain_Box:
        draw_bbox(ctx, view, m);
        break;
      case Manip_Kind::Shape:
        draw_shape(ctx, view, m);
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
      {Program_Slot::Line_Force, "shaders/overlay_line_force_vs.glsl", "shaders/overlay_line_force_fs.glsl"},
      {Program_Slot::Torus_Force, "shaders/overlay_torus_force_vs.glsl", "shaders/overlay_torus_force_fs.glsl"},
      {Program_Slot::Vector_Force, "shaders/overlay_vector_force_vs.glsl", "shaders/overlay_vector_force_fs.glsl"},
      {Program_Slot::Vector_Force_2d, "shaders/overlay_vector_force_2d_vs.glsl",
       "shaders/overlay_vector_force_2d_fs.glsl"},
      {Program_Slot::Vector_Force_Arrow, "shaders/overlay_vector_force_arrow_vs.glsl",
       "shaders/overlay_vector_force_arrow_fs.glsl"},
      {Program_Slot::Vector_Force_3d, "shaders/overlay_vector_force_3d_vs.glsl",
       "shaders/overlay_vector_force_3d_fs.glsl"},
      {Program_Slot::Bbox, "shaders/overlay_bbox_vs.glsl", "shaders/overlay_bbox_fs.glsl"},
      {Program_Slot::Shape, "shaders/overlay_shape_vs.glsl", "shaders/overlay_shape_fs.glsl"},
  };
  // The results are stored unchecked, because bind() turns a null pointer or a zero handle into a
  // kind that draws nothing.
  for (const auto& p : programs) ctx->program(p.slot) = renderer::render_program_create_embedded(p.vs, p.fs);
}

}  // namespace overlay
