// The render set-up of a frame with 64 curves and 3 linked colour ramps
// (64 curve uploads of 1 KiB and 3 x 256 gradient samples per frame),
// counting a 1,000-frame backplate sequence on disk, and compositing an
// unchanged backplate (one dispatch). The GL cases need a display (Mesa
// llvmpipe under Xvfb will do).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "flamelux2/nodes/node_types.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/render_backplate.h"
#include "flamelux2/simulator_render_setup.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "gl/gl.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"
#include "support/bench_gl.h"
#include "graph/overrides.h"
#include "qam/image.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qts/context.h"
#include "qts/runtime.h"

namespace {

using namespace flamelux_simulator;
using namespace nodes;
namespace fs = std::filesystem;

using bench_gl::gl_ready;

fs::path bench_dir(const char* name) {
  const fs::path dir = fs::temp_directory_path() / (std::string("flamelux_bench_") + name);
  fs::create_directories(dir);
  return dir;
}

// Holds the node graph, the simulator context and the two textures for gradients and curves.
// Building it makes GL textures, so a GL context must be current first. The destructor's body runs
// before the members go, so the graph is deleted while the registry it was made from still lives.
struct Scene {
  graph::Registry registry;
  graph::Graph_Context* graph = nullptr;
  flamelux2::Project project;
  std::unique_ptr<Context> ctx = std::make_unique<Context>();
  Node_Scene* scene = nullptr;
  Node_Simulation* simulation = nullptr;
  Node_Shading* shading = nullptr;
  Node_Volume* volume = nullptr;
  std::vector<graph::Node*> upstream;

  template <typename T>
  T* add() {
    T* n = graph::new_node<T>(&registry);
    n->on = true;
    if (!graph::add_node_without_selecting(graph, n)) std::abort();
    return n;
  }
  // Finds the pins by label, the output on `a` and the input on `b`. Both labels must exist as
  // spelt: a pin that is not found stays null and goes to link_pin like that. The loops do not
  // stop at a match, so of two equal labels the last wins.
  void link(graph::Node* a, std::string_view from, graph::Node* b, std::string_view to) {
    graph::Output_Pin* out = nullptr;
    graph::Input_Pin* in = nullptr;
    for (graph::Output_Pin* p : a->outputs)
      if (p->info->label == from) out = p;
    for (graph::Input_Pin* p : b->inputs)
      if (p->info->label == to) in = p;
    graph::link_pin(&registry, out, in);
  }
  // Drives one colour parameter of `node` from a new gradient node with keys at 0, 0.3 and 1, the
  // last of them transparent. `parameter` must name a parameter of that node type, because the
  // result of the index lookup is dereferenced.
  void ramp(graph::Node* node, const char* parameter) {
    auto* g = add<graph::Node_Color_Gradient>();
    g->color_gradient.key_positions = {0.0, 0.3, 1.0};
    g->color_gradient.key_colors = {{0, 0, 0, 1}, {1, 0.5, 0, 1}, {1, 1, 1, 0}};
    graph::link_pin(&registry, g->outputs[0],
                    graph::add_parameter_pin(node, *graph::get_parameter_index(node->info, parameter)));
  }

