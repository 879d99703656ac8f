/*
 * Fills the viewport's texture, either with the simulator's final render and the averaged overlay
 * or with a slice of one of its volumes, and makes the project's automatic thumbnail from the same
 * final render. Hashes of the inputs, kept at file scope, let unchanged overlays, images and
 * thumbnails be skipped. Overlay samples and volume slices overwrite the composed image, so both
 * clear its key. Within a frame render_overlay_samples belongs before render_viewport_textures,
 * which reads the accumulated average and builds the overlay's key into its own. The resources
 * exist between create_viewport_resources and release_viewport_resources.
 */
#include "flamelux2/viewport_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "flamelux2/export_state.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/overlay/context.h"
#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/project.h"
#include "flamelux2/renderer/render.h"
#include "flamelux2/shader/render.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "qam/image.h"
#include "qam/image_formats.h"
#include "qts/hash.h"
#include "qui/qprofiler/profiler.h"
#include "qui/thumbnail/thumbnail.h"

namespace flamelux2 {

// Made by create_viewport_resources, destroyed and set to null by release_viewport_resources; the
// drawing functions test for null and do nothing outside that span.
renderer::Viewport_Renderer* viewport_renderer = nullptr;
overlay::Context* overlay_resources = nullptr;
Volume_Viewer volume_viewer = default_volume_viewer();
qui::Rect viewport_rect{0, 0, 4, 4};

namespace {

namespace qp = quorvane_profiler;
using flamelux_simulator::Texture_Name;

// Texture names double as indices into the viewer's arrays of settings for each volume.
constexpr size_t idx(Texture_Name name) { return size_t(name); }

// Units the passes here bind, and the simulator's program slot: its binding
// caches must not believe they still hold what was bound here.
void forget_simulator_bindings(flamelux_simulator::Context& sim) {
  // Zeroed entries match no live program or texture, so the simulator's next bind is really
  // issued. The loop covers units 0 to 2: the composition uses 0 and 1, the volume slice uses 2. A
  // pass that binds a higher unit has to raise the bound.
  sim.current_bound_program = 0;
  for (size_t unit = 0; unit < 3; ++unit) sim.current_texture_unit_handle[unit] = 0;
}

void set_color3(renderer::Render_Program* p, std::string_view name, const std::array<double, 3>& c) {
  gl::api.Uniform3f(renderer::get_loc(p, name), float(c[0]), float(c[1]), float(c[2]));
}

// ------------------------------------------------------- what is kept

// The keys of the overlay and of the composed image now in the viewport's
// textures; 0 when nothing is kept (a key is never 0).
uint64_t kept_overlay_key = 0;
uint64_t kept_image_key = 0;
// The key of the picture the last automatic thumbnail was taken of.
uint64_t kept_thumbnail_key = 0;

// Folds values one after another into a 64-bit hash, so the order of the add calls is part of the
// key. Bits are hashed, not values: 0.0 and -0.0 give different keys, which costs one extra redraw
// at most. A hash of 0 is turned into 1, because 0 marks an empty slot in the kept keys.
struct Key {
  uint64_t h = qts::FNV64_BASIS;
  // The constraint keeps whole records out, since their padding could change the key at random; a
  // record needs an overload that goes through its fields.
  template <typename T>
    requires std::is_arithmetic_v<T> || std::is_enum_v<T>
  void add(const T& v) {
    h = qts::fnv64(&v, sizeof v, h);
  }
  // Each element goes through add again, so arrays of arrays work too. The length is not hashed;
  // it is fixed by the type.
  template <typename T, size_t N>
  void add(const std::array<T, N>& a) {
    for (const T& v : a) add(v);
  }
  void add(const overlay::Quat& q) {
    add(q.x), add(q.y), add(q.z), add(q.w);
  }
  void add(const qui::Rect& r) {
    add(r.x), add(r.y), add(r.w), add(r.h);
  }
  uint64_t value() const { return h == 0 ? 1 : h; }
};

// Every field of a manipulator, one by one (a record's padding holds
// anything).
void add_manip(Key& k, const overlay::Manip& m) {
  // A field added to overlay::Manip that affects the drawing must be added here as well, or a
  // change of it alone leaves the old overlay on screen.
  k.add(m.position), k.add(m.gizmo_scale), k.add(m.axes), k.add(m.handle_index), k.add(m.center);
  k.add(m.held), k.add(m.hovered), k.add(m.snap), k.add(m.dragging), k.add(m.drag_mouse_start);
  k.add(m.drag_mouse_delta), k.add(m.start_position), k.add(m.offset), k.add(m.start_rotation);
  k.add(m.rotation), k.add(m.press_ndc), k.add(m.ring_tangent), k.add(m.values), k.add(m.start_values);
  k.add(m.ring_faces_view), k.add(m.start_scale), k.add(m.scale), k.add(m.kind), k.add(m.part);
  k.add(m.point_a), k.add(m.point_b), k.add(m.aim_point), k.add(m.matrix), k.add(m.length), k.add(m.toggle);
  k.add(m.yaw), k.add(m.subtype), k.add(m.grid_lines), k.add(m.grid_axis), k.add(m.grid_color);
  k.add(m.grid_max_index), k.add(m.grid_render_handle), k.add(m.values_moved);
  k.add(m.grid_arrows);
}

// A missing program counts as handle 0. The keys include these handles so that a program rebuilt
// under another handle causes a redraw.
uint32_t program_handle(const renderer::Render_Program* p) { return p != nullptr ? p->handle : 0; }

}  // namespace

uint64_t overlay_key(const overlay::Context* o, qui::Rect viewport, double ui_scale,
                     const flamelux_simulator::Context* sim) {
  Key k;
  k.add(viewport);
  k.add(ui_scale);
  // Whether the pointer is set is hashed on its own, so a missing overlay cannot be taken for one
  // whose fields add nothing.
  k.add(o != nullptr);
  if (o != nullptr) {
    for (const std::vector<overlay::Manip>* list : {&o->manips, &o->specific_manips}) {
      // The size marks where one list ends: without it, two manipulators in the first list and one
      // in the second would hash like one and two of the same.
      k.add(list->size());
      for (const overlay::Manip& m : *list) add_manip(k, m);
    }
    k.add(o->gizmo_mode), k.add(o->stored_gizmo_mode), k.add(o->view_projection);
    const overlay::Manip_Camera& c = o->camera;
    k.add(c.position), k.add(c.forward), k.add(c.right), k.add(c.up), k.add(c.field_of_view);
    k.add(c.camera_moved), k.add(c.orthographic), k.add(c.orthographic_width), k.add(c.aspect), k.add(c.ndc_scale);
    k.add(o->domain_offset), k.add(o->manip_scale), k.add(o->voxel_size), k.add(o->vector_grid_buffer);
    k.add(o->hover_latch), k.add(o->gizmo_hovered), k.add(o->framebuffer_size);
    k.add(o->hover_depths.size());
    for (double d : o->hover_depths) k.add(d);
    // Object names stand for the GL resources themselves; their contents are not read here.
    k.add(o->vao), k.add(o->vertex_buffer.name), k.add(o->line_buffer.name);
    for (int slot = 0; slot < overlay::PROGRAM_SLOT_COUNT; ++slot)
      k.add(program_handle(o->program(overlay::Program_Slot(slot))));
  }
  // The node overlays draw the vector grid's buffer and read the render
  // chain: a new fill or a new render draws them again.
  k.add(sim != nullptr);
  if (sim != nullptr) k.add(sim->vector_grid_fills), k.add(sim->render_count);
  return k.value();
}

uint64_t viewport_image_key(uint64_t overlay, const Project& project, const flamelux_simulator::Context& sim,
                            bool export_running) {
  Key k;
  k.add(overlay);
  k.add(sim.render_count);
  k.add(sim.texture(Texture_Name::Render_Final).current_handle);
  k.add(sim.sim_ctx.output_size);
  // Only whether it is the scene tab matters to the pixels, since that decides if the overlay is
  // laid over the image.
  k.add(project.viewport_tab == VIEWPORT_TAB_SCENE);
  // The finished image is labelled with this tab, so a change of tab must compose again even when
  // the pixels would be equal.
  k.add(final_picture_tab);
  k.add(export_running);
  const renderer::Viewport_Renderer* vr = viewport_renderer;
  if (vr != nullptr) {
    // Both handles and the size are included: the size enters the pixel ratio, and a recreated
    // texture no longer holds the image.
    k.add(vr->overlay_color.handle), k.add(vr->overlay_color.width), k.add(vr->overlay_color.height);
    k.add(vr->overlay_accumulation.handle), k.add(program_handle(vr->display_program));
  }
  return k.value();
}

// Called when the resources are made and released. GL can give a freed name to a new object, so a
// key built from names could otherwise match a texture that was never drawn.
void forget_viewport_image() {
  kept_overlay_key = 0;
  kept_image_key = 0;
  composed_viewport_image = {};
  forget_automatic_thumbnail();
}

// Lets the next frame that is due take a thumbnail even if its picture equals the last one taken.
void forget_automatic_thumbnail() { kept_thumbnail_key = 0; }

namespace {

// The key of the picture an automatic thumbnail would take: the simulator's
// inputs (the frame's hash: a paused frame drawn again draws the same
// picture), its final texture, the output size and the display program.
uint64_t thumbnail_picture_key(const flamelux_simulator::Context& sim) {
  // Neither the overlay nor the project's tab takes part, because the thumbnail is composed
  // without gizmos.
  Key k;
  k.add(sim.hashes[0]);
  k.add(sim.texture(Texture_Name::Render_Final).current_handle);
  k.add(sim.sim_ctx.output_size);
  if (const renderer::Viewport_Renderer* vr = viewport_renderer) k.add(program_handle(vr->display_program));
  return k.value();
}

}  // namespace

// Starts every volume with a range of 0 to 1, a scale of 1 and its first three channels in order,
// then overrides the ones that need something else. Velocity, divergence and pressure take
// negative values, so their range starts at -1. Divergence and pressure repeat channel 0 three
// times, which shows one number as grey.
Volume_Viewer default_volume_viewer() {
  Volume_Viewer v;
  v.min_range.fill(0);
  v.max_range.fill(1);
  v.scale.fill(1);
  v.swizzles.fill({0, 1, 2});
  v.scale[idx(Texture_Name::Shadow)] = 3;
  v.min_range[idx(Texture_Name::Velocity)] = -1;
  v.min_range[idx(Texture_Name::Divergence)] = -1;
  v.scale[idx(Texture_Name::Divergence)] = 4;
  v.swizzles[idx(Texture_Name::Divergence)] = {0, 0, 0};
  v.min_range[idx(Texture_Name::Pressure)] = -1;
  v.scale[idx(Texture_Name::Pressure)] = 0.1;
  v.swizzles[idx(Texture_Name::Pressure)] = {0, 0, 0};
  return v;
}

// The renderer and the overlay both get their size from the display modes, so neither has to grow
// with the window. The global pointers are overwritten, so release_viewport_resources must run
// before a second call. The viewer's settings return to their defaults as well.
void create_viewport_resources(std::span<const std::array<int32_t, 2>> display_modes) {
  const std::array<int32_t, 2> size = overlay::overlay_framebuffer_size(display_modes);
  viewport_renderer = renderer::viewport_renderer_create(size);
  viewport_renderer->display_program =
      renderer::render_program_create_embedded("shaders/placeholder_vs.glsl", "shaders/placeholder_fs.glsl");
  volume_viewer = default_volume_viewer();
  overlay_resources = overlay::create_context(display_modes);
  forget_viewport_image();
}

// The pointers are cleared after the destruction, so a draw call that still arrives returns early
// instead of using freed resources.
void release_viewport_resources() {
  overlay::destroy_context(overlay_resources);
  overlay_resources = nullptr;
  renderer::viewport_renderer_destroy(viewport_renderer);
  viewport_renderer = nullptr;
  forget_viewport_image();
}

void render_overlay_samples(qui::Context* ui) {
  if (viewport_renderer == nullptr) return;
  overlay::Context* o = overlay_resources;
  // Without a UI, as when only the picture is needed, the overlay is drawn at scale 1.
  const double ui_scale = ui != nullptr ? ui->style.scale : 1.0;
  if (o != nullptr) {
    // What the drawing would do first, and what the UI's hit tests read:
    // done also when the drawing is skipped.
    for (renderer::Render_Program* p : {o->program_move, o->program_rotate, o->program_scale, o->program_manipdot})
      if (p != nullptr) renderer::render_program_update(p);
    // This and the program updates come before the key is taken, since the key covers the
    // manipulators' scales and the programs' handles.
    overlay::update_gizmo_scales(*o, {viewport_rect.w, viewport_rect.h}, ui_scale);
  }
  // The same overlay as the one accumulated: its average is still there.
  const uint64_t key = overlay_key(o, viewport_rect, ui_scale, simulator_context);
  // The texture and its label are left alone here, so an image composed in an earlier frame stays
  // valid.
  if (key == kept_overlay_key) return;
  renderer::render_overlay_frame(*viewport_renderer, o, viewport_rect, ui);
  kept_overlay_key = key;
  // The samples were drawn into the viewport texture: its image is gone.
  kept_image_key = 0;
  composed_viewport_image = {};
}

namespace {

// Composes the simulator's final render into `target` (the render's size, at its
// bottom-left), with the averaged overlay laid over it when `with_overlay`.
void compose_viewport_image(renderer::Viewport_Renderer* vr, const renderer::Render_Texture& target,
                            flamelux_simulator::Context& sim, bool with_overlay) {
  renderer::Render_Program* program = vr->display_program;
  // The overlay's framebuffer is borrowed for any target; no depth texture is attached, and the
  // depth test is switched off below.
  renderer::framebuffer_bind_texture(vr->overlay_framebuffer, target, nullptr);
  const int64_t w = sim.sim_ctx.output_size[0], h = sim.sim_ctx.output_size[1];
  gl::api.Viewport(0, 0, GLsizei(w), GLsizei(h));
  gl::api.ClearColor(0, 0, 0, 0);
  gl::api.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  qp::begin_opengl_block("UI: Render Simulator Texture");
  renderer::render_program_update(program);
  gl::api.Enable(GL_BLEND);
  gl::api.BlendEquation(GL_FUNC_ADD);
  // One and zero replace the target's pixel with the shader's output, alpha included, so nothing
  // is mixed with the cleared background.
  gl::api.BlendFunc(GL_ONE, GL_ZERO);
  gl::api.Disable(GL_DEPTH_TEST);
  gl::api.Disable(GL_CULL_FACE);
  // A program without a handle draws nothing and leaves the target cleared to transparent black.
  if (program->handle != 0) {
    gl::api.UseProgram(program->handle);
    gl::api.ActiveTexture(GL_TEXTURE0);
    gl::api.BindTexture(GL_TEXTURE_2D, sim.texture(Texture_Name::Render_Final).current_handle);
    gl::api.ActiveTexture(GL_TEXTURE1);
    gl::api.BindTexture(GL_TEXTURE_2D, vr->overlay_accumulation.handle);
    gl::api.ActiveTexture(GL_TEXTURE0);
    // The display program serves two purposes: 1 composes the render and the overlay, 0 shows a
    // volume slice as in render_volume_viewer_textures.
    gl::api.Uniform1i(renderer::get_loc(program, "render_viewport"), 1);
    // The share of the overlay's texture that the render covers: an output 1920 wide in a texture
    // 3840 wide gives 0.5.
    gl::api.Uniform2f(renderer::get_loc(program, "pixel_ratio"), float(double(w) / vr->overlay_color.width),
                      float(double(h) / vr->overlay_color.height));
    gl::api.Uniform1i(renderer::get_loc(program, "render_overlay"), with_overlay ? 1 : 0);
    // No vertex data is read: the three vertices have to come from the shader. A core profile
    // still wants a vertex array bound for the draw.
    gl::api.BindVertexArray(vr->empty_vao);
    gl::api.DrawArrays(GL_TRIANGLES, 0, 3);
  }
  qp::end_opengl_block("UI: Render Simulator Texture");
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
  // Program and units were bound behind the simulator's back, so its caches are reset before it
  // runs again.
  forget_simulator_bindings(sim);
}

}  // namespace

void render_viewport_textures(Project& project, flamelux_simulator::Context& sim) {
  renderer::Viewport_Renderer* vr = viewport_renderer;
  if (vr == nullptr || vr->display_program == nullptr) return;
  // Done before the key is computed, because the key contains the program's handle.
  renderer::render_program_update(vr->display_program);
  // Nothing the composition reads has changed: the texture holds its image.
  const uint64_t key = viewport_image_key(kept_overlay_key, project, sim, export_state.running);
  // An export writes the simulator's textures behind the render count.
  if (!export_state.running && kept_overlay_key != 0 && key == kept_image_key) return;
  qp::begin_opengl_block("UI: Render Viewport Texture");
  // The Render tab shows the image as it will be exported: no gizmos.
  compose_viewport_image(vr, vr->overlay_color, sim, project.viewport_tab == VIEWPORT_TAB_SCENE);
  qp::end_opengl_block("UI: Render Viewport Texture");
  // An overlay key of 0 means that no accumulated average is on record, so the image is not kept
  // either and the next call composes again.
  kept_image_key = kept_overlay_key != 0 ? key : 0;
  // The label tells viewport_image_of_tab whose image the texture holds and how much of it is
  // filled.
  composed_viewport_image = {final_picture_tab, sim.sim_ctx.output_size};
}

// -1 stands for no tab; viewport_image_of_tab refuses negative numbers, so it cannot match by
// accident.
int64_t final_picture_tab = -1;
Viewport_Image composed_viewport_image;

// Gives the size of the filled area if the texture holds the image of this tab. A slice, new
// overlay samples or another tab's image give nothing, which keeps a caller from showing the wrong
// picture under the tab.
std::optional<std::array<int64_t, 2>> viewport_image_of_tab(int64_t tab) {
  const renderer::Viewport_Renderer* vr = viewport_renderer;
  if (vr == nullptr || vr->overlay_color.handle == 0 || tab < 0 || composed_viewport_image.tab != tab)
    return std::nullopt;
  return composed_viewport_image.output_size;
}

// Fits the slice into the target without distortion and returns x, y, width and height. A slice of
// 200 by 100 in a target of 400 by 400 is wider than the target, so it gets the full width, a
// height of 400 / 2 = 200 and starts at y = 100. A slice of 100 by 200 gets the box 100, 0, 200,
// 400. Equal proportions take the second path and fill the target.
std::array<int32_t, 4> volume_viewer_letterbox(std::array<int32_t, 2> slice, std::array<int32_t, 2> target) {
  const int32_t tw = target[0], th = target[1];
  // A viewer that has not measured its slice yet fills the texture.
  if (slice[0] <= 0 || slice[1] <= 0 || tw <= 0 || th <= 0) return {0, 0, tw, th};
  const float a = float(slice[0]) / float(slice[1]);
  const float t = float(tw) / float(th);
  if (a > t) {
    const int32_t h = int32_t(float(tw) / a);
    return {0, (th - h) / 2, tw, h};
  }
  const int32_t w = int32_t(a * float(th));
  return {(tw - w) / 2, 0, w, th};
}

void render_volume_viewer_textures(flamelux_simulator::Context& sim) {
  renderer::Viewport_Renderer* vr = viewport_renderer;
  if (vr == nullptr || vr->display_program == nullptr) return;
  Volume_Viewer& v = volume_viewer;
  // The slice replaces the composed image (and is drawn every frame).
  kept_image_key = 0;
  composed_viewport_image = {};
  qp::begin_opengl_block("UI: Render Viewport Texture");
  renderer::Render_Program* program = vr->display_program;
  renderer::render_program_update(program);
  renderer::framebuffer_bind_texture(vr->overlay_framebuffer, vr->overlay_color, nullptr);
  const std::array<int32_t, 4> box = volume_viewer_letterbox(
      v.volume_viewer_size, {int32_t(vr->overlay_color.width), int32_t(vr->overlay_color.height)});
  // The clear below ignores this rectangle and covers the whole texture, so the bars around the
  // slice are transparent.
  gl::api.Viewport(box[0], box[1], box[2], box[3]);
  gl::api.ClearColor(0, 0, 0, 0);
  gl::api.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  // Clamped because the name indexes both the simulator's textures and the viewer's arrays; a
  // value beyond the last texture shows the last one.
  const size_t name = std::min(idx(v.volume_texture_name), VOLUME_TEXTURE_COUNT - 1);
  const flamelux_simulator::Texture_Swap_Chain& chain = sim.textures[name];
  // Only a volume can be sliced; another chain leaves the cleared image.
  const bool volume = chain.current_handle != 0 && chain.target == flamelux_simulator::Texture_Target::Texture_3D;
  qp::begin_opengl_block("UI: Render Volume Viewer");
  if (volume && program->handle != 0) {
    gl::api.UseProgram(program->handle);
    gl::api.ActiveTexture(GL_TEXTURE2);
    gl::api.BindTexture(GL_TEXTURE_3D, chain.current_handle);
    // The filters belong to the texture object, which the simulator samples as well. They are read
    // here and put back after the draw, or its own lookups would lose their interpolation. The
    // initial values apply if the query writes nothing.
    GLint min_filter = GL_LINEAR, mag_filter = GL_LINEAR;
    gl::api.GetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, &min_filter);
    gl::api.GetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, &mag_filter);
    // Single voxels show as blocks.
    gl::api.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl::api.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl::api.Uniform1i(renderer::get_loc(program, "render_viewport"), 0);
    gl::api.Uniform1f(renderer::get_loc(program, "slice"), float(v.slice));
    gl::api.Uniform1i(renderer::get_loc(program, "slice_direction"), v.slice_direction);
    // Range, scale and swizzles are stored for each volume, so switching between volumes keeps the
    // settings of both.
    gl::api.Uniform1f(renderer::get_loc(program, "min_range"), float(v.min_range[name]));
    gl::api.Uniform1f(renderer::get_loc(program, "max_range"), float(v.max_range[name]));
    gl::api.Uniform1f(renderer::get_loc(program, "scale"), float(v.scale[name]));
    gl::api.Uniform3i(renderer::get_loc(program, "swizzles"), v.swizzles[name][0], v.swizzles[name][1],
                      v.swizzles[name][2]);
    gl::api.Uniform1i(renderer::get_loc(program, "show_clipped"), v.show_clipped);
    gl::api.Uniform1i(renderer::get_loc(program, "show_nan"), v.show_nan);
    gl::api.Uniform1i(renderer::get_loc(program, "show_inf"), v.show_inf);
    gl::api.Uniform1i(renderer::get_loc(program, "log_colors"), v.log_colors);
    set_color3(program, "clipped_color", v.clipped_color);
    set_color3(program, "nan_color", v.nan_color);
    set_color3(program, "inf_color", v.inf_color);
    gl::api.Enable(GL_BLEND);
    gl::api.BlendEquation(GL_FUNC_ADD);
    gl::api.BlendFunc(GL_ONE, GL_ZERO);
    gl::api.Disable(GL_DEPTH_TEST);
    gl::api.Disable(GL_CULL_FACE);
    gl::api.BindVertexArray(vr->empty_vao);
    gl::api.DrawArrays(GL_TRIANGLES, 0, 3);
    // Restored while the volume is still bound to the active unit 2; unit 0 is made active only
    // afterwards.
    gl::api.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, mag_filter);
    gl::api.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, min_filter);
    gl::api.ActiveTexture(GL_TEXTURE0);
  }
  // The probe: a texel outside the layer, or a layer outside the volume,
  // reads nothing and keeps the last value.
  const bool inside = volume && v.probe_layer >= 0 && uint32_t(v.probe_layer) < chain.d() && v.probe_pixel[0] >= 0 &&
                      v.probe_pixel[1] >= 0 && uint32_t(v.probe_pixel[0]) < chain.w() &&
                      uint32_t(v.probe_pixel[1]) < chain.h();
  // Runs after the slice is drawn, because the layer takes the place of the viewport texture as
  // color attachment and a later draw would land in the volume. The passes here attach their own
  // target before they draw, so the layer does not have to be detached. ReadPixels into client
  // memory waits for the GPU.
  if (inside) {
    gl::api.FramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, chain.current_handle, 0, v.probe_layer);
    gl::api.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl::api.ReadPixels(v.probe_pixel[0], v.probe_pixel[1], 1, 1, GL_RGBA, GL_FLOAT, v.probe_value.data());
  }
  qp::end_opengl_block("UI: Render Volume Viewer");
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
  forget_simulator_bindings(sim);
  qp::end_opengl_block("UI: Render Viewport Texture");
}

