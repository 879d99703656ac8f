/*
 * Draws the UI through OpenGL behind the ten-slot back-end table. Init creates the context, two
 * fixed-size buffers and one program, all held in a single state block that the other slots
 * receive as their ctx. During a frame, begin clears the window, references give textures a
 * position in the frame's list, and end uploads the draw list, issues one indexed draw, swaps and
 * empties that list. Textures live in a fixed pool: created ones stay until destroyed, linked
 * foreign ones only until the frame is finished. The GL calls work on the current context, so the
 * slots need the thread where it is current.
 */
#include "qui/renderer/backend_gl.h"

#include <SDL2/SDL_error.h>
#include <SDL2/SDL_video.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <new>

#include <fmt/format.h>

#include "gl/gl.h"
#include "qts/runtime.h"
#include "qui/qprofiler/profiler.h"
#include "qui/renderer/draw_list.h"
#include "qui/renderer/ui_shaders.h"

namespace qui_renderer {

namespace {

// A pool entry; a Texture handle is the address of one.
struct Texture_Entry {
  GLuint name = 0;  // 0: none
  // True for textures made by gl_texture_create, whose GL object is deleted on destroy. False for
  // linked names, which are only forgotten.
  bool owned = false;
};

struct Gl_State {
  SDL_Window* window = nullptr;
  SDL_GLContext gl_context = nullptr;
  GLuint vertex_array = 0;
  GLuint index_buffer = 0;
  GLuint primitive_buffer = 0;
  GLuint program = 0;
  // Texture handles are addresses into this array, so the state must stay where it was allocated.
  Texture_Entry texture_pool[GL_TEXTURE_POOL_SIZE];
  // One bit per pool entry, 64 to a word: a set bit means the entry is taken, even while its GL
  // name is still 0.
  uint64_t texture_used[2] = {0, 0};
  // Position i stands for texture id TEXTURE_ID_FIRST + i and is bound to texture unit i. A null
  // position belonged to a texture destroyed during the frame.
  Texture_Entry* frame_textures[GL_MAX_FRAME_TEXTURES] = {};
  int frame_texture_count = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Stays -1 if the program has no active u_proj; GL silently ignores uniform writes to location
  // -1.
  GLint u_proj = -1;
  // Kept so that gl_fini frees the state with the allocator that made it, whatever the context's
  // allocator is by then.
  Allocator allocator;
};

Gl_State* state_of(void* ctx) { return static_cast<Gl_State*>(ctx); }
Texture_Entry* entry_of(Texture* t) { return reinterpret_cast<Texture_Entry*>(t); }
Texture* handle_of(Texture_Entry* e) { return reinterpret_cast<Texture*>(e); }

struct Texel_Format {
  GLenum storage, format, type;
};

// A storage of 0 marks a kind without a GL format, which image_is_valid rejects before any GL call
// is made.
Texel_Format texel_format(Channel_Kind k) {
  switch (k) {
    case Channel_Kind::R: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case Channel_Kind::RG: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case Channel_Kind::RGBA: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case Channel_Kind::RF16: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case Channel_Kind::RGF16: return {GL_RG16F, GL_RG, GL_HALF_FLOAT};
    case Channel_Kind::RGBAF16: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case Channel_Kind::NONE: break;
  }
  return {0, 0, 0};
}

// ---- pool occupancy

bool entry_used(const Gl_State* s, int i) { return (s->texture_used[i / 64] >> (i % 64)) & 1u; }
// Entry 70, for example, is bit 6 of word 1. The 1 is widened to 64 bits first because the shift
// can reach 63.
void set_entry_used(Gl_State* s, int i, bool used) {
  uint64_t bit = uint64_t(1) << (i % 64);
  if (used)
    s->texture_used[i / 64] |= bit;
  else
    s->texture_used[i / 64] &= ~bit;
}
// Counts the trailing ones of the first word that is not full: with bits 0, 1 and 3 set it returns
// 2. A full word is skipped, so the count stays below 64; -1 means both words are full.
int lowest_free_entry(const Gl_State* s) {
  for (int w = 0; w < 2; ++w)
    if (~s->texture_used[w] != 0) return w * 64 + std::countr_one(s->texture_used[w]);
  return -1;
}
int entry_index(const Gl_State* s, const Texture_Entry* e) { return int(e - s->texture_pool); }
// Frees the pool slot without touching GL, so a caller that owns the texture must delete it first:
// the name is lost here.
void release_entry(Gl_State* s, Texture_Entry* e) {
  set_entry_used(s, entry_index(s, e), false);
  *e = Texture_Entry{};
}

// ---- program

// The version line, the PRIM_* numbers of the shaders from the enumeration
// itself, the primitive buffer and the shared module, then the stage.
std::string with_prelude(std::string_view body, std::string_view module) {
  std::string s = "#version 450 core\n";
  const std::pair<const char*, Prim_Kind> kinds[] = {
      {"PRIM_INVALID", Prim_Kind::Invalid},
      {"PRIM_RECT", Prim_Kind::Rect},
      {"PRIM_RECT_TEXTURED", Prim_Kind::Rect_Textured},
      {"PRIM_RECT_ROUNDED", Prim_Kind::Rect_Rounded},
      {"PRIM_RECT_ROUNDED_OUTLINE", Prim_Kind::Rect_Rounded_Outline},
      {"PRIM_CIRCLE", Prim_Kind::Circle},
      {"PRIM_VERTEX", Prim_Kind::Vertex},
      {"PRIM_VERTEX_TEXTURED", Prim_Kind::Vertex_Textured},
      {"PRIM_VERTEX_HSV", Prim_Kind::Vertex_HSV},
      {"PRIM_COLOR_RING", Prim_Kind::Color_Ring},
      {"PRIM_DASHED_LINE", Prim_Kind::Dashed_Line},
      {"PRIM_LINE_AA", Prim_Kind::Line_AA},
  };
  for (const auto& [name, kind] : kinds) s += fmt::format("#define {} {}u\n", name, unsigned(kind));
  // Binding 0 must match the index that gl_backend_draw passes to BindBufferBase.
  s += "layout(std430, binding = 0) readonly buffer Primitives {\n  float buffer_float[];\n};\n";
  s += "#define QUI_FLOAT(i) buffer_float[(i)]\n";
  s.append(module);
  // Restarts the line count so that the driver's messages about the stage give line numbers of its
  // own text, not of the assembled string.
  s += "#line 1\n";
  s.append(body);
  return s;
}

// The driver's log of a shader or program, on standard error.
template <typename Get_Iv, typename Get_Log>
void print_error(const char* stage_name, GLuint object, Get_Iv get_iv, Get_Log get_log) {
  GLint log_length = 0;
  get_iv(object, GL_INFO_LOG_LENGTH, &log_length);
  // At least one byte, so that a driver reporting no log still gets a valid buffer.
  std::string log(size_t(std::max(log_length, 1)), '\0');
  get_log(object, GLsizei(log.size()), nullptr, log.data());
  std::fprintf(stderr, "Error in %s:\n%s\n", stage_name, log.c_str());
}

// Returns 0 on failure, after printing the log and deleting the shader. The length is passed
// explicitly because a string_view need not end in a zero byte.
GLuint compile_stage(GLenum stage, const char* stage_name, std::string_view source) {
  GLuint shader = gl::api.CreateShader(stage);
  const GLchar* text = source.data();
  GLint length = GLint(source.size());
  gl::api.ShaderSource(shader, 1, &text, &length);
  gl::api.CompileShader(shader);
  GLint ok = 0;
  gl::api.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    print_error(stage_name, shader, gl::api.GetShaderiv, gl::api.GetShaderInfoLog);
    gl::api.DeleteShader(shader);
    return 0;
  }
  return shader;
}

// Returns 0 on failure with nothing left behind: if the fragment stage fails, the vertex shader
// already made is deleted too.
GLuint link_program(std::string_view vertex_source, std::string_view fragment_source) {
  GLuint vs = compile_stage(GL_VERTEX_SHADER, "vertex shader", vertex_source);
  if (vs == 0) return 0;
  GLuint fs = compile_stage(GL_FRAGMENT_SHADER, "fragment shader", fragment_source);
  if (fs == 0) {
    gl::api.DeleteShader(vs);
    return 0;
  }
  GLuint program = gl::api.CreateProgram();
  gl::api.AttachShader(program, vs);
  gl::api.AttachShader(program, fs);
  gl::api.LinkProgram(program);
  // The linked program no longer needs its shaders. A shader that is still attached is only marked
  // for deletion, so both are detached first to be freed at once.
  gl::api.DetachShader(program, vs);
  gl::api.DetachShader(program, fs);
  gl::api.DeleteShader(vs);
  gl::api.DeleteShader(fs);
  GLint ok = 0;
  gl::api.GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    print_error("program", program, gl::api.GetProgramiv, gl::api.GetProgramInfoLog);
    gl::api.DeleteProgram(program);
    return 0;
  }
  return program;
}

