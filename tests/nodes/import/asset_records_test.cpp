/*
 * Compares the field layouts that the record descriptions state with those pahole reports, then
 * follows an asset to its model and its takes. The layout test gathers the names from the
 * descriptions, asks for them all in one call and is skipped where pahole is missing. The model
 * lookup depends on a shared hook, which the second test installs and clears again.
 */
#include <gtest/gtest.h>

#include "flamelux2/nodes/asset_records.h"
#include "support/pahole.h"

namespace {

using graph::Type_Id;
using graph::type_of;

// The imported-scene records' descriptions agree with the layout the
// compiler chose (the simulator's input hash walks a model through them).
TEST(Asset_Records, DescriptionsEqualTheDebugInformation) {
  if (const std::string why = test_support::pahole_missing(); !why.empty()) GTEST_SKIP() << why;
  using namespace flamelux_simulator;
  const Type_Id records[] = {type_of<Model>(),           type_of<Mesh>(),          type_of<Bone>(),
                             type_of<Keyframe_Animation>(), type_of<Animated_Camera>(), type_of<qam::FBX_Animation>(),
                             type_of<qam::FBX_Transform>(), type_of<qam::FBX_Vector>(), type_of<qam::FBX_Range>()};
  std::vector<std::string> names;
  for (Type_Id t : records) names.emplace_back(t->name);
  auto layouts = test_support::pahole_layouts(names, "");
  for (Type_Id t : records) {
    const std::string name(t->name);
    // Checked with count first, because operator[] would insert an empty entry for an unknown
    // name.
    ASSERT_TRUE(layouts.count(name)) << name;
    EXPECT_EQ(layouts[name], graph::dump_record_layout(t)) << name;
  }
}

TEST(Asset_Records, AnAssetFindsItsModelThroughTheHook) {
  using namespace flamelux_simulator;
  // Static, so that the lambda below can name it without a capture.
  static Model model;
  Asset asset;
  EXPECT_EQ(asset_model(&asset), nullptr) << "no model slot";
  asset.model_index = 2;
  EXPECT_EQ(asset_model(&asset), nullptr) << "no hook installed";
  set_asset_model_hook([](const Asset* a) { return a->model_index == 2 ? &model : nullptr; });
  EXPECT_EQ(asset_model(&asset), &model);
  EXPECT_EQ(asset_model(nullptr), nullptr);
  // The hook would outlive the test, so it is cleared for whatever runs next.
  set_asset_model_hook(nullptr);

  asset.animations.resize(3);
  EXPECT_EQ(asset_animation(asset, -1), nullptr);
  EXPECT_EQ(asset_animation(asset, 1), &asset.animations[1]);
  EXPECT_EQ(asset_animation(asset, 9), &asset.animations[2]) << "lowered to the last take";
}

}  // namespace
