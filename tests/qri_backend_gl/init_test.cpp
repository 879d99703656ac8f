// Start-up, present, teardown, the state cache and debug output of the
// OpenGL back end, on its own context on a hidden window.
#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include "backend_test_support.h"
#include "qri/validate.h"
#include "support/gl_compute/gl_spy.h"

namespace {

using namespace qri;
using qri_gl_test::Backend_Test;
using test_support::Gl_Spy;
using test_support::Log_Recorder;

// Matches the level as well as the text, and only the start of the text, because the rest of such
// a line comes from the driver and differs between machines.
bool logged_starting(const Log_Recorder& log, Log_Level level, std::string_view prefix) {
  for (const auto& l : log.lines)
    if (l.level == level && std::string_view(l.text).starts_with(prefix)) return true;
  return false;
}

TEST_F(Backend_Test, StartsOnTheWindowWithTheDriversCapabilities) {
  // The recorder has to exist before start(), as the lines checked below are logged during
  // start-up.
  Log_Recorder log;
  ASSERT_TRUE(start());
  EXPECT_TRUE(logged_starting(log, Log_Level::INFO, "VENDOR: "));
  EXPECT_TRUE(logged_starting(log, Log_Level::INFO, "RENDERER: "));
  EXPECT_TRUE(logged_starting(log, Log_Level::INFO, "VERSION: "));
  EXPECT_TRUE(log.has_info("Using SAMPLER_CACHE_SIZE = 16"));
  EXPECT_TRUE(log.has_info("Using VERTEX_ARRAY_CACHE_SIZE = 16"));
  EXPECT_TRUE(gl::loaded());
  EXPECT_EQ(SDL_GL_GetCurrentContext(), ctx->gl_context);

  EXPECT_EQ(ctx->api.name, "OpenGL");
  ASSERT_EQ(ctx->api.major, 4);
  ASSERT_GE(ctx->api.minor, 5);
  // The GLSL version follows the context's minor version: 4.5 gives 450, 4.6 or later gives 460.
  EXPECT_EQ(ctx->glsl_version, ctx->api.minor >= 6 ? "#version 460 core" : "#version 450 core");
  EXPECT_TRUE(has_glsl_extension(*ctx, "GL_ARB_shader_ballot"));
  EXPECT_FALSE(has_glsl_extension(*ctx, "GL_NO_such_extension"));
  // The compiler's complaint is a warning: failed programs report through
  // their status, they do not lose the device.
  EXPECT_FALSE(ctx->device_lost.load());

  // Mesa's llvmpipe: the ARB ballot and vote paths, no KHR subgroups.
  EXPECT_TRUE(ctx->subgroups.arb_shader_ballot);
  EXPECT_TRUE(ctx->subgroups.arb_shader_group_vote);
  EXPECT_FALSE(ctx->subgroups.khr_subgroup_basic);
  // Parallel compilation depends on the driver, so neither answer is demanded; the log line and
  // the flag only have to agree.
  EXPECT_EQ(log.has_info("Using GL_ARB_parallel_shader_compile"), ctx->parallel_compile);
  EXPECT_TRUE(ctx->debug_output);
  EXPECT_FALSE(ctx->device_lost.load());
  EXPECT_EQ(ctx->debugger, GL_Debugger::NONE);

  // What init set reached GL through the cache.
  GLint viewport[4] = {};
  // Reads the value back from GL itself. Checking the cached copy alone would miss a cache that
  // was filled without the call being made.
  gl::api.GetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], width);
  EXPECT_EQ(viewport[3], height);
  EXPECT_EQ(ctx->render_state.viewport.width, uint32_t(width));
  GLint unpack = 0, pack = 0;
  gl::api.GetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
  gl::api.GetIntegerv(GL_PACK_ALIGNMENT, &pack);
  // GL's own default for both alignments is 4, so reading 1 shows that start-up changed them. With
  // 1, rows follow each other without padding.
  EXPECT_EQ(unpack, 1);
  EXPECT_EQ(pack, 1);
  GLint clip = 0;
  gl::api.GetIntegerv(GL_CLIP_DEPTH_MODE, &clip);
  // The GL default is GL_NEGATIVE_ONE_TO_ONE, so this too can only come from start-up.
  EXPECT_EQ(clip, GL_ZERO_TO_ONE);

  const Backend_Sizes sizes = gl_backend().sizes();
  EXPECT_EQ(sizes.context, sizeof(GL_Context));
  EXPECT_EQ(sizes.texture, sizeof(GL_Texture));
  register_gl_backend();
  ASSERT_NE(find_backend("qri-gl"), nullptr);
  EXPECT_EQ(find_backend("qri-gl")->init, &gl_init);
}