void label(GLenum kind, GLuint name, std::string_view text) {
  if (name != 0 && !text.empty()) gl::api.ObjectLabel(kind, name, GLsizei(text.size()), text.data());
}

// ---- the ten slots

void gl_fini(void* ctx) {
  // Also cleans up after a failed init, so it accepts any partly built state. Names still at 0 are
  // skipped, which also keeps it from calling GL functions when loading them failed.
  Gl_State* s = state_of(ctx);
  if (s == nullptr) return;
  if (s->gl_context != nullptr) {
    for (int i = 0; i < GL_TEXTURE_POOL_SIZE; ++i)
      if (entry_used(s, i) && !s->texture_pool[i].owned) release_entry(s, &s->texture_pool[i]);
    s->frame_texture_count = 0;
    if (s->vertex_array != 0) gl::api.DeleteVertexArrays(1, &s->vertex_array);
    if (s->index_buffer != 0) gl::api.DeleteBuffers(1, &s->index_buffer);
    if (s->primitive_buffer != 0) gl::api.DeleteBuffers(1, &s->primitive_buffer);
    if (s->program != 0) gl::api.DeleteProgram(s->program);
    // Deleted last, since the deletions above need the context.
    SDL_GL_DeleteContext(s->gl_context);
  }
  // Copied out because the allocator lives inside the block it is about to free.
  Allocator allocator = s->allocator;
  s->~Gl_State();
  allocator.free(s, sizeof(Gl_State));
}

