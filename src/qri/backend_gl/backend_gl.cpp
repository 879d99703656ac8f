// The OpenGL back end's start-up, teardown, present, the table procedures
// and debug output with the command history.
#include "qri/backend_gl/backend_gl.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/mount_zip.h"
#include "qri/validate.h"

namespace qri {

// When null, gl_init asks SDL for glGetIntegerv instead. A replacement has to be set before
// gl_init, which also passes it to gl::load.
gl::Get_Proc_Address gl_backend_proc_address = nullptr;

namespace {

GL_Context& gl_context_of(void* state) { return *static_cast<GL_Context*>(state); }

// Logs through a copied logger: usable on threads whose own context is not
// the caller's.
void log_with(const Logger& logger, Log_Level level, std::string_view text,
              std::source_location loc = std::source_location::current()) {
  if (logger.admits(level)) logger.procedure(logger.data, level, text, logger.options, loc);
}

Device gl_device_info(void* state) { return gl_context_of(state).device; }
Api_Info gl_api_info(void* state) { return gl_context_of(state).api; }
void* gl_native_handle(void* state) { return gl_context_of(state).belt_mapping; }

std::string_view gl_string(GLenum name) {
  // GetString returns null on an error; callers then get an empty view and need no check of their
  // own.
  const GLubyte* s = gl::api.GetString(name);
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

}  // namespace

std::string_view gl_debugger_name(GL_Debugger debugger) {
  switch (debugger) {
    case GL_Debugger::NONE: return "NONE";
    case GL_Debugger::APITRACE: return "APITRACE";
    case GL_Debugger::RENDERDOC: return "RENDERDOC";
    case GL_Debugger::NSIGHT: return "NSIGHT";
  }
  return "";
}

Backend_Sizes gl_sizes() {
  // gl_init constructs a GL_Context in memory it is given, so the first size has to cover the
  // whole type.
  return {sizeof(GL_Context), sizeof(GL_Texture), sizeof(GL_Timer), sizeof(GL_Target),
          sizeof(GL_Heap),    sizeof(GL_Program), sizeof(GL_Stream), sizeof(GL_Stream)};
}

const Backend& gl_backend() {
  static const Backend table{
      .name = "qri-gl",
      .init = gl_init,
      .fini = gl_fini,
      .update = gl_update,
      .submit = gl_submit,
      .present = gl_present,
      .sizes = gl_sizes,
      .device_info = gl_device_info,
      .api_info = gl_api_info,
      .native_handle = gl_native_handle,
  };
  return table;
}

void register_gl_backend() {
  static std::once_flag once;
  // Repeated or concurrent calls register the table a single time.
  std::call_once(once, [] { register_backend(gl_backend()); });
}

// Asks the compiler itself: "#extension X : require" makes compilation fail when X is not
// supported, and linking the tiny compute shader catches a driver that only objects later. It
// needs a current GL context, the loaded function table and ctx.glsl_version, so gl_init can call
// it only after those three are in place.
bool has_glsl_extension(const GL_Context& ctx, std::string_view extension) {
  const std::string text = fmt::format("{}\n#extension {} : require\nlayout (local_size_x = 1) in;\nvoid main() {{}}\n",
                                       ctx.glsl_version, extension);
  const GLuint shader = gl::api.CreateShader(GL_COMPUTE_SHADER);
  const GLchar* source = text.c_str();
  const GLint length = GLint(text.size());
  gl::api.ShaderSource(shader, 1, &source, &length);
  gl::api.CompileShader(shader);
  GLint status = 0;
  gl::api.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (!status) {
    gl::api.DeleteShader(shader);
    return false;
  }
  const GLuint program = gl::api.CreateProgram();
  gl::api.AttachShader(program, shader);
  gl::api.LinkProgram(program);
  GLint linked = 0;
  gl::api.GetProgramiv(program, GL_LINK_STATUS, &linked);
  gl::api.DetachShader(program, shader);
  gl::api.DeleteProgram(program);
  gl::api.DeleteShader(shader);
  return linked != 0;
}

// Switches SDL to the first libGL.so* file in the folder, "libGL.so.1" for example. It must run
// before the GL context is created. True means that such a file was found, not that it was loaded:
// after a failed load the default library is in use again.
bool zink_probe(qio::Context* qio_ctx, std::string_view directory) {
  // Only an absolute folder: a relative one would let the start folder pick
  // a library loaded into the process.
  if (!qio_ctx || directory.empty() || directory.front() != '/') return false;
  auto listing = qio::list_directory(qio_ctx, directory);
  if (!listing) return false;
  std::string path;
  for (const qio::Ent& e : *listing)
    if (e.kind == qio::Ent_Kind::FILE && e.name.size() >= 8 && e.name.starts_with("libGL.so")) {
      path = fmt::format("{}/{}", directory, e.name);
      break;
    }
  // The path was copied out of the listing above, so the entries can go now.
  qio::ents_free(&*listing);
  if (path.empty()) return false;
  // SDL refuses a library under another path while one is loaded, so the current one is dropped
  // first. Mesa reads the two variables when it picks its driver, which is why they are set before
  // the load.
  SDL_GL_UnloadLibrary();
  const std::string dir(directory);
  setenv("LIBGL_DRIVERS_PATH", dir.c_str(), 1);
  setenv("MESA_LOADER_DRIVER_OVERRIDE", "zink", 1);
  if (SDL_GL_LoadLibrary(path.c_str()) != 0) {
    qlog::error("Could not initialize Zink: {}", SDL_GetError());
    // A null path selects the system's default library, so context creation can still go ahead
    // without Zink.
    SDL_GL_LoadLibrary(nullptr);
  }
  return true;
}

// Builds the context in `state` in a fixed order: GL context, version check, function table,
// device facts, extensions, then everything that depends on them. A false return leaves the
// GL_Context constructed with whatever it holds so far; gl_fini is the counterpart that releases
// it.
bool gl_init(void* state, const Context_Description& description, Allocator allocator) {
  (void)allocator;
  auto& ctx = *new (state) GL_Context();
  // debug_message_callback takes its logger from this copy, as it may run on a thread with a
  // different context.
  ctx.caller_context = context();
  ctx.window = description.window;
  ctx.qio_ctx = description.qio_ctx;

  // Zink is looked for beside the executable only: the working directory
  // must not choose a library that is loaded into the process.
  if (ctx.qio_ctx) {
    const std::string& exe = ctx.qio_ctx->platform_paths[size_t(qio::Platform_Path::EXE)];
    if (!exe.empty() && exe.front() == '/') ctx.zink_directory = exe + "/zink";
  }
  if (!ctx.zink_directory.empty()) zink_probe(ctx.qio_ctx, ctx.zink_directory);

  ctx.gl_context = SDL_GL_CreateContext(ctx.window);
  if (!ctx.gl_context) {
    qlog::error("Could not initialize OpenGL: {}", SDL_GetError());
    return false;
  }
  // The version decides the GLSL version line; read it before the table,
  // which an older driver would not fill.
  auto get_integer = reinterpret_cast<PFNGLGETINTEGERVPROC>(
      gl_backend_proc_address ? gl_backend_proc_address("glGetIntegerv") : SDL_GL_GetProcAddress("glGetIntegerv"));
  // The zeros stay when glGetIntegerv was not found, and the check below then rejects version 0.0.
  GLint major = 0, minor = 0;
  if (get_integer) {
    get_integer(GL_MAJOR_VERSION, &major);
    get_integer(GL_MINOR_VERSION, &minor);
  }
  if (major < 4 || (major == 4 && minor < 5)) {
    qlog::error("Could not initialize OpenGL: OpenGL 4.5 required, got {}.{}", major, minor);
    return false;
  }
  // 4.5 gives 450; 4.6 and any later major version give 460. The GLSL probes below start with this
  // line.
  ctx.glsl_version = (major > 4 || minor >= 6) ? "#version 460 core" : "#version 450 core";
  // One table for the whole process: the simulator shares it.
  if (!gl::load(gl_backend_proc_address).ok) return false;

  // The window system may draw into a framebuffer other than 0, so the name is queried. gl_present
  // compares against it and binds it again before the swap.
  gl::api.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, reinterpret_cast<GLint*>(&ctx.default_framebuffer));
  ctx.draw_framebuffer = ctx.read_framebuffer = ctx.default_framebuffer;
  // Depth in clip space runs from 0 to 1 instead of GL's default of -1 to 1, while the origin
  // stays at the lower left.
  gl::api.ClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  gl::api.Enable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  // Lets vertex shaders set the point size through gl_PointSize.
  gl::api.Enable(GL_PROGRAM_POINT_SIZE);

