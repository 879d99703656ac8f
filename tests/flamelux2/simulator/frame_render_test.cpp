// The render half of a frame: the viewport's passes for the scene's
// settings, the values handed to them, the particle occlusion cool-down,
// the accelerator pre-pass, the vorticle display and the Render node's
// preview.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>

#include "flamelux2/simulator/context.h"
#include "frame_fixture.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "support/test_support.h"

namespace frame_test {
namespace {

// Sets up a scene with a sky, a ground and a finite camera direction, so that the viewport's usual
// passes have a reason to run. Tests change one setting and compare the recorded passes.
class Viewport : public Frame_Driver {
 protected:
  void SetUp() override {
    Frame_Driver::SetUp();
    Simulation_Context& s = ctx->sim_ctx;
    s.render_size = {64, 36};
    s.uniforms_raymarch.cam_f = {0, 1, 0};
    ctx->shading_ctx.has_skybox = true;
    ctx->shading_ctx.has_ground = true;
  }

  // The pass names of the frame's render half.
  std::vector<std::string> render_names() {
    // Calls from earlier frames would mix into the result. Afterwards the recorder still holds the
    // whole frame, including the filtered names, so tests can go on to inspect the arguments.
    rec->calls.clear();
    frame(Draw_Mode::Raytracer);
    std::vector<std::string> out;
    // Drops the three passes that precede the render in a frame without a step or a reset. Passes
    // that a step or a reset adds are not filtered here.
    for (const std::string& n : rec->names())
      if (n != "update_animations" && n != "transform_models" && n != "mask") out.push_back(n);
    return out;
  }

  // Makes the particles share the volume's occlusion records, which takes the flag, the rendering
  // mode and a particle count above zero. The buffer is created when its handle is still 0, so a
  // second call does not leak the first one.
  void make_hybrid() {
    Simulation_Context& s = ctx->sim_ctx;
    s.particles_data.has_particles = true;
    s.particles_data.main_rendering_mode = Main_Rendering_Mode::Hybrid_Experimental;
    ctx->gpu_particles_ctx.compact_particle_count = 100;
    // The occlusion records, which the render-size upkeep sizes.
    if (s.ssbo_soit_volume == 0) {
      gl::api.CreateBuffers(1, &s.ssbo_soit_volume);
      gl::api.NamedBufferData(s.ssbo_soit_volume, 64, nullptr, GL_STATIC_DRAW);
    }
  }
  void TearDown() override {
    // The buffer belongs to this fixture and has to go while the base fixture still keeps GL
    // alive. The check on `ctx` covers a set-up that ended before there was a context.
    if (ctx && ctx->sim_ctx.ssbo_soit_volume != 0) gl::api.DeleteBuffers(1, &ctx->sim_ctx.ssbo_soit_volume);
    Frame_Driver::TearDown();
  }
};

// The order for a plain scene: no particles, no volume accelerator, no vorticle display. Several
// tests below compare against this list, so a new default pass has to be added here and in the
// shorter lists.
const std::vector<std::string> FULL_VIEWPORT = {
    "lighting_and_scattering", "preraymarch_sdf", "raymarch_skybox", "raymarch_ground", "render_geometry",
    "raymarch_sdf", "raymarch_volume", "bloom", "raymarch_postprocess", "raymarch_sdf_postprocess",
    "raymarch_postprocess_extra", "raymarch_postprocess_secondary"};

// The closing 1 of the last call tells that the secondary post-processing ends the image. The
// backplate test expects a 0 there, because another pass follows it.
TEST_F(Viewport, TheSceneViewportRunsItsPassesInOrder) {
  EXPECT_EQ(render_names(), FULL_VIEWPORT);
  EXPECT_EQ(rec->calls.back(), "raymarch_postprocess_secondary Render_Final 1");
  EXPECT_EQ(ctx->sim_ctx.uniforms_raymarch.render_layer, Render_Layer::Render_Combined);
}

// NaN and infinity each have to stop the viewport. The outer render zone still opens, so the check
// happens inside it, before the first render pass.
TEST_F(Viewport, ABrokenCameraRendersNothing) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    ctx->sim_ctx.uniforms_raymarch.cam_pos = {0, bad, 0};
    rec->calls.clear();
    const std::vector<std::string> zones = frame(Draw_Mode::Raytracer);
    EXPECT_TRUE(has(zones, "Simulator: Render"));
    EXPECT_FALSE(has(zones, "  Render: Viewport"));
    EXPECT_FALSE(rec->called("lighting_and_scattering"));
  }
}

