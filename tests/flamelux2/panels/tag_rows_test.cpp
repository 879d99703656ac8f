// The tag callback's dispatch and the rows of the Color Selector,
// Simulation, MIDI, ADSR and Shape: Particles nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_parameters_param_tag.h"
#include "graph/node.h"
#include "graph/modulator_nodes.h"
#include "panels_fixture.h"
#include "qui/shortcuts.h"

namespace {

using namespace flamelux2;
using qui::Vec2i;
using ui_harness::rgba;

class Tag_Rows : public Panels_Test {
 protected:
  // Texts may be shortened with "..." to fit their cell.
  bool drew_text_starting(std::string_view prefix) const {
    // The prefix has to be short enough to survive the shortening, as the dots replace the end of
    // the text.
    for (const auto& t : h.texts)
      if (t.text.starts_with(prefix)) return true;
    return false;
  }
};

// ---------------------------------------------------------------- dispatch

TEST_F(Tag_Rows, NodeWithoutBranchGetsOneEmptyRow) {
  // Starting in the middle of a row makes the closing visible: the next cell moves down only if a
  // new row was begun.
  start_mid_row = true;
  graph::Node* light = add(graph::type_of<nodes::Node_Ground>());
  // An empty body gives the position of an untouched layout, against which the row's ending is
  // measured.
  frame([] {});
  const Vec2i empty = layout_after;
  EXPECT_TRUE(tag_frame(light, "#anything"));
  EXPECT_TRUE(h.texts.empty());
  // The common ending starts one new full-width row, nothing more.
  EXPECT_GT(layout_after[1], empty[1]);
  EXPECT_EQ(tag_branches().size() >= 10, true);
}

TEST_F(Tag_Rows, GenericTagsNeverReachABranch) {
  auto* sim = add<nodes::Node_Simulation>();
  // Zero serves as the mark that the branch has not run, since the Simulation branch stores a hash
  // here.
  sim->requested_resolution_hash = 0;
  EXPECT_TRUE(tag_frame(sim, "#warning Too hot"));
  EXPECT_NE(h.text("Too hot"), nullptr);
  // The Simulation branch would have recorded the requested grid's hash.
  EXPECT_EQ(sim->requested_resolution_hash, 0u);
}

TEST_F(Tag_Rows, ColorSelectorPreviews) {
  auto* selector = add<graph::Node_Color_Selector>();
  selector->position = 50;
  tag_frame(selector, "#gradient_preview");
  const ui_harness::Text_Record* none = h.text("No color gradient connected");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->color, h.ctx->style.color(qui::Color_Id::Text_Dim));

  auto swatch = [&] {
    // The swatch is taken to be the first fully rounded rectangle to the right of x = 200;
    // anything further left is passed over.
    for (const auto& r : h.of_kind(qui_renderer::Prim_Kind::Rect_Rounded))
      if (r.corners == qui_renderer::ALL_CORNERS && r.rect.x > 200) return std::optional(r.color);
    return std::optional<qui_renderer::Color>();
  };
  tag_frame(selector, "#color_preview");
  ASSERT_TRUE(swatch().has_value());
  // With no gradient linked the swatch is still drawn, but fully transparent.
  EXPECT_EQ(*swatch(), rgba(0, 0, 0, 0));

  // A trailing blank is another tag.
  tag_frame(selector, "#color_preview ");
  EXPECT_EQ(h.text("Output color"), nullptr);

  auto* gradient = add<graph::Node_Color_Gradient>();
  gradient->color_gradient.color_space = color_gradient::Color_Space::RGB;
  gradient->color_gradient.key_positions = {0, 1};
  gradient->color_gradient.key_colors = {{0, 0, 0, 1}, {1, 0.5, 0, 1}};
  ASSERT_TRUE(link_any(gradient, selector));
  tag_frame(selector, "#gradient_preview");
  EXPECT_EQ(h.text("No color gradient connected"), nullptr);
  tag_frame(selector, "#color_preview");
  const color_gradient::Color c = color_gradient::get_color(gradient->color_gradient, 0.5);
  ASSERT_TRUE(swatch().has_value());
  // The selector's position counts in percent, so 50 matches the gradient at 0.5. The channels are
  // cut, not rounded, to bytes: 0.5 * 255 = 127.5 would become 127.
  EXPECT_EQ(*swatch(), rgba(uint8_t(c[0] * 255), uint8_t(c[1] * 255), uint8_t(c[2] * 255), 255));
}

