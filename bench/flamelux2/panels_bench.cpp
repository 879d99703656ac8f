// The parameter panels' GPU widgets on llvmpipe (relative figures; a
// display is needed, Xvfb will do): the voxel histogram's counting at 64^3
// and 128^3 and its painting alone, the three noise previews at 256 x 64,
// and the vector-field file load that stalls the frame.
#include <Imath/half.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "flamelux2/ui_histogram.h"
#include "flamelux2/ui_parameters_node_rows.h"
#include "flamelux2/ui_shader_view.h"
#include "gl/gl.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qts/context.h"
#include "qts/runtime.h"
#include "qui/context.h"
#include "qui/layout.h"
#include "qui/renderer/backend.h"
#include "qui/renderer/draw_list.h"
#include "qui/renderer/renderer.h"
#include "support/bench_gl.h"

namespace {

using namespace flamelux2;
namespace sim = flamelux_simulator;
namespace qr = qui_renderer;

// A UI context whose textures are plain GL textures the programs can write.
struct Gl_Ui {
  // Starts as a copy of the null backend; the constructor replaces the three texture entries, and
  // the others stay as they were. The renderer keeps the address of this member, so a Gl_Ui must
  // stay where it was built and must not be copied or moved.
  qr::Backend backend = qr::null_backend;
  qui::Context* ctx = nullptr;
  Gl_Ui() {
    // The GL texture name itself travels as the qr::Texture pointer. There is no object behind
    // that pointer, so it may be cast back but never dereferenced. Only the size of the image is
    // used: its pixels, filter, wrap and label are ignored, and the new storage has a single RGBA8
    // level.
    backend.texture_create = [](void*, const qr::Image& image, qr::Texture_Filter, qr::Texture_Wrap, std::string_view) {
      GLuint name = 0;
      gl::api.CreateTextures(GL_TEXTURE_2D, 1, &name);
      gl::api.TextureStorage2D(name, 1, GL_RGBA8, image.width, image.height);
      return qr::Texture_Result{reinterpret_cast<qr::Texture*>(uintptr_t(name)), true};
    };
    backend.texture_destroy = [](void*, qr::Texture* t) {
      const GLuint name = GLuint(reinterpret_cast<uintptr_t>(t));
      gl::api.DeleteTextures(1, &name);
    };
    backend.texture_handle = [](void*, qr::Texture* t) { return reinterpret_cast<uintptr_t>(t); };
    ctx = qui::create_context(qui::default_style(), nullptr, nullptr, nullptr);
    // The renderer is initialised on the null backend and switched to the GL one afterwards, so
    // whatever the initialisation creates belongs to the null backend. The destructor mirrors this
    // by switching back before fini_renderer.
    qr::init_renderer(&ctx->renderer, &qr::null_backend, {}, heap_allocator());
    ctx->renderer.backend = &backend;
  }
  ~Gl_Ui() {
    // This runs while the GL backend is still installed, so a texture released here through the
    // renderer reaches DeleteTextures. Swapping the backend first would send GL names to the null
    // backend.
    qui::fini_context(ctx);
    ctx->renderer.backend = &qr::null_backend;
    qr::fini_renderer(&ctx->renderer);
    qui::destroy_context(ctx);
  }
  template <typename F>
  void frame(F&& body) {
    // The UI clock advances by a fixed 1/60 s per call, however long the frame really took, so
    // time-dependent widgets behave the same on a slow machine.
    qui::begin_frame(ctx, ctx->current_time + 1.0 / 60.0);
    qr::reset_draw_list(ctx->renderer.draw_list);
    qui::push_layout(ctx, {0, 0, 1280, 720}, {0, 0});
    body();
    qui::drop_layout(ctx);
    qui::end_frame(ctx);
  }
};

// Every slot of the program table is copied, but only the listed types get their bit set in
// options.only, so a benchmark does not pay for building programs it never runs. The caller owns
// the result and calls shutdown_simulator on it while the GL context is still there.
std::unique_ptr<sim::Context> simulator_with(std::initializer_list<sim::Program_Type> types) {
  auto ctx = std::make_unique<sim::Context>();
  for (size_t i = 0; i < sim::PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = sim::program_table()[i];
  sim::Compile_Options options;
  for (sim::Program_Type t : types) options.only.set(size_t(t));
  splashscreen::Context splash;
  sim::build_programs(*ctx, splash, options);
  return ctx;
}

// Counting and painting once per iteration (a new step each time), or
// painting alone (the step stays).
void histogram(benchmark::State& state, bool count) {
  if (!bench_gl::gl_ready()) {
    state.SkipWithError("no GL 4.5 context");
    return;
  }
  const int n = int(state.range(0));
  auto ctx = simulator_with({sim::Program_Type::Histograms, sim::Program_Type::Histogram_Draw});
  // A reference, so the assignment below stores the new chain inside the simulator context, which
  // is what the widget receives through gpu. A copy would leave the context without the texture.
  sim::Texture_Swap_Chain& chain = ctx->texture(sim::Texture_Name::Advection);
  chain = sim::make_texture_chain(sim::Swap_Chain_Size::Double, sim::Texture_Name::Advection,
                                  sim::Internal_Texture_Format::RGBA16F, n, n, n, false,
                                  sim::Texture_Addressing_Mode::Clamp);
  // Four half floats per voxel: 64^3 gives 1,048,576 values (2 MiB) and 128^3 gives 8,388,608 (16
  // MiB). The values run from 0 to 996/997, and as 997 shares no factor with 4, each channel goes
  // through all of them.
  std::vector<uint16_t> texels(size_t(n) * n * n * 4);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = Imath::half(float(i % 997) / 997.0f).bits();
  // Only entry 1 of the double chain is filled. GL_HALF_FLOAT has to match the raw half bits
  // stored in texels.
  gl::api.TextureSubImage3D(GLuint(sim::get_texture_chain_handle(chain, 1)), 0, 0, 0, 0, n, n, n, GL_RGBA,
                            GL_HALF_FLOAT, texels.data());
  Gl_Ui ui;
  const Histogram_Gpu gpu{ctx.get(), false, false};
  ctx->sim_ctx.steps = 1;
  // An untimed first frame at step 1, which takes first-use work out of the measurement. With
  // count set, the timed frames then see steps 2, 3, 4 and so on; without it they stay at step 1,
  // which this frame has already handled.
  ui.frame([&] { ui_histogram_with(ui.ctx, 0, 0.2, 0.5, gpu); });
  // Created after the warm-up frame, so the dispatches of that frame are left out of the average.
  bench_gl::Gl_Call_Counter<&gl::Api::DispatchCompute> dispatches;
  for (auto _ : state) {
    if (count) ctx->sim_ctx.steps += 1;
    ui.frame([&] { ui_histogram_with(ui.ctx, 0, 0.2, 0.5, gpu); });
    // Waits until GL has done the work. Without it an iteration could end once the commands are
    // queued, and the time would not cover the dispatches.
    gl::api.Finish();
  }
  // One counting pass at most per step, one painting pass per frame.
  state.counters["dispatches_per_frame"] = double(dispatches.calls()) / double(state.iterations());
  // The cast comes first so that the whole product is 64-bit: at 128^3 one iteration is 2,097,152
  // voxels, and 1,024 iterations would already exceed a 32-bit int.
  if (count) state.SetItemsProcessed(int64_t(state.iterations()) * n * n * n);
  sim::delete_texture_chain(chain);
  sim::shutdown_simulator(*ctx);
}

void BM_HistogramCountAndPaint(benchmark::State& state) { histogram(state, true); }
// Wall time is used because llvmpipe works on threads of its own, whose CPU time is not charged to
// the thread that waits in Finish.
BENCHMARK(BM_HistogramCountAndPaint)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistogramPaintOnly(benchmark::State& state) { histogram(state, false); }
BENCHMARK(BM_HistogramPaintOnly)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NoisePreview(benchmark::State& state) {
  if (!bench_gl::gl_ready()) {
    state.SkipWithError("no GL 4.5 context");
    return;
  }
  // The benchmark argument is the enum value of the program, so each registered case builds and
  // draws just that one, with the same parameter block for all three.
  const auto program = sim::Program_Type(state.range(0));
  auto ctx = simulator_with({program});
  Gl_Ui ui;
  const std::array<double, 10> block = {24759, 4, 2, 0.5, 1, 0.1, 0.5, 1.5, 0.8, 2};
  double t = 0;
  for (auto _ : state) {
    // The time passed to the view changes on every frame, so no iteration repeats the inputs of
    // the one before.
    t += 1.0 / 60.0;
    ui.frame([&] { ui_shader_view(ui.ctx, "preview", 256, 64, t, program, ctx.get(), block); });
    gl::api.Finish();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 256 * 64);
  sim::shutdown_simulator(*ctx);
}
BENCHMARK(BM_NoisePreview)
    ->Arg(int(sim::Program_Type::Noise_Viewer))
    ->Arg(int(sim::Program_Type::Noise_Viewer2))
    ->Arg(int(sim::Program_Type::Noise_Force_Viewer))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 64^3 FGA file read and copied into the node while the frame waits.
void BM_VectorFieldLoad64(benchmark::State& state) {
  // The asset manager below is given this task system, so it starts first and is shut down last,
  // after the inner block has ended.
  if (!qts::resize(2)) {
    state.SkipWithError("no task system");
    return;
  }
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "flamelux_bench_field_64.fga";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    // The header gives the grid size and the two corners of the bounds, followed by 262,144
    // vectors. Vector 8, for example, is 0.25,-1.5,2; the periods 7, 5 and 3 make the pattern
    // repeat every 105 vectors.
    std::fprintf(f, "64,64,64,\n-1,-1,-1,\n1,1,1,\n");
    for (int i = 0; i < 64 * 64 * 64; ++i)
      std::fprintf(f, "%g,%g,%g,\n", double(i % 7) * 0.25, double(i % 5) * -0.5, double(i % 3));
    std::fclose(f);
  }
  {
    // The enclosing block ends the lives of the node, the asset manager and the file system before
    // qts::fini runs.
    qio::Context fsys;
    fsys.sys_mount = qio::mount_unlocked(&fsys, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
    qam::Context assets;
    // The test for the mount comes first, so the asset manager is never initialised on a file
    // system without it.
    if (fsys.sys_mount == nullptr || !qam::init(&assets, &qts::g_ctx, &fsys)) {
      state.SkipWithError("no asset manager");
    } else {
      nodes::Node_Force_Vector_Field node;
      for (auto _ : state) {
        // Set again for each load, so that every iteration starts from the same path whatever the
        // previous load did to the node.
        node.filename = path.string();
        node_force_vector_field_load(&assets, node);
        benchmark::DoNotOptimize(node.vectors_hash);
      }
      state.SetItemsProcessed(int64_t(state.iterations()) * 64 * 64 * 64);
      qam::fini(&assets);
    }
    // Unmounted only after qam::fini, as the asset manager was given this file system. This line
    // is also reached when qam::init fails.
    if (fsys.sys_mount != nullptr) qio::unmount_unlocked(&fsys, fsys.sys_mount);
  }
  std::filesystem::remove(path);
  qts::fini();
}
BENCHMARK(BM_VectorFieldLoad64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