// Depth 22 is past the limit, while the next test still renders depth 21. The passes up to the
// geometry run, but shapes, volume, bloom and post-processing are left out. The accelerator and
// vorticle switches show where their passes fall in the order.
TEST_F(Viewport, TooDeepAShapeTreeStopsAfterTheGeometry) {
  ctx->sim_ctx.uniforms_distance_ops_colliders_max_depth = 22;
  ctx->sim_ctx.raymarch_accelerator = true;
  ctx->sim_ctx.debug_data.show_vorticles = true;
  EXPECT_EQ(render_names(),
            (std::vector<std::string>{"lighting_and_scattering", "preraymarch_volume", "preraymarch_sdf",
                                      "raymarch_skybox", "raymarch_ground", "render_vorticles", "render_geometry"}));
}

// The program's last number grows with the depth: 2, 4 and 8 pick their own variant, and 21 picks
// the one ending in 16. The collider tree gets half the depth, so using it instead would choose a
// smaller program.
TEST_F(Viewport, TheShapeProgramFollowsTheDeeperTree) {
  const std::pair<int64_t, const char*> rows[] = {{2, "Raytrace_Raymarch_SDF_L0_2"},
                                                  {4, "Raytrace_Raymarch_SDF_L0_4"},
                                                  {8, "Raytrace_Raymarch_SDF_L0_8"},
                                                  {21, "Raytrace_Raymarch_SDF_L0_16"}};
  for (const auto& [depth, program] : rows) {
    ctx->sim_ctx.uniforms_distance_ops_max_depth = depth;
    ctx->sim_ctx.uniforms_distance_ops_colliders_max_depth = depth / 2;
    rec->calls.clear();
    frame(Draw_Mode::Raytracer);
    // The recording geometry pass clears the raster target as the real one
    // does, so the shapes mix with it.
    EXPECT_EQ(rec->of("raymarch_sdf"), (std::vector<std::string>{std::string("raymarch_sdf ") + program +
                                                                 " Render 0 1 0 1 1 1 0"}))
        << depth;
  }
}

// All eight combinations are listed. Unlit modes ignore the particle flag, so their rows come in
// equal pairs, while a lit mode switches to its SOIT variant when the flag is set.
TEST(Viewport_Volume_Program, ByLightingModeAndParticles) {
  using flamelux_simulator::viewport_volume_program;
  struct Row {
    bool unlit;
    Simulation_Mode mode;
    bool hybrid;
    Program_Type program;
  } rows[] = {
      {true, Simulation_Mode::Combustion, false, P::Raytrace_Raymarch_Unlit_LW_Combustion},
      {true, Simulation_Mode::Combustion, true, P::Raytrace_Raymarch_Unlit_LW_Combustion},
      {true, Simulation_Mode::Colored_Smoke, false, P::Raytrace_Raymarch_Unlit_LW_Colored_Smoke},
      {true, Simulation_Mode::Colored_Smoke, true, P::Raytrace_Raymarch_Unlit_LW_Colored_Smoke},
      {false, Simulation_Mode::Combustion, false, P::Raytrace_Raymarch_LW_Combustion},
      {false, Simulation_Mode::Combustion, true, P::Raytrace_Raymarch_LW_Combustion_SOIT},
      {false, Simulation_Mode::Colored_Smoke, false, P::Raytrace_Raymarch_LW_Colored_Smoke},
      {false, Simulation_Mode::Colored_Smoke, true, P::Raytrace_Raymarch_LW_Colored_Smoke_SOIT},
  };
  for (const Row& r : rows)
    EXPECT_EQ(viewport_volume_program(r.unlit, r.mode, r.hybrid), r.program)
        << r.unlit << " " << int(r.mode) << " " << r.hybrid;
}

// Without the sky pass nothing paints over the last frame's pixels, so `Render` has to be cleared
// explicitly. The list must hold exactly that one texture, which rules out clears of other
// targets.
TEST_F(Viewport, TheMaskingViewClearsTheBackgroundAndDrawsNoGround) {
  ctx->sim_ctx.debug_data.show_masking = true;
  std::vector<GLuint> cleared;
  test_support::Gl_Spy<&gl::Api::ClearTexImage> clears;
  clears.on_call = [&](GLuint t, GLint, GLenum, GLenum, const void*) { cleared.push_back(t); };
  const std::vector<std::string> names = render_names();
  EXPECT_FALSE(has(names, "raymarch_skybox"));
  EXPECT_FALSE(has(names, "raymarch_ground"));
  EXPECT_EQ(cleared, (std::vector<GLuint>{GLuint(ctx->texture(T::Render).current_handle)}));
  // The volume pass shows the mask.
  ASSERT_EQ(rec->of("raymarch_volume").size(), 1u);
  EXPECT_NE(rec->of("raymarch_volume")[0].find(" 1 1 1 1 0 0 1 0 0"), std::string::npos) << rec->of("raymarch_volume")[0];
}