// ---------------------------------------------------------------- Simulation

TEST(VoxelCount, Text) {
  using U = flamelux_simulator::Upscaler_Setting;
  struct Case {
    std::array<double, 3> r;
    U up;
    const char* text;
  };
  // Counts go up to the next multiple of 32: 100, 50 and 200 become 128, 64 and 224, and 64 stays.
  // Zero, negative, NaN and huge counts all end at 32. Upscaling by 2 acts on each axis, so the
  // total grows eightfold, from 1835008 to 14680064. A setting outside the known ones counts as a
  // factor of 0.
  const Case cases[] = {
      {{100, 50, 200}, U(0), "128 x 64 x 224 = 1835008 (1.84 million) voxels"},
      {{100, 50, 200}, U(1), "128 x 64 x 224 with 2x upscaling = 14680064 (14.68 million) voxels"},
      {{0, -5, 31.9}, U(0), "32 x 32 x 32 = 32768 (0.03 million) voxels"},
      {{64, 64, 64}, U(9), "64 x 64 x 64 with 0x upscaling = 0 (0.00 million) voxels"},
      {{std::numeric_limits<double>::quiet_NaN(), 1e300, 64}, U(0), "32 x 32 x 64 = 65536 (0.07 million) voxels"},
  };
  for (const Case& c : cases) EXPECT_EQ(voxel_count_text(c.up, c.r), c.text);
}

TEST(LoopRegion, BoundsAndBack) {
  // 1.25 s at 30 steps a second is frame 37.5, which rounds to 38; 2.5 s is exactly 75.
  EXPECT_EQ(loop_region_to_bounds({1.25, 2.5}, 30), (std::array<double, 2>{38, 75}));
  // The start returns as 38 / 30 s, not 1.25 s, because the bounds hold whole frames.
  const auto back = loop_bounds_to_region({38, 75}, 30, {1.25, 2.5});
  EXPECT_DOUBLE_EQ(back[0], 38.0 / 30);
  EXPECT_DOUBLE_EQ(back[1], 2.5);
  // A rate of 0 keeps the region rather than erasing it.
  EXPECT_EQ(loop_bounds_to_region({0, 0}, 0, {1, 2}), (std::array<double, 2>{1, 2}));
}

TEST_F(Tag_Rows, LoopRegionSurvivesRatesBelowOne) {
  auto* sim = add<nodes::Node_Simulation>();
  sim->timestep = 0.5;
  project->settings.loop_region = {10, 20};
  // Each frame converts the region to bounds and back, so repeating it would show a drift. At a
  // rate of 0.5, the seconds 10 and 20 are frames 5 and 10.
  for (int i = 0; i < 10; ++i) tag_frame(sim, "#loop_bounds");
  EXPECT_EQ(project->settings.loop_region, (std::array<double, 2>{10, 20}));
  EXPECT_EQ(sim->loop_bounds.min, 5);
  EXPECT_EQ(sim->loop_bounds.max, 10);

  sim->timestep = 30;
  project->settings.loop_region = {1.25, 2.5};
  tag_frame(sim, "#loop_bounds");
  EXPECT_EQ(sim->loop_bounds.min, 38);
  EXPECT_EQ(sim->loop_bounds.max, 75);
  // The row also writes to the project: its start moves from 1.25 s to the whole frame it was
  // rounded to.
  EXPECT_DOUBLE_EQ(project->settings.loop_region[0], 38.0 / 30);

  // A rate the simulation cannot step at steps at 1 Hz: its frames are seconds.
  sim->timestep = 0;
  project->settings.loop_region = {10, 20};
  tag_frame(sim, "#loop_bounds");
  EXPECT_EQ(sim->loop_bounds.min, 10);
  EXPECT_EQ(sim->loop_bounds.max, 20);
  EXPECT_EQ(project->settings.loop_region, (std::array<double, 2>{10, 20}));
}

