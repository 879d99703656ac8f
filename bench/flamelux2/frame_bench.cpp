// The render callback's own costs: the largest-vector search over the
// 250,000 points the arrow cap allows, the composition of a 1920 x 1080
// viewport image with its overlay, a frame whose inputs did not change
// (skipped by the hash: set-up and hash only), and one splash drawing into
// a software surface. The GL cases need a display (Mesa llvmpipe under
// Xvfb will do).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "flamelux2/nodes/node_types.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/simulator_hash.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "flamelux2/vector_grid.h"
#include "flamelux2/viewport_render.h"
#include "flamelux2/renderer/types.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "support/bench_gl.h"

namespace {

using namespace flamelux_simulator;
using bench_gl::gl_ready;

// Prepares a simulator context in which only the requested program is selected for building, which
// keeps the set-up of a GPU case short. Each benchmark below then fills in just the state its step
// reads, runs that step in the loop, and releases what it made. The GPU cases read a few bytes
// back in every iteration, so the time includes the finished work and not merely its submission.
// The splash case draws in software and needs no GL context.
std::unique_ptr<Context> context_with(Program_Type program) {
  auto ctx = std::make_unique<Context>();
  for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
  Compile_Options options;
  options.only.set(size_t(program));
  splashscreen::Context splash;
  build_programs(*ctx, splash, options);
  return ctx;
}

void BM_VectorGridReduction250k(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  std::unique_ptr<Context> ctx = context_with(Program_Type::Max_Vector_Grid);
  constexpr int64_t POINTS = 250'000;
  // Two groups of four floats for each point: 2,000,000 floats, or 8,000,000 bytes.
  std::vector<float> data(size_t(2 * POINTS) * 4, 0.5f);
  GLuint buffer = 0;
  gl::api.CreateBuffers(1, &buffer);
  gl::api.NamedBufferData(buffer, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_DYNAMIC_COPY);
  ctx->sim_ctx.ssbo_vector_grid = buffer;
  // Counted in groups of four floats, not in bytes or points: 500,000 here.
  ctx->sim_ctx.ssbo_vector_grid_size = 2 * POINTS;
  float out[4];
  for (auto _ : state) {
    flamelux2::reduce_vector_grid(*ctx);
    // The index counts 16-byte groups, so times 16 it is a byte offset. Reading the result makes
    // the driver complete the reduction before the iteration ends.
    gl::api.GetNamedBufferSubData(buffer, GLintptr(ctx->sim_ctx.vector_grid_max_index * 16), 16, out);
    benchmark::DoNotOptimize(out[0]);
  }
  gl::api.DeleteBuffers(1, &buffer);
  release_programs(*ctx);
}
BENCHMARK(BM_VectorGridReduction250k)->Unit(benchmark::kMillisecond);

void BM_ViewportComposition1080p(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  const std::array<int32_t, 2> display{1920, 1080};
  flamelux2::create_viewport_resources(std::span(&display, 1));
  auto ctx = std::make_unique<Context>();
  // No simulation runs here, so the image to be composed is created by hand, at the same size as
  // the display and as output_size below.
  ctx->texture(Texture_Name::Render_Final) =
      make_texture_chain(Swap_Chain_Size::Single, Texture_Name::Render_Final, Internal_Texture_Format::RGBA16F, 1920,
                         1080, 0, true, Texture_Addressing_Mode::Clamp);
  ctx->sim_ctx.output_size = {1920, 1080};
  flamelux2::Project project;
  uint8_t pixel[4];
  for (auto _ : state) {
    flamelux2::render_viewport_textures(project, *ctx);
    // A single RGBA8 texel, 4 bytes, is enough to make the driver finish drawing the overlay
    // texture, while the copy itself costs little.
    gl::api.GetTextureSubImage(flamelux2::viewport_renderer->overlay_color.handle, 0, 0, 0, 0, 1, 1, 1, GL_RGBA,
                               GL_UNSIGNED_BYTE, 4, pixel);
    benchmark::DoNotOptimize(pixel[0]);
  }
  delete_texture_chain(ctx->texture(Texture_Name::Render_Final));
  // The viewport resources are global, so they do not go away with the local context.
  flamelux2::release_viewport_resources();
}
BENCHMARK(BM_ViewportComposition1080p)->Unit(benchmark::kMillisecond);

// A frame of an unchanged scene: the set-up and the hash, no pass.
void BM_FrameSkippedByTheHash(benchmark::State& state) {
  // Declared before the graph and the nodes made from it, and so still alive when they are deleted
  // at the end.
  graph::Registry registry;
  nodes::register_node_types(&registry);
  flamelux2::Project project;
  project.graph = graph::new_context(&registry);
  // Held by the project and never added to the graph, which is why it is deleted on its own below.
  project.default_camera = graph::new_node<nodes::Node_Camera>(&registry);
  project.viewport_panel_size = {640, 360};
  auto add = [&](graph::Node* n) {
    n->on = true;
    if (!graph::add_node_without_selecting(project.graph, n)) std::abort();
    return n;
  };
  add(graph::new_node<nodes::Node_Scene>(&registry));
  add(graph::new_node<nodes::Node_Simulation>(&registry));
  add(graph::new_node<nodes::Node_Shading>(&registry));
  auto ctx = std::make_unique<Context>();
  // The hash is under test, not the set-up steps: they do nothing here.
  flamelux2::setup_procedures = flamelux2::Setup_Procedures{
      "no steps",
      [](Context&, nodes::Node_Simulation*, std::span<graph::Node* const>) {},
      [](Context&, nodes::Node_Camera*, std::array<float, 2>, std::array<float, 2>) {},
      [](Context&, flamelux2::Project&) {},
      [](Context&, flamelux2::Project&, nodes::Node_Simulation*, std::span<graph::Node* const>) {},
      [](Context&, flamelux2::Project&, Draw_Mode, nodes::Node_Scene*, nodes::Node_Simulation*, nodes::Node_Volume*,
         nodes::Node_Shading*, std::span<graph::Node* const>) {},
  };
  // Untimed frames let the stored hash settle. They pass the same arguments as the timed loop; a
  // different size, mode or time could count as a change and cause a render.
  for (int i = 0; i < 3; ++i) flamelux2::setup_and_hash_frame(project, *ctx, Draw_Mode::Raytracer, 1.0);
  for (auto _ : state) {
    const Draw_Mode mode = flamelux2::setup_and_hash_frame(project, *ctx, Draw_Mode::Raytracer, 1.0);
    // A rendered frame would put another path into the figure, so it is reported as an error and
    // not averaged in.
    if (mode != Draw_Mode::No_Render) state.SkipWithError("the unchanged frame rendered");
    benchmark::DoNotOptimize(ctx->hashes[0]);
  }
  graph::delete_context(project.graph, true);
  graph::delete_node(project.default_camera);
}
BENCHMARK(BM_FrameSkippedByTheHash)->Unit(benchmark::kMicrosecond);

void BM_SplashDraw(benchmark::State& state) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, splashscreen::WINDOW_WIDTH, splashscreen::WINDOW_HEIGHT,
                                                        32, SDL_PIXELFORMAT_ARGB8888);
  splashscreen::Context splash;
  // The renderer draws straight into the surface's memory, so no window is needed, but the surface
  // must outlive it.
  splash.renderer = SDL_CreateSoftwareRenderer(surface);
  splash.frames = 300;
  splash.background = SDL_CreateTexture(splash.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                        splashscreen::FRAME_WIDTH, splashscreen::FRAME_HEIGHT);
  // With blending on, the alpha of the frame's texels decides how much of what lies beneath shows
  // through.
  SDL_SetTextureBlendMode(splash.background, SDL_BLENDMODE_BLEND);
  std::vector<uint8_t> frame(size_t(splashscreen::FRAME_WIDTH) * splashscreen::FRAME_HEIGHT * 4, 200);
  for (auto _ : state) {
    splashscreen::shape_upper_corners(frame.data(), splashscreen::FRAME_WIDTH, splashscreen::FRAME_HEIGHT);
    // The last argument is the length of a row in bytes: four for each pixel.
    SDL_UpdateTexture(splash.background, nullptr, frame.data(), splashscreen::FRAME_WIDTH * 4);
    splashscreen::draw(splash, 0.5);
    // Makes the compiler treat the written pixels as observed, since nothing here reads the
    // surface.
    benchmark::ClobberMemory();
  }
  // Comes before the surface is freed because the splash's renderer still refers to it.
  splashscreen::splash_fini(splash);
  SDL_FreeSurface(surface);
}
BENCHMARK(BM_SplashDraw)->Unit(benchmark::kMillisecond);

}  // namespace