TEST_F(Backend_Test, PresentRebindsTheWindowsFramebuffer) {
  ASSERT_TRUE(start());
  // Only the cached name changes here; GL keeps its real binding. That is enough for gl_present to
  // see a difference and bind again.
  ctx->draw_framebuffer = ctx->default_framebuffer + 7;  // as if a target were bound
  {
    Gl_Spy<&gl::Api::BindFramebuffer> bind;
    EXPECT_TRUE(gl_present(ctx, heap_allocator()));
    EXPECT_EQ(bind.calls, 1);
    EXPECT_TRUE(gl_present(ctx, heap_allocator()));
    // The second present finds the default framebuffer already in the cache and makes no call, so
    // the count stays at 1.
    EXPECT_EQ(bind.calls, 1);
  }
  EXPECT_EQ(ctx->read_framebuffer, ctx->default_framebuffer);
}

TEST_F(Backend_Test, NsightTurnsProgramBinariesOff) {
  setenv("NSIGHT_LAUNCHED", "1", 1);
  Log_Recorder log;
  const bool ok = start();
  // The variable is process-wide and a failed ASSERT leaves the test at once, so it is removed
  // before the result of start() is checked.
  unsetenv("NSIGHT_LAUNCHED");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(log.has_info("Running inside NSIGHT"));
  EXPECT_EQ(ctx->debugger, GL_Debugger::NSIGHT);
  EXPECT_TRUE(ctx->binary_formats.empty());
}

// Forwards every name but one to SDL, so that loading fails at a single known entry point while
// the others can still be found.
void* hide_one(const char* name) {
  if (std::strcmp(name, "glTextureView") == 0) return nullptr;
  return SDL_GL_GetProcAddress(name);
}

TEST_F(Backend_Test, AMissingEntryPointFailsStartUp) {
  Log_Recorder log;
  gl_backend_proc_address = hide_one;
  const bool ok = start();
  // The hook is a global. It is cleared before the checks so that later tests resolve their entry
  // points normally.
  gl_backend_proc_address = nullptr;
  EXPECT_FALSE(ok);
  EXPECT_FALSE(gl::loaded());
  EXPECT_EQ(gl::api.TextureView, nullptr);
  // hide_one does not hide glDrawArrays, yet it is null as well: after a failed load the table
  // holds no half-filled set of pointers.
  EXPECT_EQ(gl::api.DrawArrays, nullptr);
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_EQ(log.errors()[0], "Missing OpenGL entry point glTextureView");
  stop();  // the context made before the failure is deleted
}

TEST_F(Backend_Test, OptionsReachTheCaches) {
  ASSERT_TRUE(start({{"SAMPLER_CACHE_SIZE", "1000"}, {"VERTEX_ARRAY_CACHE_SIZE", "2"}, {"RECORDER_PBOS", "1"}}));
  // The requested 1000 is cut to 64, while the 2 below is taken as given.
  EXPECT_EQ(ctx->sampler_cache.capacity, 64u);
  EXPECT_EQ(ctx->vertex_array_cache.capacity, 2u);
  // A request for 1 comes out as 2. The replayer's count was not given as an option and is 3.
  EXPECT_EQ(ctx->recorder_pbos, 2);
  EXPECT_EQ(ctx->replayer_pbos, 3);
}