// Each failure after the allocation goes through gl_fini and returns a null ctx, so the caller has
// nothing to release. A null window takes the same path as a failed context creation.
Backend_Init_Result init_with(Backend_Options options, std::string_view vertex_source,
                              std::string_view fragment_source) {
  Allocator allocator = context().allocator;
  Gl_State* s = new (allocator.alloc(sizeof(Gl_State))) Gl_State{};
  s->allocator = allocator;
  s->window = options.window;
  s->gl_context = options.window != nullptr ? SDL_GL_CreateContext(options.window) : nullptr;
  if (s->gl_context == nullptr) {
    qlog::error("Could not create the OpenGL context: {}", SDL_GetError());
    gl_fini(s);
    return {nullptr, false};
  }
  if (!gl::load().ok) {
    gl_fini(s);
    return {nullptr, false};
  }

  gl::api.GenVertexArrays(1, &s->vertex_array);
  // GenVertexArrays only reserves the name; the object exists from its first bind, and the label
  // below needs an existing object.
  gl::api.BindVertexArray(s->vertex_array);
  gl::api.CreateBuffers(1, &s->index_buffer);
  gl::api.CreateBuffers(1, &s->primitive_buffer);
  // The storage is immutable and cannot grow, which is why the draw cuts its data to this size.
  // The dynamic flag is what permits the later NamedBufferSubData uploads.
  gl::api.NamedBufferStorage(s->index_buffer, GLsizeiptr(GL_BUFFER_BYTES), nullptr, GL_DYNAMIC_STORAGE_BIT);
  gl::api.NamedBufferStorage(s->primitive_buffer, GLsizeiptr(GL_BUFFER_BYTES), nullptr, GL_DYNAMIC_STORAGE_BIT);
  label(GL_VERTEX_ARRAY, s->vertex_array, "QUI: Vertex Array");
  label(GL_BUFFER, s->index_buffer, "QUI: Vertex Words");
  label(GL_BUFFER, s->primitive_buffer, "QUI: Primitives");

  s->program = link_program(vertex_source, fragment_source);
  if (s->program == 0) {
    gl_fini(s);
    return {nullptr, false};
  }
  label(GL_PROGRAM, s->program, "QUI: UI Program");

  // Uniform1i writes to the program in use, so this must come before the sampler loop.
  gl::api.UseProgram(s->program);
  // Sampler i reads texture unit i, where the draw binds the i-th texture of the frame. Elements
  // that the linked program does not use report -1 and are skipped.
  for (int i = 0; i < GL_TEXTURE_POOL_SIZE; ++i) {
    std::string name = fmt::format("u_samplers[{}]", i);
    GLint location = gl::api.GetUniformLocation(s->program, name.c_str());
    if (location != -1) gl::api.Uniform1i(location, i);
  }
  s->u_proj = gl::api.GetUniformLocation(s->program, "u_proj");
  gl::api.PixelStorei(GL_PACK_ALIGNMENT, 1);
  // Images are tightly packed, while GL by default expects rows to start at multiples of 4 bytes:
  // an R image 3 texels wide has 3-byte rows, and GL would step 4 bytes for each.
  gl::api.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  return {s, true};
}

