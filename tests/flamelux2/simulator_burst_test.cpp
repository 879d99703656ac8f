// The set-up's seeded sequence and the elements of Shape: Burst nodes,
// checked against an independent reference (burst_reference.py), on their
// edge cases, and on the GPU's shape library.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flamelux2/simulator/sdf_probe.h"
#include "flamelux2/simulator_shapes.h"
#include "graph/automation.h"
#include "setup_fixture.h"
#include "support/test_support.h"

namespace {

using namespace flamelux_simulator;
using namespace nodes;
using flamelux2::burst_element_distance_op;
using flamelux2::Shape_Transform;

// lcg_next returns a draw and moves the state it is given by reference, so each row checks both.
// States 0 and -1 come back unchanged: a sequence started from one of them repeats the same draw
// for ever.
TEST(Lcg, DrawsAndStates) {
  struct Row {
    int64_t s;
    float value;
    int64_t next;
  };
  const Row rows[] = {
      {0, 2.3283064e-10f, 0}, {1, 0.031379938f, 2}, {-1, 0.031379938f, -1}, {91273, 0.1411988f, 104161}};
  for (const Row& r : rows) {
    int64_t s = r.s;
    EXPECT_FLOAT_EQ(flamelux2::lcg_next(s), r.value) << r.s;
    EXPECT_EQ(s, r.next) << r.s;
  }
  // The product wraps instead of overflowing; the draw stays in [0, 1].
  int64_t s = std::numeric_limits<int64_t>::max();
  // The state left by one draw feeds the next, starting from the largest int64. The range test
  // includes 1 and fails for NaN too, since both comparisons are false for it.
  for (int i = 0; i < 100; ++i) {
    const float v = flamelux2::lcg_next(s);
    ASSERT_TRUE(v >= 0 && v <= 1) << i;
  }
}

// One Burst node's settings and the frames (time, trigger) it sees.
struct Burst_Row {
  double element_count = 20, seed = 7;
  int shape = 0;
  bool rel_thick_on = false;
  double rel_thick = 50, thickness = 0.5;
  bool rel_width_on = true;
  double rel_width = 25, width = 0.25;
  std::array<double, 3> shape_rot{10, 0, 0}, rot_random{30, 60, 90};
  bool repeated = false;
  int distribution = 0;
  std::array<double, 3> extent{4, 6, 8};
  std::array<double, 2> radius{0.5, 1.5};
  int radius_distribution = 1, trigger_order = 0;
  double duration = 2, interval = 1;
  std::array<double, 2> expansion_duration{0.5, 1.5}, expansion_range{20, 120};
  double velocity_injection = 3;
  std::array<double, 3> position{1, 2, 3}, rotation{0, 30, 45};
  double timestep = 30, voxel_size = 0.5;
  // Either "none", "ramp" or "flat:" followed by a number. node() reads that number from the sixth
  // character on, so the prefix must keep its length.
  std::string curve = "ramp";
  std::vector<std::pair<double, bool>> frames{{0, false}, {0.1, true}, {0.6, true}};
};

// Seventeen significant digits bring a double back exactly when it is parsed, so a mismatch with
// the reference can't come from the text in between.
std::string vec(const auto& v) {
  std::string out;
  for (double c : v) out += (out.empty() ? "" : ",") + fmt::format("{:.17g}", c);
  return out;
}

// Frames are joined as time:trigger, so the default ones read
// 0:0,0.10000000000000001:1,0.59999999999999998:1. A setting added to Burst_Row has to be added
// here as well, or the script does not learn of it.
std::string line_of(const Burst_Row& r) {
  std::string frames;
  for (auto [t, trigger] : r.frames) frames += fmt::format("{}{:.17g}:{}", frames.empty() ? "" : ",", t, int(trigger));
  return fmt::format(
      "element_count={:.17g} seed={:.17g} shape={} rel_thick_on={} rel_thick={:.17g} thickness={:.17g} "
      "rel_width_on={} rel_width={:.17g} width={:.17g} shape_rot={} rot_random={} repeated={} distribution={} "
      "extent={} radius={} radius_distribution={} trigger_order={} duration={:.17g} interval={:.17g} "
      "expansion_duration={} expansion_range={} velocity_injection={:.17g} position={} rotation={} "
      "timestep={:.17g} voxel_size={:.17g} curve={} frames={}",
      r.element_count, r.seed, r.shape, int(r.rel_thick_on), r.rel_thick, r.thickness, int(r.rel_width_on), r.rel_width,
      r.width, vec(r.shape_rot), vec(r.rot_random), int(r.repeated), r.distribution, vec(r.extent), vec(r.radius),
      r.radius_distribution, r.trigger_order, r.duration, r.interval, vec(r.expansion_duration), vec(r.expansion_range),
      r.velocity_injection, vec(r.position), vec(r.rotation), r.timestep, r.voxel_size, r.curve, frames);
}

class Burst : public Setup_Test {
 protected:
  // Adds another Burst node on each call and leaves the earlier ones in place. The rate and voxel
  // size go into the shared simulation state, so the call made last decides them for older nodes
  // too.
  Node_Shape_Burst* node(const Burst_Row& r) {
    auto* n = add<Node_Shape_Burst>();
    n->shape_active = true;
    n->element_count.value = r.element_count;
    n->seed.value = r.seed;
    n->burst_shape_type = Burst_Shape_Type(r.shape);
    n->shape_relative_thickness_on = r.rel_thick_on;
    n->shape_relative_thickness = r.rel_thick;
    n->shape_thickness = r.thickness;
    n->shape_relative_width_on = r.rel_width_on;
    n->shape_relative_width = r.rel_width;
    n->shape_width = r.width;
    n->shape_rotation = r.shape_rot;
    n->rotation_randomness = r.rot_random;
    n->burst_emission_type = r.repeated ? Burst_Emission_Type::Repeated_Bursts : Burst_Emission_Type::Single_Burst;
    n->distribution_shape = Burst_Distribution_Shape(r.distribution);
    n->extend_x_axis = r.extent[0], n->extend_y_axis = r.extent[1], n->extend_z_axis = r.extent[2];
    n->sphere_initial_radius = {r.radius[0], r.radius[1]};
    n->radius_distribution = Burst_Size_Distribution_Type(r.radius_distribution);
    n->trigger_order = Burst_Trigger_Order(r.trigger_order);
    n->complete_burst_duration = r.duration;
    n->complete_burst_interval = r.interval;
    n->sphere_expansion_duration = {r.expansion_duration[0], r.expansion_duration[1]};
    n->sphere_expansion_range = {r.expansion_range[0], r.expansion_range[1]};
    n->velocity_injection = r.velocity_injection;
    n->transform = {r.position, r.rotation};
    // With the trigger memory cleared, a first frame that has the trigger on counts as a rising
    // edge; rows that start with {0, true} depend on that.
    n->previous_trigger = false, n->previous_time = 0, n->last_trigger_time = 0;
    n->trigger = false;
    // Curves the node may already have go first, so the one added below is curve_datas[0]. With
    // "none" the node stays without a curve.
    graph::deinit_curve_datas(n);
    if (r.curve != "none") {
      graph::add_curve(n, "sphere_scale", "Sphere scale", graph::Curve_Preset::All_on);
      for (size_t i = 0; i < 256; ++i)
        n->curve_datas[0].values[i] =
            r.curve == "ramp" ? float(double(i) / 255.0) : float(std::stod(r.curve.substr(5)));
    }
    sim().timestep = float(r.timestep);
    sim().voxel_size = float(r.voxel_size);
    return n;
  }

