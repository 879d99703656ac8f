// A steady UI frame (the same 200 rectangles every frame) drawn by the "gl"
// back end and through the render interface on its OpenGL back end: the
// time of a frame and the GL state calls it makes (the render interface
// filters what did not change). Needs a display; skipped without one.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <filesystem>
#include <fstream>

#include "qio/context.h"
#include "qio/init.h"
#include "qri/backend_gl/backend_gl.h"
#include "qts/context.h"
#include "qui/renderer/backend_gl.h"
#include "qui/renderer/backend_qri.h"
#include "qui/renderer/draw_list.h"
#include "support/bench_gl.h"

namespace {

namespace qr = qui_renderer;
using bench_gl::Gl_Call_Counter;

// The state calls either back end may make in a frame.
struct State_Calls {
  // Each counter covers one entry of the GL function table, so a state call made through an entry
  // not listed here is missing from the total.
  Gl_Call_Counter<&gl::Api::UseProgram> use_program;
  Gl_Call_Counter<&gl::Api::BindVertexArray> vertex_array;
  Gl_Call_Counter<&gl::Api::BindBuffer> buffer;
  Gl_Call_Counter<&gl::Api::BindBufferBase> buffer_base;
  Gl_Call_Counter<&gl::Api::BindBufferRange> buffer_range;
  Gl_Call_Counter<&gl::Api::BindTextureUnit> texture_unit;
  Gl_Call_Counter<&gl::Api::Viewport> viewport;
  Gl_Call_Counter<&gl::Api::Enable> enable;
  Gl_Call_Counter<&gl::Api::Disable> disable;
  Gl_Call_Counter<&gl::Api::BlendFunc> blend_func;
  Gl_Call_Counter<&gl::Api::BlendEquation> blend_equation;
  Gl_Call_Counter<&gl::Api::UniformMatrix4fv> uniform;
  Gl_Call_Counter<&gl::Api::ProgramUniformMatrix4fv> program_uniform;
  Gl_Call_Counter<&gl::Api::ClearColor> clear_color;
  // A counter added to the struct must be added to this sum too, or its calls go unreported.
  int total() const {
    return use_program.calls() + vertex_array.calls() + buffer.calls() + buffer_base.calls() + buffer_range.calls() +
           texture_unit.calls() + viewport.calls() + enable.calls() + disable.calls() + blend_func.calls() +
           blend_equation.calls() + uniform.calls() + program_uniform.calls() + clear_color.calls();
  }
};

// A file system started whole, its home a temporary folder.
struct Files {
  // The process id keeps benchmark processes running at the same time out of each other's folder.
  // The two benchmarks of one process use the same path in turn.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("flamelux-bench-" + std::to_string(getpid()));
  qio::Context fs;
  // Copied by the member initialiser, before the constructor body changes the global, so the
  // destructor can put the old sources back.
  qio::Init_Sources saved = qio::g_init_sources;
  bool started = false;
  Files() {
    std::filesystem::create_directories(dir / "bin");
    qio::g_init_sources.environ_file = (dir / "environ").string();
    // The entry ends in a zero byte, not a newline. The temporary stream closes at the end of this
    // statement, so the file is complete before qio::init runs.
    std::ofstream(qio::g_init_sources.environ_file) << "HOME=" << dir.string() << '\0';
    // create_symlink throws if the link already exists, so a leftover one goes first; removing a
    // missing path is no error.
    std::filesystem::remove(dir / "exe");
    std::filesystem::create_symlink(dir / "bin" / "flamelux", dir / "exe");
    qio::g_init_sources.exe_link = (dir / "exe").string();
    started = qio::init(&fs, &qts::g_ctx);
  }
  // Only a file system that started is shut down. The error_code overload keeps a failed removal
  // from throwing out of the destructor.
  ~Files() {
    if (started) qio::fini(&fs);
    qio::g_init_sources = saved;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void steady_frame(benchmark::State& state, const qr::Backend& backend, const char* name) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no display");
    return;
  }
  // SDL reads these attributes when it creates the window and context, so they must be set before
  // SDL_CreateWindow. BindTextureUnit is core GL from 4.5 on.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  qts::init();
  {
    // The enclosing block destroys this before qts::fini runs below, because qio was started with
    // the qts context.
    Files files;
    qri::register_gl_backend();
    qr::Backend_Options options;
    options.window = window;
    options.qts_ctx = &qts::g_ctx;
    options.qio_ctx = &files.fs;
    options.backend = name;
    // Without a window or a started file system, init is not called at all and a default result
    // takes its place.
    const qr::Backend_Init_Result r = window && files.started ? backend.init(options) : qr::Backend_Init_Result{};
    if (!r.ok) {
      state.SkipWithError("the back end did not start");
    } else {
      qr::Draw_List* list = qr::create_draw_list(heap_allocator());
      auto frame = [&] {
        qr::reset_draw_list(list);
        backend.begin(r.ctx, {0, 0, 0, 1}, {320, 240});
        // A grid of 20 columns and 10 rows at a 16 pixel pitch. Rectangle 199 lands at x = 19 * 16
        // = 304 and y = 9 * 16 = 144, so it still fits the 320 by 240 view.
        for (int i = 0; i < 200; ++i) {
          const qr::Prim_Rect rect{float(i % 20) * 16, float(i / 20) * 16, 12, 12, {200, 100, 50, 255}, 0};
          // The vertices carry the offset of this record, so the record is appended first. Six
          // vertices make the two triangles of a quad; if none can be reserved, the rectangle is
          // left out.
          const uint32_t offset = qr::append_primitive_record(list, &rect, sizeof rect);
          if (qr::Vertex* v = qr::reserve_vertex_words(list, 6))
            qr::write_quad_vertices(v, qr::Prim_Kind::Rect, offset);
        }
        qr::sort_draw_commands(list);
        backend.end(r.ctx, *list);
      };
      // The render interface compiles its program over the first frames.
      for (int i = 0; i < 120; ++i) frame();
      // Overwritten by each iteration, so the reported counter is that of the last frame, not a
      // sum or a mean.
      int calls = 0;
      for (auto _ : state) {
        // New counters for each iteration keep the total to a single frame. Setting them up and
        // summing them falls inside the timed loop, equally for both back ends.
        State_Calls counted;
        frame();
        calls = counted.total();
      }
      state.counters["gl_state_calls"] = calls;
      qr::destroy_draw_list(list);
      backend.fini(r.ctx);
    }
  }
  qts::fini();
  if (window) SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void BM_SteadyUiFrameGl(benchmark::State& state) { steady_frame(state, qr::gl_backend, "gl"); }
void BM_SteadyUiFrameQriGl(benchmark::State& state) { steady_frame(state, qr::qri_backend, "qri-gl"); }
BENCHMARK(BM_SteadyUiFrameGl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SteadyUiFrameQriGl)->Unit(benchmark::kMillisecond);

}  // namespace