// ---------------------------------------------------------------- the automatic thumbnail

graph::Node* thumbnail_simulation_node(const graph::Graph_Context* graph) {
  // An active Simulation node wins. Otherwise the graph must contain exactly one: with none or
  // several the answer is null, and no automatic thumbnail is due.
  if (graph == nullptr) return nullptr;
  const graph::Type_Id simulation_type = graph::type_of<nodes::Node_Simulation>();
  graph::Node* active = graph::find_node_by_id(graph, graph->active_node_id);
  if (active != nullptr && active->info->type == simulation_type) return active;
  graph::Node* found = nullptr;
  for (graph::Node* node : graph->nodes) {
    if (node->info->type != simulation_type) continue;
    // A second match makes the choice ambiguous, so the search ends without a result.
    if (found != nullptr) return nullptr;
    found = node;
  }
  return found;
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, where floor(x + 0.5)
// alone would give -2.
double round_half_away(double x) { return x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5); }

bool automatic_thumbnail_due(const Project& project, const flamelux_simulator::Context& sim, bool export_running) {
  // A thumbnail marked as manual is never replaced by an automatic one.
  if (project.thumbnail != nullptr && project.thumbnail->flags.has(qui_thumbnail::Thumbnail_Flag::Manual))
    return false;
  if (export_running) return false;
  // The cast holds because thumbnail_simulation_node returns nodes of this type or null.
  const auto* simulation = static_cast<const nodes::Node_Simulation*>(thumbnail_simulation_node(project.graph));
  if (simulation == nullptr) return false;
  // The frame to wait for: 120 without a Render node, otherwise the middle of its range. A first
  // frame of 1 with 240 frames at stride 2 gives 1 + 240 * 2 / 2 = 241.
  double target = 120;
  if (const nodes::Node_Render* render = get_current_render_node(project))
    target = render->first_frame.value + render->unbounded_num_frames.value * render->stride_frames.value / 2;
  // Time multiplied by the step rate gives the frame number: 2 seconds at 60 steps make 120.
  const double current = sim.sim_ctx.simulation_time * nodes::simulation_step_rate(*simulation);
  // Both sides are rounded because the time, a floating-point value, seldom gives an exact whole
  // number.
  if (round_half_away(target) != round_half_away(current)) return false;
  // Nothing rendered yet: no picture to take.
  return sim.sim_ctx.output_size[0] > 0 && sim.sim_ctx.output_size[1] > 0;
}