  // Every element at `time`, as the shape walk asks for them.
  std::vector<Distance_Op> frame(Node_Shape_Burst& n, double time, bool trigger) {
    // Asking for the elements also updates the trigger memory on the node, so frames have to be
    // run in the order the test means, and a repeated call is a further frame.
    sim().simulation_time = time;
    n.trigger = trigger;
    std::vector<Distance_Op> ops;
    for (int32_t i = 0; i < int32_t(std::lround(n.element_count.value)); ++i)
      ops.push_back(burst_element_distance_op(sim(), n, i, Shape_Transform{}));
    return ops;
  }
  std::vector<Distance_Op> run(const Burst_Row& r) {
    Node_Shape_Burst* n = node(r);
    std::vector<Distance_Op> ops;
    // Earlier frames are run for what they leave on the node. Their operands are overwritten, and
    // those of the last frame are returned.
    for (auto [t, trigger] : r.frames) ops = frame(*n, t, trigger);
    return ops;
  }
};

// The order is type, operands, position, then the quaternion as x, y, z, w. The reference
// comparison goes by index, so the numbers on a line of the script's output must come in this
// order.
std::vector<float> flat(const Distance_Op& op) {
  std::vector<float> v = {float(op.type)};
  v.insert(v.end(), op.params.begin(), op.params.end());
  v.insert(v.end(), op.pos.begin(), op.pos.end());
  v.insert(v.end(), {op.rot.x, op.rot.y, op.rot.z, op.rot.w});
  return v;
}

TEST_F(Burst, AgreesWithTheReference) {
  std::vector<Burst_Row> rows;
  rows.emplace_back();  // single burst, triggered, random sizes, box
  for (int d = 1; d <= 6; ++d) {
    Burst_Row r;
    r.distribution = d;
    r.radius_distribution = (d + 1) % 10;
    r.trigger_order = (d * 3) % 11;
    r.shape = d % 5;
    r.rel_thick_on = d % 2 == 0;
    rows.push_back(r);
  }
  {
    Burst_Row r;  // repeated bursts, second cycle, duration 2
    r.repeated = true;
    r.frames = {{0, false}, {3.7, false}};
    rows.push_back(r);
  }
  {
    Burst_Row r;  // retriggered after going back in time
    // The jump back and release at 0.2 make 0.3 a second rising edge, so the last frame is 0.2
    // seconds into that burst, not 0.5 seconds into the first.
    r.frames = {{0, true}, {1.0, true}, {0.2, false}, {0.3, true}, {0.5, true}};
    r.trigger_order = 10;
    rows.push_back(r);
  }
  {
    Burst_Row r;  // degenerate: no duration, no extents, no expansion time, zero rate
    r.duration = 0, r.interval = 0;
    r.extent = {0, 0, 0};
    r.expansion_duration = {0, 0};
    r.timestep = 0;
    r.radius_distribution = 2, r.trigger_order = 4;
    r.frames = {{0, false}, {0.25, true}};
    rows.push_back(r);
  }
  {
    Burst_Row r;  // past the curve's end, flat curve, no curve for another
    r.expansion_duration = {0.01, 0.01};
    r.curve = "flat:0.75";
    r.frames = {{0, true}, {1.5, true}};
    rows.push_back(r);
  }
  {
    Burst_Row r;
    r.curve = "none";
    r.repeated = true;
    r.element_count = 1;
    r.radius_distribution = 0;
    rows.push_back(r);
  }

  const std::filesystem::path dir = test_support::temp_dir();
  const std::filesystem::path in = dir / "rows.txt", out = dir / "ops.txt";
  {
    std::ofstream f(in);
    for (const Burst_Row& r : rows) f << line_of(r) << "\n";
  }
  // Error output goes to the same file as the results, so the message of a failed script ends up
  // in ops.txt.
  const std::string command = fmt::format("python3 {}/tests/flamelux2/burst_reference.py {} > {} 2>&1",
                                          test_support::source_dir(), in.string(), out.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream f(out);
  // The output holds one block per row, in row order, closed by "end". A failed ASSERT inside
  // leaves the test, so a later row is not compared with the rest of a half-read block.
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(line_of(rows[k]));
    const std::vector<Distance_Op> ops = run(rows[k]);
    size_t count = 0;
    // An output file that stops early ends this loop too; the count then falls short of ops.size()
    // and the check after the loop fails.
    for (std::string line; std::getline(f, line) && line != "end"; ++count) {
      ASSERT_LT(count, ops.size()) << line;
      std::istringstream values(line);
      const std::vector<float> got = flat(ops[count]);
      for (size_t j = 0; j < got.size(); ++j) {
        double want = 0;
        ASSERT_TRUE(bool(values >> want)) << line;
        ASSERT_TRUE(std::isfinite(got[j])) << "element " << count << " value " << j;
        // The tolerance is relative above magnitude 1 and absolute below it: a wanted -50 allows
        // 5e-5, a wanted 0.2 allows 1e-6.
        EXPECT_NEAR(got[j], want, 1e-6 * std::max(1.0, std::abs(want))) << "element " << count << " value " << j;
      }
    }
    EXPECT_EQ(count, ops.size());
  }
}

TEST_F(Burst, UntriggeredElementsAreOff) {
  Burst_Row r;
  r.frames = {{0.5, false}};
  for (const Distance_Op& op : run(r)) {
    // An element that is off carries its size times -100, so radius 0.5 becomes -50. A sphere's
    // distance is the distance to its centre minus this operand, here at least 50 everywhere, so
    // the element covers no point.
    const float R = op.params[0] / -100;
    EXPECT_TRUE(R >= 0.5f && R <= 1.5f) << R;
    EXPECT_EQ(op.params[4], 0.0f);
    EXPECT_FLOAT_EQ(op.params[1], 0.5f * -100);  // absolute thickness, turned off
  }
}

TEST_F(Burst, ARisingEdgeStartsTheElementsAtZeroAtOnce) {
  Burst_Row r;
  r.trigger_order = 10;  // Simultaneous
  r.frames = {{1.0, false}, {1.0, true}};
  for (const Distance_Op& op : run(r)) EXPECT_GT(op.params[0], 0.0f);
  r.trigger_order = 0;  // Evenly: only the first starts now
  const std::vector<Distance_Op> ops = run(r);
  EXPECT_GE(ops[0].params[0], 0.0f);
  for (size_t i = 1; i < ops.size(); ++i) EXPECT_LT(ops[i].params[0], 0.0f) << i;
  // Holding the trigger does not retrigger.
  Node_Shape_Burst* n = node(r);
  frame(*n, 1.0, true);
  const double first = n->last_trigger_time;
  frame(*n, 2.0, true);
  EXPECT_EQ(n->last_trigger_time, first);
  // A trigger is stored as 10000 plus its time, here 10000 + 1. That leaves a stored 0 free to
  // mean no trigger, even when one comes at time 0.
  EXPECT_EQ(first, 10001.0);
}

TEST_F(Burst, ANewTriggerOrCycleGivesANewLayout) {
  Burst_Row r;
  Node_Shape_Burst* n = node(r);
  frame(*n, 0.0, true);
  const std::vector<Distance_Op> a = frame(*n, 0.5, true);
  const std::vector<Distance_Op> same = frame(*n, 0.5, true);
  EXPECT_EQ(flat(a[3]), flat(same[3]));
  // The release is needed: without it the trigger at 0.7 would still be the one held since 0.0,
  // and the layout would not change.
  frame(*n, 0.6, false);
  const std::vector<Distance_Op> b = frame(*n, 0.7, true);  // retriggered
  EXPECT_NE(a[3].pos, b[3].pos);

  r.repeated = true;  // cycle length 3
  Node_Shape_Burst* m = node(r);
  const std::vector<Distance_Op> c0 = frame(*m, 0.5, false);
  // With a cycle of 2 + 1 seconds, 0.5 and 3.5 are the same point of two successive cycles, so the
  // layouts are compared at equal age.
  const std::vector<Distance_Op> c1 = frame(*m, 3.5, false);
  EXPECT_NE(c0[3].pos, c1[3].pos);
  // Going back in time forgets a trigger.
  Node_Shape_Burst* k = node(Burst_Row{});
  frame(*k, 2.0, true);
  frame(*k, 1.0, false);
  EXPECT_EQ(k->last_trigger_time, 0.0);
  frame(*k, 1.5, true);  // still held after going back: a new edge
  EXPECT_EQ(k->last_trigger_time, 10001.5);
}

// One element leaves no spread to step through; its radius has to be the low end 0.5, not the
// middle 1.0. The flat curve at 1 and the range 100 to 100 keep the growth from hiding the
// difference.
TEST_F(Burst, OneEvenElementHasTheMinimumRadiusAndStartsAtOnce) {
  Burst_Row r;
  r.element_count = 1;
  r.radius_distribution = 0;
  r.trigger_order = 0;
  r.curve = "flat:1";
  r.expansion_range = {100, 100};
  r.frames = {{0, true}};
  const std::vector<Distance_Op> ops = run(r);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_FLOAT_EQ(ops[0].params[0], 0.5f);  // minimum radius x growth 1
  EXPECT_EQ(ops[0].type, EMIT_TYPE_BURST_SPHERE);
}

TEST_F(Burst, CodesPushThenCombineAndAnUnknownShapeIsCodeZero) {
  Burst_Row r;
  r.element_count = 3;
  r.shape = 4;
  std::vector<Distance_Op> ops = run(r);
  EXPECT_EQ(ops[0].type, EMIT_TYPE_BURST_SPIKE);
  EXPECT_EQ(ops[1].type, EMIT_TYPE_MODIFIER_BURST_COMBINER_SPIKE);
  r.shape = 5;
  ops = run(r);
  for (const Distance_Op& op : ops) EXPECT_EQ(op.type, 0);
}

TEST_F(Burst, RepeatedStepIsInSecondsAndThePastReadsTheLastSample) {
  // The growth over one step (params[4]) in repeated mode is twice that of a
  // single burst of duration 2.
  Burst_Row r;
  r.element_count = 1;
  r.radius_distribution = 0, r.trigger_order = 0;
  r.expansion_duration = {2, 2};
  // The long interval makes the cycle 102 seconds, so both runs are read 0.5 seconds into their
  // first burst and differ only in the mode.
  r.duration = 2, r.interval = 100;
  r.timestep = 4;
  r.velocity_injection = 1, r.voxel_size = 1;
  r.frames = {{0, true}, {0.5, true}};
  const float single = run(r)[0].params[4];
  r.repeated = true;
  r.frames = {{0.5, false}};
  const float repeated = run(r)[0].params[4];
  EXPECT_GT(single, 0);
  EXPECT_NEAR(repeated / single, 2.0, 0.1);

  Burst_Row past;
  past.element_count = 1;
  past.radius_distribution = 0, past.trigger_order = 0;
  past.expansion_duration = {1, 1};
  past.expansion_range = {0, 100};
  past.curve = "flat:0.5";
  Node_Shape_Burst* n = node(past);
  // Raising the last sample alone shows which index was read. The radius stays 0.5 x 0.5 = 0.25,
  // while the growth over the step is (0.45 - 0.25) x 3 x 0.5 = 0.3. Without the clamp the step
  // would read past the 256 samples.
  n->curve_datas[0].values[255] = 0.9f;
  frame(*n, 0.0, true);
  // Progress 0.999 (index 254) reads 0.5; the step after it is clamped to 255.
  const std::vector<Distance_Op> ops = frame(*n, 0.999 * 2 * 0.5, true);
  EXPECT_FLOAT_EQ(ops[0].params[0], 0.5f * 0.5f);
  EXPECT_FLOAT_EQ(ops[0].params[4], (0.5f * 0.9f - 0.5f * 0.5f) * 3 * 0.5f);
}

TEST_F(Burst, DegenerateSettingsGiveFiniteOperands) {
  Burst_Row r;
  r.duration = r.interval = 0;
  r.extent = {0, 0, 0};
  r.expansion_duration = {0, 0};
  r.radius_distribution = 3, r.trigger_order = 8;
  r.distribution = 4;
  for (bool repeated : {false, true})
    for (double timestep : {0.0, 30.0}) {
      r.repeated = repeated;
      r.timestep = timestep;
      // The last frame comes a tenth of a microsecond after the trigger, so an elapsed time that
      // is tiny but not zero is tried along with the zero durations and rate.
      r.frames = {{0, false}, {0.5, true}, {0.5 + 1e-7, true}};
      for (const Distance_Op& op : run(r)) {
        for (float p : op.params) EXPECT_TRUE(std::isfinite(p));
        for (float p : op.pos) EXPECT_TRUE(std::isfinite(p));
      }
    }
}

TEST_F(Burst, TwoElementsOnTheGpuMatchTheirSpheres) {
  Burst_Row r;
  r.element_count = 2;
  r.curve = "flat:1";
  r.expansion_range = {100, 100};
  // Both spheres have to start in the first frame: one still waiting for its start would have a
  // negative radius and drop out of the union.
  r.trigger_order = 10;
  r.extent = {6, 6, 6};
  r.frames = {{0, true}};
  const std::vector<Distance_Op> ops = run(r);
  ASSERT_EQ(ops.size(), 2u);
  ASSERT_EQ(ops[0].type, EMIT_TYPE_BURST_SPHERE);
  ASSERT_EQ(ops[1].type, EMIT_TYPE_MODIFIER_BURST_COMBINER_SPHERE);
  sim_test::Sdf_Probe probe(*ctx, 2);
  std::vector<sim_test::Vec4> points;
  // An 8 x 8 x 8 grid, one unit apart, around the burst's position (1, 2, 3): i = 0 gives (-2, -1,
  // 0) and i = 511 gives (5, 6, 7).
  for (int i = 0; i < 512; ++i)
    points.push_back({float(i % 8) - 3.0f + 1, float((i / 8) % 8) - 3.0f + 2, float(i / 64) - 3.0f + 3, 0});
  const std::vector<sim_test::Vec4> out = probe.evaluate(ops, points);
  for (size_t i = 0; i < points.size(); ++i) {
    double d = 1e9;
    for (const Distance_Op& op : ops)
      d = std::min(d, double(std::hypot(points[i][0] - op.pos[0], points[i][1] - op.pos[1], points[i][2] - op.pos[2])) -
                          op.params[0]);
    ASSERT_NEAR(out[i][0], d, 1e-4) << i;
  }
}

}  // namespace