// ---------------------------------------------------------------- state cache

TEST_F(Backend_Test, RenderStateReachesGlOnlyWhenItChanges) {
  ASSERT_TRUE(start());
  Gl_Spy<&gl::Api::Enable> enable;
  Gl_Spy<&gl::Api::Disable> disable;
  Gl_Spy<&gl::Api::Enablei> enablei;
  Gl_Spy<&gl::Api::BlendFuncSeparatei> blend_func;
  Gl_Spy<&gl::Api::BlendEquationSeparatei> blend_eq;
  Gl_Spy<&gl::Api::ColorMaski> color_mask;
  Gl_Spy<&gl::Api::DepthRangef> depth_range;
  Gl_Spy<&gl::Api::DepthFunc> depth_func;
  Gl_Spy<&gl::Api::Scissor> scissor;
  Gl_Spy<&gl::Api::Viewport> viewport;
  Gl_Spy<&gl::Api::StencilFuncSeparate> stencil_func;
  Gl_Spy<&gl::Api::StencilOpSeparate> stencil_op;
  Gl_Spy<&gl::Api::CullFace> cull_face;
  // Sums all thirteen spies, so a stray call to any of these entry points shows up even where a
  // step checks just one of them.
  auto total = [&] {
    return enable.calls + disable.calls + enablei.calls + blend_func.calls + blend_eq.calls + color_mask.calls +
           depth_range.calls + depth_func.calls + scissor.calls + viewport.calls + stencil_func.calls +
           stencil_op.calls + cull_face.calls;
  };

  // Starting from the cached state means that the first apply finds no difference, even with all 8
  // attachments counted.
  Render_State s = ctx->render_state;
  apply_render_state(*ctx, s, 8);
  EXPECT_EQ(total(), 0);

  // Blending off: a factor change is neither sent nor kept.
  s.blend[0].src_color = 6;
  // The last argument is the number of attachments to consider; 1 limits the comparison to
  // blend[0].
  apply_render_state(*ctx, s, 1);
  EXPECT_EQ(blend_func.calls, 0);
  // The cache must keep the old factor. If it stored 6 without sending it, the step that turns
  // blending on would see no difference and GL would go on using the old factor.
  EXPECT_EQ(ctx->render_state.blend[0].src_color, 1);
  s.blend[0].enabled = true;
  apply_render_state(*ctx, s, 1);
  EXPECT_EQ(enablei.calls, 1);
  // The factor held back above is sent now, together with the enable.
  EXPECT_EQ(blend_func.calls, 1);
  EXPECT_EQ(blend_eq.calls, 0);  // the operations did not change
  // Entries past the attachment count are ignored.
  s.blend[3].write_mask = 0;
  apply_render_state(*ctx, s, 1);
  // The cache still holds the old mask for entry 3. The last step of this test depends on that
  // difference being kept.
  EXPECT_EQ(color_mask.calls, 0);
  // The sRGB flag alone costs nothing here.
  s.blend[0].srgb = true;
  apply_render_state(*ctx, s, 1);
  // The two calls so far are the one Enablei and the one BlendFuncSeparatei from turning blending
  // on.
  EXPECT_EQ(total(), 2);

  // Depth test off: the range is not sent; on: the range and compare are.
  s.depth.range_near = 0.25f;
  apply_render_state(*ctx, s, 1);
  // As with the blend factor, the new range is held back and stays pending until the test is
  // enabled.
  EXPECT_EQ(depth_range.calls, 0);
  s.depth.test = true;
  s.depth.compare = 3;
  apply_render_state(*ctx, s, 1);
  EXPECT_EQ(enable.calls, 1);
  EXPECT_EQ(depth_range.calls, 1);
  EXPECT_EQ(depth_func.calls, 1);

  // The scissor rectangle is sent only while the test is on.
  s.scissor = {1, 2, 3, 4, false};
  apply_render_state(*ctx, s, 1);
  EXPECT_EQ(scissor.calls, 0);
  s.scissor.enabled = true;
  apply_render_state(*ctx, s, 1);
  // The rectangle was changed while the test was off, so turning the test on has to send it along
  // with the enable.
  EXPECT_EQ(scissor.calls, 1);

  // Stencil: both faces once, then nothing.
  s.stencil_enabled = true;
  s.stencil_front.compare = 2;
  s.stencil_back.fail = 2;
  apply_render_state(*ctx, s, 1);
  // The front compare and the back fail operation each differ from the cache, which costs one
  // function call and one operation call. The viewport step below must not repeat them.
  EXPECT_EQ(stencil_func.calls, 1);
  EXPECT_EQ(stencil_op.calls, 1);
  s.viewport.x = 3;
  apply_render_state(*ctx, s, 1);
  EXPECT_EQ(viewport.calls, 1);
  // With every attachment counted, entry 3's write mask is sent, once.
  const int before = total();
  // Counting 8 attachments brings in entry 3, whose mask has been pending since it was skipped
  // above. The first call sends it and the second finds nothing left, hence one more call in
  // total.
  apply_render_state(*ctx, s, 8);
  apply_render_state(*ctx, s, 8);
  EXPECT_EQ(total(), before + 1);
  EXPECT_EQ(color_mask.calls, 1);

  GLint func = 0;
  gl::api.GetIntegerv(GL_DEPTH_FUNC, &func);
  EXPECT_EQ(func, GL_LEQUAL);
  GLint stencil = 0;
  // GL_STENCIL_FUNC returns the front face's function, which is the face whose compare was
  // changed.
  gl::api.GetIntegerv(GL_STENCIL_FUNC, &stencil);
  EXPECT_EQ(stencil, GL_LEQUAL);  // value 2 is LEQUAL for stencil, EQUAL for depth
}