// Limits the width to 400, never enlarges, and derives the height from the proportions: 1920 by
// 1080 becomes 400 by 225. The height is cut to a whole number and can reach 0, as for 4000 by 5,
// which the caller has to reject.
std::array<int32_t, 2> thumbnail_size(std::array<int64_t, 2> src) {
  if (src[0] <= 0 || src[1] <= 0) return {0, 0};
  const int32_t w = int32_t(std::min<int64_t>(src[0], 400));
  const int32_t h = int32_t(double(src[1]) / double(src[0]) * double(w));
  return {w, h};
}

// Lets the GPU shrink the image into a small temporary texture with linear filtering, then reads
// that back, which moves far fewer bytes than reading the full render. A size without area gives
// an empty result before any GL object is made.
std::vector<uint8_t> read_scaled_texture(uint32_t texture, std::array<int64_t, 2> src, std::array<int32_t, 2> size) {
  const auto [w, h] = size;
  if (w <= 0 || h <= 0) return {};
  renderer::Render_Texture small = renderer::texture_create(w, h, GL_RGBA8, false);
  // A borrowed wrapper around the caller's texture, just for attaching it; it is not destroyed
  // below with the objects made here.
  renderer::Render_Texture source{.handle = texture, .width = 0, .height = 0, .depth = 1, .samples = 1};
  renderer::Framebuffer* from = renderer::framebuffer_create();
  renderer::Framebuffer* to = renderer::framebuffer_create();
  renderer::framebuffer_bind_texture(from, source, nullptr);
  renderer::framebuffer_bind_texture(to, small, nullptr);
  gl::api.BlitNamedFramebuffer(from->name, to->name, 0, 0, GLint(src[0]), GLint(src[1]), 0, 0, w, h,
                               GL_COLOR_BUFFER_BIT, GL_LINEAR);
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
  // Four bytes a pixel make each row a multiple of 4, so GL's default pack alignment adds no
  // padding.
  std::vector<uint8_t> pixels(size_t(w) * 4 * size_t(h));
  gl::api.GetTextureImage(small.handle, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()), pixels.data());
  // GL rows run bottom to top; thumbnails are stored top row first.
  const size_t row = size_t(w) * 4;
  std::vector<uint8_t> swap(row);
  // Swaps rows from the outside inwards; with an odd height the middle row stays where it is.
  for (int32_t r = 0; r < h / 2; ++r) {
    uint8_t* a = pixels.data() + size_t(r) * row;
    uint8_t* b = pixels.data() + size_t(h - 1 - r) * row;
    std::memcpy(swap.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, swap.data(), row);
  }
  renderer::framebuffer_destroy(from);
  renderer::framebuffer_destroy(to);
  renderer::texture_destroy(small);
  return pixels;
}