Backend_Init_Result gl_init(Backend_Options options) {
  return init_with(options, ui_vertex_shader_source(), ui_fragment_shader_source());
}

// Keeps the size for the viewport and projection of the later draw.
bool gl_begin(void* ctx, std::array<float, 4> clear_color, std::array<uint32_t, 2> dimensions) {
  Gl_State* s = state_of(ctx);
  s->width = dimensions[0];
  s->height = dimensions[1];
  // The UI draws into the window, whatever the render passes before it left
  // bound or masked: drawn into their framebuffer, the frame would never be
  // shown and the swap would present the back buffer's older picture.
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
  // Scissor and colour mask also limit Clear, so both are reset before it.
  gl::api.Disable(GL_SCISSOR_TEST);
  gl::api.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl::api.Enable(GL_BLEND);
  gl::api.Viewport(0, 0, GLsizei(s->width), GLsizei(s->height));
  gl::api.ClearColor(clear_color[0], clear_color[1], clear_color[2], clear_color[3]);
  gl::api.Clear(GL_COLOR_BUFFER_BIT);
  return true;
}

bool gl_end(void* ctx, const Draw_List& draw_list) {
  Gl_State* s = state_of(ctx);
  quorvane_profiler::begin_opengl_block("Render UI");
  // The order matters: the draw binds the textures of the frame list, and only after the swap may
  // the list be emptied and linked entries released. The profiler zone spans the swap as well.
  gl_backend_draw(ctx, draw_list);
  SDL_GL_SwapWindow(s->window);
  gl_backend_finish_frame(ctx);
  quorvane_profiler::end_opengl_block("Render UI");
  return true;
}

bool image_is_valid(const Image& image) {
  if (image.channels == Channel_Kind::NONE || texel_format(image.channels).storage == 0) return false;
  if (image.width <= 0 || image.height <= 0) return false;
  // A 3 by 2 RGBA image needs 3 * 2 * 4 = 24 bytes. The factors are widened before multiplying so
  // that large sizes do not overflow an int. Empty data is valid and means storage without
  // contents.
  size_t expected = size_t(image.width) * size_t(image.height) * size_t(channel_kind_bytes(image.channels));
  return image.data.empty() || image.data.size() == expected;
}

// Overwrites from the top-left texel of level 0. The caller has checked the image and that it has
// data.
void upload(GLuint name, const Image& image) {
  Texel_Format f = texel_format(image.channels);
  gl::api.TextureSubImage2D(name, 0, 0, 0, image.width, image.height, f.format, f.type, image.data.data());
}

Texture_Result gl_texture_create(void* ctx, const Image& image, Texture_Filter filter, Texture_Wrap wrap,
                                 std::string_view label_text) {
  Gl_State* s = state_of(ctx);
  // No storage format or a size that does not match its bytes: nothing to
  // make, and no GL call that would fail on it.
  if (!image_is_valid(image)) return {nullptr, false};
  // Looked up before any GL object is made, so a full pool fails with nothing to undo.
  int i = lowest_free_entry(s);
  if (i < 0) return {nullptr, false};
  Texture_Entry* e = &s->texture_pool[i];
  set_entry_used(s, i, true);
  e->owned = true;
  gl::api.CreateTextures(GL_TEXTURE_2D, 1, &e->name);
  GLint gl_filter = filter == Texture_Filter::NEAREST ? GL_NEAREST : GL_LINEAR;
  GLint gl_wrap = wrap == Texture_Wrap::REPEAT ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  // There is a single mip level, so both filters use the plain modes without mipmaps.
  gl::api.TextureParameteri(e->name, GL_TEXTURE_MIN_FILTER, gl_filter);
  gl::api.TextureParameteri(e->name, GL_TEXTURE_MAG_FILTER, gl_filter);
  gl::api.TextureParameteri(e->name, GL_TEXTURE_WRAP_S, gl_wrap);
  gl::api.TextureParameteri(e->name, GL_TEXTURE_WRAP_T, gl_wrap);
  gl::api.TextureStorage2D(e->name, 1, texel_format(image.channels).storage, image.width, image.height);
  if (!image.data.empty()) upload(e->name, image);
  label(GL_TEXTURE, e->name, label_text);
  return {handle_of(e), true};
}

