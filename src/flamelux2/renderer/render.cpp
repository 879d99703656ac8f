/*
 * Creates the overlay's GL targets and draws the overlay with four-pass antialiasing.
 * `render_overlay_frame` alternates two steps: `render_overlay` draws one jittered pass into the
 * colour texture, then `draw_fullscreen_texture` adds that texture to the accumulation texture.
 * Both steps share one framebuffer and swap its attachments through `framebuffer_bind_texture`, so
 * each must attach its own targets before drawing. Both leave framebuffer 0 bound, but other GL
 * state such as blending, depth test and viewport stays as they set it.
 */
#include "flamelux2/renderer/render.h"

#include <algorithm>

#include "flamelux2/overlay/context.h"
#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/overlay/overlay_render.h"
#include "flamelux2/shader/render.h"
#include "gl/gl.h"
#include "qts/runtime.h"
#include "qui/qprofiler/profiler.h"

namespace renderer {

namespace {

// `texture_create` picks the pixel format by this test, so a depth format newly put to use must be
// added to the list.
bool is_depth_format(uint32_t f) {
  return f == GL_DEPTH_COMPONENT || f == GL_DEPTH_COMPONENT16 || f == GL_DEPTH_COMPONENT24 ||
         f == GL_DEPTH_COMPONENT32F;
}

// Only a sample count of exactly 1 means a plain 2D texture; a default `Render_Texture` has 0 and
// would be taken as multisample.
GLenum texture_target(const Render_Texture& t) { return t.samples == 1 ? GL_TEXTURE_2D : GL_TEXTURE_2D_MULTISAMPLE; }

}  // namespace

Framebuffer* framebuffer_create() {
  Framebuffer* fb = new Framebuffer{};
  gl::api.GenFramebuffers(1, &fb->name);
  // A generated name becomes a framebuffer object at its first bind. The draw-buffer choice is
  // stored in that object, so setting it once here holds for later binds.
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, fb->name);
  const GLenum buffers[1] = {GL_COLOR_ATTACHMENT0};
  gl::api.DrawBuffers(1, buffers);
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
  return fb;
}

void framebuffer_destroy(Framebuffer* framebuffer) {
  if (framebuffer == nullptr) return;
  gl::api.DeleteFramebuffers(1, &framebuffer->name);
  delete framebuffer;
}

Render_Texture texture_create(int32_t width, int32_t height, uint32_t internal_format, bool linear) {
  Render_Texture t;
  gl::api.GenTextures(1, &t.handle);
  gl::api.BindTexture(GL_TEXTURE_2D, t.handle);
  t.width = uint32_t(width);
  t.height = uint32_t(height);
  t.depth = 1;
  t.internal_format = internal_format;
  t.samples = 1;
  // The linear minifying filter reads no mipmaps, so level 0 alone makes the texture complete for
  // sampling.
  if (linear) {
    gl::api.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl::api.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  }
  // No pixels are uploaded, yet GL still demands a pixel format that fits the internal one: a
  // depth texture declared with RGBA would be rejected. The contents are undefined until something
  // is drawn or cleared.
  const GLenum format = is_depth_format(internal_format) ? GL_DEPTH_COMPONENT : GL_RGBA;
  gl::api.TexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
  return t;
}

// Resetting the record makes a second call harmless and lets a texture that was never created pass
// through, as `thumbnail_scene` may be in `viewport_renderer_destroy`.
void texture_destroy(Render_Texture& texture) {
  if (texture.handle != 0) gl::api.DeleteTextures(1, &texture.handle);
  texture = {};
}

void framebuffer_bind_texture(Framebuffer* framebuffer, const Render_Texture& color, const Render_Texture* depth) {
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, framebuffer->name);
  gl::api.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture_target(color), color.handle, 0);
  // Attachments persist in the framebuffer object, so a null `depth` must detach explicitly;
  // otherwise the depth texture of the preceding overlay pass would stay attached during
  // accumulation.
  if (depth != nullptr)
    gl::api.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, texture_target(*depth), depth->handle, 0);
  else
    gl::api.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  const GLenum status = gl::api.CheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) qlog::error("Failed to bind framebuffer: {}", status);
}

Viewport_Renderer* viewport_renderer_create(std::array<int32_t, 2> size) {
  Viewport_Renderer* r = new Viewport_Renderer{};
  r->overlay_framebuffer = framebuffer_create();
  r->overlay_color = texture_create(size[0], size[1], GL_RGBA8, true);
  r->overlay_accumulation = texture_create(size[0], size[1], GL_RGBA8, true);
  r->overlay_depth = texture_create(size[0], size[1], GL_DEPTH_COMPONENT, true);
  r->accumulation_program =
      render_program_create_embedded("shaders/overlay_accum_vs.glsl", "shaders/overlay_accum_fs.glsl");
  gl::api.GenVertexArrays(1, &r->empty_vao);
  return r;
}

void viewport_renderer_destroy(Viewport_Renderer* renderer) {
  if (renderer == nullptr) return;
  framebuffer_destroy(renderer->overlay_framebuffer);
  texture_destroy(renderer->overlay_color);
  texture_destroy(renderer->overlay_accumulation);
  texture_destroy(renderer->overlay_depth);
  texture_destroy(renderer->thumbnail_scene);
  render_program_destroy(renderer->accumulation_program);
  render_program_destroy(renderer->display_program);
  gl::api.DeleteVertexArrays(1, &renderer->empty_vao);
  delete renderer;
}