TEST_F(Tag_Rows, ApplyNewResolution) {
  auto* sim = add<nodes::Node_Simulation>();
  // The first frame records the hash of the grid as it stands, so there is nothing to apply yet.
  tag_frame(sim, "#apply_new_resolution");
  EXPECT_EQ(h.text("Apply New Resolution"), nullptr);
  EXPECT_NE(sim->requested_resolution_hash, 0u);

  const double size = sim->requested_voxel_size;
  // Doubling and adding 1 gives a different size whatever the default is, as long as it is not
  // negative.
  sim->requested_voxel_size = size * 2 + 1;
  tag_frame(sim, "#apply_new_resolution");
  ASSERT_NE(h.text("Apply New Resolution"), nullptr);
  EXPECT_NE(h.text("Requested Size"), nullptr);
  // Setting the old size back withdraws the request: the row judges by the values, not by whether
  // an edit took place.
  sim->requested_voxel_size = size;
  tag_frame(sim, "#apply_new_resolution");
  EXPECT_EQ(h.text("Apply New Resolution"), nullptr);

  // A step of 32 is a whole grid step, so rounding cannot make the request equal to the grid in
  // use.
  sim->requested_num_voxels[0].value += 32;
  sim->should_apply_new_resolution = false;
  ASSERT_TRUE(click_text(sim, "#apply_new_resolution", "Apply New Resolution"));
  EXPECT_TRUE(sim->should_apply_new_resolution);
  // The click also asks for a restart through the shortcut queue. Consuming it here proves it was
  // sent.
  EXPECT_TRUE(qui::consume_shortcut(h.ctx, "hard-reset"));
  tag_frame(sim, "#apply_new_resolution");
  EXPECT_EQ(h.text("Apply New Resolution"), nullptr);
}

