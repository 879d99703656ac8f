// The animation clock and blend, bone transforms behind Control links, the
// camera update under an animated imported camera, and reading the metadata
// of an Import node with many pins.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "flamelux2/nodes/animation_sampling.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/nodes/node_import.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_types.h"
#include "graph/metadata.h"
#include "graph/node.h"

using namespace nodes;

namespace {

// The hook set in Scene is a lambda without captures, so it reaches the model through this global.
// Two live Scenes would share whichever model was set last.
flamelux_simulator::Model* g_model = nullptr;

struct Scene {
  graph::Registry registry;
  graph::Graph_Context* ctx;
  flamelux_simulator::Asset asset;
  flamelux_simulator::Model model;
  Node_Import* import = nullptr;

  Scene() {
    register_node_types(&registry);
    ctx = graph::new_context(&registry);
    g_model = &model;
    flamelux_simulator::set_asset_model_hook([](const flamelux_simulator::Asset*) { return g_model; });
    import = add<Node_Import>();
    asset.model_index = 0;
    asset.curr_anim_index = 0;
    asset.animations = {take(240)};
    model.uploaded = true;
    import->asset = &asset;
  }
  ~Scene() {
    // Cleared first, because the hook hands out a pointer to a member of this Scene, which is
    // about to be destroyed.
    flamelux_simulator::set_asset_model_hook(nullptr);
    graph::delete_context(ctx, true);
    graph::registry_fini(&registry);
  }
  template <typename T>
  T* add() {
    T* n = graph::new_node<T>(&registry);
    n->on = true;
    (void)graph::add_node_without_selecting(ctx, n);
    return n;
  }
  static qam::FBX_Animation take(uint32_t frames) {
    qam::FBX_Animation a;
    a.frame_rate = 24;
    a.frame_count = frames;
    // N frames span N - 1 intervals: 240 frames at 24 per second last 239 / 24, about 9.96
    // seconds.
    a.duration = float(frames - 1) / 24;
    return a;
  }
};

// Neighbouring inputs give different transforms, so there is something to blend. The rotation has
// unit length for every i, up to rounding.
qam::FBX_Transform sample(float i) {
  qam::FBX_Transform x;
  x.translation.v = {i, 2 * i, 0, 1};
  x.rotation.v = {std::sin(i), 0, 0, std::cos(i)};
  x.scale.v = {1, 1, 1, 1};
  return x;
}

void BM_FrameSampleAndBlend(benchmark::State& state) {
  const qam::FBX_Animation a = Scene::take(240);
  std::vector<qam::FBX_Transform> track;
  for (int i = 0; i < 240; ++i) track.push_back(sample(float(i) * 0.01f));
  double time = 0;
  for (auto _ : state) {
    // The returned frames index the track unchecked, so it must hold as many entries as the take
    // has frames, here 240.
    const Frame_Sample s = get_animation_frame_at_time(true, false, &a, time, 0, 3, 0);
    benchmark::DoNotOptimize(interpolate_transform(track[size_t(s.frame0)], track[size_t(s.frame1)], s.t));
    // At 24 frames per second this step is 0.312 of a frame, so successive calls fall at different
    // points between frames.
    time += 0.013;
  }
}
BENCHMARK(BM_FrameSampleAndBlend);

void BM_PinAnimationTransform_200Bones240Frames(benchmark::State& state) {
  Scene scene;
  constexpr size_t BONES = 200, FRAMES = 240;
  scene.model.skeleton_frames = FRAMES;
  scene.model.bone_xforms.resize(BONES * FRAMES);
  std::vector<graph::Input_Pin*> controls;
  // Static, so the address given to the pins outlives this call.
  static graph::Pin_Info_Base control_info;
  control_info.label = "Control";
  for (size_t b = 0; b < BONES; ++b) {
    scene.model.bones.emplace_back().name = fmt::format("bone {}", b);
    // Pins are added in bone order, which lets the link below pick the pin by index b.
    node_import_add_bone_pin(scene.import, int64_t(b), scene.model.bones.back().name);
    auto* target = scene.add<Node_Shape_Transform>();
    graph::Input_Pin* pin = graph::add_input_pin(target, &control_info);
    graph::link_pin(&scene.registry, scene.import->bone_pins[b], pin);
    controls.push_back(pin);
  }
  for (auto _ : state) {
    for (const graph::Input_Pin* pin : controls) benchmark::DoNotOptimize(get_pin_animation_transform(pin));
    scene.asset.timeline_time += 0.017;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(BONES));
  // Done while the Scene, and with it each pin's parent node, still exists.
  for (graph::Input_Pin* pin : controls) graph::remove_pin(pin->parent, pin);
}
BENCHMARK(BM_PinAnimationTransform_200Bones240Frames);

void BM_CameraUpdateUnderAnimatedImport(benchmark::State& state) {
  Scene scene;
  flamelux_simulator::Animated_Camera& c = scene.asset.cameras.emplace_back();
  c.name = "Shot";
  // One transform and one fov per frame, 240 to match the take; the fov climbs from 40 to 63.9.
  for (int i = 0; i < 240; ++i) {
    c.global_transforms.push_back(sample(float(i) * 0.01f));
    c.fovs.push_back(40 + float(i) * 0.1f);
  }
  node_import_add_camera_pin(scene.import, c.name);
  auto* cam = scene.add<Node_Camera>();
  cam->sensor_fit = Camera_Sensor_Fit::Vertical;
  graph::link_pin(&scene.registry, scene.import->camera_pins[0], cam->inputs[0]);
  for (auto _ : state) {
    node_camera_update(cam);
    benchmark::DoNotOptimize(cam->forward);
    scene.asset.timeline_time += 0.017;
  }
}
BENCHMARK(BM_CameraUpdateUnderAnimatedImport);

void BM_ImportReadMetadata_1000Pins(benchmark::State& state) {
  Scene scene;
  std::vector<std::string> keys;
  for (int j = 0; j < 1000; ++j) {
    keys.push_back(fmt::format("bone_pins.{}.name", j));
    keys.push_back(fmt::format("bone_pins.{}.index", j));
  }
  graph::Metadata_Handler handler;
  // The name values are views into the strings of `keys`, so that vector must be complete first:
  // growing it could move the characters. Pin 3 uses keys 6 and 7.
  for (int j = 0; j < 1000; ++j) {
    handler.entries.push_back({keys[size_t(2 * j)], std::string_view(keys[size_t(2 * j)])});
    handler.entries.push_back({keys[size_t(2 * j + 1)], graph::i64(j)});
  }
  for (auto _ : state) {
    // A new node for each pass keeps the pins of earlier reads out; creating and deleting it is
    // part of the measured time.
    auto* n = graph::new_node<Node_Import>(&scene.registry);
    node_import_read_metadata(n, &handler);
    benchmark::DoNotOptimize(n->bone_pins.size());
    graph::delete_node(n);
  }
}
BENCHMARK(BM_ImportReadMetadata_1000Pins);

}  // namespace