// Compared with the same passes without the checkerboard, one flag turns to 1: the last for the
// sky and the third for the ground.
TEST_F(Viewport, CheckerboardHalvesTheSkyGroundAndShapes) {
  ctx->sim_ctx.vp_checkerboard_rendering = true;
  frame(Draw_Mode::Raytracer);
  EXPECT_TRUE(ctx->sim_ctx.uniforms_raymarch.checkerboard_rendering);
  EXPECT_EQ(rec->of("raymarch_skybox"), (std::vector<std::string>{"raymarch_skybox Render 0 1"}));
  EXPECT_EQ(rec->of("raymarch_ground"), (std::vector<std::string>{"raymarch_ground Render 0 0 1 0"}));
}

// In hybrid mode the volume is marched twice, first to fill the occlusion records and then for the
// image. The two recorded lines agree except for the second and third numbers from the end, and
// the cool-down test tells them apart by that.
TEST_F(Viewport, TheVolumeAndParticlePassesTakeTheirArguments) {
  make_hybrid();
  ctx->sim_ctx.simulation_time = 0.5;  // a change: the occlusion pass runs
  frame(Draw_Mode::Raytracer);
  const std::vector<std::string> volume = rec->of("raymarch_volume");
  ASSERT_EQ(volume.size(), 2u);
  // The occlusion-only pass, then the main pass.
  EXPECT_EQ(volume[0],
            "raymarch_volume Raytrace_Raymarch_LW_Combustion_SOIT Render 1 0 0 (64,36) (0.5,0.5) 1 0 (0,0,0,0) 1 1 0 1 "
            "0 0 0 1 1");
  EXPECT_EQ(volume[1],
            "raymarch_volume Raytrace_Raymarch_LW_Combustion_SOIT Render 1 0 0 (64,36) (0.5,0.5) 1 0 (0,0,0,0) 1 1 0 1 "
            "0 0 1 0 1");
  EXPECT_EQ(rec->of("render_translucent_particles"),
            (std::vector<std::string>{"render_translucent_particles capture0 Render 1 Render_Particles 0 (64,36) "
                                      "(0.5,0.5) (0,1,1,1,0,1,1,1)"}));
  // The volume in `Render` and the particle layer are brought together in two merges, both ending
  // in `Render_Particles`. Post-processing therefore has to read that texture instead of `Render`.
  EXPECT_EQ(rec->of("gpu_particles_merge"),
            (std::vector<std::string>{"gpu_particles_merge 1 Render 0 Render_Particles 1",
                                      "gpu_particles_merge 0 Render_Particles 1 Render_Particles 1"}));
  // The sky and ground go under the particle layer.
  EXPECT_EQ(rec->of("raymarch_skybox"), (std::vector<std::string>{"raymarch_skybox Render_Particles 0 0"}));
  EXPECT_EQ(rec->of("raymarch_ground"), (std::vector<std::string>{"raymarch_ground Render_Particles 0 0 0 0"}));
  EXPECT_EQ(rec->of("raymarch_postprocess"),
            (std::vector<std::string>{"raymarch_postprocess Render_Particles 1 Render_Final 1 (64,36) (0.5,0.5)"}));
  // The flag says that the occlusion records are wanted. The next test has particles without the
  // hybrid mode and expects it to be false.
  EXPECT_TRUE(ctx->sim_ctx.soit_should_eat_vram);
  EXPECT_EQ(rec->of("gpu_particles_lighting"), (std::vector<std::string>{"gpu_particles_lighting capture0"}));
}

// Without the hybrid mode no merge is needed: the particles are drawn into `Render`, on top of the
// volume, and bloom reads that same texture.
TEST_F(Viewport, ParticlesWithoutOcclusionRecordsAreDrawnOverTheVolume) {
  ctx->sim_ctx.particles_data.has_particles = true;
  frame(Draw_Mode::Raytracer);
  EXPECT_FALSE(ctx->sim_ctx.soit_should_eat_vram);
  EXPECT_EQ(rec->of("render_translucent_particles"),
            (std::vector<std::string>{"render_translucent_particles capture0 Render 1 Render 0 (64,36) (0.5,0.5) "
                                      "(0,1,0,0,0,1,1,1)"}));
  EXPECT_EQ(rec->of("bloom"), (std::vector<std::string>{"bloom Render 0"}));
  EXPECT_FALSE(rec->called("gpu_particles_merge"));
}