TEST_F(Backend_Test, IndirectBuffersUnderNsightAreNeverBoundTwice) {
  ASSERT_TRUE(start());
  GLuint buffer = 0;
  gl::api.CreateBuffers(1, &buffer);
  for (GL_Debugger debugger : {GL_Debugger::NONE, GL_Debugger::NSIGHT}) {
    ctx->debugger = debugger;
    // Both slots are emptied before the spy exists, so each round starts from the same state and
    // these calls are not counted. Without this the second round would find the buffer still
    // cached in slot 1.
    bind_buffer(*ctx, 0, 0);
    bind_buffer(*ctx, 0, 1);
    Gl_Spy<&gl::Api::BindBuffer> bind;
    bind_buffer(*ctx, buffer, 0);
    bind_buffer(*ctx, buffer, 1);
    bind_buffer(*ctx, buffer, 1);
    if (debugger == GL_Debugger::NSIGHT) {
      // The calls are 1 for slot 0, then 2 to release slot 0 and bind slot 1, then 0 for the
      // repeat, which makes 3. Slot 0 therefore ends up empty in the cache.
      EXPECT_EQ(bind.calls, 3);
      EXPECT_EQ(ctx->buffer_bindings[0], 0u);
    } else {
      // Without the debugger both slots may hold the same buffer: 1 call for slot 0, 1 for slot 1
      // and 0 for the repeat.
      EXPECT_EQ(bind.calls, 2);
      EXPECT_EQ(ctx->buffer_bindings[0], buffer);
    }
    EXPECT_EQ(ctx->buffer_bindings[1], buffer);
  }
  gl::api.DeleteBuffers(1, &buffer);
}