  const std::string_view vendor = gl_string(GL_VENDOR), renderer = gl_string(GL_RENDERER),
                         version = gl_string(GL_VERSION);
  qlog::info("VENDOR: {}", vendor);
  qlog::info("RENDERER: {}", renderer);
  qlog::info("VERSION: {}", version);
  // A change of vendor, renderer or version string changes this text.
  ctx.driver_identity = fmt::format("{}\n{}\n{}", vendor, renderer, version);
  ctx.device.vendor = parse_vendor(vendor);
  ctx.device.name = parse_model(renderer, ctx.device.vendor);
  ctx.api = {"OpenGL", major, minor};
  ctx.device.driver = parse_driver(version);

  std::unordered_set<std::string> extensions;
  GLint count = 0;
  // Core profiles no longer offer the single extension string, so the names are fetched one by
  // one. The set copies them for the many lookups below.
  gl::api.GetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i)
    if (const GLubyte* e = gl::api.GetStringi(GL_EXTENSIONS, GLuint(i))) extensions.emplace(reinterpret_cast<const char*>(e));
  auto has = [&](const char* name) { return extensions.contains(name); };

  // The first match wins. Nsight is recognised by its environment, RenderDoc by one extension, and
  // apitrace only when all eight names are listed together, since a driver may offer some of them
  // itself. The result matters later: any debugger turns program binaries off, and RenderDoc on
  // NVIDIA changes how the subgroup flags are chosen.
  if (std::getenv("NVTX_INJECTION64_PATH") || std::getenv("NSIGHT_LAUNCHED")) {
    ctx.debugger = GL_Debugger::NSIGHT;
  } else if (has("GL_EXT_debug_tool")) {
    ctx.debugger = GL_Debugger::RENDERDOC;
  } else if (has("GL_GREMEDY_string_marker") && has("GL_GREMEDY_frame_terminator") && has("GL_ARB_debug_output") &&
             has("GL_AMD_debug_output") && has("GL_KHR_debug") && has("GL_EXT_debug_marker") &&
             has("GL_EXT_debug_label") && has("GL_VMWX_map_buffer_debug")) {
    ctx.debugger = GL_Debugger::APITRACE;
  }
  if (ctx.debugger != GL_Debugger::NONE) qlog::info("Running inside {}", gl_debugger_name(ctx.debugger));

