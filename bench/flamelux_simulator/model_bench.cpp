// Imported models: the upload of a 100,000-triangle model into the model
// buffer (one buffer write per upload; reported in vertices per second), and
// a change of animation take of a 100-bone skeleton baked over 250 frames
// (matrices made once per change, never per frame), and the three model
// passes of a frame (animation, vertex transform, voxelisation) on a 64^3
// grid with a 12,000-triangle model, in milliseconds per pass; and the
// longest span between two yields of the models' raster as the Render tab's
// preview draws a 200,000-triangle model.
// The upload needs a display (Mesa llvmpipe under Xvfb will do).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "flamelux2/nodes/transform_maths.h"
#include "flamelux2/simulator/arena.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/model_passes.h"
#include "flamelux2/simulator/render_geometry.h"
#include "flamelux2/simulator/simulation_model.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "gl/gl.h"
#include "qam/qam.h"
#include "support/bench_gl.h"

namespace {

using namespace flamelux_simulator;
using bench_gl::gl_ready;

qam::FBX_Vector point(float x, float y, float z) { return {{x, y, z, 1}}; }
qam::FBX_Transform moved(float x) { return {point(x, 0, 0), {{0, 0, 0, 1}}, {{1, 1, 1, 0}}}; }

// A finished read handing over `scene`, made without the asset manager: the
// upload only looks at the future and the loaded object.
struct Finished_Read {
  qam::Future future;
  qam::Asset loaded;
  qam::Resource_Private resource;
  explicit Finished_Read(qam::FBX_Scene* scene) {
    future.status = qam::Status::COMPLETED;
    loaded.data = scene;
    resource.future = &future;
    resource.data = &loaded;
  }
};

void BM_ModelUpload(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  const int64_t triangles = state.range(0);
  std::vector<qam::FBX_Vector> positions, normals;
  std::vector<uint32_t> indices;
  for (int64_t i = 0; i < triangles + 2; ++i) {
    positions.push_back(point(float(i % 1000), float(i / 1000), 0));
    normals.push_back(point(0, 0, 1));
  }
  for (int64_t t = 0; t < triangles; ++t)
    for (uint32_t k = 0; k < 3; ++k) indices.push_back(uint32_t(t) + k);
  qam::FBX_Vertices vertices;
  vertices.positions = {positions.data(), int64_t(positions.size())};
  vertices.normals = {normals.data(), int64_t(normals.size())};
  qam::FBX_Mesh mesh;
  mesh.transform = moved(0);
  mesh.indices = {indices.data(), int64_t(indices.size())};
  mesh.vertices = &vertices;
  qam::FBX_Model model;
  model.meshes = {&mesh, 1};
  qam::FBX_Scene scene;
  scene.models = {&model, 1};

  auto ctx = std::make_unique<Context>();
  Simulation_Context& sim = ctx->sim_ctx;
  arena_init(sim.model_arena);
  for (auto _ : state) {
    state.PauseTiming();
    Finished_Read read(&scene);
    auto* asset = new Asset{};
    asset->ctx = ctx.get();
    asset->resource = &read.resource;
    asset->model_index = 0;
    sim.models[0] = new Model{};
    sim.models[0]->asset = asset;
    sim.assets.push_back(asset);
    state.ResumeTiming();
    if (!model_upload(asset)) return state.SkipWithError("upload failed");
    gl::api.Finish();
    state.PauseTiming();
    asset_unimport(asset);
    sim.assets.clear();
    state.ResumeTiming();
  }
  state.counters["vertices"] =
      benchmark::Counter(double(3 * triangles), benchmark::Counter::kIsIterationInvariantRate);
  gl::api.DeleteBuffers(1, &sim.ssbo_model);
  gl::api.DeleteBuffers(1, &sim.ssbo_transformed_vertices);
  arena_fini(sim.model_arena);
}
BENCHMARK(BM_ModelUpload)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TakeChange(benchmark::State& state) {
  const int64_t bones = state.range(0), frames = state.range(1);
  auto ctx = std::make_unique<Context>();
  auto* model = new Model{};
  model->uploaded = true;
  model->bones.resize(size_t(bones));
  for (Bone& b : model->bones) b.inv_bind_pose = nodes::mat4_identity();
  std::vector<qam::FBX_Transform> transforms;
  for (int64_t i = 0; i < bones * frames; ++i) transforms.push_back(moved(float(i)));
  qam::FBX_Keyframe_Animation tracks[2];
  for (uint64_t k = 0; k < 2; ++k) {
    tracks[k].frames = {transforms.data(), int64_t(transforms.size())};
    tracks[k].id = k;
  }
  model->skeleton_animations = clone_keyframe_animations(tracks);
  Asset asset;
  asset.ctx = ctx.get();
  asset.model_index = 0;
  asset.uploaded = true;
  asset.animations.resize(2);
  ctx->sim_ctx.models[0] = model;
  int64_t take = 0;
  for (auto _ : state) {
    asset.curr_anim_index = take;
    asset_prepare_take(asset);
    benchmark::DoNotOptimize(model->bone_tracks.data());
    take ^= 1;
  }
  state.counters["matrices_per_change"] = double(model->bone_tracks.size());
  free_keyframe_animations(model->skeleton_animations);
  ctx->sim_ctx.models[0] = nullptr;
  delete model;
}
BENCHMARK(BM_TakeChange)->Args({100, 250})->Unit(benchmark::kMillisecond);

void BM_ModelPasses(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  // A rippled sheet of 60 x 100 quads (12,000 triangles) across the grid.
  const int qx = 60, qy = 100;
  std::vector<qam::FBX_Vector> positions, normals;
  for (int y = 0; y <= qy; ++y)
    for (int x = 0; x <= qx; ++x) {
      positions.push_back(point(-1.8f + 3.6f * float(x) / qx, -1.8f + 3.6f * float(y) / qy,
                                0.5f * std::sin(float(x) * 0.3f) * std::cos(float(y) * 0.2f)));
      normals.push_back(point(0, 0, 1));
    }
  std::vector<uint32_t> indices;
  for (int y = 0; y < qy; ++y)
    for (int x = 0; x < qx; ++x) {
      const uint32_t a = uint32_t(y * (qx + 1) + x), b = a + 1, c = a + uint32_t(qx + 1), d = c + 1;
      for (uint32_t i : {a, b, d, a, d, c}) indices.push_back(i);
    }
  qam::FBX_Vertices vertices;
  vertices.positions = {positions.data(), int64_t(positions.size())};
  vertices.normals = {normals.data(), int64_t(normals.size())};
  qam::FBX_Mesh mesh;
  mesh.transform = moved(0);
  mesh.indices = {indices.data(), int64_t(indices.size())};
  mesh.vertices = &vertices;
  qam::FBX_Model model;
  model.meshes = {&mesh, 1};
  qam::FBX_Scene scene;
  scene.models = {&model, 1};

  auto ctx = std::make_unique<Context>();
  Compile_Options options;
  for (Program_Type t : {Program_Type::Animation_Blend_Vertex_Cache, Program_Type::Animation_Transform_Vertex_Static,
                         Program_Type::Animation_Transform_Vertex_Animated, Program_Type::Animation_Render_Triangles,
                         Program_Type::Animation_Mask_Expand, Program_Type::Animation_Expand})
    options.only.set(size_t(t));
  splashscreen::Context splash;
  compile_programs(*ctx, splash, options);
  Simulation_Context& sim = ctx->sim_ctx;
  Finished_Read read(&scene);
  auto* asset = new Asset{};
  asset->ctx = ctx.get();
  asset->resource = &read.resource;
  asset->model_index = 0;
  sim.models[0] = new Model{};
  sim.models[0]->asset = asset;
  sim.assets.push_back(asset);
  if (!model_upload(asset)) return state.SkipWithError("upload failed");
  Model& m = *sim.models[0];
  m.curr_mat = m.prev_mat = nodes::mat4_identity();
  m.masks[0].meshes[0] = true;
  sim.voxel_size = 4.0f / 64.0f;
  sim.num_voxels = {64, 64, 64};
  sim.zero_position_in_units = {2, 2, 2};
  resize_volume_textures(*ctx, sim.num_voxels);

  using Clock = std::chrono::steady_clock;
  double update = 0, transform = 0, voxelize = 0;
  auto timed = [](double& total, auto&& run) {
    const Clock::time_point start = Clock::now();
    run();
    gl::api.Finish();
    total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  double time = 0;
  for (auto _ : state) {
    timed(update, [&] { do_update_animations(*ctx, time); });
    timed(transform, [&] { do_transform_models(*ctx); });
    timed(voxelize, [&] { do_voxelize_models(*ctx); });
    time += 1.0 / 30.0;
  }
  const double n = double(state.iterations());
  state.counters["update_ms"] = update / n;
  state.counters["transform_ms"] = transform / n;
  state.counters["voxelize_ms"] = voxelize / n;
  asset_unimport(asset);
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_ModelPasses)->Unit(benchmark::kMillisecond)->UseRealTime();


// The models' raster pass of the Render tab's preview at 640 x 360: a model
// of two layers of 224 x 224 quads (200,704 triangles) over the whole
// image, lit from the shadow volume, yielding between pieces of at most
// the default work (/0), in one piece (/1: the pass whole), or in pieces of
// a 64th of the default work (/2). "longest_ms" is the longest span between
// two yields.
void BM_PreviewModelLongestSpanWithoutYield(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = std::make_unique<Context>();
  Compile_Options options;
  options.only.set(size_t(Program_Type::Model_Render));
  splashscreen::Context splash;
  compile_programs(*ctx, splash, options);
  Simulation_Context& sim = ctx->sim_ctx;
  sim.num_voxels = {32, 32, 32};
  resize_volume_textures(*ctx, sim.num_voxels);
  sim.voxel_size = 1;
  sim.lighting_quality_multiplier = 1;
  sim.zero_position_in_units = {16, 16, 16};
  sim.render_size = {640, 360};
  create_framebuffers(*ctx);
  resize_render_opaque_texture(*ctx);
  // World x and y in [-16, 16] fill the image; depth from z.
  sim.pvm_mat.m = {0.0625f, 0, 0, 0, 0, 0.0625f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 1};
  constexpr int N = 224;
  std::vector<std::array<float, 4>> vertices;
  for (int layer = 0; layer < 2; ++layer)
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        const float x0 = -16 + 32.0f * float(x) / N, x1 = -16 + 32.0f * float(x + 1) / N;
        const float y0 = -16 + 32.0f * float(y) / N, y1 = -16 + 32.0f * float(y + 1) / N;
        const float z = float(layer);
        for (std::array<float, 2> p : {std::array<float, 2>{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}}) {
          vertices.push_back({p[0], p[1], z, 0});
          vertices.push_back({0, 0, 0, 0});
          vertices.push_back({0, 0, 0, 0});
          vertices.push_back({0.5f, 0.5f, 0.5f, 1});
        }
      }
  gl::api.CreateBuffers(1, &sim.ssbo_transformed_vertices);
  sim.ssbo_transformed_vertices_size = int64_t(vertices.size() * sizeof(vertices[0]));
  gl::api.NamedBufferData(sim.ssbo_transformed_vertices, GLsizeiptr(sim.ssbo_transformed_vertices_size),
                          vertices.data(), GL_STATIC_DRAW);
  Model model;
  model.uploaded = true;
  model.default_rendered_mask = true;
  model.volumetric_shading = true;
  model.albedo = {1, 1, 1};
  model.meshes.resize(1);
  model.meshes[0].length = int64_t(vertices.size() / 4);
  sim.models = {&model, nullptr, nullptr, nullptr};
  ctx->yield = bench_gl::note_yield;
  ctx->yield_between_pieces = true;
  if (state.range(0) == 1) ctx->piece_work = ~uint64_t(0);
  if (state.range(0) == 2) ctx->piece_work = DEFAULT_PIECE_WORK / 64;
  const auto render = [&] {
    bool drawn = false;
    do_render_geometry(*ctx, false, false, true, false, false, false, drawn);
  };
  render();  // the driver compiles its programs' code on their first use
  double longest = 0;
  for (auto _ : state) {
    gl::api.Finish();
    bench_gl::start_yield_spans();
    render();
    bench_gl::note_yield();
    longest = std::max(longest, bench_gl::longest_yield_span());
  }
  state.counters["longest_ms"] = benchmark::Counter(longest * 1000);
  ctx->yield = nullptr;
  sim.models = {};
  gl::api.DeleteBuffers(1, &sim.ssbo_transformed_vertices);
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_PreviewModelLongestSpanWithoutYield)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