// A change triggers an occlusion update and sets the counter to 10. Updates continue in the
// following frames until it reaches 0, and then they stop as long as the quality is low.
TEST_F(Viewport, TheOcclusionUpdateCoolsDownAfterAChange) {
  make_hybrid();
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  auto occlusion_passes = [&](int frames) {
    int n = 0;
    for (int i = 0; i < frames; ++i) {
      rec->calls.clear();
      frame(Draw_Mode::Raytracer);
      // An occlusion pass ends in "0 1 1", or in "0 0 1" at high quality. The main pass ends in "1
      // 0 1" and matches neither, so it is not counted.
      for (const std::string& l : rec->of("raymarch_volume")) n += l.ends_with(" 0 1 1") || l.ends_with(" 0 0 1");
    }
    return n;
  };
  ctx->sim_ctx.simulation_time = 1;  // differs from the remembered 0: a change
  EXPECT_EQ(occlusion_passes(1), 1);
  EXPECT_EQ(gp.soit_cooldown, 10);
  // Of 12 quiet frames, 9 still update and the rest do not. With the frame that noticed the
  // change, this makes 10 updates in all.
  EXPECT_EQ(occlusion_passes(12), 9);
  EXPECT_EQ(gp.soit_cooldown, 0);
  // In high quality the pass runs every frame, at full resolution.
  ctx->sim_ctx.viewport_SOIT_quality = SOIT_Quality::High;
  rec->calls.clear();
  frame(Draw_Mode::Raytracer);
  ASSERT_EQ(rec->of("raymarch_volume").size(), 2u);
  EXPECT_TRUE(rec->of("raymarch_volume")[0].ends_with(" 0 0 1")) << rec->of("raymarch_volume")[0];
  // A camera move restarts the count.
  ctx->sim_ctx.viewport_SOIT_quality = SOIT_Quality::Low;
  // The quality goes back to low first, since high would run the pass with or without a camera
  // move. Changing one element of the matrix is enough to count as a move.
  ctx->sim_ctx.pvm_mat.m[3] = 5;
  EXPECT_EQ(occlusion_passes(1), 1);
  EXPECT_EQ(gp.soit_cooldown, 10);
  // The frame has to remember the matrix it compared with. Without that, every later frame would
  // look like another move and the counter would not run down.
  EXPECT_EQ(gp.prev_pvm_mat[3], 5.0f);
}

// -------------------------------------------------------- render stages

const std::vector<std::string> IMAGE_AND_POST = {
    "preraymarch_sdf", "raymarch_skybox", "raymarch_ground", "render_geometry", "raymarch_sdf", "raymarch_volume",
    "bloom", "raymarch_postprocess", "raymarch_sdf_postprocess", "raymarch_postprocess_extra",
    "raymarch_postprocess_secondary"};
// Bloom and everything after it, the tail that remains when neither the lighting nor the image has
// changed. The list above it adds the image passes but leaves out the lighting.
const std::vector<std::string> POST_ONLY = {"bloom", "raymarch_postprocess", "raymarch_sdf_postprocess",
                                            "raymarch_postprocess_extra", "raymarch_postprocess_secondary"};
// A named empty list, so that the table rows and the comparisons below keep one type and read as
// an expected result.
const std::vector<std::string> NO_PASS = {};
const std::vector<std::string> FULL_VIEWPORT_WITH_PARTICLES = {
    "gpu_particles_lighting", "lighting_and_scattering", "preraymarch_sdf", "raymarch_skybox", "raymarch_ground",
    "render_geometry", "raymarch_sdf", "raymarch_volume", "render_translucent_particles", "bloom",
    "raymarch_postprocess", "raymarch_sdf_postprocess", "raymarch_postprocess_extra",
    "raymarch_postprocess_secondary"};

// Adds hand-made stage inputs to the viewport. A test changes one entry of `inputs`, runs frames,
// and sees which stages the driver decides to repeat.
class Viewport_Stages : public Viewport {
 protected:
  // A viewport frame whose set-up gave these stage inputs; answers the
  // render passes it ran (the solver's own left out).
  void SetUp() override {
    Viewport::SetUp();
    build({P::Copy});  // the preview's last pass
  }
  std::vector<std::string> staged_frame() {
    // Both fields are written before every frame, so a test cannot withhold the inputs through
    // this helper. The test for missing inputs runs its frames itself for that reason.
    ctx->stage_reuse.inputs = inputs;
    ctx->stage_reuse.inputs_given = true;
    std::vector<std::string> out = render_names();
    // Rows that step or reset add solver passes which `render_names` lets through. Removing them
    // lets one expected list serve for all kinds of change.
    std::erase_if(out, [](const std::string& n) { 
      return n == "step" || n == "voxelize_models" || n == "init_GPU_particles_pool" || n == "init_vorticles";
    });
    return out;
  }
  // One value per stage, in the order lighting, image, post-processing. The numbers have no
  // meaning of their own: a stage counts as changed when its entry differs from the last one.
  std::array<uint64_t, RENDER_STAGE_COUNT> inputs{1, 2, 3};
};

