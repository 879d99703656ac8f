/*
 * Pins down the hash that decides whether a frame has to be rendered again. The first tests hash
 * single values from a known seed and check which bytes count, in what order, and which fields are
 * left out. The walk goes by the records' descriptions, so another test compares those with the
 * layout pahole reads from the debug information. The fixture tests then run whole frame set-ups
 * in sequence on one context, where each result depends on the frames before it, and check when
 * rendering stops, what starts it again and which render stages see a change. The last test covers
 * the requests that change the image by themselves.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/simulator_hash.h"
#include "qts/hash.h"
#include "setup_fixture.h"
#include "support/pahole.h"

// A record with a field the walk has no rule for.
namespace hash_test {
struct With_Procedure {
  int32_t a = 0;
  // Stays null in the death test: it is the kind of the field, not its value, that the walk cannot
  // handle.
  void (*proc)() = nullptr;
};
struct With_Map {
  std::map<int64_t, int32_t> cells;
};
// hash_of reaches a record through type_of, so these local records need a description too, and
// proc has to be listed for the walk to meet it.
GRAPH_DESCRIBE_RECORD(With_Procedure, "hash_test", GRAPH_FIELD(a), GRAPH_FIELD(proc))
GRAPH_DESCRIBE_RECORD(With_Map, "hash_test", GRAPH_FIELD(cells))
}  // namespace hash_test

namespace {

using namespace flamelux_simulator;
using flamelux2::simulator_hash_update_with_type_info;
using graph::type_of;

// The usual 64-bit FNV start value. Seeding with it lets the results be compared with plain FNV-1
// values.
constexpr uint64_t BASIS = 14695981039346656037ull;

// The update folds into whatever hashes[0] already holds, so the seed has to be written before the
// call. A value that adds nothing therefore gives back BASIS itself.
template <typename T>
uint64_t hash_of(const T& value) {
  Context ctx;
  ctx.hashes[0] = BASIS;
  simulator_hash_update_with_type_info(ctx, type_of<T>(), &value);
  return ctx.hashes[0];
}

TEST(Input_Hash, FoldsBytesWithFnv1) {
  // The expected value is that of the three characters alone, so neither a length nor a terminator
  // is folded in. FNV-1 multiplies before it xors and FNV-1a does the reverse, which is why the
  // same text must differ from fnv64a.
  const std::string abc = "abc";
  EXPECT_EQ(hash_of(abc), 0xd8dcca186bafadcbull);  // FNV-1a would give 0xe71fa2190541574b
  EXPECT_NE(hash_of(abc), qts::fnv64a("abc"));
  // Zero bytes still multiply the running hash, so a null pointer is not the same as no field at
  // all.
  Model* none = nullptr;
  EXPECT_EQ(hash_of(none), 0xa8c7f832281a39c5ull);  // a null record pointer: 8 zero bytes
}

TEST(Input_Hash, WhatCountsAndWhatDoesNot) {
  Simulation_Context base;
  // Taken while base is still in its default state; base gets a model further down.
  const uint64_t h = hash_of(base);

  // Left out: the asset manager, the imported assets, a model's upload flag.
  Simulation_Context other;
  // Not a real asset manager, just some address that is not null. The walk must neither count it
  // nor follow it.
  other.qam_ctx = reinterpret_cast<qam::Context*>(&other);
  other.assets.push_back(nullptr);
  EXPECT_EQ(hash_of(other), h);
  Model model_a, model_b;
  model_b.uploaded = true;
  // The two models live at different addresses, so equal hashes also show that a model pointer
  // counts by the record it points to and not by its address.
  base.models[0] = &model_a;
  other = Simulation_Context{};
  other.models[0] = &model_b;
  EXPECT_EQ(hash_of(base), hash_of(other));

  // Counted: plain fields, list contents (not capacity), strings by text.
  struct Row {
    const char* name;
    void (*change)(Simulation_Context& s);
    bool changes;
  };
  const Row rows[] = {
      {"a counter", [](Simulation_Context& s) { s.steps = 1; }, true},
      {"a list element", [](Simulation_Context& s) { s.uniforms_forces.resize(1); }, true},
      {"list capacity", [](Simulation_Context& s) { s.uniforms_forces.reserve(16); }, false},
      {"a backplate name", [](Simulation_Context& s) { s.backplate.filename = "a"; }, true},
      {"a uniform", [](Simulation_Context& s) { s.uniforms_raymarch.smoke_R_ramp = 1; }, true},
  };
  // Each row starts from a new context, so changes do not add up. The comparison works both ways:
  // reserving 16 elements must leave the hash equal, although the list's own pointers change.
  for (const Row& r : rows) {
    Simulation_Context s;
    r.change(s);
    EXPECT_EQ(hash_of(s) != hash_of(Simulation_Context{}), r.changes) << r.name;
  }

  // Equal text in different string objects hashes alike.
  Backplate a, b;
  // Forty characters do not fit the in-object buffer of the common standard libraries, so the two
  // strings hold different heap addresses, and hashing the raw string objects would tell them
  // apart.
  a.filename = std::string(40, 'x');
  b.filename.reserve(100);
  b.filename = std::string(40, 'x');
  EXPECT_EQ(hash_of(a), hash_of(b));

  // An untyped pointer counts by where it is stored, never by its value.
  GPU_Particles_Context p, q;
  q.ssbo_counter_ptr = &q;
  Context ctx;
  // Both passes hash the same object p, because the place of the field goes into the hash; a
  // second object with equal contents could not be used for the comparison.
  simulator_hash_update_with_type_info(ctx, type_of<GPU_Particles_Context>(), &p);
  const uint64_t hp = ctx.hashes[0];
  p.ssbo_counter_ptr = &q;
  // Starts the second pass afresh. Without this it would fold on top of hp and differ whatever the
  // pointer held.
  ctx.hashes[0] = 0;
  simulator_hash_update_with_type_info(ctx, type_of<GPU_Particles_Context>(), &p);
  EXPECT_EQ(ctx.hashes[0], hp);
}

TEST(Input_Hash, UnionsAndMaps) {
  Light_Data point;
  point.tag = Light_Kind::Point;
  point.point.intensity = 2;
  Light_Data spot;
  spot.tag = Light_Kind::Spot;
  spot.spot.position = {2, 0, 0};  // the same first bytes as the point light
  // The third argument is the seed, so this is the hash of the payload's bytes folded straight
  // onto BASIS.
  const uint64_t point_bytes = qts::fnv64(&point.point, sizeof point.point, BASIS);
  EXPECT_EQ(hash_of(point), point_bytes);  // the payload only, not the tag
  // A default light has no payload to fold, so the seed comes back unchanged.
  EXPECT_EQ(hash_of(Light_Data{}), BASIS);

  hash_test::With_Map m;
  m.cells[7] = 9;
  const int64_t key = 7;
  const int32_t value = 9;
  // The key is hashed on its own from BASIS and xored into the running hash, which is also BASIS
  // here. The value then folds on from that result: the 8 bytes of 7 first, then the 4 bytes of 9.
  uint64_t expected = BASIS ^ qts::fnv64(&key, sizeof key, BASIS);
  expected = qts::fnv64(&value, sizeof value, expected);
  EXPECT_EQ(hash_of(m), expected);
}

// GoogleTest runs suites whose names end in DeathTest before the others. The hash runs in a child
// process, and the text is matched against what that child writes to its error stream.
TEST(Input_HashDeathTest, UnhandledKindEndsTheProcess) {
  hash_test::With_Procedure r;
  EXPECT_DEATH(hash_of(r), "Unhandled type: ");
}

// ---------------------------------------------------------------- records

// The description's dump, except that a field of an empty record (a
// stand-in still to be filled) shows size 0, as pahole prints it.
std::string layout_as_pahole_prints_it(graph::Type_Id t) {
  std::string dump = graph::dump_record_layout(t);
  for (const graph::Field_Info& f : t->fields) {
    // An empty C++ record still takes one byte, so the dump says 1 where pahole says 0. Only
    // fields of such records are rewritten.
    if (f.type->kind != graph::Type_Kind::RECORD || !f.type->fields.empty()) continue;
    const std::string line = std::string(f.name) + " " + std::to_string(f.offset) + " 1\n";
    const size_t at = dump.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    // The digit sits just before the line break: for "foo 8 1\n", 8 characters long, it is at
    // index 6. The guard matters because EXPECT_NE does not stop the function, and npos plus an
    // offset would wrap round to a small index and overwrite some other character.
    if (at != std::string::npos) dump.replace(at + line.size() - 2, 1, "0");
  }
  return dump;
}

TEST(Settings_Records, DescriptionsEqualTheDebugInformation) {
  // pahole_missing returns the reason as text, and an empty string means the comparison can run.
  if (const std::string why = test_support::pahole_missing(); !why.empty()) GTEST_SKIP() << why;
  const graph::Type_Id records[] = {
      type_of<Simulation_Context>(),     type_of<Shading_Context>(),         type_of<GPU_Particles_Context>(),
      type_of<Distance_Op>(),            type_of<Force>(),                   type_of<Particle_GPU>(),
      type_of<GPU_Particle_Emitter>(),   type_of<Color_Gradient_Data>(),     type_of<Point_Light_Data>(),
      type_of<Directional_Light_Data>(), type_of<Ambient_Light_Data>(),      type_of<Spot_Light_Data>(),
      type_of<Skybox_Data>(),            type_of<Ground_Data>(),             type_of<Particles_Data>(),
      type_of<Backplate>(),              type_of<Vector_Field_Data>(),       type_of<Scene_Data>(),
      type_of<Debug_Data>(),             type_of<Diffusion_State>(),         type_of<Model>(),
      type_of<flamelux_simulator::Arena>(), type_of<Arena_Region>(),            type_of<Uniforms_Advect_Simulation>(),
      type_of<Uniforms_Advect_Emitter>(), type_of<Uniforms_Advect_Limited>(), type_of<Uniforms_Advect>(),
      type_of<Uniforms_Advect_Collider>(), type_of<Uniforms_Colliders>(),    type_of<Uniforms_Gradients>(),
      type_of<Uniforms_Postprocess>(),   type_of<Uniforms_Raymarch>(),       type_of<Uniforms_Masking>(),
  };
  std::vector<std::string> names;
  for (graph::Type_Id t : records) names.emplace_back(t->name);
  auto layouts = test_support::pahole_layouts(names, "");
  for (graph::Type_Id t : records) {
    const std::string name(t->name);
    // Checked before the lookup because operator[] would add an empty layout for an unknown name
    // and report a mismatch instead of a missing record.
    ASSERT_TRUE(layouts.count(name)) << name;
    EXPECT_EQ(layouts[name], layout_as_pahole_prints_it(t)) << name;
  }
}

// ---------------------------------------------------------------- the frame sequence

class Frame_Hash : public Setup_Test {
 protected:
  // Asks for the raytracer and returns the mode the frame is to be drawn with, which is No_Render
  // when nothing has to be drawn.
  flamelux_simulator::Draw_Mode frame(double time) {
    return flamelux2::setup_and_hash_frame(project, *ctx, flamelux_simulator::Draw_Mode::Raytracer, time);
  }
};

TEST_F(Frame_Hash, RendersUntilTwoFramesMatch) {
  using flamelux_simulator::Draw_Mode;
  frame(0.0);  // the first set-up of the process is a hard reset
  frame(0.5);  // a change
  // The first frame at 1.0 differs from the one at 0.5 and renders. The second has the same inputs
  // and still renders; from the third on, two matching frames lie behind it and rendering stops.
  EXPECT_EQ(frame(1.0), Draw_Mode::Raytracer);
  EXPECT_EQ(frame(1.0), Draw_Mode::Raytracer);
  EXPECT_EQ(frame(1.0), Draw_Mode::No_Render);
  EXPECT_EQ(frame(1.0), Draw_Mode::No_Render);
  const uint64_t settled = ctx->hashes[0];

  // The frame parity does not count and is put back.
  sim().frame_oddness = 0x100000001;
  // A stale value the set-up has to overwrite: both uniforms end at 1 for the odd count. The count
  // itself needs more than 32 bits, so it would come back as 1 if it were put back through a
  // narrower type.
  sim().uniforms_raymarch.frame_oddness = 5;
  EXPECT_EQ(frame(1.0), Draw_Mode::No_Render);
  EXPECT_EQ(ctx->hashes[0], settled);
  EXPECT_EQ(sim().frame_oddness, 0x100000001);
  EXPECT_EQ(sim().uniforms_postprocess.frame_oddness, 1);
  EXPECT_EQ(sim().uniforms_raymarch.frame_oddness, 1);

  // The camera and time the last render remembers are its own writes, not
  // inputs: after a change two frames render, not three.
  ctx->gpu_particles_ctx.prev_pvm_mat[3] = 5;
  ctx->gpu_particles_ctx.prev_simulation_time = 2.5;
  EXPECT_EQ(frame(1.0), Draw_Mode::No_Render);

  // A setting the set-up writes.
  scene->rendering_style = flamelux_simulator::Rendering_Style{1};
  EXPECT_EQ(frame(1.0), Draw_Mode::Raytracer);
  EXPECT_NE(ctx->hashes[0], settled);
}

// Each input of the frame changed alone renders the next frame; nothing
// changed renders nothing once two frames matched.
TEST_F(Frame_Hash, EveryInputChangedAloneRendersAgain) {
  using flamelux_simulator::Draw_Mode;
  // The camera's set-up as the program's: the camera's angles reach the
  // settings.
  flamelux2::setup_procedures.setup_camera = [](Context& c, nodes::Node_Camera* cam, std::array<float, 2>,
                                                std::array<float, 2>) { c.sim_ctx.cam_f = {float(cam->yaw), 0, 0}; };
  Draw_Mode mode = Draw_Mode::Raytracer;
  double time = 1.0;
  // Runs three frames and returns the mode of a fourth with the same inputs. Two are enough after
  // a change; the third leaves room for the hard reset of the process's first set-up. Mode and
  // time are captured by reference, so earlier rows' changes stay in force.
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) flamelux2::setup_and_hash_frame(project, *ctx, mode, time);
    return flamelux2::setup_and_hash_frame(project, *ctx, mode, time);
  };
  struct Row {
    const char* input;
    std::function<void()> change;
  };
  // The changes are relative, adding to a value or flipping it, so they give a new value whatever
  // the fixture started with.
  const std::vector<Row> rows = {
      {"nothing", [] {}},
      {"the time", [&] { time += 1.0 / 60.0; }},
      {"the tab's pass mode", [&] { mode = mode == Draw_Mode::Raytracer ? Draw_Mode::Debug : Draw_Mode::Raytracer; }},
      {"the viewport's size", [&] { project.viewport_panel_size[0] += 2; }},
      {"the camera", [&] { project.default_camera->exposed.yaw += 0.25; }},
      {"a render setting", [&] { scene->rendering_style = Rendering_Style(uint8_t(uint8_t(scene->rendering_style) ^ 1u)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    // If the frames had not settled, the next one would render anyway and the row would prove
    // nothing, so the test stops here.
    ASSERT_EQ(settle(), Draw_Mode::No_Render);
    row.change();
    // The result is compared with the current mode, not with Raytracer: the pass mode row switches
    // to Debug, and the rows after it stay there.
    const Draw_Mode next = flamelux2::setup_and_hash_frame(project, *ctx, mode, time);
    if (std::string_view(row.input) == "nothing")
      EXPECT_EQ(next, Draw_Mode::No_Render);
    else
      EXPECT_EQ(next, mode);
  }
}

// The render settings a test's set-up writes, as the program's render
// set-up would from the nodes.
struct Render_Inputs {
  float light_intensity = 1;
  float shadow_softness = 0;
  float ground_distance = 0;
  float exposure = 1;
  float vector_grid_density = 0;
} g_render;

// Each kind of change reaches the inputs of the render stages that read
// it, and only those: a stage whose inputs stay keeps its last results.
TEST_F(Frame_Hash, EachChangeReachesTheRenderStagesThatReadIt) {
  using flamelux_simulator::Draw_Mode;
  flamelux2::setup_procedures.setup_camera = [](Context& c, nodes::Node_Camera* cam, std::array<float, 2>,
                                                std::array<float, 2>) {
    // One angle drives both the direction and the position, so the camera row changes both
    // settings at once.
    c.sim_ctx.cam_f = {float(cam->yaw), 0, 0};
    c.sim_ctx.cam_pos = {0, float(cam->yaw), 0};
  };
  // The set-up below captures nothing and reads this shared object, so it is put back to its
  // defaults before the first frame.
  g_render = {};
  flamelux2::setup_procedures.render_setup = [](Context& c, flamelux2::Project&, Draw_Mode, nodes::Node_Scene*,
                                                nodes::Node_Simulation*, nodes::Node_Volume*, nodes::Node_Shading*,
                                                std::span<graph::Node* const>) {
    Light_Data light;
    light.tag = Light_Kind::Point;
    light.point.intensity = g_render.light_intensity;
    // Replaces the list instead of adding to it, which keeps it at one light however many frames
    // run.
    c.shading_ctx.lights_data = {light};
    c.shading_ctx.shadow_softness = g_render.shadow_softness;
    c.shading_ctx.ground_data.ground_distance = g_render.ground_distance;
    c.sim_ctx.uniforms_postprocess.exposure = g_render.exposure;
    c.sim_ctx.vector_grid_density = g_render.vector_grid_density;
  };
  double time = 1.0;
  // Bit i stands for entry i of the stage inputs. 0b110 expects entries 1 and 2 to change and
  // entry 0 to stay.
  const Render_Stages ALL = Render_Stages{}.set(), IMAGE_AND_POST{0b110}, POST{0b100}, NONE{};
  struct Row {
    const char* input;
    std::function<void()> change;
    Render_Stages stages;
  };
  const std::vector<Row> rows = {
      {"nothing", [] {}, NONE},
      {"the time", [&] { time += 1.0 / 60.0; }, ALL},
      {"the camera", [&] { project.default_camera->exposed.yaw += 0.25; }, ALL},
      {"a light", [] { g_render.light_intensity += 0.5f; }, ALL},
      {"the shadows' softness", [] { g_render.shadow_softness += 0.5f; }, ALL},
      {"the viewport's size", [&] { project.viewport_panel_size[0] += 2; }, IMAGE_AND_POST},
      {"the ground", [] { g_render.ground_distance += 0.5f; }, IMAGE_AND_POST},
      {"the exposure", [] { g_render.exposure += 0.5f; }, POST},
      {"the vector grid", [] { g_render.vector_grid_density += 1; }, NONE},
  };
  auto inputs_after_frame = [&] {
    // Cleared first, so that finding it set afterwards shows this frame gave the inputs and they
    // are not left from an earlier one. The array is returned as a copy, which the next frame
    // cannot alter.
    ctx->stage_reuse.inputs_given = false;
    flamelux2::setup_and_hash_frame(project, *ctx, Draw_Mode::Raytracer, time);
    EXPECT_TRUE(ctx->stage_reuse.inputs_given);
    return ctx->stage_reuse.inputs;
  };
  for (int i = 0; i < 3; ++i) inputs_after_frame();  // past the first frame's reset
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    // Taken anew for each row because the changes build up. For the exposure only entry 2 may
    // differ between the two arrays, which gives 0b100, the value of POST.
    const std::array<uint64_t, RENDER_STAGE_COUNT> before = inputs_after_frame();
    row.change();
    const std::array<uint64_t, RENDER_STAGE_COUNT> after = inputs_after_frame();
    Render_Stages changed;
    for (size_t i = 0; i < RENDER_STAGE_COUNT; ++i) changed[i] = after[i] != before[i];
    EXPECT_EQ(changed, row.stages);
  }
}

// Each row sets its request on a new context, with no earlier frame to compare against, so the
// answer comes from that context's state alone. The first row checks that a default context asks
// for nothing.
TEST(Frame_State, StepsResetsAndLoopCopiesChangeTheImage) {
  struct Row {
    const char* what;
    void (*set)(Simulation_Context&);
    bool changes;
  };
  const Row rows[] = {
      {"nothing", [](Simulation_Context&) {}, false},
      {"a step", [](Simulation_Context& s) { s.should_step = true; }, true},
      {"a loop step", [](Simulation_Context& s) { s.should_step_loop = true; }, true},
      {"a hard reset", [](Simulation_Context& s) { s.should_hard_reset = true; }, true},
      {"a soft reset", [](Simulation_Context& s) { s.should_soft_reset = true; }, true},
      {"a loop capture", [](Simulation_Context& s) { s.should_capture_loop = true; }, true},
      {"a loop reset", [](Simulation_Context& s) { s.should_reset_loop = true; }, true},
      {"a dynamic blend",
       [](Simulation_Context& s) {
         // The blend flag is the same in both blend rows; the blending mode decides whether the
         // frame counts as a change.
         s.should_blend_loop = true;
         s.blending_mode = Blending_Mode::Dynamic_Blend;
       },
       true},
      // The static blend writes the same blend from the same state.
      {"a static blend",
       [](Simulation_Context& s) {
         s.should_blend_loop = true;
         s.blending_mode = Blending_Mode::Static_Blend;
       },
       false},
  };
  for (const Row& row : rows) {
    Simulation_Context s;
    row.set(s);
    EXPECT_EQ(flamelux2::frame_changes_state(s), row.changes) << row.what;
  }
}

}  // namespace