TEST_F(Backend_Test, SingleValueBindingsCallGlOnce) {
  ASSERT_TRUE(start());
  Gl_Spy<&gl::Api::UseProgram> use;
  Gl_Spy<&gl::Api::PixelStorei> store;
  // Program 0 and the value 1 in slot 0 are what the cache holds after start-up, so setting them
  // again must not reach GL.
  use_program(*ctx, 0);
  set_pixel_store(*ctx, 0, 1);
  EXPECT_EQ(use.calls + store.calls, 0);
  set_pixel_store(*ctx, 1, 16);
  set_pixel_store(*ctx, 1, 16);
  EXPECT_EQ(store.calls, 1);
}

// ---------------------------------------------------------------- teardown

TEST_F(Backend_Test, TeardownDeletesCachedSamplersOnceWhileTheContextLives) {
  ASSERT_TRUE(start({{"SAMPLER_CACHE_SIZE", "16"}}));
  GLuint samplers[3] = {};
  gl::api.CreateSamplers(3, samplers);
  for (int i = 0; i < 3; ++i) lru_insert(ctx->sampler_cache, std::string(1, char('a' + i)), samplers[i]);
  // The same name also sits in a sampler unit. That is a binding and not a second owner, so it
  // must not lead to a second deletion.
  ctx->sampler_units[2] = samplers[1];
  std::vector<GLuint> deleted;
  Gl_Spy<&gl::Api::DeleteSamplers> del;
  del.on_call = [&](GLsizei n, const GLuint* names) {
    // Sampler names belong to a context, so the deletion has to run while one is current.
    EXPECT_NE(SDL_GL_GetCurrentContext(), nullptr);
    deleted.insert(deleted.end(), names, names + n);
  };
  // Inserting an existing key with the same name must not count the old value as evicted, or the
  // sampler would be deleted while the cache still hands it out.
  lru_insert(ctx->sampler_cache, "a", samplers[0]);  // a refresh evicts nothing
  EXPECT_EQ(del.calls, 0);
  // Copied out because ctx cannot be relied on after stop(); the handle is only compared
  // afterwards, not used.
  SDL_GLContext gl_context = ctx->gl_context;
  stop();
  // The test fixes which names are deleted and not their order. A name deleted twice would still
  // make the vectors differ in length.
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, std::vector<GLuint>(samplers, samplers + 3));
  EXPECT_NE(SDL_GL_GetCurrentContext(), gl_context);
}

TEST(GlLruCache, EvictsTheLeastRecentlyUsed) {
  std::vector<uint32_t> evicted;
  Lru_Cache cache;
  cache.capacity = 2;
  cache.user = &evicted;
  // The lambda captures nothing, so the vector reaches it through the user pointer.
  cache.evicted = [](uint32_t name, void* user) { static_cast<std::vector<uint32_t>*>(user)->push_back(name); };
  lru_insert(cache, "a", 1);
  lru_insert(cache, "b", 2);
  EXPECT_EQ(lru_lookup(cache, "a"), 1u);  // "b" is now the oldest
  lru_insert(cache, "c", 3);
  // The lookup made "a" the newer of the two, so inserting "c" into the full cache pushes out "b",
  // whose name is 2.
  EXPECT_EQ(evicted, std::vector<uint32_t>{2});
  EXPECT_FALSE(lru_lookup(cache, "b").has_value());
  lru_clear(cache);
  // Clearing reports the remaining entries through the same callback: 2 from before, then 1 and 3.
  EXPECT_EQ(evicted.size(), 3u);
  EXPECT_FALSE(lru_lookup(cache, "a").has_value());
}

// ---------------------------------------------------------------- debug output

Command command_at(Command_Kind kind, std::source_location loc = std::source_location::current()) {
  // The default argument for loc is evaluated where command_at is called, so every command carries
  // the line of the test that made it.
  Command c;
  c.kind = kind;
  c.size = 64;
  c.location = loc;
  return c;
}