// After a change, a stage runs in the two renders that follow (the
// checkerboard's two halves; the sky palette the lighting reads one frame
// late), then rests until the next change.
TEST_F(Viewport_Stages, AStageRunsAgainOnlyWhenWhatItReadsChanged) {
  // The passes are those expected in both renders after the change, so each row describes two
  // frames.
  struct Row {
    const char* change;
    std::function<void()> apply;
    std::vector<std::string> passes;
  };
  Simulation_Context& s = ctx->sim_ctx;
  // The rows share one context and are not undone, so their order matters. The size rows toggle
  // between two values, which makes them a real change, and the checkerboard row stays in force
  // until the next row switches it off.
  const std::vector<Row> rows = {
      {"nothing", [] {}, NO_PASS},
      {"a lighting input", [&] { inputs[0] += 10; }, FULL_VIEWPORT},
      {"an image input", [&] { inputs[1] += 10; }, IMAGE_AND_POST},
      {"a post-processing input", [&] { inputs[2] += 10; }, POST_ONLY},
      {"a solver step", [&] { s.should_step = true; }, FULL_VIEWPORT},
      {"a hard reset", [&] { s.should_hard_reset = true; }, FULL_VIEWPORT},
      {"a loop blend", [&] { s.should_blend_loop = true; }, FULL_VIEWPORT},
      {"the grid's size", [&] { s.num_voxels = s.num_voxels[2] == 16 ? std::array<int64_t, 3>{16, 16, 24}
                                                                      : std::array<int64_t, 3>{16, 16, 16}; },
       FULL_VIEWPORT},
      {"the render size", [&] { s.render_size[0] = s.render_size[0] == 64 ? 48 : 64; }, IMAGE_AND_POST},
      {"the Render node's preview in between", [&] { frame(Draw_Mode::Preview); }, FULL_VIEWPORT},
      {"the lighting-only mode in between", [&] { frame(Draw_Mode::Debug); }, FULL_VIEWPORT},
      // The checkerboard's image holds only the half of its parity; the
      // particles' lighting and drawing alternate with the parity too.
      {"a post-processing input, checkerboard",
       [&] {
         // With the checkerboard on, a change to post-processing alone has to redraw the image as
         // well, so the expected list is longer than in the same row without it.
         inputs[2] += 10;
         s.vp_checkerboard_rendering = true;
       },
       IMAGE_AND_POST},
      {"an image input, particles",
       [&] {
         // The checkerboard goes off again, so that the longer list in this row is due to the
         // particles. They stay on for the last row, where even a post-processing change repeats
         // everything.
         s.vp_checkerboard_rendering = false;
         s.particles_data.has_particles = true;
         inputs[1] += 10;
       },
       FULL_VIEWPORT_WITH_PARTICLES},
      {"a post-processing input, particles", [&] { inputs[2] += 10; }, FULL_VIEWPORT_WITH_PARTICLES},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    // Three frames let the stages of the previous row, and of the new context at the start, finish
    // their two renders. The fourth must then run nothing, or the row would prove nothing.
    for (int i = 0; i < 3; ++i) staged_frame();
    ASSERT_EQ(staged_frame(), NO_PASS);
    // Some rows render a frame of their own here. Those passes do not count, since `staged_frame`
    // clears the recorder before it starts.
    row.apply();
    EXPECT_EQ(staged_frame(), row.passes);
    // The flags are dropped between the two renders. The second one therefore repeats because of
    // the first change and not because of a new request, and the third frame can come to rest.
    s.should_step = s.should_hard_reset = s.should_blend_loop = false;
    EXPECT_EQ(staged_frame(), row.passes);
    EXPECT_EQ(staged_frame(), NO_PASS);
  }
}