// Returns an empty vector while there is no renderer, no display program or no rendered output.
std::vector<uint8_t> thumbnail_pixels(flamelux_simulator::Context& sim, std::array<int32_t, 2> size) {
  renderer::Viewport_Renderer* vr = viewport_renderer;
  const std::array<int64_t, 2> src = sim.sim_ctx.output_size;
  if (vr == nullptr || vr->display_program == nullptr || src[0] <= 0 || src[1] <= 0) return {};
  // Composed apart from the viewport texture, which keeps its gizmos, into
  // a texture kept for the next thumbnail of a render of this size.
  renderer::Render_Texture& scene = vr->thumbnail_scene;
  // The scene texture must match the output exactly, since the composition fills it from its
  // corner and the scaling reads the same area. It belongs to the renderer and is replaced when
  // the output size changes.
  if (scene.handle == 0 || scene.width != uint32_t(src[0]) || scene.height != uint32_t(src[1])) {
    renderer::texture_destroy(scene);
    scene = renderer::texture_create(int32_t(src[0]), int32_t(src[1]), GL_RGBA8, false);
  }
  // Composed without the overlay, so no gizmos appear in the thumbnail.
  compose_viewport_image(vr, scene, sim, false);
  return read_scaled_texture(scene.handle, src, size);
}