TEST_F(Backend_Test, AnErrorReportsTheHistoryNewestFirstAndLosesTheDevice) {
  ASSERT_TRUE(start());
  history_append(*ctx, command_at(Command_Kind::INITIALIZE));
  history_append(*ctx, command_at(Command_Kind::DEBUG));
  const Command upload = command_at(Command_Kind::UPLOAD);
  history_append(*ctx, upload);
  history_append(*ctx, command_at(Command_Kind::PROFILE));

  Log_Recorder log;
  // The callback logs through the logger stored in ctx, which was set before this recorder
  // existed. Without the copy its lines would go elsewhere.
  ctx->caller_context.logger = context().logger;
  debug_message_callback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_PERFORMANCE, 1, GL_DEBUG_SEVERITY_HIGH, -1, "slow", ctx);
  EXPECT_FALSE(ctx->device_lost.load());
  EXPECT_TRUE(gl_present(ctx, heap_allocator()));
  // A performance message costs one warning line. It prints no history and leaves the device
  // usable, even at high severity.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, Log_Level::WARNING);

  debug_message_callback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, 2, GL_DEBUG_SEVERITY_HIGH, -1, "broken", ctx);
  // The warning from before, the error, the heading and two commands make 5. Of the four commands
  // in the history, DEBUG and PROFILE are left out.
  ASSERT_EQ(log.lines.size(), 5u);
  EXPECT_EQ(log.lines[1].level, Log_Level::ERROR);
  EXPECT_EQ(log.lines[1].text, "broken");
  EXPECT_EQ(log.lines[2].text, "Most recent commands leading up to error:");
  // Kind names are padded to a common width so that the locations line up.
  EXPECT_EQ(log.lines[3].text, "\tUPLOAD           from " + format_location(upload.location));
  EXPECT_TRUE(log.lines[4].text.starts_with("\tINITIALIZE       from "));
  EXPECT_TRUE(ctx->device_lost.load());
  EXPECT_FALSE(gl_present(ctx, heap_allocator()));

  debug_message_callback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, 3, GL_DEBUG_SEVERITY_HIGH, -1, "again", ctx);
  // Once the device is lost, further errors are dropped, so the first one and its history stay the
  // last thing in the log.
  EXPECT_EQ(log.lines.size(), 5u);
}

TEST_F(Backend_Test, UndefinedBehaviourIsAWarningThatLosesTheDevice) {
  ASSERT_TRUE(start());
  history_append(*ctx, command_at(Command_Kind::DEBUG));
  Log_Recorder log;
  ctx->caller_context.logger = context().logger;
  debug_message_callback(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, 1, GL_DEBUG_SEVERITY_HIGH, -1, "ub", ctx);
  ASSERT_EQ(log.lines.size(), 2u);  // the heading alone: DEBUG is not reported
  EXPECT_EQ(log.lines[0].level, Log_Level::WARNING);
  EXPECT_TRUE(ctx->device_lost.load());

  // `update` empties the history each frame; with debug off nothing is kept.
  history_reset(*ctx);
  EXPECT_TRUE(ctx->command_history.empty());
  ctx->debug_output = false;
  history_append(*ctx, command_at(Command_Kind::DRAW));
  EXPECT_TRUE(ctx->command_history.empty());
}

TEST_F(Backend_Test, ARealGlErrorLosesTheDevice) {
  test_support::Allow_Gl_Errors allow;
  Log_Recorder log;
  ASSERT_TRUE(start());
  ctx->caller_context.logger = context().logger;
  history_append(*ctx, command_at(Command_Kind::CLEAR));
  // In a core profile a buffer name must come from GL before it can be bound, so this raises
  // GL_INVALID_OPERATION.
  gl::api.BindBuffer(GL_ARRAY_BUFFER, 4242);  // a name that was never made
  gl::api.Finish();
  // The driver may report on its own thread; give it a moment.
  for (int i = 0; i < 200 && !ctx->device_lost.load(); ++i) SDL_Delay(5);
  // The wait above ends after at most 200 times 5 ms, about one second, so a driver that stays
  // silent fails the test here and does not hang it.
  EXPECT_TRUE(ctx->device_lost.load());
  EXPECT_FALSE(gl_present(ctx, heap_allocator()));
  EXPECT_FALSE(log.errors().empty());
}