// What a render with no kept stages looks like: every stage, every frame.
TEST_F(Viewport_Stages, EveryStageRunsWithoutInputsWithReuseOffAndForParticleOcclusion) {
  // `unset` brings reuse back, so the next row can first reach a resting state.
  struct Row {
    const char* when;
    std::function<void()> set;
    std::function<void()> unset;
  };
  const std::vector<Row> rows = {
      {"the set-up gave no inputs", [&] { ctx->stage_reuse.inputs_given = false; }, [] {}},
      {"reuse is off", [&] { ctx->stage_reuse.enabled = false; }, [&] { ctx->stage_reuse.enabled = true; }},
      {"particles go through the occlusion records", [&] { make_hybrid(); },
       [&] { ctx->sim_ctx.particles_data.has_particles = false; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.when);
    // Reuse has to be at rest before the setting changes. Otherwise the passes seen below could be
    // left over from an earlier change.
    for (int i = 0; i < 3; ++i) staged_frame();
    ASSERT_EQ(staged_frame(), NO_PASS);
    row.set();
    // One change explains two renders, so a third frame that still runs the stages shows that
    // reuse is really off.
    for (int i = 0; i < 3; ++i) {
      // `staged_frame` would mark the inputs as given again, so this row clears the mark and
      // renders directly. Its `unset` can stay empty for the same reason.
      if (std::string_view(row.when) == "the set-up gave no inputs") {
        ctx->stage_reuse.inputs_given = false;
        rec->calls.clear();
        frame(Draw_Mode::Raytracer);
        EXPECT_TRUE(rec->called("lighting_and_scattering")) << i;
        EXPECT_TRUE(rec->called("raymarch_postprocess")) << i;
      } else {
        const std::vector<std::string> names = staged_frame();
        EXPECT_TRUE(has(names, "lighting_and_scattering")) << i;
        EXPECT_TRUE(has(names, "raymarch_volume")) << i;
        EXPECT_TRUE(has(names, "raymarch_postprocess")) << i;
      }
      // Every bit has to be set: the driver must report all stages as run, which the few pass
      // names checked above do not show by themselves.
      EXPECT_EQ(ctx->stage_reuse.ran, Render_Stages{}.set()) << i;
    }
    row.unset();
  }
}

// Each row of the stage table names a field its record has.
TEST(Render_Stage_Table, RowsNameFieldsOfTheirRecords) {
  // The field at a dotted path inside a record, if there is one.
  auto has_field = [](graph::Type_Id t, std::string_view path) {
    // Takes one name off the path per turn and moves to that field's type. For
    // "uniforms_raymarch.blackbody_scale" the first turn finds the part before the dot and the
    // second looks for the rest inside it. An empty rest means that every part was found.
    while (!path.empty()) {
      while (t->kind == graph::Type_Kind::NAMED) t = t->elem;
      // Named types are unwrapped first. If a name remains but the type has no fields, the path
      // goes too deep and the row is wrong.
      if (t->kind != graph::Type_Kind::RECORD) return false;
      const size_t dot = path.find('.');
      const std::string_view name = path.substr(0, dot);
      const auto f = std::find_if(t->fields.begin(), t->fields.end(),
                                  [&](const graph::Field_Info& x) { return x.name == name; });
      if (f == t->fields.end()) return false;
      t = f->type;
      path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    }
    return true;
  };
  // The table stores record names as text, so a row for another record needs an entry here before
  // its path can be checked.
  const std::map<std::string_view, graph::Type_Id> records = {
      {"Simulation_Context", graph::type_of<Simulation_Context>()},
      {"Shading_Context", graph::type_of<flamelux_simulator::Shading_Context>()},
      {"GPU_Particles_Context", graph::type_of<GPU_Particles_Context>()},
  };
  // The loop below passes trivially on an empty table, so this comes first.
  ASSERT_FALSE(flamelux_simulator::stage_input_rows().empty());
  for (const flamelux_simulator::Stage_Input_Row& row : flamelux_simulator::stage_input_rows()) {
    // This has to be an ASSERT: `at` throws for an unknown record, and the test would end without
    // the row's name in its message.
    ASSERT_TRUE(records.count(row.record)) << row.record;
    EXPECT_TRUE(has_field(records.at(row.record), row.field)) << row.record << "." << row.field;
    // A field without a row counts as read by every stage, as the checks after the loop show. A
    // row naming all stages would therefore say nothing new.
    EXPECT_FALSE(row.readers.all()) << row.field << ": a row for a field every stage reads";
    EXPECT_EQ(flamelux_simulator::stage_readers(row.record, row.field), row.readers) << row.field;
  }
  EXPECT_TRUE(flamelux_simulator::stage_readers("Simulation_Context", "cam_pos").all());
  EXPECT_TRUE(flamelux_simulator::stage_readers("Shading_Context", "lights_data").all());
  EXPECT_TRUE(flamelux_simulator::stage_rows_inside("Simulation_Context", "uniforms_raymarch"));
  // A field name has to match as a whole. This one lacks the last letter, so a bare prefix
  // comparison would wrongly find rows.
  EXPECT_FALSE(flamelux_simulator::stage_rows_inside("Simulation_Context", "uniforms_raymarc"));
  // A row for one member does not narrow its neighbours: this member has no row and still counts
  // for every stage, although its parent record has rows inside it.
  EXPECT_TRUE(flamelux_simulator::stage_readers("Simulation_Context", "uniforms_raymarch.blackbody_scale").all());
}

// ----------------------------------------------------------- backplates

class Viewport_Backplate : public Viewport {
 protected:
  void SetUp() override {
    Viewport::SetUp();
    // The backplate's file is looked up through the mount, so the context needs one before the
    // first frame. If mounting fails, the ASSERT ends the set-up, the test body is skipped and
    // TearDown still runs.
    files.sys_mount = qio::mount(&files, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    ASSERT_NE(files.sys_mount, nullptr);
    ctx->qio_ctx = &files;
    ctx->sim_ctx.backplate.active = true;
    // Turned on so that the tests can see whether a backplate switches the checkerboard off.
    ctx->sim_ctx.vp_checkerboard_rendering = true;
  }
  void TearDown() override {
    // The mount is null when the set-up stopped early. The pointer in the simulator context is
    // cleared next, before the base fixture takes that context down, because `files` belongs to
    // this object.
    if (files.sys_mount != nullptr) qio::unmount(&files, files.sys_mount);
    ctx->qio_ctx = nullptr;
    Viewport::TearDown();
  }
  qio::Context files;
};

// The path is set but no file is written there. The frame has to fall back to the sky and the
// ground, keep the checkerboard, and end on the secondary post-processing.
TEST_F(Viewport_Backplate, AMissingFileIsNoBackplate) {
  ctx->sim_ctx.backplate.filename = (test_support::temp_dir() / "plate_0001.png").string();
  EXPECT_EQ(render_names(), FULL_VIEWPORT);
  EXPECT_TRUE(ctx->sim_ctx.uniforms_raymarch.checkerboard_rendering);
  EXPECT_EQ(rec->calls.back(), "raymarch_postprocess_secondary Render_Final 1");
}

TEST_F(Viewport_Backplate, AFrameOnDiskReplacesSkyAndGroundAndIsDrawnLast) {
  const std::filesystem::path plate = test_support::temp_dir() / "plate_0001.png";
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // frame looks for it. Its text is no image, which does not matter as long as the drawing pass is
  // recorded and not run.
  std::ofstream(plate) << "not read by the pass order";
  ctx->sim_ctx.backplate.filename = plate.string();
  std::vector<std::string> names = render_names();
  EXPECT_FALSE(has(names, "raymarch_skybox"));
  EXPECT_FALSE(has(names, "raymarch_ground"));
  EXPECT_FALSE(ctx->sim_ctx.uniforms_raymarch.checkerboard_rendering);
  // Keeps the `size() - 2` below from wrapping around on a shorter list, since the size is
  // unsigned.
  ASSERT_GE(rec->calls.size(), 2u);
  // The 0 tells the secondary pass that it is not the last one: the backplate is drawn into
  // `Render_Final` after it.
  EXPECT_EQ(rec->calls[rec->calls.size() - 2], "raymarch_postprocess_secondary Render_Final 0");
  EXPECT_EQ(rec->calls.back(), "backplate_render Render_Final");
}

// ------------------------------------------------------- real small passes

// A stand-in for the pre-pass program that keeps every uniform the host
// sets and writes them out.
constexpr const char* PRE_PASS_PROBE = R"(#version 440 core
layout(local_size_x = 16, local_size_y = 16) in;
uniform int upscale;
uniform float time_in_seconds;
uniform vec3 volume_size;
uniform vec2 image_size;
uniform vec2 camera_pixel_offset;
uniform bool render_volume;
layout(binding = 0) uniform sampler3D occupancy;
layout(binding = 0) writeonly uniform image2D accelerator;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(accelerator)))) return;
  float o = texelFetch(occupancy, ivec3(0), 0).x * 0.0;
  imageStore(accelerator, p, vec4(float(upscale) + time_in_seconds,
                                  volume_size.x + image_size.x + image_size.y + camera_pixel_offset.x +
                                      (render_volume ? 1.0 : o),
                                  0.0, 1.0));
}
)";