// Blanks the texture's position in the frame list instead of closing the gap, so ids already
// handed out keep their meaning: with A at id 2 and B at id 3, destroying A leaves B at 3.
void gl_texture_destroy(void* ctx, Texture* texture) {
  Gl_State* s = state_of(ctx);
  Texture_Entry* e = entry_of(texture);
  if (e == nullptr) return;
  if (e->owned && e->name != 0) gl::api.DeleteTextures(1, &e->name);
  // A destroyed texture must not stay listed for this frame's draw.
  for (int i = 0; i < s->frame_texture_count; ++i)
    if (s->frame_textures[i] == e) s->frame_textures[i] = nullptr;
  // The next create or link may reuse this entry at the same address, so the old handle must not
  // be used again.
  release_entry(s, e);
}

// Null handles and invalid or empty images leave the texture unchanged.
void gl_texture_update(void*, Texture* texture, const Image& image) {
  Texture_Entry* e = entry_of(texture);
  if (e == nullptr || e->name == 0 || !image_is_valid(image) || image.data.empty()) return;
  upload(e->name, image);
}

// Gives each distinct entry one id per frame: A, B, A yields 2, 3, 2. When the list is full it
// returns id 0, the white texture, with ok false.
Texture_Id_Result reference_entry(Gl_State* s, Texture_Entry* e) {
  for (int i = 0; i < s->frame_texture_count; ++i)
    if (s->frame_textures[i] == e) return {Texture_Id(TEXTURE_ID_FIRST + i), true};
  if (s->frame_texture_count >= GL_MAX_FRAME_TEXTURES) return {0, false};
  s->frame_textures[s->frame_texture_count] = e;
  return {Texture_Id(TEXTURE_ID_FIRST + s->frame_texture_count++), true};
}

Texture_Id_Result gl_texture_reference(void* ctx, Texture* texture) {
  if (texture == nullptr) return {0, false};
  return reference_entry(state_of(ctx), entry_of(texture));
}

uintptr_t gl_texture_handle(void*, Texture* texture) {
  return texture == nullptr ? 0 : uintptr_t(entry_of(texture)->name);
}

// Searches the used entries first, so linking the same name twice in a frame, or the name of a
// texture created here, reuses its entry and id. A new entry lasts until gl_backend_finish_frame.
Texture_Id_Result gl_texture_link(void* ctx, uintptr_t native) {
  Gl_State* s = state_of(ctx);
  GLuint name = GLuint(native);
  Texture_Entry* e = nullptr;
  for (int i = 0; i < GL_TEXTURE_POOL_SIZE && e == nullptr; ++i)
    if (entry_used(s, i) && s->texture_pool[i].name == name) e = &s->texture_pool[i];
  bool made = false;
  if (e == nullptr) {
    int i = lowest_free_entry(s);
    if (i < 0) return {0, false};
    e = &s->texture_pool[i];
    set_entry_used(s, i, true);
    e->owned = false;
    e->name = name;
    made = true;
  }
  Texture_Id_Result r = reference_entry(s, e);
  // Only an entry made by this call is given back; one found by the search may be owned or already
  // listed.
  if (!r.ok && made) release_entry(s, e);  // the name is foreign: no deletion
  return r;
}

}  // namespace

// ---- frame halves

