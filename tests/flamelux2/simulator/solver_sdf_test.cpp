// The shape distance library through a probe program that evaluates shape
// programs from the emitter buffer at given points.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sdf_probe.h"
#include "solver_fixture.h"

namespace solver_test {
namespace {

using sim_test::cpu_distance;
using sim_test::Sdf_Probe;

// Sets the previous pose from the same arguments as the current one, so a shape built here stands
// still over a step. Params left out of the braces are zero, and the default rotation is the
// identity with its w last.
Distance_Op shape(int type, std::array<float, 7> params, std::array<float, 3> pos = {}, float scale = 1,
                  std::array<float, 4> rot = {0, 0, 0, 1}) {
  Distance_Op op;
  op.type = type;
  op.params = params;
  op.pos = op.previous_pos = pos;
  op.scale = op.previous_scale = scale;
  op.rot = op.previous_rot = Quat{rot[0], rot[1], rot[2], rot[3]};
  return op;
}

// An operator needs only its code and params, so the pose stays at the defaults. In a program it
// follows its operands, as in {far, small, blend(200)}.
Distance_Op blend(int type, std::array<float, 7> params = {}) { return shape(type, params); }

using Shape_Library = Solver;

TEST_F(Shape_Library, PrimitivesMatchTheCpuMirrorUnderRotationAndScale) {
  Sdf_Probe probe(*ctx, 2);
  // The last component is sqrt(1 - (0.04 + 0.09 + 0.16)) = sqrt(0.71), which keeps the length at 1
  // so that the rotation adds no scale of its own.
  const std::array<float, 4> rot = {0.2f, -0.3f, 0.4f, 0.84261498f};  // unit quaternion
  const std::vector<Distance_Op> shapes = {
      shape(0, {7}, {1, 2, 3}, 1.5f, rot),        shape(1, {6, 8, 10}, {-2, 0, 1}, 2, rot),
      shape(2, {6, 8, 10, 1}, {0, 0, 0}, 1, rot), shape(3, {8, 2}, {1, 1, 1}, 1.2f, rot),
      shape(4, {6, 1.5f}, {0, 3, 0}, 0.8f, rot),  shape(5, {4, 6}, {2, 2, 2}, 1, rot),
      shape(10, {3, 5, 7}, {0, 0, 0}, 1, rot),
  };
  // The fixed seed draws the same points on each run, so a reported index can be looked up again.
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-20, 20);
  std::vector<Vec4> points(4096);
  for (Vec4& p : points) p = {u(rng), u(rng), u(rng), 0};
  for (const Distance_Op& op : shapes) {
    SCOPED_TRACE(op.type);
    const std::vector<Vec4> out = probe.evaluate({op}, points);
    for (size_t i = 0; i < points.size(); ++i) {
      const double d = cpu_distance(op, {points[i][0], points[i][1], points[i][2]});
      // The bound is 1e-4 up to a distance of 1 and relative beyond it: 2e-3 at distance 20. The
      // assertion ends the test at the first bad point instead of reporting thousands.
      ASSERT_NEAR(out[i][0], d, 1e-4 * std::max(1.0, std::abs(d))) << i;
    }
  }
}

TEST_F(Shape_Library, ProgramsBlendAndKeepTheirStackInBounds) {
  // The stack size is the only difference between the two probes. With two entries the push of big
  // is lost and the second union finds one operand, leaving small's 1 - 2 = -1; with 21 entries
  // big gives 1 - 10 = -9.
  Sdf_Probe two_entries(*ctx, 2), twenty_one_entries(*ctx, 21);
  Sdf_Probe* const two = &two_entries;
  Sdf_Probe* const twenty_one = &twenty_one_entries;
  const Distance_Op big = shape(0, {10}), small = shape(0, {2}), far = shape(0, {1}, {30, 0, 0});
  // The closest column is the index of the winning shape in push order. For the subtraction with w
  // = 1 at the origin, the cutter's -2 grows by 4 to -6, is negated to 6 and beats big's -10.
  const struct {
    const char* what;
    Sdf_Probe* probe;
    std::vector<Distance_Op> ops;
    Vec4 point;
    float distance;
    float closest;
  } rows[] = {
      {"scaled sphere", two, {shape(0, {10}, {0, 0, 0}, 2)}, {0, 0, 0, 0}, -20, 0},
      {"empty program", two, {}, {0, 0, 0, 0}, 1e9f, 0},
      {"unknown shape code", two, {shape(50, {1})}, {0, 0, 0, 0}, 10000, 0},
      {"reserved codes are skipped", two, {big, blend(300), blend(400)}, {0, 0, 0, 0}, -10, 0},
      {"subtraction grows the cutter by 3 + w", two, {big, small, blend(202, {0, 0, 0, 1})}, {0, 0, 0, 0}, 6, 0},
      {"subtraction outside the grown cutter", two, {big, small, blend(202)}, {8, 0, 0, 0}, -2, 0},
      {"union: the nearer wins", two, {far, small, blend(200)}, {28, 0, 0, 0}, 1, 0},
      {"union: the second wins", two, {far, small, blend(200)}, {1, 0, 0, 0}, -1, 1},
      {"intersection: the farther", two, {big, small, blend(204)}, {0, 0, 0, 0}, -2, 1},
      {"smooth union dips below the minimum", two, {shape(0, {2}, {-2, 0, 0}), shape(0, {2}, {2, 0, 0}), blend(201, {4})},
       {0, 3, 0, 0}, float(std::sqrt(13.0) - 2 - 4 * 4 * 0.25 / 4), 1},
      {"morph", two, {big, small, blend(207, {0, 0, 0, 0.25f})}, {0, 0, 0, 0}, -8, 0},
      {"rounding modifier", two, {small, blend(100, {1.5f})}, {5, 0, 0, 0}, 1.5f, 0},
      {"invert modifier", two, {small, blend(102, {0, 0, 0, 1})}, {5, 0, 0, 0}, -4, 0},
      {"a full stack drops the third push", two, {far, small, big, blend(200), blend(200)}, {1, 0, 0, 0}, -1, 1},
      {"the same program on 21 entries", twenty_one, {far, small, big, blend(200), blend(200)}, {1, 0, 0, 0}, -9, 2},
      {"a blend short of operands is dropped", two, {small, blend(200)}, {5, 0, 0, 0}, 3, 0},
      // 0.01 revolutions, one pass of the loop: the end ring at height 4.
      {"spiral of 0 revolutions", two, {shape(12, {5, 0, 4, 0})}, {5, 0, 4, 0}, -0.5f, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const Vec4 out = r.probe->evaluate(r.ops, {r.point})[0];
    // The relative part matters for the empty program: floats near 1e9 lie 64 apart, so a fixed
    // 1e-3 would demand an exact match.
    EXPECT_NEAR(out[0], r.distance, 1e-3 * std::max(1.0f, std::abs(r.distance)));
    EXPECT_EQ(out[1], r.closest);
  }
}

}  // namespace
}  // namespace solver_test