TEST_F(Viewport, TheAcceleratorPrePassGetsTheUpscaledVolume) {
  // The real pass sets its uniforms on this program. GL removes uniforms that do not affect the
  // output, and looking one up would then give -1, so the probe adds the values it checks into the
  // pixel it writes.
  sim_test::install_compute(*ctx, P::Raytrace_Pre_Raymarch, PRE_PASS_PROBE);
  rec->use_real(&flamelux_simulator::Frame_Passes::preraymarch_volume);
  Simulation_Context& s = ctx->sim_ctx;
  s.upscaling = Upscaler_Setting::X3;
  regrid();
  // `regrid` puts the render size back to 32 x 18, so the viewport's size has to be set again
  // after it.
  s.render_size = {64, 36};
  s.raymarch_accelerator = true;
  s.simulation_time = 2.5;
  frame(Draw_Mode::Raytracer);
  const GLuint program = GLuint(program_handle(ctx->programs[size_t(P::Raytrace_Pre_Raymarch)]));
  auto location = [&](const char* name) { return gl::api.GetUniformLocation(program, name); };
  GLint upscale = 0;
  gl::api.GetUniformiv(program, location("upscale"), &upscale);
  EXPECT_EQ(upscale, 3);
  std::array<float, 3> volume{};
  gl::api.GetUniformfv(program, location("volume_size"), volume.data());
  // The grid of 16 times the upscaling of 3 gives 48 on each axis, so the pass receives the size
  // of the upscaled volume and not of the solver's grid.
  EXPECT_EQ(volume, (std::array<float, 3>{48, 48, 48}));
  std::array<float, 2> image{};
  gl::api.GetUniformfv(program, location("image_size"), image.data());
  // The accelerator has a quarter of the render size on each axis: 64 / 4 = 16 and 36 / 4 = 9.
  EXPECT_EQ(image, (std::array<float, 2>{16, 9}));
  // Every accelerator pixel was written: 3 + 2.5, and 48 + 16 + 9 + 0.5 + 1.
  const std::vector<Vec4> out = read(T::Render_Accelerator);
  // The size is checked first, because the loop below would accept an image that is too small or
  // empty.
  ASSERT_EQ(out.size(), 16u * 9u);
  for (const Vec4& v : out) ASSERT_EQ((std::array<float, 2>{v[0], v[1]}), (std::array<float, 2>{5.5f, 74.5f}));
}