void gl_backend_draw(void* ctx, const Draw_List& draw_list) {
  Gl_State* s = state_of(ctx);
  gl::api.Viewport(0, 0, GLsizei(s->width), GLsizei(s->height));
  gl::api.BlendEquation(GL_FUNC_ADD);
  gl::api.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl::api.Disable(GL_CULL_FACE);
  gl::api.Disable(GL_DEPTH_TEST);

  // The draw list can hold more vertex words than the index buffer: the
  // frame is cut at the buffer, both in the upload and in the draw.
  size_t words = std::min({size_t(std::max(draw_list.vertex_len, 0)), draw_list.sorted_vertex_buffer.size(),
                           GL_INDEX_WORDS});
  // Negative lengths become 0 before the conversion to size_t, which would otherwise turn them
  // into huge values. The result also stays within the bytes that the list really holds.
  size_t primitive_bytes =
      std::min({size_t(std::max(draw_list.primitive_size, 0)), draw_list.primitive_buffer.size(), GL_BUFFER_BYTES});
  if (words > 0)
    gl::api.NamedBufferSubData(s->index_buffer, 0, GLsizeiptr(words * 4), draw_list.sorted_vertex_buffer.data());
  if (primitive_bytes > 0)
    gl::api.NamedBufferSubData(s->primitive_buffer, 0, GLsizeiptr(primitive_bytes),
                               draw_list.primitive_buffer.data());

  // A window of size 0 counts as 1 pixel to avoid dividing by zero.
  float w = float(std::max(s->width, 1u)), h = float(std::max(s->height, 1u));
  // Column by column, this maps pixels with y pointing down to clip space: x becomes 2x/w - 1 and
  // y becomes 1 - 2y/h. At width 800, x = 0, 400 and 800 give -1, 0 and 1, and y = 0 lands on the
  // top edge at 1.
  const float projection[16] = {
      2.0f / w, 0, 0, 0,  //
      0, -2.0f / h, 0, 0,  //
      0, 0, -1.0f, 0,      //
      -1.0f, 1.0f, 0, 1.0f,
  };
  gl::api.UseProgram(s->program);
  gl::api.UniformMatrix4fv(s->u_proj, 1, GL_FALSE, projection);
  gl::api.BindVertexArray(s->vertex_array);
  // The element buffer binding is stored in the vertex array, so the array must be bound first.
  gl::api.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, s->index_buffer);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s->primitive_buffer);
  for (int i = 0; i < s->frame_texture_count; ++i) {
    Texture_Entry* e = s->frame_textures[i];
    // A blanked position binds 0, so the unit does not keep a texture from an earlier frame.
    gl::api.BindTextureUnit(GLuint(i), e != nullptr ? e->name : 0);
  }
  // With an element buffer bound, the null pointer means offset 0 into it. Each 32-bit word
  // reaches the vertex shader as its vertex index, as no vertex attributes are set up.
  gl::api.DrawElements(GL_TRIANGLES, GLsizei(words), GL_UNSIGNED_INT, nullptr);
}

// Drops the linked textures and restarts ids at TEXTURE_ID_FIRST, so ids from the finished frame
// must not be reused. Created textures keep their entries but must be referenced again.
void gl_backend_finish_frame(void* ctx) {
  Gl_State* s = state_of(ctx);
  for (int i = 0; i < GL_TEXTURE_POOL_SIZE; ++i)
    if (entry_used(s, i) && !s->texture_pool[i].owned) release_entry(s, &s->texture_pool[i]);
  s->frame_texture_count = 0;
}

// The sources are compiled as given, without the prelude, so they must carry their own version
// line and buffer declaration.
Backend_Init_Result gl_backend_init_with_sources(Backend_Options options, std::string_view vertex_source,
                                                 std::string_view fragment_source) {
  return init_with(options, vertex_source, fragment_source);
}

std::string ui_vertex_shader_source() {
  return with_prelude(embedded_shader("ui.vert"), embedded_shader("qui_vertex.glsl"));
}
std::string ui_fragment_shader_source() {
  return with_prelude(embedded_shader("ui.frag"), embedded_shader("qui_fragment.glsl"));
}

// Filled by position, so the order must follow the members of Backend.
const Backend gl_backend = {
    gl_init,
    gl_fini,
    gl_begin,
    gl_end,
    gl_texture_create,
    gl_texture_destroy,
    gl_texture_update,
    gl_texture_reference,
    gl_texture_handle,
    gl_texture_link,
};

}  // namespace qui_renderer