  Scene() {
    register_node_types(&registry);
    graph = graph::new_context(&registry);
    project.graph = graph;
    scene = add<Node_Scene>();
    simulation = add<Node_Simulation>();
    shading = add<Node_Shading>();
    volume = add<Node_Volume>();
    link(simulation, "Volume", volume, "Volume");
    link(volume, "Volume", scene, "Volume");
    link(shading, "Shading", scene, "Shading");
    simulation->voxel_size = 1;
    for (auto& n : simulation->num_voxels) n.value = 64;
    ramp(scene, "remap_color");
    ramp(shading, "color_single_smoke");
    ramp(shading, "flames_Ramp_color");
    // 64 curves of three keys on the Volume Processing node.
    for (int i = 0; i < 64; ++i) {
      graph::add_curve(volume, "c", "c", graph::Curve_Preset::All_on);
      // The values added to curve i are 0, 0.4 * i and i, so the curves differ: curve 10 gets 0, 4
      // and 10, curve 0 only zeros.
      for (double p : {0.0, 0.4, 1.0}) curve::add_key_to_array(volume->curve_datas.back().keys, false, p, p * i);
    }
    // Taken once all links and ramps are in place, since the list holds what is connected at this
    // moment; a node linked later would be missing from what render_setup is given.
    graph::get_all_connected_graph_nodes_no_duplicate(scene, graph::Direction::INPUTS, &upstream, false);
    ctx->texture(Texture_Name::Gradient_Array_Texture) =
        make_texture_chain(Swap_Chain_Size::Single, Texture_Name::Gradient_Array_Texture,
                           Internal_Texture_Format::RGBA32F, 256, 64, 0, true, Texture_Addressing_Mode::Clamp, true);
    // One row is 256 single floats, 256 x 4 bytes = 1 KiB, and the 64 rows match the 64 curves
    // above.
    ctx->texture(Texture_Name::Curve_Array_Texture) =
        make_texture_chain(Swap_Chain_Size::Single, Texture_Name::Curve_Array_Texture, Internal_Texture_Format::R32F,
                           256, 64, 0, true, Texture_Addressing_Mode::Clamp, true);
  }
  ~Scene() {
    shutdown_simulator(*ctx);
    graph::delete_context(graph, true);
  }
};

void BM_RenderSetup(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  Scene s;
  for (auto _ : state) {
    flamelux2::render_setup(*s.ctx, s.project, Draw_Mode::Raytracer, s.scene, s.simulation, s.volume, s.shading,
                            s.upstream);
  }
  // Waits for the GPU after the timed loop, so the timings include no explicit wait for the
  // uploads to complete.
  gl::api.Finish();
  state.counters["curves"] = double(s.volume->curve_datas.size());
}
BENCHMARK(BM_RenderSetup)->Unit(benchmark::kMicrosecond);

// A host file system for the plates.
struct Files {
  qio::Context fs;
  Files() {
    fs.sys_mount = qio::mount(&fs, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
  }
  ~Files() {
    if (fs.sys_mount != nullptr) qio::unmount(&fs, fs.sys_mount);
  }
};

void BM_CountSequenceFrames(benchmark::State& state) {
  const fs::path dir = bench_dir("sequence");
  // %04d pads the numbers to four digits, from shot_0001 to shot_1000, so the names keep one width
  // and have no gap.
  for (int i = 1; i <= 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "shot_%04d.png", i);
    if (!fs::exists(dir / name)) std::ofstream(dir / name) << "x";
  }
  Files files;
  const std::string first = (dir / "shot_0001.png").string();
  for (auto _ : state) {
    benchmark::DoNotOptimize(count_sequence_frames(&files.fs, first));
    temp_reset();  // as every frame does
  }
  // Counted once more outside the timing to check the answer; a wrong count marks the run as
  // failed.
  const int64_t n = count_sequence_frames(&files.fs, first);
  if (n != 1000) state.SkipWithError(("the sequence counted " + std::to_string(n) + " frames, not 1000").c_str());
  // A fixed figure, not a measured one: 1000 frames that exist and one look at number 1001, which
  // ends the sequence. The flag multiplies it by the iterations and divides by the time, so the
  // report shows queries per second.
  state.counters["queries"] = benchmark::Counter(1001, benchmark::Counter::kIsIterationInvariantRate);
  fs::remove_all(dir);
}
BENCHMARK(BM_CountSequenceFrames)->Unit(benchmark::kMillisecond);

void BM_BackplateUnchanged(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  if (!qts::resize(2)) return state.SkipWithError("no task system");
  {
    // These live in an inner block so that the asset manager, which was given the task context, is
    // gone before qts::fini below.
    Files files;
    qam::Context assets;
    if (!qam::init(&assets, &qts::g_ctx, &files.fs)) return state.SkipWithError("no asset manager");
    const fs::path dir = bench_dir("backplate");
    const std::string plate = (dir / "plate.png").string();
    {
      std::vector<uint8_t> px(size_t(640) * 360 * 4, 200);
      qam::Image* image = qam::image_new("", heap_allocator());
      qam::image_add_layer(image, "main", qam::Image_Format::RGBA_UNORM8, {640, 360}, px, qam::Image_Layer_Mode::COPY,
                           heap_allocator());
      // The image is freed only after the wait, since the write is given a pointer to it. The
      // outcome is not looked at here; the check of last_filepath after the first render decides
      // whether the plate is usable.
      qam::Resource* w = qam::write_file(&assets, plate, "PNG", image, 0);
      if (w != nullptr) {
        qam::resource_wait(w);
        qam::dispose(&assets, w);
      }
      qam::image_free(image, heap_allocator());
    }
    auto ctx = std::make_unique<Context>();
    ctx->qam_ctx = &assets;
    ctx->qio_ctx = &files.fs;
    for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
    Compile_Options options;
    options.only.set(size_t(Program_Type::Render_Backplate));
    splashscreen::Context splash;
    build_programs(*ctx, splash, options);
    ctx->texture(Texture_Name::Backplate_Texture) =
        make_texture_chain(Swap_Chain_Size::Single, Texture_Name::Backplate_Texture, Internal_Texture_Format::RGBA8, 32,
                           32, 0, true, Texture_Addressing_Mode::Clamp);
    ctx->texture(Texture_Name::Render) =
        make_texture_chain(Swap_Chain_Size::Double, Texture_Name::Render, Internal_Texture_Format::RGBA32F, 640, 360, 0,
                           false, Texture_Addressing_Mode::Clamp);
    Simulation_Context& sim = ctx->sim_ctx;
    sim.render_size = {640, 360};
    sim.cam_aspect = sim.viewport_aspect = 640.0f / 360.0f;
    sim.backplate = {.active = true, .filename = plate};
    backplate_render(*ctx, Texture_Name::Render);  // the one load
    // SkipWithError ahead of the loop makes it run no iterations, while the clean-up after it
    // still happens.
    if (sim.backplate.last_filepath != plate) state.SkipWithError("the plate did not load");
    for (auto _ : state) backplate_render(*ctx, Texture_Name::Render);
    gl::api.Finish();
    // The simulator goes first because its context points to the asset manager and the file
    // system; the asset manager follows, and `files` is unmounted when the block ends.
    shutdown_simulator(*ctx);
    qam::fini(&assets);
    fs::remove_all(dir);
  }
  qts::fini();
}
BENCHMARK(BM_BackplateUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