// With targets 2000 wide, a viewport of 500 gives 0.25 and one of 3000 gives 1. The targets must
// not have a zero side, as it is the divisor.
std::array<double, 2> pixel_ratio(const Viewport_Renderer& renderer, int32_t width, int32_t height) {
  const double w = renderer.overlay_accumulation.width, h = renderer.overlay_accumulation.height;
  return {std::min(double(width), w) / w, std::min(double(height), h) / h};
}

void draw_fullscreen_texture(Viewport_Renderer& renderer, int32_t width, int32_t height, bool clear) {
  Render_Program* program = renderer.accumulation_program;
  render_program_update(program);
  // Attaching the accumulation texture also takes `overlay_color` off the framebuffer, so the
  // shader can sample it below without reading the texture being drawn to.
  framebuffer_bind_texture(renderer.overlay_framebuffer, renderer.overlay_accumulation, nullptr);
  gl::api.Enable(GL_BLEND);
  gl::api.BlendEquation(GL_FUNC_ADD);
  // Source and destination both count in full, so the draw adds to the sum of the earlier passes
  // instead of covering it.
  gl::api.BlendFunc(GL_ONE, GL_ONE);
  const Render_Texture& acc = renderer.overlay_accumulation;
  gl::api.Viewport(0, 0, std::min(width, int32_t(acc.width)), std::min(height, int32_t(acc.height)));
  // A clear is not limited by the viewport rectangle, so leftovers from a larger viewport go too.
  if (clear) {
    gl::api.ClearColor(0, 0, 0, 0);
    gl::api.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  gl::api.Disable(GL_CULL_FACE);
  gl::api.Disable(GL_DEPTH_TEST);
  gl::api.UseProgram(program->handle);
  gl::api.ActiveTexture(GL_TEXTURE0);
  gl::api.BindTexture(GL_TEXTURE_2D, renderer.overlay_color.handle);
  const std::array<double, 2> ratio = pixel_ratio(renderer, width, height);
  // Without a linked program the pass adds nothing, though a requested clear has already happened.
  // The uniform has to be set after `UseProgram`, since it goes to the program in use.
  if (program->handle != 0) {
    gl::api.Uniform2f(get_loc(program, "pixel_ratio"), float(ratio[0]), float(ratio[1]));
    gl::api.BindVertexArray(renderer.empty_vao);
    gl::api.DrawArrays(GL_TRIANGLES, 0, 3);
  }
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void render_overlay(Viewport_Renderer& renderer, overlay::Context* ctx, qui::Rect viewport, const qui::Context* ui,
                    int jitter_index) {
  quorvane_profiler::Scoped_Block zone("UI: Render Overlay");
  framebuffer_bind_texture(renderer.overlay_framebuffer, renderer.overlay_color, &renderer.overlay_depth);
  if (ctx != nullptr) {
    for (Render_Program* p : {ctx->program_move, ctx->program_rotate, ctx->program_scale, ctx->program_manipdot})
      if (p != nullptr) render_program_update(p);
    // Clipped to the targets' size, as in the accumulation step, so a viewport larger than the
    // textures draws only what fits.
    gl::api.Viewport(0, 0, std::min(viewport.w, ctx->framebuffer_size[0]),
                     std::min(viewport.h, ctx->framebuffer_size[1]));
    gl::api.ClearColor(0, 0, 0, 0);
    gl::api.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl::api.Disable(GL_CULL_FACE);
    gl::api.Enable(GL_DEPTH_TEST);
    gl::api.DepthFunc(GL_LESS);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, overlay::VERTICES_BINDING, ctx->vertex_buffer.name);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, overlay::LINE_VERTICES_BINDING, ctx->line_buffer.name);
    gl::api.BindVertexArray(ctx->vao);
    overlay::update_gizmo_scales(*ctx, {viewport.w, viewport.h}, ui != nullptr ? ui->style.scale : 1.0);
    overlay::render_manip_specific(*ctx, viewport, jitter_index);
    // The gizmo starts with an empty depth buffer, so node overlays drawn before it cannot hide
    // it, while its own parts still hide one another.
    gl::api.Clear(GL_DEPTH_BUFFER_BIT);
    if (ctx->gizmo_mode != overlay::Gizmo_Mode::None) overlay::render_gizmo(*ctx, viewport, jitter_index);
  }
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void render_overlay_frame(Viewport_Renderer& renderer, overlay::Context* ctx, qui::Rect viewport,
                          const qui::Context* ui) {
  // Only pass 0 clears, so the sum starts fresh each frame. A pixel covered in two of the four
  // passes ends at 2 x 0.25 = 0.5 of the overlay colour, which gives the soft edge.
  for (int pass = 0; pass < 4; ++pass) {
    render_overlay(renderer, ctx, viewport, ui, pass);
    draw_fullscreen_texture(renderer, viewport.w, viewport.h, pass == 0);
  }
}

}  // namespace renderer