// A requested grid saved unapplied is still requested when the project is
// opened again: the field keeps the request, Current Size shows the grid in
// use, and Requested Size with its button are there from the first look on.
// A request the set-up's rounding makes equal to the grid in use is none.
// "Current Size" shows the grid the simulation runs on: the applied grid,
// or, while the simulator refuses it, the grid its chains still hold.
TEST_F(Tag_Rows, CurrentSizeIsTheGridInUse) {
  namespace fs = flamelux_simulator;
  using U = fs::Upscaler_Setting;
  auto* sim = add<nodes::Node_Simulation>();
  for (auto& v : sim->num_voxels) v.value = 1024;  // applied; the device cannot hold it
  sim->upscaling = U::X2;
  auto simulator = std::make_unique<fs::Context>();
  // This chain stands for the grid held before the refused one, so 608 must be shown although the
  // node says 1024.
  simulator->texture(fs::Texture_Name::Velocity).size = {608, 608, 608};
  // The factor in use is read from the chains' sizes: 1824 is 3 * 608, so 3x is shown, while the
  // 8-voxel upscaled chain means no upscaling. The node's own 2x counts only when nothing was
  // refused.
  const struct {
    const char* what;
    bool refused;
    std::array<uint32_t, 3> upscaled;  // the upscaled chain's size
    std::string shown;
  } cases[] = {
      {"refused, the grid before without upscaling", true, {8, 8, 8}, voxel_count_text(U::None, {608, 608, 608})},
      {"refused, the grid before with 3x upscaling", true, {1824, 1824, 1824}, voxel_count_text(U::X3, {608, 608, 608})},
      {"not refused", false, {8, 8, 8}, voxel_count_text(U::X2, {1024, 1024, 1024})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    simulator->texture(fs::Texture_Name::Advection_Upscaled).size = c.upscaled;
    simulator->resize_failures.clear();
    if (c.refused)
      simulator->resize_failures.push_back({fs::Texture_Name::Velocity, "Cannot make the grid of 1024 x 1024 x 1024 voxels", true});
    // Set for this one frame only, so that the global does not point to the simulator once the
    // test has freed it.
    flamelux2::simulator_context = simulator.get();
    tag_frame(sim, "#current_size");
    flamelux2::simulator_context = nullptr;
    // The row may shorten the text to fit; its start tells the grids apart.
    EXPECT_TRUE(drew_text_starting(c.shown.substr(0, 24))) << c.shown;
    EXPECT_NE(h.text("Current Size"), nullptr);
  }
}

TEST_F(Tag_Rows, ARequestSavedUnappliedIsStillARequestAfterReopening) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*request)(nodes::Node_Simulation*);
    bool requested;
  };
  const Case cases[] = {
      {"a voxel count", [](nodes::Node_Simulation* n) { n->requested_num_voxels[0].value = 192; }, true},
      {"a voxel size", [](nodes::Node_Simulation* n) { n->requested_voxel_size = 0.05; }, true},
      {"upscaling", [](nodes::Node_Simulation* n) { n->requested_upscaling = flamelux_simulator::Upscaler_Setting::X2; },
       true},
      {"a count that rounds to the grid in use", [](nodes::Node_Simulation* n) { n->requested_num_voxels[0].value = 100; },
       false},
      {"nothing", [](nodes::Node_Simulation*) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    while (project->graph->nodes.size() > 0) graph::remove_node(project->graph, project->graph->nodes[0]);
    auto* sim = add<nodes::Node_Simulation>();
    // One frame before the request lets the row record the unchanged grid, as it would with the
    // panel open before an edit.
    tag_frame(sim, "#apply_new_resolution");
    c.request(sim);
    const std::string file = path("requested.flare");
    ASSERT_TRUE(flamelux2::save_project_in_place(project, file));
    flamelux2::Load_Result back = flamelux2::load_project_from_file(file);
    ASSERT_NE(back.project, nullptr);
    std::vector<nodes::Node_Simulation*> sims = graph::get_nodes_of_type<nodes::Node_Simulation>(back.project->graph);
    ASSERT_EQ(sims.size(), 1u);
    nodes::Node_Simulation* loaded = sims[0];
    // The typed value comes back as it was, even 100, which the grid in use would round up to 128.
    EXPECT_EQ(loaded->requested_num_voxels[0].value, sim->requested_num_voxels[0].value);
    EXPECT_EQ(loaded->num_voxels[0].value, 128);
    // The first look meets a freshly loaded node and the second one whose hash the row has
    // handled; both must show the same.
    for (int look = 0; look < 2; ++look) {
      tag_frame(loaded, "#current_size");
      EXPECT_NE(h.text(flamelux2::voxel_count_text(loaded->upscaling, {128, 128, 256})), nullptr);
      tag_frame(loaded, "#apply_new_resolution");
      EXPECT_EQ(h.text("Requested Size") != nullptr, c.requested) << "look " << look;
      EXPECT_EQ(h.text("Apply New Resolution") != nullptr, c.requested) << "look " << look;
    }
    if (c.requested) {
      // Applied, the request is gone, and stays gone once the set-up has
      // taken it into use.
      ASSERT_TRUE(click_text(loaded, "#apply_new_resolution", "Apply New Resolution"));
      EXPECT_TRUE(loaded->should_apply_new_resolution);
      tag_frame(loaded, "#apply_new_resolution");
      EXPECT_EQ(h.text("Apply New Resolution"), nullptr);
      // Plays the part of the set-up: the requested counts, rounded, and the other two settings
      // become the grid in use. With the hash cleared as well, the row must find no difference by
      // comparing the values.
      for (int i = 0; i < 3; ++i)
        loaded->num_voxels[size_t(i)].value = nodes::applied_voxel_count(loaded->requested_num_voxels[size_t(i)].value);
      loaded->voxel_size = loaded->requested_voxel_size;
      loaded->upscaling = loaded->requested_upscaling;
      loaded->requested_resolution_hash = 0;  // as after loading again
      tag_frame(loaded, "#apply_new_resolution");
      EXPECT_EQ(h.text("Apply New Resolution"), nullptr);
    }
    // The loaded project belongs to this test, and `loaded` points into it, so it goes last in
    // each case.
    flamelux2::delete_project(back.project);
  }
}

