// The searchable check-box list and the Import node's mask lists on the
// scripted UI harness.
#include <gtest/gtest.h>

#include <algorithm>

#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/project_fixture.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_parameters_node_rows.h"
#include "import_node_fixture.h"
#include "qui/layout.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
namespace fs = flamelux_simulator;

// Tests of the list widget alone, without a project or node. The test owns the items and the
// widget changes their `selected` flags in place; what is shown is read back from the texts of the
// latest frame. The fixed pointer positions in the helpers hold for the 800 × 600 layout that
// list() draws at the origin.
class Multi_Select : public ::testing::Test {
 protected:
  void list(std::vector<Multi_Select_Item>& items) {
    h.frame([&] {
      qui::push_layout(h.ctx, {0, 0, 800, 600}, {0, 0});
      searchable_multi_select(h.ctx, items);
      qui::drop_layout(h.ctx);
    });
  }
  // The list's rows: highlighted labels are drawn in pieces on one
  // baseline, so the pieces are joined per baseline below the search row.
  std::vector<std::string> shown(const std::vector<Multi_Select_Item>&) const { return rows(); }
  // Works on texts in drawing order: "a" and " one" on the same baseline become the row "a one".
  std::vector<std::string> rows() const {
    std::vector<std::pair<float, std::string>> lines;
    for (const ui_harness::Text_Record& t : h.texts) {
      if (t.pen.y < 30) continue;  // the search row
      // Only the last line is compared, so the pieces of a row must be drawn one after another.
      // Exact comparison of the heights is enough because they share one baseline.
      if (lines.empty() || lines.back().first != t.pen.y) lines.emplace_back(t.pen.y, "");
      lines.back().second += t.text;
    }
    std::vector<std::string> out;
    for (auto& l : lines) out.push_back(l.second);
    return out;
  }
  // Returns the pieces as the labels spell them, not as they were typed in the search.
  std::vector<std::string> highlighted() const {
    std::vector<std::string> out;
    for (const ui_harness::Text_Record& t : h.texts)
      if (t.color == h.ctx->style.color(qui::Color_Id::Text_Highlight)) out.push_back(t.text);
    return out;
  }
  // The list is drawn once before the click so that the search box is already laid out under the
  // pointer. The frames after Return bring the texts up to date with the filter.
  void search(std::vector<Multi_Select_Item>& items, std::string_view text) {
    list(items);
    h.move({40, 8});
    h.click();
    list(items);
    h.type(text);
    list(items);
    h.tap(qui::Key::Return);
    list(items);
    list(items);
  }
  void press_select(std::vector<Multi_Select_Item>& items, bool all) {
    // Both buttons stand on the search row; 250 falls on the one that selects all and 400 on the
    // one that selects none.
    const float x = all ? 250.0f : 400.0f;
    h.move({int(x), 8});
    h.click();
    list(items);
    list(items);
  }

  ui_harness::Harness h;
};

// The words may stand in any order and inside a longer word: "ARM left" finds "left_ARM_twist",
// but not "arm right" or "leg left", which each lack one word.
TEST_F(Multi_Select, SearchShowsLabelsWithEveryWordInAnyCase) {
  std::vector<Multi_Select_Item> items = {
      {"Arm Left", false}, {"left_ARM_twist", false}, {"arm right", false}, {"leg left", false}};
  list(items);
  EXPECT_EQ(shown(items).size(), 4u) << "an empty search lists everything";
  search(items, "ARM left");
  EXPECT_EQ(shown(items), (std::vector<std::string>{"Arm Left", "left_ARM_twist"}));
  // Within a row the pieces follow the label, so "left" comes before "ARM" in the second one.
  EXPECT_EQ(highlighted(), (std::vector<std::string>{"Arm", "Left", "left", "ARM"}));
  EXPECT_EQ(h.text("No items matched the search text"), nullptr);
}

// The search shows items 0 and 3. Hidden item 1 starts ticked and hidden item 2 unticked, so a
// button that reached hidden items would be noticed in either direction.
TEST_F(Multi_Select, SelectAllAndNoneChangeOnlyTheShownItems) {
  std::vector<Multi_Select_Item> items = {
      {"Arm Left", false}, {"arm right", true}, {"leg left", false}, {"Arm left hand", false}};
  search(items, "arm left");
  press_select(items, true);
  EXPECT_TRUE(items[0].selected);
  EXPECT_TRUE(items[1].selected) << "hidden items keep their state";
  EXPECT_FALSE(items[2].selected);
  EXPECT_TRUE(items[3].selected);
  press_select(items, false);
  EXPECT_FALSE(items[0].selected);
  EXPECT_TRUE(items[1].selected);
  EXPECT_FALSE(items[3].selected);
}

// The same message serves a list without items and a search that leaves none.
TEST_F(Multi_Select, AnEmptyListSaysNothingMatched) {
  std::vector<Multi_Select_Item> none;
  list(none);
  EXPECT_NE(h.text("No items matched the search text"), nullptr);
  std::vector<Multi_Select_Item> items = {{"Spine", false}};
  search(items, "zzz");
  EXPECT_NE(h.text("No items matched the search text"), nullptr);
}