void handle_automatic_thumbnail_creation(Project& project, flamelux_simulator::Context& sim) {
  if (viewport_renderer == nullptr || !automatic_thumbnail_due(project, sim, export_state.running)) return;
  // Standing on the target frame, the picture is taken once; a change of
  // what it shows (a parameter, the camera) takes it again.
  const uint64_t key = thumbnail_picture_key(sim);
  if (key == kept_thumbnail_key) return;
  const std::array<int64_t, 2> src = sim.sim_ctx.output_size;
  const std::array<int32_t, 2> size = thumbnail_size(src);
  // The key is not recorded here, so each frame tries again until the output has a usable shape.
  if (size[0] <= 0 || size[1] <= 0) return;  // a picture no thumbnail can hold
  const std::vector<uint8_t> pixels = thumbnail_pixels(sim, size);
  const qam::RAW_Options options{uint16_t(size[0]), uint16_t(size[1]), qam::Image_Format::RGBA_UNORM8, 0};
  qui_thumbnail::Thumbnail* made = qui_thumbnail::load_thumbnail_custom(pixels, options);
  // The project owns its thumbnail: the new one is made first, then the old one is released and
  // replaced.
  qui_thumbnail::dispose(project.thumbnail);
  project.thumbnail = made;
  // Recorded last, so the earlier returns leave the picture marked as not yet taken.
  kept_thumbnail_key = key;
}

}  // namespace flamelux2