  Subgroup_Flags& sg = ctx.subgroups;
  auto usable = [&](const char* name) { return has(name) && has_glsl_extension(ctx, name); };
  // Here neither the extension list nor a test compile is consulted. The NV and ARB flags are
  // simply set, and the KHR ones follow the device name: one containing "RTX" or "1080" gets both
  // groups, any other just the NV and ARB group.
  if (ctx.debugger == GL_Debugger::RENDERDOC && ctx.device.vendor == Device_Vendor::NVIDIA) {
    const bool khr = ctx.device.name.find("RTX") != std::string::npos || ctx.device.name.find("1080") != std::string::npos;
    sg.khr_subgroup = sg.khr_subgroup_basic = sg.khr_subgroup_vote = sg.khr_subgroup_arithmetic =
        sg.khr_subgroup_ballot = khr;
    sg.nv_gpu_shader5 = sg.nv_shader_thread_group = sg.nv_shader_thread_shuffle = sg.arb_shader_ballot =
        sg.arb_shader_group_vote = true;
  } else {
    sg.khr_subgroup = has("GL_KHR_shader_subgroup");
    // The GL extension list carries only the umbrella name; basic, vote, arithmetic and ballot are
    // names known to GLSL alone, so each is found out by a test compile. Without the umbrella no
    // shader is compiled.
    sg.khr_subgroup_basic = sg.khr_subgroup && has_glsl_extension(ctx, "GL_KHR_shader_subgroup_basic");
    sg.khr_subgroup_vote = sg.khr_subgroup && has_glsl_extension(ctx, "GL_KHR_shader_subgroup_vote");
    sg.khr_subgroup_arithmetic = sg.khr_subgroup && has_glsl_extension(ctx, "GL_KHR_shader_subgroup_arithmetic");
    sg.khr_subgroup_ballot = sg.khr_subgroup && has_glsl_extension(ctx, "GL_KHR_shader_subgroup_ballot");
    // These must be both listed by the driver and accepted by its GLSL compiler.
    sg.nv_gpu_shader5 = usable("GL_NV_gpu_shader5");
    sg.nv_shader_thread_group = usable("GL_NV_shader_thread_group");
    sg.nv_shader_thread_shuffle = usable("GL_NV_shader_thread_shuffle");
    sg.arb_shader_ballot = usable("GL_ARB_shader_ballot");
    sg.arb_shader_group_vote = usable("GL_ARB_shader_group_vote");
  }
  sg.amd_shader_ballot = usable("GL_AMD_shader_ballot");