// Shading goes by the position among the matching rows, not by item index: "a three" is item 3 but
// matching row 2, so it is shaded, while "a two", item 2, is not.
TEST_F(Multi_Select, EveryOtherMatchingRowIsShaded) {
  std::vector<Multi_Select_Item> items = {{"a one", false}, {"b", false}, {"a two", false}, {"a three", false}};
  search(items, "a");
  const auto shaded = h.with_color(h.ctx->style.color(qui::Color_Id::Background3));
  // Rows "a one" and "a three" (matching rows 0 and 2) are shaded, at the
  // heights of those texts.
  std::vector<float> ys;
  for (const auto& r : shaded) ys.push_back(r.rect.y);
  float one = -1, two = -1;
  for (const ui_harness::Text_Record& t : h.texts) {
    // The highlighted "a" is a text of its own, so the rest of the label begins with the space.
    if (t.text == " one") one = t.pen.y;
    if (t.text == " two") two = t.pen.y;
  }
  ASSERT_EQ(ys.size(), 2u);
  // A row's top edge lies above the baseline of its text, so the first shaded row starts above "
  // one" and the second starts below " two".
  EXPECT_LT(ys[0], one);
  EXPECT_GT(ys[1], two);
  EXPECT_EQ(rows(), (std::vector<std::string>{"a one", "a two", "a three"}));
}

// The model is in place from the start, but the asset is not registered for the node: a test does
// that itself and can look at the node before its import as well.
class Model_Mask : public Import_Node_Test {
 protected:
  void SetUp() override {
    Import_Node_Test::SetUp();
    model.meshes.resize(3);
    model.meshes[0] = {};
    model.meshes[0].id = 0, model.meshes[0].name = "Body", model.meshes[0].skinned = true;
    // A skinned mesh without a name, for the check that the placeholder takes no "(skinned)"
    // suffix.
    model.meshes[1].id = 1, model.meshes[1].name = "", model.meshes[1].skinned = true;
    model.meshes[2].id = 2, model.meshes[2].name = "Hat";
    model.bones.resize(2);
    model.bones[0].id = 0, model.bones[0].name = "Root";
    model.bones[1].id = 1, model.bones[1].name = "";
    // The model sits in slot 1, so it is found only through the asset's model_index and not by
    // taking the first slot.
    sim.sim_ctx.models[1] = &model;
    asset.model_index = 1;
  }
  void mask(int n) {
    draw(800, 600, [&] { model_mask(h.ctx, *node, n); });
  }
};

// Drawing a mask also writes it: every listed mesh gets an entry under its id, false unless one
// was there already, as with the ticked mesh 2.
TEST_F(Model_Mask, ListsMeshesOrBonesAndStoresEveryTick) {
  mask(0);
  EXPECT_EQ(h.text("Body (skinned)"), nullptr) << "nothing before the node's import";
  project->imported_assets[node->id] = &asset;
  node->mask_meshes[2][2] = true;
  mask(2);
  EXPECT_NE(h.text("Body (skinned)"), nullptr);
  EXPECT_NE(h.text("(unnamed)"), nullptr);
  EXPECT_EQ(h.text("(unnamed) (skinned)"), nullptr);
  EXPECT_NE(h.text("Hat"), nullptr);
  EXPECT_EQ(node->mask_meshes[2], (std::map<uint64_t, bool>{{0, false}, {1, false}, {2, true}}));
  // Unticking stores false.
  const auto hat = h.text("Hat");
  // The check box is to the left of its label, so the pointer goes there from the start of the
  // text.
  h.move({int(hat->pen.x) - 10, int(hat->pen.y) - 4});
  h.click();
  mask(2);
  mask(2);
  EXPECT_EQ(node->mask_meshes[2].at(2), false);
  EXPECT_EQ(node->mask_meshes[2].size(), 3u);

  // The mode belongs to the single mask: mask 3 lists bones and fills only its bone map, while
  // mask 2 keeps its meshes.
  node->mask_modes[3] = fs::Model_Mask_Mode::Bones;
  mask(3);
  EXPECT_NE(h.text("Root"), nullptr);
  EXPECT_EQ(h.text("Hat"), nullptr);
  EXPECT_EQ(node->mask_bones[3].size(), 2u);
  EXPECT_TRUE(node->mask_meshes[3].empty());
}

// Unlike a node without an import, which draws no list, an imported asset without a model draws an
// empty one and stores no entries.
TEST_F(Model_Mask, AnAssetWithoutAModelListsNothing) {
  asset.model_index = -1;
  project->imported_assets[node->id] = &asset;
  mask(0);
  EXPECT_NE(h.text("No items matched the search text"), nullptr);
  EXPECT_TRUE(node->mask_meshes[0].empty());
}

}  // namespace