// A voxel count no grid holds (typed 1e12 in the rows above) is brought in
// at once and the panel says why, until the requested grid changes again.
TEST_F(Tag_Rows, AVoxelCountBeyondAGridIsBroughtInAndTold) {
  auto* sim = add<nodes::Node_Simulation>();
  tag_frame(sim, "#apply_new_resolution");
  const std::string why = "1000000000000 voxels is more than a grid holds on an axis: 2048 is used.";
  sim->requested_num_voxels[0].value = 1e12;
  // The row itself corrects the field, from 1e12 down to 2048, and keeps the reason in the same
  // frame.
  tag_frame(sim, "#apply_new_resolution");
  EXPECT_EQ(sim->requested_num_voxels[0].value, 2048);
  EXPECT_NE(h.text(why), nullptr);
  // The field now holds an allowed 2048, so the message has to come from what was remembered, not
  // from checking the value again.
  tag_frame(sim, "#apply_new_resolution");
  EXPECT_NE(h.text(why), nullptr) << "told until the grid changes";
  sim->requested_num_voxels[0].value = -5;
  tag_frame(sim, "#apply_new_resolution");
  // Zero is a permitted request even though the grid made from it would have 32 voxels on that
  // axis.
  EXPECT_EQ(sim->requested_num_voxels[0].value, 0);
  EXPECT_NE(h.text("-5 is below the lowest voxel count allowed: 0 is used."), nullptr);
  // A valid change clears the remembered reason, so neither message is left.
  sim->requested_num_voxels[0].value = 256;
  tag_frame(sim, "#apply_new_resolution");
  EXPECT_EQ(h.text(why), nullptr);
  EXPECT_EQ(h.text("-5 is below the lowest voxel count allowed: 0 is used."), nullptr);
}

TEST_F(Tag_Rows, ProjectionQualityNames) {
  auto* sim = add<nodes::Node_Simulation>();
  nodes::set_projection_controls_quality(sim, nodes::Projection_Quality::Standard);
  tag_frame(sim, "#projection_controls_quality");
  EXPECT_NE(h.text("Standard"), nullptr);
  // The name is found from the counts themselves, so one extra iteration is enough to leave
  // "Standard".
  sim->projection_controls.solver_iterations.value += 1;
  tag_frame(sim, "#projection_controls_quality");
  EXPECT_NE(h.text("Custom"), nullptr);

  // Choosing "Ultra" from the drop-down writes its six counts.
  ASSERT_TRUE(click_text(sim, "#projection_controls_quality", "Custom"));
  // The click before opens the list; this frame draws its entries, so that "Ultra" can be found.
  tag_frame(sim, "#projection_controls_quality");
  ASSERT_TRUE(click_text(sim, "#projection_controls_quality", "Ultra"));
  const nodes::Projection_Controls& p = sim->projection_controls;
  EXPECT_EQ((std::array<double, 6>{p.multigrid_iterations.value, p.solver_iterations.value, p.max_depth.value,
                                   p.pre_smooth_iterations.value, p.post_smooth_iterations.value,
                                   p.correction_iterations.value}),
            (std::array<double, 6>{1, 32, 4, 1, 3, 16}));
}

// ---------------------------------------------------------------- MIDI

TEST_F(Tag_Rows, MidiWarningOnlyWhileMidiIsOff) {
  auto* midi = add<graph::Node_Midi>();
  pctx.enable_midi_support = true;
  start_mid_row = true;
  frame([] {});
  const Vec2i empty = layout_after;
  tag_frame(midi, "#no_midi_warning");
  EXPECT_FALSE(drew_text_starting(" MIDI needs"));
  EXPECT_EQ(h.text("Open Preferences"), nullptr);
  // Only the callback's closing row: the warning itself took no space.
  auto* ground = add(graph::type_of<nodes::Node_Ground>());
  // A node without a branch gives the position after the closing row alone. The MIDI row must end
  // at the same place to show that the hidden warning left no gap.
  tag_frame(ground, "#anything");
  const Vec2i closing_only = layout_after;
  tag_frame(midi, "#no_midi_warning");
  EXPECT_EQ(layout_after, closing_only);
  EXPECT_GT(layout_after[1], empty[1]);

  start_mid_row = false;
  pctx.enable_midi_support = false;
  tag_frame(midi, "#no_midi_warning");
  EXPECT_TRUE(drew_text_starting(" MIDI needs"));
  ASSERT_TRUE(click_text(midi, "#no_midi_warning", "Open Preferences"));
  // The button reaches the preferences through a shortcut, which is still waiting to be consumed
  // after the click.
  EXPECT_TRUE(qui::consume_shortcut(h.ctx, "open-preferences"));
}