  ctx.render_state = Render_State{};
  int width = 0, height = 0;
  if (ctx.window) SDL_GetWindowSize(ctx.window, &width, &height);
  Render_State initial;
  // Without a window the first viewport is 0 by 0.
  initial.viewport = {0, 0, uint32_t(width), uint32_t(height)};
  apply_render_state(ctx, initial, 0);
  // GL starts with alignment 4; the cache starts at what GL holds.
  ctx.pixel_store = {4, 0, 0, 4, 0, 0};
  // Entries 0 and 3 are the alignments and go from 4 to 1, so rows are tightly packed: a row of
  // three 3-byte pixels takes 9 bytes, where alignment 4 would make it 12.
  set_pixel_store(ctx, 0, 1);
  set_pixel_store(ctx, 1, 0);
  set_pixel_store(ctx, 2, 0);
  set_pixel_store(ctx, 3, 1);
  set_pixel_store(ctx, 4, 0);
  set_pixel_store(ctx, 5, 0);

  const Backend_Options options = read_backend_options(description.options);
  if (options.parallel_shader_compile && has("GL_ARB_parallel_shader_compile")) {
    ctx.max_shader_compiler_threads =
        reinterpret_cast<void (*)(uint32_t)>(SDL_GL_GetProcAddress("glMaxShaderCompilerThreadsARB"));
    // By the extension's definition this value leaves the number of compiler threads to the
    // driver. The pointer is tested because a listed extension does not guarantee an entry point.
    if (ctx.max_shader_compiler_threads) ctx.max_shader_compiler_threads(0xFFFFFFFFu);
    qlog::info("Using GL_ARB_parallel_shader_compile");
    ctx.parallel_compile = true;
  }
  if (has("GL_NV_shader_thread_group")) qlog::info("Using GL_NV_shader_thread_group");
  else if (has("GL_KHR_shader_subgroup")) qlog::info("Using GL_KHR_shader_subgroup");

