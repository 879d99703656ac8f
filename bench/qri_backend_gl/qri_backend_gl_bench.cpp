// The OpenGL back end: the prelude of a large program, an unchanged render
// state, and one program compiled from source against one loaded from the
// program-binary cache (needs a display; skipped without one).
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <memory>
#include <new>

#include "qri/backend_gl/backend_gl.h"

namespace {

using namespace qri;

// Needs no GL context, since only the prelude text is built. The eight kinds repeat, giving 16
// uniforms of each, and registers are assigned once before the loop. Freeing the generated text is
// part of the time.
void BM_PreludeOf128Uniforms(benchmark::State& state) {
  static constexpr Value_Kind KINDS[] = {Value_Kind::FLOAT, Value_Kind::VEC2, Value_Kind::BOOL, Value_Kind::VEC4,
                                         Value_Kind::INT,   Value_Kind::UVEC3, Value_Kind::MAT4X4,
                                         Value_Kind::SAMPLER2D};
  Program p;
  for (int i = 0; i < 128; ++i)
    p.uniforms.push_back({&p, "u_value" + std::to_string(i), 0, 0, {KINDS[i % 8], std::nullopt, std::nullopt}});
  assign_registers(p);
  p.storage_buffers = {{"b_cells", Storage_Buffer_Kind::VEC4, -1, 0}};
  for (auto _ : state) {
    auto prelude = generate_shader_prelude({}, p);
    benchmark::DoNotOptimize(prelude->data());
  }
  for (Uniform_Register& r : p.registers) ::operator delete[](r.data, std::align_val_t{16});
}
BENCHMARK(BM_PreludeOf128Uniforms);

// An unchanged state makes no GL call, so no context is needed.
void BM_ApplyRenderStateUnchanged(benchmark::State& state) {
  auto ctx = std::make_unique<GL_Context>();
  // A copy of the context's own state, so the comparison finds no difference and the time is that
  // of the comparison alone.
  Render_State wanted = ctx->render_state;
  for (auto _ : state) {
    apply_render_state(*ctx, wanted, 8);
    benchmark::DoNotOptimize(ctx->render_state);
  }
}
BENCHMARK(BM_ApplyRenderStateUnchanged);

// ---------------------------------------------------------------- compilation

// Keeps Mesa's driver mapped to the end, so that leak reports of a
// sanitizer build can name its frames instead of an unloaded module.
void keep_driver_loaded() {
  // Must run after gl_init has brought the driver in, because only objects already loaded are
  // visited. Returning 0 continues the walk; another value would end it at that object.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const char* name = info->dlpi_name;
        // RTLD_NOLOAD loads nothing new and only finds the mapped object, while RTLD_NODELETE
        // marks it to stay. The handle is dropped, as nothing needs to close it.
        if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium")))
          dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

// A hidden window for a GL context. The pointer stays null when SDL or the window can't be had,
// and users must test it before going on.
struct Window {
  SDL_Window* window = nullptr;
  Window() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    // SDL reads these attributes when it creates the window and the context, so they are set
    // before SDL_CreateWindow.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  }
  ~Window() {
    if (window) SDL_DestroyWindow(window);
    // Runs even when SDL_Init failed, which SDL permits; the window must be gone by then.
    SDL_Quit();
  }
};

// Builds a quad's corners from the vertex number alone, without a vertex buffer: ids 0 to 3 give p
// = (0,0), (1,0), (0,1), (1,1), which p * 2 - 1 stretches to the clip-space corners from -1 to 1.
// v_uv isn't declared here; its declaration has to come from the tables handed to shader_init.
constexpr const char* VERTEX =
    "void main() { vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1); v_uv = p; gl_Position = vec4(p * 2.0 - 1.0, 0.0, "
    "1.0); }\n";
constexpr const char* FRAGMENT =
    "void main() { vec4 c = vec4(0.0); for (int i = 0; i < 16; ++i) c += sin(vec4(v_uv, float(i), 1.0) * u_scale); "
    "o_color = c; }\n";

// Shared body of the two benchmarks below. It starts the back end, builds one raster program
// record by hand, then either compiles it in each iteration or loads its binary. GL objects and
// the record go before gl_fini, and the context's memory goes last.
void compile_program(benchmark::State& state, bool from_cache) {
  Window w;
  if (!w.window) {
    state.SkipWithError("no display");
    return;
  }
  // The context lives in zeroed, 16-byte aligned raw memory that gl_init fills. gl_fini doesn't
  // release that memory, so each exit after this point calls gl_fini and then the aligned delete,
  // also when gl_init failed.
  auto* storage = static_cast<GL_Context*>(::operator new(sizeof(GL_Context), std::align_val_t{16}));
  std::memset(static_cast<void*>(storage), 0, sizeof(GL_Context));
  Context_Description d;
  d.debug = false;
  d.window = w.window;
  // With parallel compilation off, the build is finished when do_initialize returns, so its whole
  // cost is timed and status can be tested straight after.
  d.options = {{"PARALLEL_SHADER_COMPILE", "0"}};
  if (!gl_init(storage, d, heap_allocator())) {
    state.SkipWithError("no OpenGL 4.5 context");
    gl_fini(storage, heap_allocator());
    ::operator delete(storage, std::align_val_t{16});
    return;
  }
  keep_driver_loaded();
  GL_Context& ctx = *storage;

  // One block holds the core's Program and, at record_stride(sizeof(Program)), the back end's
  // GL_Program, which gl_part reaches from the record. Only the first is constructed; the second
  // starts as zero bytes.
  const size_t slot_size = record_stride(sizeof(Program)) + sizeof(GL_Program);
  void* bytes = ::operator new(slot_size, std::align_val_t{16});
  std::memset(bytes, 0, slot_size);
  auto* program = new (bytes) Program();
  program->kind = Program_Kind::RASTER;
  program->uniforms.push_back({program, "u_scale", 0, 0, {Value_Kind::FLOAT, std::nullopt, std::nullopt}});
  assign_registers(*program);
  // uv serves as the vertex shader's outputs and the fragment shader's inputs, so both sides of
  // the interface agree. none stays empty and gets no key procedures.
  InOut_Table none, uv;
  uv.set_key_procedures(wide_key_procedures());
  uv.insert("v_uv", {"v_uv", Shader_InOut_Kind::VEC2, std::nullopt, 0});
  InOut_Table color;
  color.set_key_procedures(wide_key_procedures());
  color.insert("o_color", {"o_color", Shader_InOut_Kind::VEC4, std::nullopt, 0});
  shader_init(program->shaders[0], Shader_Kind::VERTEX, VERTEX, none, uv, std::nullopt, {});
  shader_init(program->shaders[1], Shader_Kind::FRAGMENT, FRAGMENT, uv, color, std::nullopt, {});

  // The entry lives in memory: one compile makes it, then every iteration
  // hands its binary to the driver and validates, as a cache hit does.
  std::vector<uint8_t> entry;
  for (auto _ : state) {
    Promise status{0};
    Command_Initialize payload;
    payload.resource = {program, Resource_Tag::PROGRAM};
    payload.completion = &status;
    // If the driver offers no binary format, the cached benchmark takes the compile path too.
    if (from_cache && !ctx.binary_formats.empty()) {
      const GLuint p = gl::api.CreateProgram();
      // Happens in the first iteration only, within the timed loop. The binary's length is asked
      // first to size the vector, and the compiled program is deleted once its bytes are copied.
      if (entry.empty()) {
        do_initialize(ctx, payload, heap_allocator());
        GLint size = 0;
        gl::api.GetProgramiv(gl_part(program).program, GL_PROGRAM_BINARY_LENGTH, &size);
        std::vector<uint8_t> binary(static_cast<size_t>(size));
        GLenum format = 0;
        gl::api.GetProgramBinary(gl_part(program).program, size, &size, &format, binary.data());
        entry = cache_entry(format, binary);
        gl::api.DeleteProgram(gl_part(program).program);
      }
      // In an entry the format takes 4 bytes at offset 16 and the driver's binary starts at offset
      // 24: an entry of 1,024 bytes holds 1,000 bytes of binary. memcpy reads the format without
      // an aligned access.
      uint32_t format = 0;
      std::memcpy(&format, entry.data() + 16, 4);
      gl::api.ProgramBinary(p, format, entry.data() + 24, GLsizei(entry.size() - 24));
      // A driver may refuse a binary, and glProgramBinary reports that through the link status, so
      // validation belongs to the cost of a hit.
      benchmark::DoNotOptimize(validate_program(ctx, p, "bench", "cached"));
      gl::api.DeleteProgram(p);
    } else {
      do_initialize(ctx, payload, heap_allocator());
      if (status.load() != 1) state.SkipWithError("the program did not build");
      // do_initialize makes a new GL program each time; without the delete they would pile up over
      // the iterations.
      gl::api.DeleteProgram(gl_part(program).program);
    }
  }
  shader_fini(program->shaders[0]);
  shader_fini(program->shaders[1]);
  for (Uniform_Register& r : program->registers) ::operator delete[](r.data, std::align_val_t{16});
  // Placement new needs an explicit destructor call. The registers' data is released before it,
  // since the destructor ends the vector that holds the pointers.
  program->~Program();
  ::operator delete(bytes, std::align_val_t{16});
  gl_fini(storage, heap_allocator());
  ::operator delete(storage, std::align_val_t{16});
}

void BM_CompileProgramCold(benchmark::State& state) { compile_program(state, false); }
void BM_LoadProgramFromBinary(benchmark::State& state) { compile_program(state, true); }
BENCHMARK(BM_CompileProgramCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProgramFromBinary)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- frame work

// The back end started on a hidden window, without debug output.
struct Started {
  // Declared before ctx and destroyed after the destructor's body, so the GL context is finished
  // while its window still exists.
  Window window;
  GL_Context* ctx = nullptr;
  Started() {
    if (!window.window) return;
    auto* storage = static_cast<GL_Context*>(::operator new(sizeof(GL_Context), std::align_val_t{16}));
    std::memset(static_cast<void*>(storage), 0, sizeof(GL_Context));
    Context_Description d;
    d.window = window.window;
    if (gl_init(storage, d, heap_allocator())) {
      ctx = storage;
      keep_driver_loaded();
    } else {
      gl_fini(storage, heap_allocator());
      ::operator delete(storage, std::align_val_t{16});
    }
  }
  ~Started() {
    // A null ctx covers both failures, no window and no context; in the second case the
    // constructor has already released the memory.
    if (!ctx) return;
    gl_fini(ctx, heap_allocator());
    ::operator delete(ctx, std::align_val_t{16});
  }
};

// A record followed by room for its back-end part.
template <typename T>
struct Record {
  void* bytes = nullptr;
  T* record = nullptr;
  Record() {
    // The 128 extra bytes must be at least the size of the back end's part for T. They are zeroed
    // with the rest, so that part starts out as zeros.
    const size_t size = record_stride(sizeof(T)) + 128;
    bytes = ::operator new(size, std::align_val_t{16});
    std::memset(bytes, 0, size);
    record = new (bytes) T();
  }
  ~Record() {
    record->~T();
    ::operator delete(bytes, std::align_val_t{16});
  }
};

// A whole 4096 x 4096 RGBA level from the core's staging memory.
void BM_Upload4096RgbaLevel(benchmark::State& state) {
  Started started;
  if (!started.ctx) {
    state.SkipWithError("no OpenGL 4.5 context");
    return;
  }
  GL_Context& ctx = *started.ctx;
  constexpr uint32_t SIDE = 4096;
  // 4096 * 4096 * 4 = 67,108,864 bytes, computed in 64 bits. The staging memory, the level and the
  // transfer all use this one size.
  const uint64_t bytes = uint64_t{SIDE} * SIDE * 4;
  auto core = std::make_unique<Context>();
  std::vector<uint8_t> memory(bytes, 0x7F);
  // The core only borrows the vector's memory, so the vector must neither be resized nor go away
  // while uploads run.
  core->staging_memory = memory.data();
  Record<Texture> texture;
  texture.record->kind = Texture_Kind::TEXTURE_2D;
  texture.record->format = Texture_Format::RGBA_UNORM8;
  texture.record->size = {SIDE, SIDE};
  texture.record->level_count = 1;
  texture.record->levels[0] = {0, bytes, SIDE, SIDE, 1};
  Command_Initialize init;
  init.resource = {texture.record, Resource_Tag::TEXTURE};
  do_initialize(ctx, init, heap_allocator());
  Promise status{0};
  Transfer transfer{&status, core.get(), 0, bytes};
  Command_Upload upload;
  upload.transfer = &transfer;
  upload.resource = init.resource;
  upload.region = Resource_Region::of(Texture_Region{0});
  for (auto _ : state) {
    do_upload(ctx, upload);
    // Waits until GL has carried out the upload; otherwise the loop could time little more than
    // queuing it.
    gl::api.Finish();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  do_destroy(ctx, {init.resource});
}
BENCHMARK(BM_Upload4096RgbaLevel)->Unit(benchmark::kMillisecond);

// 128 registers of mixed kinds from one command's packed data.
void BM_SetUniforms128Registers(benchmark::State& state) {
  Started started;
  if (!started.ctx) {
    state.SkipWithError("no OpenGL 4.5 context");
    return;
  }
  GL_Context& ctx = *started.ctx;
  static constexpr Value_Kind KINDS[] = {Value_Kind::FLOAT, Value_Kind::VEC2, Value_Kind::UINT, Value_Kind::VEC4,
                                         Value_Kind::INT,   Value_Kind::UVEC3, Value_Kind::MAT4X4, Value_Kind::IVEC2};
  Record<Program> program;
  std::vector<uint32_t> used;
  // Registers are filled directly, with no uniforms in the program. used carries the occupancy
  // from one call to the next, so the same vector must go into all of them.
  for (int i = 0; i < 128; ++i) allocate({KINDS[i % 8], std::nullopt, std::nullopt}, program.record->registers, used);
  // A real program object: every location is simply unused by it.
  gl_part(program.record).program = gl::api.CreateProgram();
  // Two words of 64 set bits select all 128 registers; register 127 is the top bit of the second
  // word.
  const std::array<uint64_t, 2> mask{~uint64_t{0}, ~uint64_t{0}};
  // Sizing, packing and set_uniforms must get the same mask, because the data is packed without
  // gaps for unselected registers to be recognised by.
  std::vector<uint8_t> data(uniform_data_size(*program.record, mask), 0);
  pack_uniform_data(*program.record, mask, data.data());
  for (auto _ : state) set_uniforms(ctx, *program.record, mask[0], mask[1], data.data());
  // Deleted while started still holds the GL context; the registers' aligned memory is then
  // released by hand, as Record only destroys the program.
  gl::api.DeleteProgram(gl_part(program.record).program);
  for (Uniform_Register& r : program.record->registers) ::operator delete[](r.data, std::align_val_t{16});
}
BENCHMARK(BM_SetUniforms128Registers);

}  // namespace