TEST_F(Tag_Rows, MidiLearnStateMachine) {
  auto* midi = add<graph::Node_Midi>();
  midi->node_width = graph::Midi_Control_Width::Triple_Channel;
  ASSERT_EQ(midi->pending_midi_learn_idx, -1);
  ASSERT_TRUE(click_text(midi, "#midi_learn_buttons", "MIDI Learn 2"));
  // The index counts from 0 while the labels count from 1, and -1 means that no button waits.
  EXPECT_EQ(midi->pending_midi_learn_idx, 1);
  tag_frame(midi, "#midi_learn_buttons");
  // The waiting text replaces the button's own label, so the label's absence shows which row is
  // waiting.
  EXPECT_EQ(h.text("MIDI Learn 2"), nullptr);
  EXPECT_NE(h.text("MIDI Learn 1"), nullptr);
  EXPECT_NE(h.text("MIDI Learn 3"), nullptr);
  int waiting = 0;
  for (const auto& t : h.texts) waiting += t.text == "Waiting For MIDI...";
  EXPECT_EQ(waiting, 1);

  ASSERT_TRUE(click_text(midi, "#midi_learn_buttons", "MIDI Learn 3"));
  // A click on another button moves the wait, so at most one row waits at a time. A click on the
  // waiting button ends it.
  EXPECT_EQ(midi->pending_midi_learn_idx, 2);
  ASSERT_TRUE(click_text(midi, "#midi_learn_buttons", "Waiting For MIDI..."));
  EXPECT_EQ(midi->pending_midi_learn_idx, -1);

  midi->node_width = graph::Midi_Control_Width::Single_Channel;
  ASSERT_TRUE(click_text(midi, "#midi_learn_buttons", "MIDI Learn"));
  // The single button has no number in its label and uses index 1, not 0, which is why the wait
  // lands in the second row after switching to three channels.
  EXPECT_EQ(midi->pending_midi_learn_idx, 1);
  // From single to triple the waiting shows in the second row.
  midi->node_width = graph::Midi_Control_Width::Triple_Channel;
  tag_frame(midi, "#midi_learn_buttons");
  EXPECT_EQ(h.text("MIDI Learn 2"), nullptr);
}

// ---------------------------------------------------------------- ADSR

graph::Node_Adsr adsr(double a, double d, double s, double r) {
  graph::Node_Adsr n{};
  n.attack = a;
  n.decay = d;
  n.sustain = s;
  n.release = r;
  // Equal slopes keep the curves of these test envelopes alike; the tests vary the times and the
  // sustain level.
  n.slopes = {0.5, 0.5, 0.5};
  return n;
}

TEST(Envelope, LengthAndSamples) {
  // The length is attack, decay, a hold of 0.5 s and release, but at least 3 s. Four times 0.5
  // gives 2 and is raised to 3; 2 + 1 + 0.5 + 4 gives 7.5.
  EXPECT_EQ(envelope_preview_length(adsr(0.5, 0.5, 0.5, 0.5)), 3.0);
  EXPECT_EQ(envelope_preview_length(adsr(2, 1, 0.5, 4)), 7.5);
  // The sum of two 1e308 values overflows to infinity, which the caller can detect.
  EXPECT_FALSE(std::isfinite(envelope_preview_length(adsr(1e308, 1e308, 0.5, 1))));

  std::array<double, ENVELOPE_SAMPLES> s;
  const graph::Node_Adsr short_one = adsr(0.5, 0.5, 0.5, 0.5);
  envelope_preview_samples(short_one, 3.0, s);
  // The envelope has ended in the last third.
  for (size_t i = ENVELOPE_SAMPLES * 3 / 4; i < s.size(); ++i) EXPECT_EQ(s[i], -1.0) << i;
  // Samples run from -1 at the bottom towards 1 at the peak, so the attack has to reach close to
  // the top.
  EXPECT_GT(*std::max_element(s.begin(), s.end()), 0.9);

  const graph::Node_Adsr no_sustain = adsr(0.5, 0.5, 0.0, 0.5);
  envelope_preview_samples(no_sustain, 3.0, s);
  // With no sustain the curve is down after attack and decay, at 1 s or one third of the samples.
  // Four more samples are left out as a margin.
  for (size_t i = ENVELOPE_SAMPLES / 3 + 4; i < s.size(); ++i) EXPECT_NEAR(s[i], -1.0, 1e-9) << i;
}