  if (description.debug) {
    if (has("GL_GREMEDY_frame_terminator")) {
      ctx.frame_terminator = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFrameTerminatorGREMEDY"));
      qlog::info("Using GL_GREMEDY_frame_terminator");
    }
    gl::api.Enable(GL_DEBUG_OUTPUT);
    // The callback gets the address of ctx, so the context must stay where it is for as long as GL
    // can report messages.
    gl::api.DebugMessageCallback(debug_message_callback, &ctx);
    // What is muted here would otherwise reach the callback, which logs everything that is not an
    // error as a warning. The program's own debug groups and plain notifications would flood the
    // log.
    gl::api.DebugMessageControl(GL_DEBUG_SOURCE_THIRD_PARTY, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    gl::api.DebugMessageControl(GL_DEBUG_SOURCE_APPLICATION, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    gl::api.DebugMessageControl(GL_DEBUG_SOURCE_OTHER, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    gl::api.DebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_NOTIFICATION, 0, nullptr, GL_FALSE);
    gl::api.DebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_PUSH_GROUP, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    gl::api.DebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_POP_GROUP, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    // history_append and history_reset do nothing until this is set, so the command history costs
    // nothing without debug output.
    ctx.debug_output = true;
  }
  // The callback can fire as soon as it is installed; a loss it flagged during set-up is dropped
  // here.
  ctx.device_lost.store(false);

  GLint formats = 0;
  gl::api.GetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  // In every other case binary_formats stays empty.
  if (ctx.debugger == GL_Debugger::NONE && formats > 0 && options.use_binary_programs) {
    ctx.binary_formats.resize(size_t(formats));
    gl::api.GetIntegerv(GL_PROGRAM_BINARY_FORMATS, ctx.binary_formats.data());
  }

  qlog::info("Using SAMPLER_CACHE_SIZE = {}", options.sampler_cache_size);
  ctx.sampler_cache.capacity = options.sampler_cache_size;
  // Both caches hand evicted entries to a callback with ctx as its user pointer. gl_fini clears
  // them while the GL context still exists for that reason.
  ctx.sampler_cache.evicted = sampler_evicted;
  ctx.sampler_cache.user = &ctx;
  qlog::info("Using VERTEX_ARRAY_CACHE_SIZE = {}", options.vertex_array_cache_size);
  ctx.vertex_array_cache.capacity = options.vertex_array_cache_size;
  ctx.vertex_array_cache.evicted = vertex_array_evicted;
  ctx.vertex_array_cache.user = &ctx;
  ctx.replayer_pbos = options.replayer_pbos;
  ctx.recorder_pbos = options.recorder_pbos;

  if (ctx.qio_ctx) {
    const qio::Mount_Flags flags{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
    qio::Mount_Request request{{qio::File_Flag::READ, qio::File_Flag::WRITE}, std::string("home://gl-cache.zip")};
    // The first attempt opens an existing archive; only when that fails is CREATE added. If the
    // second attempt fails too, cache_mount stays null and start-up continues.
    ctx.cache_mount = qio::mount(ctx.qio_ctx, "gl", flags, &qio::zip_kind, request);
    if (!ctx.cache_mount) {
      request.flags.add(qio::File_Flag::CREATE);
      ctx.cache_mount = qio::mount(ctx.qio_ctx, "gl", flags, &qio::zip_kind, request);
    }
    if (!ctx.cache_mount) qlog::error("Could not create GL cache, caching has been disabled.");
  }

  // RenderDoc is optional: a missing library or symbol leaves ctx.renderdoc unset. The handle is
  // not closed, because the API table refers to code inside the library.
  if (void* library = dlopen("librenderdoc.so", RTLD_NOW)) {
    using Get_Api = int (*)(int version, void** out);
    if (auto get_api = reinterpret_cast<Get_Api>(dlsym(library, "RENDERDOC_GetAPI"))) {
      void* table = nullptr;
      if (get_api(10600, &table) != 0) ctx.renderdoc = table;
    }
  }
  return true;
}

// Also handles a context whose gl_init stopped early, hence the checks on gl_context and
// cache_mount. GL objects go first, then the GL context, the cache mount and finally the C++
// object.
void gl_fini(void* state, Allocator allocator) {
  (void)allocator;
  if (!state) return;
  auto& ctx = gl_context_of(state);
  ctx.device.name.clear();
  ctx.binary_formats.clear();
  // Samplers and vertex arrays are deleted while the GL context exists.
  if (ctx.gl_context) {
    lru_clear(ctx.sampler_cache);
    lru_clear(ctx.vertex_array_cache);
  }
  if (ctx.gl_context) {
    // Work still in flight owns shaders, buffers and fences that the lists do not delete when
    // cleared, so they are released by hand while GL calls still work.
    for (Pending_Program& p : ctx.pending_programs)
      for (GL_Shader& s : p.shaders) shader_destroy(s);
    for (Pending_Download& d : ctx.pending_downloads) gl::api.DeleteBuffers(1, &d.buffer);
    for (Belt_Fence& f : ctx.belt_fences) gl::api.DeleteSync(f.fence);
  }
  ctx.pending_programs.clear();
  ctx.timers.clear();
  ctx.pending_downloads.clear();
  ctx.belt_fences.clear();
  ctx.textures_write_pending.clear();
  ctx.textures_read_pending.clear();
  if (ctx.gl_context) {
    SDL_GL_DeleteContext(ctx.gl_context);
    ctx.gl_context = nullptr;
  }
  if (ctx.cache_mount && ctx.qio_ctx) {
    // The mount list's mutex is held around the unmount. Its result is discarded, so teardown goes
    // on either way.
    ctx.qio_ctx->mount_mutex.lock();
    (void)qio::unmount_unlocked(ctx.qio_ctx, ctx.cache_mount);
    ctx.qio_ctx->mount_mutex.unlock();
    ctx.cache_mount = nullptr;
  }
  // The debug callback walks the history under this same lock, possibly on a driver thread.
  ctx.history_lock.lock();
  ctx.command_history = {};
  ctx.history_lock.unlock();
  // Ends the object that gl_init made with placement new. The memory belongs to the caller and is
  // only zeroed, not freed.
  ctx.~GL_Context();
  std::memset(state, 0, sizeof(GL_Context));
}

// Shows the frame and reports whether the device still works. Once the debug callback has flagged
// a loss, each later call returns false too.
bool gl_present(void* state, Allocator allocator) {
  (void)allocator;
  auto& ctx = gl_context_of(state);
  if (ctx.draw_framebuffer != ctx.default_framebuffer) {
    // GL_FRAMEBUFFER binds the draw and the read target together, so both cached names change with
    // it.
    gl::api.BindFramebuffer(GL_FRAMEBUFFER, ctx.default_framebuffer);
    ctx.draw_framebuffer = ctx.read_framebuffer = ctx.default_framebuffer;
  }
  if (ctx.window) SDL_GL_SwapWindow(ctx.window);
  return !ctx.device_lost.load();
}

// ---------------------------------------------------------------- debug output

std::string_view history_kind_name(Command_Kind kind) {
  // Padded so that "from" lines up after the longest name.
  static constexpr std::string_view NAMES[] = {
      "INITIALIZE      ", "DESTROY         ", "UPLOAD          ", "DOWNLOAD        ", "DEBUG           ",
      "PROFILE         ", "CAPTURE         ", "DISPATCH        ", "DISPATCH INDIRECT", "DRAW            ",
      "DRAW INDIRECT   ", "BLIT            ", "CLEAR           ", "RECORD          ", "REPLAY          ",
      "BELT            ", "GENERATE MIPMAPS",
  };
  const auto k = static_cast<size_t>(kind);
  // The table is indexed by the enum's value, so its order has to match Command_Kind. A value past
  // the end gives an empty name.
  return k < std::size(NAMES) ? NAMES[k] : std::string_view();
}

// Records a copy of the command for debug_message_callback to list after an error.
void history_append(GL_Context& ctx, const Command& command) {
  if (!ctx.debug_output) return;
  ctx.history_lock.lock();
  // The history only helps with diagnosis, so running out of memory drops this record and the
  // frame goes on. Catching the exception here also makes sure that the lock is released.
  try {
    ctx.command_history.push_back(command);
  } catch (const std::bad_alloc&) {
  }
  ctx.history_lock.unlock();
}

// Afterwards an error report lists only commands appended since this call.
void history_reset(GL_Context& ctx) {
  if (!ctx.debug_output) return;
  ctx.history_lock.lock();
  ctx.command_history.clear();
  ctx.history_lock.unlock();
}

void APIENTRY debug_message_callback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                       const GLchar* message, const void* user) {
  (void)id, (void)severity, (void)length;
  // The driver may call this on a thread of its own: only the copied logger
  // and this procedure's own strings are used, never the caller's context.
  auto& ctx = *static_cast<GL_Context*>(const_cast<void*>(user));
  // One failure often sets off many more messages; after the first loss they are all ignored.
  if (ctx.device_lost.load()) return;
  const Logger logger = ctx.caller_context.logger;
  const std::string_view text = message ? std::string_view(message) : std::string_view();
  // A shader that does not compile is reported by its validation and its
  // status cell; the compiler's own message must not lose the device.
  if (source == GL_DEBUG_SOURCE_SHADER_COMPILER) {
    log_with(logger, Log_Level::WARNING, text);
    return;
  }
  // Errors and undefined behaviour continue to the history and lose the device. Other types, such
  // as performance or deprecation messages, end as a warning.
  if (type == GL_DEBUG_TYPE_ERROR) {
    log_with(logger, Log_Level::ERROR, text);
  } else {
    log_with(logger, Log_Level::WARNING, text);
    if (type != GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR) return;
  }
  log_with(logger, Log_Level::INFO, "Most recent commands leading up to error:");
  ctx.history_lock.lock();
  // Runs from newest to oldest and leaves out debug and profile markers: DRAW, DEBUG, CLEAR is
  // reported as CLEAR, then DRAW. The lock keeps other threads from changing the list meanwhile.
  for (auto it = ctx.command_history.rbegin(); it != ctx.command_history.rend(); ++it) {
    if (it->kind == Command_Kind::DEBUG || it->kind == Command_Kind::PROFILE) continue;
    log_with(logger, Log_Level::INFO,
             fmt::format("\t{} from {}", history_kind_name(it->kind), format_location(it->location)));
  }
  ctx.history_lock.unlock();
  // Set last, once the report is complete. gl_present passes the loss on to its caller.
  ctx.device_lost.exchange(true);
}

}  // namespace qri
