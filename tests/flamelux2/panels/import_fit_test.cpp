// The Import node's placement buttons: "Scale and center to fit" against
// the fit rule and the domain, "Auto pivot" against a double-precision
// reference of the composed translation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/transform_maths.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/ui_parameters_node_rows.h"

namespace {

using namespace flamelux2;
namespace fs = flamelux_simulator;
using fs::Master_Scale;

// Only the flag and the bounds are filled in, enough for the placement functions tested here;
// there is no geometry behind them.
fs::Model model_of(std::array<float, 3> lo, std::array<float, 3> hi) {
  fs::Model m;
  m.uploaded = true;
  m.bounds = {lo, hi};
  return m;
}

// A cube of n voxels a side. zero is where the world origin lies, measured from the domain's lower
// corner: 6.4 on each axis puts it in the middle of a 12.8 domain.
std::unique_ptr<fs::Simulation_Context> domain(int64_t n, float voxel, std::array<float, 3> zero) {
  auto s = std::make_unique<fs::Simulation_Context>();
  s->num_voxels = {n, n, n};
  s->voxel_size = voxel;
  s->zero_position_in_units = zero;
  return s;
}

// The model's bounds in domain coordinates under the node's transform.
std::pair<std::array<double, 3>, std::array<double, 3>> placed(const nodes::Node_Import& node, const fs::Model& m,
                                                               const fs::Simulation_Context& s) {
  const nodes::Composed_Transform c = nodes::compose_transform_matrix(node.curr_xform);
  const nodes::Mat4 mat = nodes::transform_matrix(c.translation, c.rotation, c.scale);
  // Starts inside out, so the first corner replaces both ends on every axis.
  std::array<double, 3> lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
  // The three bits of corner choose the minimum or maximum per axis: corner 5, binary 101, takes
  // the maximum in x and z and the minimum in y. All eight are needed, since after a rotation any
  // of them can be the outermost.
  for (int corner = 0; corner < 8; ++corner) {
    nodes::Vec3f p{};
    for (size_t a = 0; a < 3; ++a) p[a] = (corner >> a) & 1 ? m.bounds.max_extent[a] : m.bounds.min_extent[a];
    const nodes::Vec3f t = nodes::mat4_transform_point(mat, p);
    for (size_t a = 0; a < 3; ++a) {
      // The transform yields world coordinates; adding the zero position turns them into distances
      // from the domain's corner.
      lo[a] = std::min(lo[a], double(t[a]) + s.zero_position_in_units[a]);
      hi[a] = std::max(hi[a], double(t[a]) + s.zero_position_in_units[a]);
    }
  }
  return {lo, hi};
}

TEST(Import_Fit, MasterScaleAndPercentFollowTheFit) {
  // A model 2 units wide on its largest axis; the domain's side sets the fit.
  const struct {
    // The fit is side / 2, as the model is 2 wide, and must equal master * scale / 100. For 0.07
    // that is 0.035 = 0.01 * 350 / 100. At either end of the master scales the percentage takes up
    // the rest: 5e-5 becomes 50 % of 10^-4, and 10^6 becomes 10000 % of 10^4.
    double side;  // domain side in units
    Master_Scale master;
    double scale;
  } cases[] = {
      {12.8, Master_Scale::X_1, 640},       // 128 voxels of 0.1: fit 6.4
      {0.07, Master_Scale::X_0_01, 350},    // fit 0.035
      {2, Master_Scale::X_1, 100},          // fit 1
      {1e-4, Master_Scale::X_0_0001, 50},   // fit 5e-5: below 10^-4
      {2e5, Master_Scale::X_10000, 1000},   // fit 10^5
      {2e6, Master_Scale::X_10000, 10000},  // beyond
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    const fs::Model m = model_of({-1, -0.5f, 0}, {1, 0.5f, 0.25f});
    const auto s = domain(128, float(c.side / 128), {0, 0, 0});
    nodes::Node_Import node;
    node.curr_xform.scale = 100, node.curr_xform.master_scale = Master_Scale::X_1;
    node_import_scale_and_center_to_fit(node, m, *s);
    EXPECT_EQ(node.curr_xform.master_scale, c.master);
    // The voxel size is a float, so the side is slightly rounded; the tolerance is relative
    // because the scales differ by a factor of 200.
    EXPECT_NEAR(node.curr_xform.scale, c.scale, c.scale * 1e-5);
  }
}

TEST(Import_Fit, TheFittedModelSitsNearestTheOriginInsideTheDomain) {
  const fs::Model m = model_of({-1, -0.5f, 0}, {1, 0.5f, 0.25f});  // 2 x 1 x 0.25
  nodes::Node_Import node;
  // A pivot off the origin also shifts the model, so the position found by the fit has to make up
  // for it.
  node.curr_xform.pivot = {0.3, -0.2, 0.1};
  node.curr_xform.rotation = {0, 0, 90};  // the 2-unit side turns onto y
  node.curr_xform.scale = 100;
  node.curr_xform.master_scale = Master_Scale::X_1;

  // World origin in the middle: centred.
  const auto centred = domain(128, 0.1f, {6.4f, 6.4f, 6.4f});
  // The size must be measured after the rotation: y is then the 2-unit side and is scaled by 6.4
  // to 12.8, while x is 1 unit and becomes 6.4.
  node_import_scale_and_center_to_fit(node, m, *centred);
  auto [lo, hi] = placed(node, m, *centred);
  for (size_t a = 0; a < 3; ++a) EXPECT_NEAR((lo[a] + hi[a]) / 2, 6.4, 1e-4) << a;
  EXPECT_NEAR(hi[1] - lo[1], 12.8, 1e-4) << "the deciding axis fills the domain";
  EXPECT_NEAR(hi[0] - lo[0], 6.4, 1e-4);

  // World origin at a corner: the model touches it, and fills the deciding axis.
  const auto corner = domain(128, 0.1f, {0, 0, 0});
  // The node still carries the previous fit, so this also shows that the result doesn't depend on
  // the transform it starts from.
  node_import_scale_and_center_to_fit(node, m, *corner);
  std::tie(lo, hi) = placed(node, m, *corner);
  // Centring on the origin would push half the model out of the domain, so it is moved just far
  // enough to start at 0 on each axis.
  for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(lo[a], 0, 1e-4) << a;
  EXPECT_NEAR(hi[1], 12.8, 1e-4);
  EXPECT_NEAR(hi[2], 1.6, 1e-4);
}

TEST(Import_Fit, BoundsWithoutExtentOrEmptyLeaveTheTransformAlone) {
  const float big = std::numeric_limits<float>::max();
  // A single point has no extent to divide by, and the inverted box, minimum above maximum, is the
  // usual form of bounds nothing was added to.
  const fs::Model cases[] = {model_of({1, 2, 3}, {1, 2, 3}), model_of({big, big, big}, {-big, -big, -big})};
  const auto s = domain(64, 0.1f, {3, 3, 3});
  for (const fs::Model& m : cases) {
    nodes::Node_Import node;
    // In order: pivot, position, rotation, master scale, percentage. None is a neutral value
    // throughout, so a reset would be noticed.
    node.curr_xform = {{0.5, 0, 0}, {1, 2, 3}, {10, 20, 30}, Master_Scale::X_10, 42};
    const nodes::Node_Import_Transform before = node.curr_xform;
    node_import_scale_and_center_to_fit(node, m, *s);
    EXPECT_EQ(node.curr_xform.position, before.position);
    EXPECT_EQ(node.curr_xform.master_scale, before.master_scale);
    EXPECT_EQ(node.curr_xform.scale, before.scale);
  }
  nodes::Node_Import node;
  node.curr_xform = {{0.5, 0, 0}, {1, 2, 3}, {10, 20, 30}, Master_Scale::X_10, 42};
  // Only the inverted box is used here, as a single point still has a centre.
  node_import_auto_pivot(node, cases[1]);
  EXPECT_EQ(node.curr_xform.pivot, (std::array<double, 3>{0.5, 0, 0}));
  EXPECT_EQ(node.curr_xform.position, (std::array<double, 3>{1, 2, 3}));
}

// position + R(s pivot) in double precision, R = Rz Ry Rx.
std::array<double, 3> composed_translation(const nodes::Node_Import_Transform& x) {
  // The master scale's index counts powers of ten with 4 standing for 1, and the percentage adds
  // the factor 0.01: index 3 with 250 gives 0.1 * 2.5 = 0.25.
  const double s = std::pow(10.0, int(x.master_scale) - 4) * x.scale * 0.01;
  std::array<double, 3> v = {x.pivot[0] * s, x.pivot[1] * s, x.pivot[2] * s};
  const double rx = x.rotation[0] * M_PI / 180, ry = x.rotation[1] * M_PI / 180, rz = x.rotation[2] * M_PI / 180;
  // The rotation about x comes first, then y, then z; another order would give a different
  // translation for the same angles.
  v = {v[0], std::cos(rx) * v[1] - std::sin(rx) * v[2], std::sin(rx) * v[1] + std::cos(rx) * v[2]};
  v = {std::cos(ry) * v[0] + std::sin(ry) * v[2], v[1], -std::sin(ry) * v[0] + std::cos(ry) * v[2]};
  v = {std::cos(rz) * v[0] - std::sin(rz) * v[1], std::sin(rz) * v[0] + std::cos(rz) * v[1], v[2]};
  return {x.position[0] + v[0], x.position[1] + v[1], x.position[2] + v[2]};
}

TEST(Import_Fit, AutoPivotCentresThePivotWithoutMovingTheModel) {
  const fs::Model m = model_of({-1, 2, 0.5f}, {3, 4, 1.5f});
  nodes::Node_Import node;
  node.curr_xform = {{0.25, -0.5, 0.75}, {1, -2, 0.5}, {30, -45, 60}, Master_Scale::X_0_1, 250};
  const std::array<double, 3> before = composed_translation(node.curr_xform);
  node_import_auto_pivot(node, m);
  // The pivot is the negated centre of the bounds: x from -1 to 3 has its centre at 1, so the
  // pivot is -1.
  EXPECT_EQ(node.curr_xform.pivot, (std::array<double, 3>{-1, -3, -1}));
  const std::array<double, 3> after = composed_translation(node.curr_xform);
  // The new pivot alone would shift the model, so the position must change by the opposite amount
  // to keep the sum position + R(s pivot).
  for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(after[a], before[a], 1e-5) << a;
  const nodes::Node_Import_Transform once = node.curr_xform;
  node_import_auto_pivot(node, m);
  EXPECT_EQ(node.curr_xform.pivot, once.pivot);
  // Exact equality holds because the pivot is already in place, which leaves nothing to make up
  // for in the position.
  EXPECT_EQ(node.curr_xform.position, once.position) << "a second press changes nothing";
}

}  // namespace