TEST(Envelope, MarkerTime) {
  graph::Node_Adsr n = adsr(2, 1, 0.5, 4);
  n.state = graph::Node_Adsr_State::None;
  // A negative time stands for no marker, as an idle envelope has no position.
  EXPECT_LT(envelope_marker_time(n), 0);
  n.state = graph::Node_Adsr_State::Release;
  n.elapsed = 0.25;
  // The elapsed time counts from the start of the current stage, so the earlier stages are added:
  // 2 + 1 + 0.5 of hold + 0.25 = 3.75 s.
  EXPECT_DOUBLE_EQ(envelope_marker_time(n), 2 + 1 + 0.5 + 0.25);
  n.state = graph::Node_Adsr_State::Decay;
  EXPECT_DOUBLE_EQ(envelope_marker_time(n), 2.25);
}

TEST_F(Tag_Rows, EnvelopePreviewTicksAndMarker) {
  auto* n = add<graph::Node_Adsr>();
  n->attack = 2;
  n->decay = 1;
  n->release = 4;
  n->state = graph::Node_Adsr_State::None;
  tag_frame(n, "#envelope_preview");
  EXPECT_NE(h.text("0 s"), nullptr);
  // The preview is 7.5 s long, so the tick at 7 s is the last one and 8 s falls outside.
  EXPECT_NE(h.text("7 s"), nullptr);
  EXPECT_EQ(h.text("8 s"), nullptr);
  // The marker is recognised by the accent colour: none of the row's shapes has it while idle, and
  // exactly one does while running.
  const qui::Color accent = h.ctx->style.color(qui::Color_Id::Accent);
  EXPECT_TRUE(h.with_color(accent).empty()) << "no marker while idle";
  n->state = graph::Node_Adsr_State::Attack;
  n->elapsed = 1;
  tag_frame(n, "#envelope_preview");
  EXPECT_EQ(h.with_color(accent).size(), 1u);

  // Durations past their bounds: the label alone, no endless tick loop.
  n->release = std::numeric_limits<double>::infinity();
  tag_frame(n, "#envelope_preview");
  EXPECT_NE(h.text("Envelope preview"), nullptr);
  EXPECT_EQ(h.text("0 s"), nullptr);
  // A release of 1e12 s is finite, so it passes a test for infinity; a tick for every second would
  // not end in reasonable time. The count of labels has to stay bounded all the same.
  n->release = 1e12;
  tag_frame(n, "#envelope_preview");
  size_t ticks = 0;
  for (const auto& t : h.texts) ticks += t.text.ends_with(" s");
  EXPECT_LE(ticks, 2000u);
}

// ---------------------------------------------------------------- Shape: Particles

TEST_F(Tag_Rows, ScaleByLifeRowsEditTheirOwnKeys) {
  auto* p = add<nodes::Node_Shape_Particles>();
  p->drag_scale_by_life = true;
  p->drag_scale_life_key_positions = {0, 1};
  p->drag_scale_life_key_values = {1, 0.25};
  tag_frame(p, "#drag_scale_life");
  EXPECT_NE(h.text("Drag scale by life"), nullptr);
  // Drawing the row without any input must leave the keys as they were.
  EXPECT_EQ(p->drag_scale_life_key_values, (std::vector<double>{1, 0.25}));
  tag_frame(p, "#no_such_curve");
  // A tag that names no curve of this node draws no text at all.
  EXPECT_TRUE(h.texts.empty());

  // The switch hides both rows and brings back the same keys.
  auto listed = [&] {
    std::vector<std::string> names;
    // Asks the node, through its own table, which parameters the "Motion" group lists; hiding a
    // row means leaving its tag out of that list.
    p->vtable->get_parameters(p, "Motion", &names);
    return std::find(names.begin(), names.end(), "#drag_scale_life") != names.end();
  };
  EXPECT_TRUE(listed());
  p->drag_scale_by_life = false;
  EXPECT_FALSE(listed());
  p->drag_scale_by_life = true;
  EXPECT_TRUE(listed());
  // Switching off only hides the rows. The keys stay in the node, so switching on again finds the
  // same curve.
  EXPECT_EQ(p->drag_scale_life_key_positions, (std::vector<double>{0, 1}));
}

}  // namespace
