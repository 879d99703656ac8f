// The Initialize command of the OpenGL back end: textures, timers, targets,
// heaps, recorders and programs, checked by GL queries; compilation failures
// and the program-binary cache.
#include <gmock/gmock.h>

#include "backend_test_support.h"
#include "qri/validate.h"
#include "support/gl_compute/gl_spy.h"

namespace {

using namespace qri;
using qri_gl_test::Backend_Test;
using qri_gl_test::Home;
using qri_gl_test::Slot;
using test_support::Gl_Spy;
using test_support::Log_Recorder;

// Runs the command directly, without a command buffer or submit, so nothing enters the history.
// The object is passed untyped, so the tag must match its real type. Without a status the caller
// gets no completion value.
void initialize(GL_Context& ctx, void* object, Resource_Tag tag, Promise* status = nullptr) {
  Command_Initialize payload;
  payload.resource = {object, tag};
  payload.completion = status;
  do_initialize(ctx, payload, heap_allocator());
}

// Returns an empty string for an object without a label. Labels longer than 63 characters would be
// cut to fit the buffer.
std::string object_label_of(GLenum kind, GLuint name) {
  char text[64] = {};
  GLsizei length = 0;
  gl::api.GetObjectLabel(kind, name, sizeof text, &length, text);
  return std::string(text, size_t(length));
}

// Describes the texture without creating it; initialize() does that. An 8 by 8 texture has at most
// 4 levels (8, 4, 2, 1), so levels must not exceed 4. The 4 layers of a 3D texture become its
// depth.
void make_texture(Texture& t, Texture_Kind kind, Texture_Format format, uint32_t levels, Label* label = nullptr) {
  t.kind = kind;
  t.format = format;
  t.size = {8, 8};
  t.layers = kind == Texture_Kind::TEXTURE_3D ? 4 : 1;
  t.level_count = levels;
  t.label = label;
}

// The view is a separate GL name on the same storage and has to be deleted too. It is 0 for
// formats that get no view.
void delete_texture(Texture& t) {
  gl::api.DeleteTextures(1, &gl_part(&t).name);
  if (gl_part(&t).view) gl::api.DeleteTextures(1, &gl_part(&t).view);
}

TEST_F(Backend_Test, TexturesGetStorageViewsAndLabels) {
  ASSERT_TRUE(start());
  Label label{"Density", 0, nullptr, nullptr};
  Slot<Texture> color, cube, single_channel, volume;
  make_texture(*color, Texture_Kind::TEXTURE_2D, Texture_Format::RGBA_UNORM8, 1, &label);
  make_texture(*cube, Texture_Kind::TEXTURE_CM, Texture_Format::RGBA_UNORM8, 2);
  make_texture(*single_channel, Texture_Kind::TEXTURE_2D, Texture_Format::R_F32, 3);
  make_texture(*volume, Texture_Kind::TEXTURE_3D, Texture_Format::RG_F16, 1);
  Promise done{0};
  initialize(*ctx, color.record, Resource_Tag::TEXTURE, &done);
  // The status is already 1 when the call returns, since a texture is created within the command
  // and is not left pending.
  EXPECT_EQ(done.load(), 1);
  for (Texture* t : {cube.record, single_channel.record, volume.record}) initialize(*ctx, t, Resource_Tag::TEXTURE);

  const GL_Texture& c = gl_part(color.record);
  ASSERT_NE(c.name, 0u);
  ASSERT_NE(c.view, 0u);
  GLint format = 0, max_level = -1, layers = 0;
  gl::api.GetTextureLevelParameteriv(c.view, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  // The texture itself is RGBA_UNORM8. The view reinterprets the same texels as sRGB, so no second
  // copy is needed.
  EXPECT_EQ(format, GL_SRGB8_ALPHA8);
  gl::api.GetTextureParameteriv(c.name, GL_TEXTURE_MAX_LEVEL, &max_level);
  // The highest level is the level count less one: 0 for this texture, and 2 for the three-level
  // one below.
  EXPECT_EQ(max_level, 0);
  EXPECT_EQ(object_label_of(GL_TEXTURE, c.name), "Density");
  EXPECT_EQ(object_label_of(GL_TEXTURE, c.view), "Density");

  gl::api.GetTextureParameteriv(gl_part(cube.record).view, GL_TEXTURE_VIEW_NUM_LAYERS, &layers);
  // A cube map is described with one layer, but its view has to cover all six faces.
  EXPECT_EQ(layers, 6);
  gl::api.GetTextureParameteriv(c.view, GL_TEXTURE_VIEW_NUM_LAYERS, &layers);
  EXPECT_EQ(layers, 1);
  // R_F32 gets no sRGB view, so code that uses the view must expect 0 here.
  EXPECT_EQ(gl_part(single_channel.record).view, 0u);
  gl::api.GetTextureParameteriv(gl_part(single_channel.record).name, GL_TEXTURE_MAX_LEVEL, &max_level);
  EXPECT_EQ(max_level, 2);
  GLint depth = 0;
  gl::api.GetTextureLevelParameteriv(gl_part(volume.record).name, 0, GL_TEXTURE_DEPTH, &depth);
  EXPECT_EQ(depth, 4);
  for (Texture* t : {color.record, cube.record, single_channel.record, volume.record}) delete_texture(*t);

  // With debug output off no object is labelled.
  ctx->debug_output = false;
  Slot<Texture> quiet;
  make_texture(*quiet, Texture_Kind::TEXTURE_2D, Texture_Format::RGBA_UNORM8, 1, &label);
  initialize(*ctx, quiet.record, Resource_Tag::TEXTURE);
  EXPECT_EQ(object_label_of(GL_TEXTURE, gl_part(quiet.record).name), "");
  delete_texture(*quiet);
}

TEST_F(Backend_Test, TargetsAttachTheirTextures) {
  ASSERT_TRUE(start());
  auto core = std::make_unique<Context>();
  Slot<Texture> depth_stencil, layered;
  make_texture(*depth_stencil, Texture_Kind::TEXTURE_2D, Texture_Format::D24_S8, 1);
  make_texture(*layered, Texture_Kind::TEXTURE_3D, Texture_Format::RGBA_F16, 1);
  initialize(*ctx, depth_stencil.record, Resource_Tag::TEXTURE);
  initialize(*ctx, layered.record, Resource_Tag::TEXTURE);

  Slot<Target> swapchain, target;
  swapchain->context = core.get();
  // This link is what marks the target as the swapchain. Such a target uses framebuffer 0, so no
  // object is created for it.
  core->swapchain_target = swapchain.record;
  target->context = core.get();
  // The same texture in both places must lead to one attachment at the combined depth-stencil
  // point, not to two separate ones.
  target->depth = target->stencil = depth_stencil.record;
  // The last value is the layer. It is not 0, so a layer that got lost on the way would show in
  // the query below.
  target->colors[0] = {layered.record, 0, 2};
  target->color_count = 1;
  {
    Gl_Spy<&gl::Api::CreateFramebuffers> create;
    Gl_Spy<&gl::Api::NamedFramebufferTexture> attach;
    Gl_Spy<&gl::Api::NamedFramebufferTextureLayer> attach_layer;
    // Only the depth-stencil texture may be attached whole. The colour attachment names a layer
    // and so goes through NamedFramebufferTextureLayer.
    attach.on_call = [](GLuint, GLenum point, GLuint, GLint) { EXPECT_EQ(point, GLenum(GL_DEPTH_STENCIL_ATTACHMENT)); };
    initialize(*ctx, swapchain.record, Resource_Tag::TARGET);
    EXPECT_EQ(create.calls, 0);
    EXPECT_EQ(gl_part(swapchain.record).framebuffer, 0u);
    initialize(*ctx, target.record, Resource_Tag::TARGET);
    EXPECT_EQ(create.calls, 1);
    EXPECT_EQ(attach.calls, 1);
    EXPECT_EQ(attach_layer.calls, 1);
  }
  const GLuint fb = gl_part(target.record).framebuffer;
  ASSERT_NE(fb, 0u);
  GLint name = 0, layer = -1;
  // Asks for the stencil point alone, to show that the combined attachment filled it as well.
  gl::api.GetNamedFramebufferAttachmentParameteriv(fb, GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                                   &name);
  EXPECT_EQ(GLuint(name), gl_part(depth_stencil.record).name);
  gl::api.GetNamedFramebufferAttachmentParameteriv(fb, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER,
                                                   &layer);
  EXPECT_EQ(layer, 2);
  // Puts the name in the cache so that destroying the target has something to forget. GL falls
  // back to framebuffer 0 when the bound one is deleted and may hand out the same name again, so a
  // stale cached name could suppress a bind that is needed.
  bind_draw_framebuffer(*ctx, fb);
  do_destroy(*ctx, {{target.record, Resource_Tag::TARGET}});
  EXPECT_EQ(gl::api.IsFramebuffer(fb), GL_FALSE);
  EXPECT_EQ(ctx->draw_framebuffer, 0u);
  delete_texture(*depth_stencil);
  delete_texture(*layered);
}

TEST_F(Backend_Test, OnlyTheBeltHeapIsMapped) {
  ASSERT_TRUE(start({{"RECORDER_PBOS", "2"}}));
  auto core = std::make_unique<Context>();
  Slot<Heap> belt, other;
  belt->ctx = other->ctx = core.get();
  belt->capacity = other->capacity = 1 << 16;
  other->kind = HEAP_CLIENT_STORAGE;
  // The belt heap is recognised by this pointer in its context and not by anything in the heap
  // itself.
  core->belt.heap = belt.record;
  // The ordinary heap goes first, so that a mapping made for it by mistake would be seen in the
  // next line.
  initialize(*ctx, other.record, Resource_Tag::HEAP);
  EXPECT_EQ(ctx->belt_mapping, nullptr);
  initialize(*ctx, belt.record, Resource_Tag::HEAP);
  ASSERT_NE(ctx->belt_mapping, nullptr);
  // The mapping is also what the back end hands out as its native handle.
  EXPECT_EQ(gl_backend().native_handle(ctx), ctx->belt_mapping);
  static_cast<uint8_t*>(ctx->belt_mapping)[100] = 7;  // writable memory

  GLint mapped = 0, flags = 0;
  gl::api.GetNamedBufferParameteriv(gl_part(belt.record).buffer, GL_BUFFER_MAPPED, &mapped);
  EXPECT_EQ(mapped, GL_TRUE);
  gl::api.GetNamedBufferParameteriv(gl_part(belt.record).buffer, GL_BUFFER_STORAGE_FLAGS, &flags);
  // Storage flags are fixed when the buffer is created, so both bits must be requested then.
  // Persistent keeps the mapping valid while GL uses the buffer; coherent makes writes visible
  // without an explicit flush.
  EXPECT_EQ(flags & (GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT), GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT);
  gl::api.GetNamedBufferParameteriv(gl_part(other.record).buffer, GL_BUFFER_MAPPED, &mapped);
  EXPECT_EQ(mapped, GL_FALSE);
  gl::api.GetNamedBufferParameteriv(gl_part(other.record).buffer, GL_BUFFER_STORAGE_FLAGS, &flags);
  EXPECT_NE(flags & GL_CLIENT_STORAGE_BIT, 0);

  Slot<Recorder> recorder;
  recorder->frame_size = 4096;
  initialize(*ctx, recorder.record, Resource_Tag::RECORDER);
  // A reference into the slot's record, so the checks after the destroy see the same fields being
  // reset.
  GL_Stream& pbos = gl_part(recorder.record);
  // The count comes from the RECORDER_PBOS option given at start-up, and each buffer holds one
  // frame of frame_size bytes.
  ASSERT_EQ(pbos.count, 2);
  for (int64_t i = 0; i < pbos.count; ++i) {
    GLint size = 0;
    gl::api.GetNamedBufferParameteriv(pbos.buffers[i], GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 4096);
  }
  // Saved first because destroying the recorder also drops the array that holds the names.
  const GLuint first_pbo = pbos.buffers[0];
  do_destroy(*ctx, {{recorder.record, Resource_Tag::RECORDER}});
  EXPECT_EQ(gl::api.IsBuffer(first_pbo), GL_FALSE);
  EXPECT_EQ(pbos.buffers, nullptr);

  Slot<Timer> timer;
  initialize(*ctx, timer.record, Resource_Tag::TIMER);
  ASSERT_EQ(ctx->timers.size(), 1u);
  // The context keeps a pointer into the timer's own record. Destroy must take it out of the list,
  // or the pointer would outlive the timer.
  EXPECT_EQ(ctx->timers[0], &gl_part(timer.record));
  for (const GL_Timer_Slot& s : gl_part(timer.record).slots) {
    EXPECT_NE(s.begin, 0u);
    // The two ends of a measurement need separate query objects.
    EXPECT_NE(s.end, s.begin);
  }
  const GLuint first_query = gl_part(timer.record).slots[0].begin;
  do_destroy(*ctx, {{timer.record, Resource_Tag::TIMER}});
  EXPECT_TRUE(ctx->timers.empty());
  EXPECT_EQ(gl::api.IsQuery(first_query), GL_FALSE);
  for (Heap* h : {belt.record, other.record}) {
    // Only the belt heap was mapped, and unmapping a buffer that is not mapped is a GL error.
    if (h == belt.record) gl::api.UnmapNamedBuffer(gl_part(h).buffer);
    gl::api.DeleteBuffers(1, &gl_part(h).buffer);
  }
}

// ---------------------------------------------------------------- programs

constexpr const char* VERTEX = "void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
// Neither source has a #version line; the back end puts one in front, followed by its prelude.
constexpr const char* FRAGMENT = "layout(location = 0) out vec4 o_color;\nvoid main() { o_color = vec4(1.0); }\n";

// Owns everything a compile refers to. The program holds the address of label, and a pending
// compile holds the address of status, so an instance must outlive any entry it has in
// pending_programs.
struct Test_Program {
  Slot<Program> slot;
  Label label{"Blur", 0, nullptr, nullptr};
  Promise status{0};
  Test_Program(const char* vertex, const char* fragment) {
    Program& p = *slot;
    p.label = &label;
    p.description = "blur.glsl FOR_MAIN";
    p.kind = Program_Kind::RASTER;
    const InOut_Table none;
    shader_init(p.shaders[0], Shader_Kind::VERTEX, vertex, none, none, std::nullopt, {});
    shader_init(p.shaders[1], Shader_Kind::FRAGMENT, fragment, none, none, std::nullopt, {});
  }
  // Calls GL, so it has to run while the context is alive. A program that has already been
  // destroyed has the name 0 and is skipped.
  ~Test_Program() {
    shader_fini(slot->shaders[0]);
    shader_fini(slot->shaders[1]);
    if (gl_part(slot.record).program) gl::api.DeleteProgram(gl_part(slot.record).program);
  }
  GLuint program() { return gl_part(slot.record).program; }
};

void compile(GL_Context& ctx, Test_Program& t) { initialize(ctx, t.slot.record, Resource_Tag::PROGRAM, &t.status); }

TEST_F(Backend_Test, ProgramsCompileAtOnceOrInParallel) {
  ASSERT_TRUE(start({{"PARALLEL_SHADER_COMPILE", "0"}}));
  Test_Program immediate(VERTEX, FRAGMENT);
  {
    Gl_Spy<&gl::Api::DeleteShader> del;
    compile(*ctx, immediate);
    EXPECT_EQ(del.calls, 2);  // the stages do not outlive the command
  }
  EXPECT_EQ(immediate.status.load(), 1);
  GLint linked = 0;
  gl::api.GetProgramiv(immediate.program(), GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);
  EXPECT_EQ(object_label_of(GL_PROGRAM, immediate.program()), "Blur");
  EXPECT_TRUE(ctx->pending_programs.empty());

  // Forced on whatever the driver offers, so that the queueing path is tested everywhere. From
  // here on a compile leaves its status at 0 and adds an entry to the queue.
  ctx->parallel_compile = true;
  Test_Program parallel(VERTEX, FRAGMENT);
  compile(*ctx, parallel);
  EXPECT_EQ(parallel.status.load(), 0);
  ASSERT_EQ(ctx->pending_programs.size(), 1u);
  Pending_Program& pending = ctx->pending_programs[0];
  EXPECT_EQ(pending.program, parallel.program());
  EXPECT_EQ(pending.state, Pending_State::COMPILING);
  // The entry keeps the address of the status so that the later link can report to the caller.
  EXPECT_EQ(pending.status, &parallel.status);
  EXPECT_EQ(pending.label, "Blur");
  EXPECT_EQ(pending.name, "blur.glsl FOR_MAIN");
  EXPECT_EQ(pending.shaders[0].stage, GLenum(GL_VERTEX_SHADER));
  // The entry keeps the full text sent to the driver, from the version line to the source, since a
  // failure found later still has to be listed.
  EXPECT_TRUE(pending.shaders[1].text.ends_with(FRAGMENT));
  EXPECT_TRUE(pending.shaders[1].text.starts_with(std::string(ctx->glsl_version) + "\n"));
  // Nothing links this program in the test, so its stages are deleted by hand. The queue is
  // emptied because its entry points to the status of parallel, which goes away at the end of the
  // test.
  for (GL_Shader& s : pending.shaders) gl::api.DeleteShader(s.shader);
  ctx->pending_programs.clear();
}

TEST_F(Backend_Test, AFailingStageIsListedAndBothStagesDeleted) {
  ASSERT_TRUE(start({{"PARALLEL_SHADER_COMPILE", "0"}}));
  Test_Program broken("void main() { gl_Position = nothing; }\n", FRAGMENT);
  Log_Recorder log;
  Gl_Spy<&gl::Api::DeleteShader> del;
  int status_queries = 0;
  Gl_Spy<&gl::Api::GetShaderiv> query;
  // GetShaderiv also serves other queries, such as the length of the info log, so only the compile
  // status is counted.
  query.on_call = [&](GLuint, GLenum pname, GLint*) { status_queries += pname == GL_COMPILE_STATUS; };
  // The source listing goes to standard output while the errors go to the logger, so the two are
  // collected separately.
  testing::internal::CaptureStdout();
  compile(*ctx, broken);
  const std::string listing = testing::internal::GetCapturedStdout();
  EXPECT_EQ(broken.status.load(), 2);
  // Both stages were submitted before the first was checked, so the one that was not looked at has
  // to be deleted too.
  EXPECT_EQ(del.calls, 2);
  EXPECT_EQ(status_queries, 1);  // the fragment stage is not validated
  const std::vector<std::string> errors = log.errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "\nShader validation failed for: Blur blur.glsl FOR_MAIN");
  EXPECT_TRUE(errors[1].starts_with("\n"));
  EXPECT_NE(errors[1].find("nothing"), std::string::npos);
  EXPECT_THAT(listing, testing::StartsWith("   1  │ " + std::string(ctx->glsl_version) + "\n"));
  // The program's own first line is number 8, because the version line and the prelude take up
  // seven lines before it.
  EXPECT_NE(listing.find("   8  │ void main() { gl_Position = nothing; }\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("\033[31m"), std::string::npos);
  EXPECT_FALSE(ctx->device_lost.load());
}

TEST_F(Backend_Test, OnNvidiaTheListingCentresOnTheErrorLine) {
  ASSERT_TRUE(start({{"PARALLEL_SHADER_COMPILE", "0"}}));
  // Pretends to be another vendor, as the listing depends on how that vendor writes line numbers.
  ctx->device.vendor = Device_Vendor::NVIDIA;
  std::string source;
  for (int i = 8; i <= 30; ++i) source += "// line " + std::to_string(i) + "\n";
  source += "void main() { gl_Position = nothing; }\n";
  Test_Program broken(source.c_str(), FRAGMENT);
  Gl_Spy<&gl::Api::GetShaderInfoLog> info;
  info.replace = [](auto, GLuint, GLsizei size, GLsizei* length, GLchar* out) {
    const std::string text = "0(12) : error C1008: undefined variable";
    std::snprintf(out, size_t(size), "%s", text.c_str());
    if (length) *length = GLsizei(text.size());
  };
  Log_Recorder log;
  testing::internal::CaptureStdout();
  compile(*ctx, broken);
  const std::string listing = testing::internal::GetCapturedStdout();
  EXPECT_EQ(broken.status.load(), 2);
  EXPECT_THAT(listing, testing::StartsWith("   8  │ // line 8\n"));
  // The window runs from four lines before the error to five after it: 12 - 4 = 8 and 12 + 5 = 17,
  // which makes ten lines.
  EXPECT_THAT(listing, testing::EndsWith("  17  │ // line 17\n"));
  // Red for the number and bold for the text, each followed by a reset so that the next lines are
  // printed plainly.
  EXPECT_NE(listing.find("\033[31m  12 \033[0m │ \033[1m// line 12\n\033[0m"), std::string::npos) << listing;
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 10);
}

TEST_F(Backend_Test, ALinkFailureIsReported) {
  ASSERT_TRUE(start({{"PARALLEL_SHADER_COMPILE", "0"}}));
  Test_Program unlinked("void helper() {}\n", FRAGMENT);  // no main: compiles, does not link
  Log_Recorder log;
  testing::internal::CaptureStdout();
  compile(*ctx, unlinked);
  // Both stages compiled, so there is no faulty source to list and the failure appears in the log
  // alone.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(unlinked.status.load(), 2);
  ASSERT_FALSE(log.errors().empty());
  EXPECT_EQ(log.errors()[0], "\nProgram validation failed for: Blur blur.glsl FOR_MAIN");
}

TEST_F(Backend_Test, APreludeWithoutASubgroupPathFailsTheProgram) {
  ASSERT_TRUE(start({{"PARALLEL_SHADER_COMPILE", "0"}}));
  // Removes every subgroup path the driver offered, so the vote feature added below cannot be
  // provided.
  ctx->subgroups = {};
  Test_Program p(VERTEX, FRAGMENT);
  p.slot->features.add(Shader_Feature::SUBGROUP_VOTE);
  Gl_Spy<&gl::Api::CreateShader> create;
  compile(*ctx, p);
  EXPECT_EQ(p.status.load(), 2);
  // The prelude is worked out before any stage is created, so this failure leaves no shader
  // objects behind.
  EXPECT_EQ(create.calls, 0);
  EXPECT_NE(p.program(), 0u);  // deleted by the program's Destroy
}

// ---------------------------------------------------------------- program-binary cache

// Runs a Python check on the archive; "ok" on success.
std::string python(const std::string& script, const std::filesystem::path& archive) {
  // The quoted end marker keeps the shell from expanding anything in the script. Error output is
  // merged in, so a failed assertion in Python appears in the compared text.
  return test_support::run_command("python3 - " + archive.string() + " 2>&1 <<'PYTHON_END'\n" + script + "PYTHON_END\n")
      .output;
}

// Spells out the entry format separately from the C++ code: a 24-byte little-endian header with 8
// bytes of magic, then version, checksum, format and length at 4 bytes each, then the binary. The
// checksum covers only the bytes after the header. The last line prints a checksum of the whole
// entry, so equal output means unchanged content.
constexpr const char* CHECK_ENTRIES = R"(import sys, struct, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
names = z.namelist()
assert len(names) == 1, names
data = z.read(names[0])
magic, version, crc, fmt, length = struct.unpack('<8sIIIi', data[:24])
assert magic == b'QVXCACHE' and version == 512, (magic, version)
assert zlib.crc32(data[24:]) == crc
assert length == len(data) - 24
print('ok', names[0], zlib.crc32(data))
)";

// Rewrites the one entry of the archive; the Python expression maps the old
// bytes to the new.
std::string damage(const std::filesystem::path& archive, const std::string& expression) {
  // The expression is pasted into the script and sees the old bytes as data. The archive is
  // rewritten under the same entry name with a correct zip checksum, so the lookup still succeeds
  // and only the back end's own checks can notice the damage.
  return python(std::string(R"(import sys, struct, zipfile
z = zipfile.ZipFile(sys.argv[1])
name = z.namelist()[0]
data = z.read(name)
z.close()
data = )") + expression + R"(
with zipfile.ZipFile(sys.argv[1], 'w') as out:
    out.writestr(name, data)
print('ok')
)",
                archive);
}

// The home lives as long as the test, so an archive written by one run is there for the next, as
// it would be between two launches of a program.
class Cache_Test : public Backend_Test {
 protected:
  // Starts the back end on the home, compiles one program and stops.
  struct Run {
    // Stays at -1 when the back end does not start, which no finished compile reports in these
    // tests.
    int status = -1;
    int shader_sources = 0;
    int program_binaries = 0;
    bool device_lost = false;
    std::vector<std::string> infos;
  };
  // Compiles at once by default, so that the status is final as soon as compile() returns. Options
  // passed by a caller replace this default and have to repeat it.
  Run run(std::map<std::string, std::string, std::less<>> options = {{"PARALLEL_SHADER_COMPILE", "0"}}) {
    Run r;
    Log_Recorder log;
    if (!start(options, true, home.fs.get())) return r;
    {
      // The inner block ends before stop(), because the program's destructor still needs the
      // context. The counts are copied out while the spies exist.
      Gl_Spy<&gl::Api::ShaderSource> sources;
      Gl_Spy<&gl::Api::ProgramBinary> binaries;
      Test_Program p(VERTEX, FRAGMENT);
      compile(*ctx, p);
      r.status = p.status.load();
      r.shader_sources = sources.calls;
      r.program_binaries = binaries.calls;
      r.device_lost = ctx->device_lost.load();
    }
    // The archive is examined after this point, once the back end has let go of it.
    stop();
    r.infos = log.at_level(Log_Level::INFO);
    return r;
  }
  bool loaded_from_cache(const Run& r) {
    for (const std::string& line : r.infos)
      if (line.starts_with("Loaded cached program: ")) return true;
    return false;
  }
  Home home;
};

TEST_F(Cache_Test, AStoredBinarySkipsCompilation) {
  ASSERT_TRUE(home.started);
  const Run first = run();
  ASSERT_EQ(first.status, 1);
  // One call for each stage: nothing was stored yet, so both were compiled from source.
  EXPECT_EQ(first.shader_sources, 2);
  ASSERT_TRUE(std::filesystem::exists(home.archive()));
  // An empty zip archive is just its 22-byte end record, so a file no larger than that holds no
  // entry.
  if (std::filesystem::file_size(home.archive()) <= 22) GTEST_SKIP() << "the driver offers no program binaries";
  EXPECT_THAT(python(CHECK_ENTRIES, home.archive()), testing::StartsWith("ok "));
  // A second, independent reader checks the archive. The shell prints the exit code, so "0" means
  // that no fault was found.
  EXPECT_EQ(test_support::run_command("unzip -tq " + home.archive().string() + " > /dev/null 2>&1; echo $?").output,
            "0\n");
  std::filesystem::copy_file(home.archive(), test_support::output_dir() / "gl-cache.zip",
                             std::filesystem::copy_options::overwrite_existing);

  const Run second = run();
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.shader_sources, 0);
  // The program came from a single ProgramBinary call and no source was sent.
  EXPECT_EQ(second.program_binaries, 1);
  EXPECT_TRUE(loaded_from_cache(second));

  // With binaries off the archive is neither read nor written.
  const std::string before = python(CHECK_ENTRIES, home.archive());
  const Run off = run({{"PARALLEL_SHADER_COMPILE", "0"}, {"USE_BINARY_PROGRAMS", "0"}});
  EXPECT_EQ(off.status, 1);
  EXPECT_EQ(off.shader_sources, 2);
  EXPECT_EQ(off.program_binaries, 0);
  // The output includes the checksum of the whole entry, so this also catches an entry rewritten
  // with other bytes.
  EXPECT_EQ(python(CHECK_ENTRIES, home.archive()), before);
  EXPECT_FALSE(loaded_from_cache(off));
}

TEST_F(Cache_Test, ADamagedEntryIsAMissAndIsRewritten) {
  ASSERT_TRUE(home.started);
  ASSERT_EQ(run().status, 1);
  if (std::filesystem::file_size(home.archive()) <= 22) GTEST_SKIP() << "the driver offers no program binaries";
  struct Row {
    const char* what;
    const char* expression;
    bool reaches_driver;
  };
  // Byte 30 lies past the 24-byte header, so flipping it breaks the checksum, as do the extra
  // bytes at the end. The length at offset 20 and the format at offset 16 are outside the checksum
  // and need checks of their own. Twenty bytes are less than a header. Each row has to be refused
  // before the driver sees it.
  const Row rows[] = {
      {"flipped byte", "data[:30] + bytes([data[30] ^ 0xFF]) + data[31:]", false},
      {"trailing bytes", "data + b'xyz'", false},
      {"negative length", "data[:20] + struct.pack('<i', -8) + data[24:]", false},
      {"unknown format", "data[:16] + struct.pack('<I', 0x1234) + data[20:]", false},
      {"short entry", "data[:20]", false},
  };
  // A miss compiles from source and stores a good entry again, so every row starts from an intact
  // archive.
  for (const Row& r : rows) {
    ASSERT_EQ(damage(home.archive(), r.expression), "ok\n") << r.what;
    const Run miss = run();
    EXPECT_EQ(miss.status, 1) << r.what;
    EXPECT_EQ(miss.shader_sources, 2) << r.what;
    EXPECT_EQ(miss.program_binaries, r.reaches_driver ? 1 : 0) << r.what;
    // A bad entry costs a compile and nothing more; it must not end up as a GL error.
    EXPECT_FALSE(miss.device_lost) << r.what;
    EXPECT_FALSE(loaded_from_cache(miss)) << r.what;
    EXPECT_THAT(python(CHECK_ENTRIES, home.archive()), testing::StartsWith("ok ")) << r.what;
  }
}

TEST_F(Cache_Test, AChangedUniformKindIsAMiss) {
  ASSERT_TRUE(home.started);
  auto compile_with = [&](Value_Kind kind) {
    Log_Recorder log;
    EXPECT_TRUE(start({{"PARALLEL_SHADER_COMPILE", "0"}}, true, home.fs.get()));
    int sources = 0;
    {
      Gl_Spy<&gl::Api::ShaderSource> spy;
      Test_Program p(VERTEX, FRAGMENT);
      // The uniform is not used by the shader text. Its kind can affect only what the back end
      // generates ahead of that text.
      p.slot->uniforms.push_back({p.slot.record, "u_scale", 0, 0, {kind, std::nullopt, std::nullopt}});
      assign_registers(*p.slot);
      compile(*ctx, p);
      EXPECT_EQ(p.status.load(), 1);
      // assign_registers leaves storage that the test has to release. The alignment given to
      // delete must match the one used for the allocation.
      for (Uniform_Register& r : p.slot->registers) ::operator delete[](r.data, std::align_val_t{16});
      sources = spy.calls;
    }
    stop();
    return sources;
  };
  // The three calls go miss, hit, miss: the first stores the binary, the second finds it, and the
  // third must not be given a binary made for a FLOAT.
  EXPECT_EQ(compile_with(Value_Kind::FLOAT), 2);
  if (std::filesystem::file_size(home.archive()) <= 22) GTEST_SKIP() << "the driver offers no program binaries";
  EXPECT_EQ(compile_with(Value_Kind::FLOAT), 0);
  EXPECT_EQ(compile_with(Value_Kind::VEC2), 2);  // same shader text, another prelude
}

TEST_F(Cache_Test, AnUnusableArchiveDisablesCaching) {
  ASSERT_TRUE(home.started);
  // Opening the path as an archive must fail, yet start() still has to succeed: the cache is
  // optional.
  std::filesystem::create_directories(home.archive());  // a folder where the archive belongs
  Log_Recorder log;
  ASSERT_TRUE(start({}, true, home.fs.get()));
  EXPECT_EQ(ctx->cache_mount, nullptr);
  EXPECT_THAT(log.errors(), testing::Contains("Could not create GL cache, caching has been disabled."));
  stop();
}

TEST_F(Cache_Test, TeardownUnmountsAfterTheContextIsGone) {
  ASSERT_TRUE(home.started);
  ASSERT_TRUE(start({}, true, home.fs.get()));
  ASSERT_NE(ctx->cache_mount, nullptr);
  // Asks the file system rather than ctx, whose fields cannot be relied on after stop().
  auto mounted = [&] {
    for (const qio::Mount_Info& m : qio::mounts(home.fs.get()))
      if (m.label == "gl") return true;
    return false;
  };
  EXPECT_TRUE(mounted());
  stop();
  EXPECT_FALSE(mounted());
  // Unmounting leaves the file in place for the next start.
  EXPECT_TRUE(std::filesystem::exists(home.archive()));
}

namespace frames {

using namespace qri;

TEST_F(Backend_Test, UpdateLinksParallelCompilesAndSetsTheirStatus) {
  ASSERT_TRUE(start());
  // Set by hand so that both programs are queued even on a driver without the extension.
  ctx->parallel_compile = true;
  Test_Program good(VERTEX, FRAGMENT), bad("void main() { gl_Position = nothing; }\n", FRAGMENT);
  compile(*ctx, good);
  compile(*ctx, bad);
  ASSERT_EQ(ctx->pending_programs.size(), 2u);
  Log_Recorder log;
  // The bad program prints its source listing. It is captured to keep it out of the test's output,
  // and the text is dropped.
  testing::internal::CaptureStdout();
  // The driver finishes in its own time, so updates are repeated until the queue is empty. A
  // failing program leaves the queue as well.
  EXPECT_TRUE(qri_gl_test::update_until_no_program_pends(*ctx));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ctx->pending_programs.empty());
  EXPECT_EQ(good.status.load(), 1);
  EXPECT_EQ(bad.status.load(), 2);
  GLint linked = 0;
  gl::api.GetProgramiv(good.program(), GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);
  EXPECT_EQ(log.errors().size(), 2u);  // the failing stage's two lines
}

TEST_F(Backend_Test, DestroyDeletesObjectsAndForgetsTheirBindings) {
  Log_Recorder log;
  ASSERT_TRUE(start({{"PARALLEL_SHADER_COMPILE", "0"}}));
  Slot<Texture> texture;
  make_texture(*texture, Texture_Kind::TEXTURE_2D, Texture_Format::RGBA_UNORM8, 1);
  initialize(*ctx, texture.record, Resource_Tag::TEXTURE);
  // A copy, because the names are still needed after the record has been destroyed.
  const GL_Texture names = gl_part(texture.record);
  // These two bindings are written into the cache alone. That is enough, as the check is whether
  // Destroy clears every slot that holds one of the names, view and texture alike.
  ctx->texture_units[3] = names.view;
  ctx->image_units[1].name = names.name;
  Test_Program program(VERTEX, FRAGMENT);
  compile(*ctx, program);
  const GLuint program_name = program.program();
  // GL puts off deleting a program for as long as it is current, so Destroy has to deal with the
  // binding as well as the object.
  use_program(*ctx, program_name);

  Gl_Spy<&gl::Api::DeleteTextures> delete_textures;
  Gl_Spy<&gl::Api::DeleteProgram> delete_program;
  do_destroy(*ctx, {{texture.record, Resource_Tag::TEXTURE}});
  do_destroy(*ctx, {{program.slot.record, Resource_Tag::PROGRAM}});
  EXPECT_EQ(delete_textures.calls, 2);  // the texture and its view
  EXPECT_EQ(delete_program.calls, 1);
  EXPECT_EQ(ctx->texture_units[3], 0u);
  EXPECT_EQ(ctx->image_units[1].name, 0u);
  EXPECT_EQ(ctx->current_program, 0u);
  EXPECT_EQ(gl::api.IsTexture(names.name), GL_FALSE);
  // The name is reset to 0, so the destructor of Test_Program does not delete the program a second
  // time.
  EXPECT_EQ(program.program(), 0u);
  // Destroy is recorded in the history like every command.
  Command_Buffer buffer;
  // The command is built in place in these bytes, so they need an alignment that suits it.
  alignas(16) uint8_t bytes[256] = {};
  auto* command = new (bytes) Command{Command_Kind::DESTROY, command_record_size(sizeof(Command_Destroy)), {}};
  // The payload follows the header within the same record. It lists no resources, so the submit
  // has nothing to delete and shows only that the command is handled and recorded.
  new (command_payload<Command_Destroy>(command)) Command_Destroy{};
  buffer.data = bytes;
  buffer.capacity = sizeof bytes;
  // The buffer ends exactly after this one record, which is where the reader has to stop.
  buffer.used = command->size;
  EXPECT_TRUE(gl_backend().submit(ctx, buffer, heap_allocator()));
  EXPECT_THAT(log.errors(), testing::IsEmpty());
  // The earlier initialize and destroy calls bypassed submit and left no trace, so this command is
  // the only entry.
  ASSERT_EQ(ctx->command_history.size(), 1u);
  EXPECT_EQ(ctx->command_history[0].kind, Command_Kind::DESTROY);
}

}  // namespace frames

}  // namespace