// ---------------------------------------------------------------- Zink

namespace zink {

// The variables belong to the whole process. Removing them in a destructor covers every way out of
// a test, a failed ASSERT included.
struct Saved_Environment {
  ~Saved_Environment() {
    unsetenv("LIBGL_DRIVERS_PATH");
    unsetenv("MESA_LOADER_DRIVER_OVERRIDE");
  }
};

TEST_F(Backend_Test, OnlyAZinkLibraryBesideTheExecutableIsLoaded) {
  Saved_Environment restore;
  qri_gl_test::Home home;
  ASSERT_TRUE(home.started);
  // A library in the working directory's "zink" folder is never looked at.
  const std::filesystem::path cwd = std::filesystem::current_path();
  const std::filesystem::path work = home.dir / "work";
  std::filesystem::create_directories(work / "zink");
  std::ofstream(work / "zink" / "libGL.so.1") << "not a library";
  std::filesystem::current_path(work);
  Log_Recorder log;
  const bool ok = start({}, true, home.fs.get());
  // Put back before the ASSERT, which would otherwise leave later tests running in this folder.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(ok);
  // The folder comes from the executable's location, although the working directory had a "zink"
  // folder of its own during start().
  EXPECT_EQ(ctx->zink_directory, (home.exe_dir / "zink").string());
  EXPECT_EQ(std::getenv("LIBGL_DRIVERS_PATH"), nullptr);
  // The bait file is not a library, so trying to load it would have logged this error.
  for (const std::string& e : log.errors()) EXPECT_FALSE(e.starts_with("Could not initialize Zink")) << e;
  stop();

  // Relative folders are refused; a folder without a candidate changes nothing.
  EXPECT_FALSE(zink_probe(home.fs.get(), "zink"));
  // The folder exists but has no library directly inside it.
  EXPECT_FALSE(zink_probe(home.fs.get(), home.dir.string()));
  std::filesystem::create_directories(home.exe_dir / "zink" / "libGL.so.1.dir");
  // A name that merely begins with the library's name is not a candidate.
  EXPECT_FALSE(zink_probe(home.fs.get(), (home.exe_dir / "zink").string()));
}

TEST_F(Backend_Test, AZinkFileThatIsNoLibraryFallsBackToTheDefault) {
  Saved_Environment restore;
  qri_gl_test::Home home;
  ASSERT_TRUE(home.started);
  const std::filesystem::path dir = home.exe_dir / "zink";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "libGL.so.1") << "not a library";
  Log_Recorder log;
  // The result is true although loading fails: it says that a candidate was found, not that it
  // could be used.
  EXPECT_TRUE(zink_probe(home.fs.get(), dir.string()));
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_TRUE(log.errors()[0].starts_with("Could not initialize Zink: ")) << log.errors()[0];
  // Checked for null first because building a std::string from a null pointer is undefined.
  ASSERT_NE(std::getenv("LIBGL_DRIVERS_PATH"), nullptr);
  EXPECT_EQ(std::string(std::getenv("LIBGL_DRIVERS_PATH")), dir.string());
  EXPECT_STREQ(std::getenv("MESA_LOADER_DRIVER_OVERRIDE"), "zink");
  // The default library is loaded again: a context can still be made.
  unsetenv("LIBGL_DRIVERS_PATH");
  unsetenv("MESA_LOADER_DRIVER_OVERRIDE");
  // Both overrides are gone by now, so Mesa chooses its driver for this context as usual.
  EXPECT_TRUE(start());
}

}  // namespace zink

}  // namespace
