// The Initialize command: the GL objects behind each resource, program
// compilation and validation, and the program-binary cache.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qio/stream.h"
#include "qri/backend_gl/backend_gl.h"
#include "qri/validate.h"

namespace qri {

namespace {

// The rows are indexed by the numeric value of Texture_Format, so the enum and this table must
// keep the same order: value 7 picks GL_RG8, the first row after the RGBA group. A row holds the
// sized internal format used for storage, then the format and type for pixel transfers. Unsigned
// integer rows pair with the *_INTEGER transfer formats, because GL rejects transfers that mix
// integer and non-integer formats.
constexpr Texel_Format TEXEL_FORMATS[] = {
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
    {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
    {GL_RG16, GL_RG, GL_UNSIGNED_SHORT},
    {GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT},
    {GL_RG16F, GL_RG, GL_HALF_FLOAT},
    {GL_RG32F, GL_RG, GL_FLOAT},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
    {GL_R16, GL_RED, GL_UNSIGNED_SHORT},
    {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE},
    {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},
    {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
    {GL_R16F, GL_RED, GL_HALF_FLOAT},
    {GL_R32F, GL_RED, GL_FLOAT},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},
};
// Indexed by the numeric value of Texture_Kind, so 3 selects the cube map. The users mask the
// index with 3, which matches the length of this table; a new kind would need a new mask as well
// as a new entry.
constexpr GLenum TEXTURE_TARGETS[] = {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP};

}  // namespace

// An index past the end is clamped to the last row, so an out-of-range value comes back as
// GL_DEPTH_COMPONENT32F rather than reading beyond the table.
const Texel_Format& texel_format(Texture_Format format) {
  return TEXEL_FORMATS[std::min<size_t>(static_cast<size_t>(format), std::size(TEXEL_FORMATS) - 1)];
}
GLenum texture_target(Texture_Kind kind) { return TEXTURE_TARGETS[static_cast<size_t>(kind) & 3]; }

// An empty label costs no GL call, which lets callers pass the result of label_text without a
// check of their own.
void object_label(GLenum kind, GLuint name, std::string_view label) {
  if (label.empty()) return;
  // The label is cut at the first NUL. For the five characters "ab\0cd" find gives 2, so n is 2;
  // without a NUL find gives npos and the full size wins. The length is passed explicitly because
  // a string_view need not be terminated.
  const size_t n = std::min(label.size(), label.find('\0'));
  gl::api.ObjectLabel(kind, name, GLsizei(n), label.data());
}

// A null status means that nobody waits for the result, so the store is skipped.
void set_status(Promise* status, Promise_State state) {
  if (status) status->exchange(static_cast<uint8_t>(state));
}

// Resetting the struct clears the name along with the kept source text, so a second call on the
// same shader finds 0 and makes no GL call.
void shader_destroy(GL_Shader& shader) {
  if (shader.shader != 0) gl::api.DeleteShader(shader.shader);
  shader = {};
}

namespace {

// Returns an empty view when debug output is off, which turns the later object_label call into a
// no-op. The view points into the label's own name, so it must not outlive the label.
std::string_view label_text(const GL_Context& ctx, const Label* label) {
  if (!ctx.debug_output || !label) return {};
  return label->name;
}

// Creates immutable storage sized once for all levels, and for RGBA_UNORM8 a second name that
// reads the same texels as sRGB. No pixels are uploaded here, so the contents are undefined until
// something writes them.
void initialize_texture(GL_Context& ctx, Texture& texture) {
  GL_Texture& part = gl_part(&texture);
  part = {};
  const GLenum target = TEXTURE_TARGETS[static_cast<size_t>(texture.kind) & 3];
  const Texel_Format& f = TEXEL_FORMATS[static_cast<size_t>(texture.format)];
  // A level count of 0 is taken as 1, because GL refuses storage without levels. With 5 levels the
  // maximum level set below is 4, since GL counts levels from 0.
  const GLsizei levels = GLsizei(std::max<uint32_t>(texture.level_count, 1));
  const std::string_view label = label_text(ctx, texture.label);
  gl::api.CreateTextures(target, 1, &part.name);
  object_label(GL_TEXTURE, part.name, label);
  gl::api.TextureParameteri(part.name, GL_TEXTURE_BASE_LEVEL, 0);
  gl::api.TextureParameteri(part.name, GL_TEXTURE_MAX_LEVEL, levels - 1);
  const GLsizei w = GLsizei(texture.size[0]), h = GLsizei(texture.size[1]);
  switch (texture.kind) {
    case Texture_Kind::TEXTURE_1D: gl::api.TextureStorage1D(part.name, levels, f.internal, w); break;
    case Texture_Kind::TEXTURE_2D:
    // A cube map takes the 2D call: GL allocates the six faces itself when the target is
    // GL_TEXTURE_CUBE_MAP.
    case Texture_Kind::TEXTURE_CM: gl::api.TextureStorage2D(part.name, levels, f.internal, w, h); break;
    case Texture_Kind::TEXTURE_3D:
      // The depth of a 3D texture comes from layers, not from size, and 0 is raised to 1.
      gl::api.TextureStorage3D(part.name, levels, f.internal, w, h, GLsizei(std::max<uint32_t>(texture.layers, 1)));
      break;
  }
  // The view must follow the storage call, since GL only makes views of immutable textures.
  // GL_RGBA8 and GL_SRGB8_ALPHA8 share a view class, so the bytes are reinterpreted without a
  // copy.
  if (texture.format == Texture_Format::RGBA_UNORM8) {
    // A view needs a name that was never bound.
    gl::api.GenTextures(1, &part.view);
    // The view spans the full level range of the parent. A cube map view has to name its six faces
    // as layers; the other kinds have one.
    gl::api.TextureView(part.view, target, part.name, GL_SRGB8_ALPHA8, 0, GLuint(levels), 0,
                        texture.kind == Texture_Kind::TEXTURE_CM ? 6 : 1);
    // Labelled only now, because a name from GenTextures is not yet a texture object until
    // TextureView gives it storage.
    object_label(GL_TEXTURE, part.view, label);
  }
}

// Gives the slots a pair of timestamp queries, one for the begin and one for the end of a measured
// span. CreateQueries makes the query objects at once, so their names are valid before the first
// timestamp is recorded.
void initialize_timer(GL_Context& ctx, Timer& timer) {
  GL_Timer& part = gl_part(&timer);
  part = {};
  for (GL_Timer_Slot& slot : part.slots) {
    GLuint names[2] = {};
    gl::api.CreateQueries(GL_TIMESTAMP, 2, names);
    slot.begin = names[0];
    slot.end = names[1];
  }
  part.pending = 0;
  // The context keeps a raw pointer to this part, so the timer must stay at its address for as
  // long as the entry is in ctx.timers.
  ctx.timers.push_back(&part);
}

// Attaches textures by GL name, so the depth, stencil and color textures must have been
// initialized before the target that uses them.
void initialize_target(GL_Context& ctx, Target& target) {
  // The context's swapchain target gets no framebuffer object here, and its GL part is left as it
  // was. The command still completes in do_initialize.
  if (target.context && target.context->swapchain_target == &target) return;
  GL_Target& part = gl_part(&target);
  part = {};
  gl::api.CreateFramebuffers(1, &part.framebuffer);
  object_label(GL_FRAMEBUFFER, part.framebuffer, label_text(ctx, target.label));
  // One texture serving as both depth and stencil goes to the combined attachment point in a
  // single call. Separate textures, or just one of the two, take the branches below; depth and
  // stencil attach level 0.
  if (target.depth && target.depth == target.stencil)
    gl::api.NamedFramebufferTexture(part.framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, gl_part(target.depth).name, 0);
  else if (target.depth)
    gl::api.NamedFramebufferTexture(part.framebuffer, GL_DEPTH_ATTACHMENT, gl_part(target.depth).name, 0);
  else if (target.stencil)
    gl::api.NamedFramebufferTexture(part.framebuffer, GL_STENCIL_ATTACHMENT, gl_part(target.stencil).name, 0);
  // The slot index is kept when a texture is missing. With colors {A, null, B}, A lands on
  // GL_COLOR_ATTACHMENT0 and B on GL_COLOR_ATTACHMENT0 + 2, so shader output locations still
  // match. Entries from index 8 on are ignored.
  for (uint32_t i = 0; i < target.color_count && i < 8; ++i) {
    const Target_Attachment& a = target.colors[i];
    if (!a.texture) continue;
    // A given layer attaches that single slice or cube face. Without one the whole level is
    // attached, which for a 3D texture or cube map makes the attachment layered.
    if (a.layer)
      gl::api.NamedFramebufferTextureLayer(part.framebuffer, GL_COLOR_ATTACHMENT0 + i, gl_part(a.texture).name,
                                           GLint(a.level), GLint(*a.layer));
    else
      gl::api.NamedFramebufferTexture(part.framebuffer, GL_COLOR_ATTACHMENT0 + i, gl_part(a.texture).name,
                                      GLint(a.level));
  }
}

void initialize_heap(GL_Context& ctx, Heap& heap) {
  GL_Heap& part = gl_part(&heap);
  part = {};
  gl::api.CreateBuffers(1, &part.buffer);
  // The heap is the belt only if its context names this very heap, so heap.ctx->belt.heap must be
  // set before the command runs.
  const bool belt = heap.ctx && heap.ctx->belt.heap == &heap;
  if (belt) {
    // The mapping stays in place while the GPU uses the buffer, and coherent writes become visible
    // without an explicit flush. GL demands that persistent and coherent bits appear in the
    // storage flags too, hence the shared constant for both calls.
    const GLbitfield map = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    gl::api.NamedBufferStorage(part.buffer, GLsizeiptr(heap.capacity), nullptr, GL_DYNAMIC_STORAGE_BIT | map);
    ctx.belt_mapping = gl::api.MapNamedBufferRange(part.buffer, 0, GLsizeiptr(heap.capacity), map);
  } else {
    GLbitfield flags = GL_DYNAMIC_STORAGE_BIT;
    // Client storage is only a hint to GL about where to place the memory. Dynamic storage stays
    // set in both branches, as the buffer is immutable and could not be updated with BufferSubData
    // without it.
    if (heap.kind & HEAP_CLIENT_STORAGE) flags |= GL_CLIENT_STORAGE_BIT;
    gl::api.NamedBufferStorage(part.buffer, GLsizeiptr(heap.capacity), nullptr, flags);
  }
}

// Shared by recorders and replayers: makes count pixel buffers of size bytes. The flags decide the
// direction of mapping, read for a recorder and write for a replayer, and cannot change later
// because the storage is immutable.
void initialize_stream(GL_Stream& part, int64_t count, int64_t size, GLbitfield flags) {
  part = {};
  part.buffers = new (std::nothrow) uint32_t[size_t(count)]();
  if (!part.buffers) return;
  part.count = count;
  gl::api.CreateBuffers(GLsizei(count), part.buffers);
  for (int64_t i = 0; i < count; ++i) gl::api.NamedBufferStorage(part.buffers[i], GLsizeiptr(size), nullptr, flags);
}

// Starts the compile without asking for its result, since a status query could block until the
// driver is done; validate_shader asks later. The source text stays in the returned struct so that
// a failure can be listed with line numbers.
GL_Shader compile_shader(GLenum stage, std::string text) {
  GL_Shader s;
  s.stage = stage;
  s.shader = gl::api.CreateShader(stage);
  s.text = std::move(text);
  const GLchar* source = s.text.c_str();
  const GLint length = GLint(s.text.size());
  gl::api.ShaderSource(s.shader, 1, &source, &length);
  gl::api.CompileShader(s.shader);
  return s;
}

// Tries the binary cache first, then compiles from source. The source path either finishes here
// or, with parallel compile, hands its state to ctx.pending_programs. The status is set on the
// paths that finish here.
void initialize_program(GL_Context& ctx, Program& program, Promise* status) {
  GL_Program& part = gl_part(&program);
  part.program = gl::api.CreateProgram();
  const std::string label = program.label ? program.label->name : std::string();

  // The prelude comes first: the key covers the complete stage texts, so a
  // changed uniform declaration never loads a stale binary.
  std::optional<std::string> prelude = generate_shader_prelude(ctx.subgroups, program);
  if (!prelude) {
    set_status(status, Promise_State::FAILED);
    return;
  }
  struct Stage {
    GLenum type;
    const Shader* shader;
  };
  std::vector<Stage> stages;
  if (program.kind == Program_Kind::COMPUTE) {
    stages.push_back({GL_COMPUTE_SHADER, &program.shaders[0]});
  } else {
    stages.push_back({GL_VERTEX_SHADER, &program.shaders[0]});
    stages.push_back({GL_FRAGMENT_SHADER, &program.shaders[1]});
  }
  // A compute program fills only the first text, and the second stays empty. The key must be taken
  // before the texts are moved into compile_shader below.
  std::array<std::string, 2> texts;
  for (size_t i = 0; i < stages.size(); ++i) texts[i] = stage_text(ctx.glsl_version, *prelude, *stages[i].shader);
  const Program_Key key = program_key(texts[0], texts[1], ctx.driver_identity);

  const bool cached = !ctx.binary_formats.empty() && ctx.cache_mount;
  if (cached) {
    // A miss or a rejected binary leaves the program object usable, so the source path goes on to
    // link the same name.
    if (load_cached_program(ctx, part.program, key)) {
      set_status(status, Promise_State::COMPLETE);
      return;
    }
    // The hint takes effect at the next link, so it has to be set before LinkProgram for the
    // binary to be retrievable afterwards.
    gl::api.ProgramParameteri(part.program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
  }

  std::array<GL_Shader, 2> shaders;
  for (size_t i = 0; i < stages.size(); ++i) shaders[i] = compile_shader(stages[i].type, std::move(texts[i]));

  // Here the shaders are compiling but not yet attached or linked, and no status is queried
  // because that could wait on the driver. The pending entry takes over the shader names and
  // texts. It also keeps the raw status pointer, so the promise must outlive the entry.
  if (ctx.parallel_compile) {
    Pending_Program pending;
    pending.program = part.program;
    pending.shaders = std::move(shaders);
    pending.key = {key.low, key.high};
    pending.status = status;
    pending.label = label;
    pending.name = program.description;
    ctx.pending_programs.push_back(std::move(pending));
    return;
  }
  // Runs over both array entries; shader_destroy skips a name of 0, such as the unused second
  // entry of a compute program.
  auto destroy_all = [&] {
    for (GL_Shader& s : shaders) shader_destroy(s);
  };
  for (size_t i = 0; i < stages.size(); ++i)
    if (!validate_shader(ctx, label, program.description, shaders[i])) {
      destroy_all();
      set_status(status, Promise_State::FAILED);
      return;
    }
  for (size_t i = 0; i < stages.size(); ++i) gl::api.AttachShader(part.program, shaders[i].shader);
  gl::api.LinkProgram(part.program);
  const bool linked = validate_program(ctx, part.program, label, program.description);
  // Detached whether or not the link succeeded. A shader that is still attached is only flagged by
  // DeleteShader and would live as long as the program.
  for (size_t i = 0; i < stages.size(); ++i) gl::api.DetachShader(part.program, shaders[i].shader);
  destroy_all();
  if (!linked) {
    set_status(status, Promise_State::FAILED);
    return;
  }
  // Only a linked program has a binary to store, so this follows the link check. The function does
  // nothing when the cache is unavailable.
  cache_program(ctx, part.program, key);
  if (ctx.debug_output) object_label(GL_PROGRAM, part.program, label);
  set_status(status, Promise_State::COMPLETE);
}

}  // namespace

// ---------------------------------------------------------------- validation

bool validate_shader(const GL_Context& ctx, std::string_view label, std::string_view description,
                     const GL_Shader& shader) {
  // This query waits for the compile to finish if it is still running. On failure the driver's log
  // and a numbered source listing are printed, and the caller keeps ownership of the shader.
  GLint status = 0;
  gl::api.GetShaderiv(shader.shader, GL_COMPILE_STATUS, &status);
  if (status == 1) return true;
  GLint length = 0;
  gl::api.GetShaderiv(shader.shader, GL_INFO_LOG_LENGTH, &length);
  // An empty log ends here: the shader still counts as failed, but nothing is printed.
  if (length <= 0) return false;
  std::string log(size_t(length), '\0');
  gl::api.GetShaderInfoLog(shader.shader, length, nullptr, log.data());
  // The reported length includes the terminating NUL, so the string is cut back to the text before
  // it.
  log.resize(std::strlen(log.c_str()));
  qlog::error("\nShader validation failed for: {} {}", label, description);
  qlog::error("\n{}", log);

  int64_t error_line = 0;
  // Takes the line number from the first pair of parentheses: in a log starting "0(12) : error",
  // strtoll reads 12. For other vendors, or without such a pair, error_line stays 0 and the whole
  // text is listed.
  if (ctx.device.vendor == Device_Vendor::NVIDIA) {
    const size_t open = log.find('(');
    const size_t close = open == std::string::npos ? open : log.find(')', open);
    if (close != std::string::npos) error_line = std::strtoll(log.c_str() + open + 1, nullptr, 10);
  }
  std::vector<std::string_view> lines;
  std::string_view text = shader.text;
  // Splits on newlines into views of shader.text, without copies. A final newline adds no empty
  // line: "a\nb\n" gives two entries.
  for (size_t start = 0;;) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  const int64_t count = int64_t(lines.size());
  int64_t first = 1, last = count;
  if (error_line > 0) {
    first = std::max<int64_t>(1, error_line - 4);
    last = std::min<int64_t>(count, error_line + 5);
  }
  std::string listing;
  for (int64_t n = first; n <= last; ++n) {
    // Driver line numbers start at 1 and the vector at 0.
    const std::string_view line = lines[size_t(n - 1)];
    if (n == error_line)
      listing += fmt::format("\033[31m{:4d} \033[0m │ \033[1m{}\n\033[0m", n, line);
    else
      listing += fmt::format("{:4d}  │ {}\n", n, line);
  }
  std::fwrite(listing.data(), 1, listing.size(), stdout);
  std::fflush(stdout);
  return false;
}

// Judges a link by its status, and serves both freshly linked programs and ones loaded with
// ProgramBinary, which reports through the same GL_LINK_STATUS. A failure without an info log
// returns false silently.
bool validate_program(const GL_Context& ctx, uint32_t program, std::string_view label,
                      std::string_view description) {
  (void)ctx;
  GLint status = 0;
  gl::api.GetProgramiv(program, GL_LINK_STATUS, &status);
  if (status == 1) return true;
  GLint length = 0;
  gl::api.GetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return false;
  std::string log(size_t(length), '\0');
  gl::api.GetProgramInfoLog(program, length, nullptr, log.data());
  log.resize(std::strlen(log.c_str()));
  qlog::error("\nProgram validation failed for: {} {}", label, description);
  qlog::error("\n{}", log);
  return false;
}

// ---------------------------------------------------------------- program-binary cache

void cache_program(GL_Context& ctx, uint32_t program, Program_Key key) {
  // Storing is optional: the early returns below just mean that the next start compiles from
  // source again.
  if (ctx.binary_formats.empty() || !ctx.cache_mount) return;
  GLint size = 0;
  gl::api.GetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &size);
  if (size <= 0) return;
  std::vector<uint8_t> binary(size_t(size), 0);
  GLsizei length = 0;
  GLenum format = 0;
  gl::api.GetProgramBinary(program, size, &length, &format, binary.data());
  // The driver reports how many bytes it really wrote, which may be less than the buffer; the
  // vector is trimmed to that size so the entry carries no padding.
  if (length < 0 || length > size) return;
  binary.resize(size_t(length));
  const std::vector<uint8_t> entry = cache_entry(format, binary);
  // The results of the write and the close are ignored. A file cut short by a failed write is
  // turned down by the length check in load_cached_program.
  qio::Stream* stream = qio::stream_open_file_on(ctx.qio_ctx, ctx.cache_mount, program_key_name(key),
                                                 {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
  if (!stream) return;
  (void)qio::stream_write_all(stream, entry.data(), entry.size());
  (void)qio::stream_close(stream);
}

// Returns true only when the program is linked and ready to use; any earlier false sends the
// caller to the source path. The caller checks that ctx.cache_mount is set.
bool load_cached_program(GL_Context& ctx, uint32_t program, Program_Key key) {
  const std::string name = program_key_name(key);
  qio::Stream* stream = qio::stream_open_file_on(ctx.qio_ctx, ctx.cache_mount, name, {qio::Stream_Flag::READ});
  if (!stream) return false;
  std::optional<std::vector<uint8_t>> bytes = qio::stream_read_all(stream);
  (void)qio::stream_close(stream);
  // The header takes 24 bytes, and the last word read from it starts at 20. This check has to come
  // first so that the reads below stay inside the vector.
  if (!bytes || bytes->size() < 24) return false;
  const std::vector<uint8_t>& b = *bytes;
  // Assembles a little-endian word whatever the byte order of the host. Bytes 00 02 00 00 give 2
  // << 8 = 512. The casts come before the shifts, so a high top byte does not shift into the sign
  // of an int.
  auto get32 = [&](size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
  };
  if (std::memcmp(b.data(), "QVXCACHE", 8) != 0 || get32(8) != 512) return false;
  // The words are the checksum at 12, the binary format at 16 and the payload length at 20. A
  // 1024-byte file must therefore state a length of 1000.
  const int32_t length = int32_t(get32(20));
  // The binary is exactly the bytes after the header: a negative or short
  // length would hand the driver a bad size.
  if (length < 0 || uint64_t(length) != b.size() - 24) return false;
  // The checksum covers the payload alone, which is why the header fields are checked one by one.
  if (uint32_t(crc32(0L, b.data() + 24, uInt(b.size() - 24))) != get32(12)) return false;
  const int32_t format = int32_t(get32(16));
  // GL raises an error for a format that the driver does not list, so such an entry is treated as
  // a miss.
  if (std::find(ctx.binary_formats.begin(), ctx.binary_formats.end(), format) == ctx.binary_formats.end()) return false;
  gl::api.ProgramBinary(program, GLenum(format), b.data() + 24, length);
  // A driver may refuse a binary even in a known format, for example after an update. That shows
  // up as a failed link status, and the driver's log, if there is one, is printed under the cache
  // file name.
  if (!validate_program(ctx, program, name, "Unknown")) return false;
  qlog::info("Loaded cached program: {}", name);
  return true;
}

// ---------------------------------------------------------------- Initialize

void do_initialize(GL_Context& ctx, const Command_Initialize& payload, Allocator allocator) {
  (void)allocator;
  void* object = payload.resource.object;
  if (!object) return;
  // The tag decides the cast, so it must match the real type behind the untyped object pointer.
  switch (payload.resource.tag) {
    case Resource_Tag::TEXTURE: initialize_texture(ctx, *static_cast<Texture*>(object)); break;
    case Resource_Tag::TIMER: initialize_timer(ctx, *static_cast<Timer*>(object)); break;
    case Resource_Tag::TARGET: initialize_target(ctx, *static_cast<Target*>(object)); break;
    case Resource_Tag::HEAP: initialize_heap(ctx, *static_cast<Heap*>(object)); break;
    // Returns instead of breaking, because initialize_program reports its own result, which may be
    // a failure or may come later from the pending list. Falling through would mark it complete
    // too early.
    case Resource_Tag::PROGRAM:
      initialize_program(ctx, *static_cast<Program*>(object), payload.completion);
      return;
    case Resource_Tag::RECORDER: {
      auto& r = *static_cast<Recorder*>(object);
      initialize_stream(gl_part(&r), ctx.recorder_pbos, r.frame_size, GL_MAP_READ_BIT);
      break;
    }
    case Resource_Tag::REPLAYER: {
      auto& r = *static_cast<Replayer*>(object);
      initialize_stream(gl_part(&r), ctx.replayer_pbos, r.frame_size, GL_MAP_WRITE_BIT);
      break;
    }
    case Resource_Tag::NONE: break;
  }
  // Reached by the tags that break out of the switch, including NONE and the swapchain target that
  // needed no work.
  set_status(payload.completion, Promise_State::COMPLETE);
}

}  // namespace qri