// Three quads of two triangles need 3 * 2 * 3 = 18 vertices, and each vorticle in the pool is one
// instance, so a single call draws all 512.
TEST_F(Viewport, TheVorticleDisplayDrawsThreeQuadsPerVorticle) {
  build({P::Vorticles_Render});
  // The real vorticle pass rasterizes, so it needs framebuffers, which the recorded passes do
  // without.
  create_framebuffers(*ctx);
  rec->use_real(&flamelux_simulator::Frame_Passes::render_vorticles);
  ctx->sim_ctx.debug_data.show_vorticles = true;
  ctx->sim_ctx.vorticles_pool_size = 512;
  ctx->sim_ctx.voxel_size = 0.1f;
  std::vector<std::array<GLint, 4>> draws;
  test_support::Gl_Spy<&gl::Api::DrawArraysInstanced> spy;
  spy.on_call = [&](GLenum mode, GLint first, GLsizei count, GLsizei instances) {
    draws.push_back({GLint(mode), first, count, instances});
  };
  const std::vector<std::string> zones = frame(Draw_Mode::Raytracer);
  EXPECT_EQ(draws, (std::vector<std::array<GLint, 4>>{{GL_TRIANGLES, 0, 18, 512}}));
  EXPECT_TRUE(has(zones, "      Partiles: Vorticles Render")) << ::testing::PrintToString(zones);
  // The display cleared the raster target, so the geometry pass does not.
  EXPECT_EQ(rec->of("render_geometry"), (std::vector<std::string>{"render_geometry 0 0 1 0 0 0 1"}));
}

// --------------------------------------------------------------- preview

class Preview : public Viewport {
 protected:
  void SetUp() override {
    Viewport::SetUp();
    // The recorded passes draw nothing. The copy into `Render_Final` is a real dispatch, so the
    // image read at the end shows which texture the preview chose.
    build({P::Copy});
  }
  // Clears the texture that is current at the time of the call. A resize can replace it, so this
  // has to come after the frame that sizes the targets.
  void fill_slot(T name, float v) {
    const float value[4] = {v, v, v, v};
    gl::api.ClearTexImage(GLuint(ctx->texture(name).current_handle), 0, GL_RGBA, GL_FLOAT, value);
  }
};

// The three six-point types read the light directions and differ in the two flags between the
// sizes: 0 0, 0 1 and 1 0. Depth goes through the plain image pass and reads `Render_Flipbook`
// instead.
TEST_F(Preview, TheSixPointTypesShowTheirLightDirections) {
  struct Row {
    Capture_Type type;
    const char* call;
    T source;
  } rows[] = {
      {Capture_Type::Sixpoint_TLR, "six_point_lighting Render_Flipbook_Lightdir (64,36) 0 0 (64,36) (0.5,0.5)",
       T::Render_Flipbook_Lightdir},
      {Capture_Type::Sixpoint_BBF, "six_point_lighting Render_Flipbook_Lightdir (64,36) 0 1 (64,36) (0.5,0.5)",
       T::Render_Flipbook_Lightdir},
      {Capture_Type::Sixpoint_Normal_Map,
       "six_point_lighting Render_Flipbook_Lightdir (64,36) 1 0 (64,36) (0.5,0.5)", T::Render_Flipbook_Lightdir},
      {Capture_Type::Depth, "render_image Render_Flipbook capture9 (64,36) (0.5,0.5) (64,36)", T::Render_Flipbook},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.call);
    ctx->sim_ctx.capture_data.capture_type = r.type;
    rec->calls.clear();
    // The first frame sizes the preview targets; the second shows them.
    frame(Draw_Mode::Preview);
    // Two different values mark the two possible sources, so the colour of the final image tells
    // which one was copied: 0.25 for the flipbook and 0.75 for the light directions.
    fill_slot(T::Render_Flipbook, 0.25f);
    fill_slot(T::Render_Flipbook_Lightdir, 0.75f);
    rec->calls.clear();
    frame(Draw_Mode::Preview);
    EXPECT_EQ(ctx->texture(T::Render_Flipbook).size, (std::array<uint32_t, 3>{64, 36, 0}));
    // The animations, the model transforms and the mask come first, so the preview's own pass is
    // the fourth call, at index 3.
    ASSERT_EQ(rec->calls.size(), 4u);
    EXPECT_EQ(rec->calls[3], r.call);
    const std::vector<Vec4> image = read(T::Render_Final);
    const float expected = r.source == T::Render_Flipbook ? 0.25f : 0.75f;
    EXPECT_EQ(image[0][0], expected);
    // The last of the 64 x 36 pixels, index 2303, shows that the copy covered the whole image and
    // not just its first corner.
    EXPECT_EQ(image[64 * 36 - 1][0], expected);
  }
}

}  // namespace
}  // namespace frame_test
