// The Color: Gradient node's editor: default keys, keys added from the strip
// at the 512-entry table's colour, the strip menu's orderings, deletion, the
// selection, the saved gradients and the ".flarecg" files (checked by an
// independent decoder).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "color_gradient/color_gradient.h"
#include "flamelux2/config.h"
#include "graph/modulator_nodes.h"
#include "panels_fixture.h"
#include "qui/color_gradient/gradient_editor.h"
#include "qui/shortcuts.h"
#include "qui/window.h"
#include "support/test_support.h"

namespace {

using color_gradient::Color_Gradient;
using qui::Vec2i;
namespace fs = std::filesystem;

// Gives key i the red value i / 10, so a test can tell which key it is looking at after positions
// or slots have changed: key 2 carries red 0.2. The positions go in as given, unsorted, because
// the gradient stores its keys in any order.
Color_Gradient keys(std::vector<double> positions) {
  Color_Gradient g;
  for (size_t i = 0; i < positions.size(); ++i) {
    g.key_positions.push_back(positions[i]);
    g.key_colors.push_back({double(i) / 10, 0, 0, 1});
  }
  return g;
}

// Reads in binary so that no newline translation can hide a difference in the bytes. A file that
// can't be opened gives an empty string.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the editor frame by frame. Input queued through h takes effect in the next show(), and
// strip() and add_button_drawn() read the records of the last frame, so a test draws before it
// measures or checks.
class Gradient_Editor : public Panels_Test {
 protected:
  graph::Node_Color_Gradient* node = nullptr;
  const std::string tag = "#color_gradient";

  void SetUp() override {
    Panels_Test::SetUp();
    node = add<graph::Node_Color_Gradient>();
    for (std::string_view icon : {"gradient_handle", "gradient_handle_border", "add_button"})
      h.add_icon(icon, qui::Icon_Scale::x100, {12, 12});
  }
  Color_Gradient& g() { return node->color_gradient; }
  void show() { tag_frame(node, tag); }
  // The strip: the first wide textured rectangle (glyphs are narrow).
  qui::Rect strip() {
    // The first match wins, so the strip has to be drawn before any other untextured-id rectangle
    // of 100 pixels or more. If nothing matches, the failure is recorded but not fatal, and the
    // caller goes on with an empty rectangle.
    for (const auto& r : h.of_kind(qui_renderer::Prim_Kind::Rect_Textured))
      if (r.texture == 0 && r.rect.w >= 100)
        return {int32_t(r.rect.x), int32_t(r.rect.y), int32_t(r.rect.w), int32_t(r.rect.h)};
    ADD_FAILURE() << "no strip drawn";
    return {};
  }
  Vec2i on_strip(double t) {
    show();
    const qui::Rect s = strip();
    return {s.x + int32_t(std::floor(s.w * t)), s.y + s.h / 2};
  }
  // Handles hang below the strip, so the point lies half a strip height under its lower edge. On a
  // strip 500 pixels wide, t = 0.2 lands 100 pixels from the left.
  Vec2i on_handle(double t) {
    show();
    const qui::Rect s = strip();
    return {s.x + int32_t(std::floor(s.w * t)), s.y + s.h + s.h / 2};
  }
  // The selected key, from the state under the editor's id scope (the
  // panel window, then "color_gradient" twice).
  int64_t selected() {
    // Rebuilds the hash chain by hand, so it must follow the editor's id nesting exactly. The
    // results stay apart on failure: -2 means no state under this id, -3 a state of another type,
    // and -1 is the editor's own value for no selection.
    uint64_t id = qui::hash_label(qui::ID_SEED, "#panel");
    id = qui::hash_label(id, "color_gradient");
    id = qui::hash_label(id, "color_gradient");
    id = qui::hash_label(id, "##color_gradient_ctx");
    const auto it = h.ctx->basic_state.find(id);
    if (it == h.ctx->basic_state.end()) return -2;
    const int64_t* v = std::get_if<int64_t>(&it->second);
    return v != nullptr ? *v : -3;
  }
  bool add_button_drawn() {
    // An icon is recognised in the atlas by its left u coordinate alone, with a small tolerance
    // for float rounding.
    const qui::Icon icon = qui::get_icon(h.ctx, "add_button");
    for (const auto& r : h.with_texture(uint32_t(qui::Texture_Id::Icons)))
      if (std::abs(r.uv[0] - float(icon.uv1[0])) < 1e-6f) return true;
    return false;
  }
};

TEST(GradientOrder, KeyLessIsAStrictWeakOrderWithNanLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> positions;
    std::vector<int> order;
  };
  const Case cases[] = {
      {{0.7, 0.1, 0.4}, {1, 2, 0}},
      {{nan, 0.5, 0.2}, {2, 1, 0}},
      {{0.3, nan, 0.1, nan}, {2, 0, 1, 3}},
  };
  for (const Case& c : cases) {
    // The loop below makes the order among NaN keys irrelevant. For {0.3, nan, 0.1, nan} both {2,
    // 0, 1, 3} and {2, 0, 3, 1} are rewritten to the expected row, while a NaN key in a number's
    // place becomes -1 and fails the comparison.
    std::vector<int> got = qui_color_gradient::keys_by_position(c.positions);
    // NaN keys come last, in any order among themselves.
    for (size_t i = 0; i < got.size(); ++i)
      if (std::isnan(c.positions[size_t(got[i])]))
        got[i] = std::isnan(c.positions[size_t(c.order[i])]) ? c.order[i] : -1;
    EXPECT_EQ(got, c.order);
  }
  // With a plain < both directions would be false here, making NaN equivalent to every number,
  // which breaks the ordering std::sort relies on. The last check is the one that tells the two
  // apart.
  const std::vector<double> p{nan, 1.0};
  EXPECT_FALSE(qui_color_gradient::gradient_key_less(p, 0, 0));
  EXPECT_FALSE(qui_color_gradient::gradient_key_less(p, 0, 1));
  EXPECT_TRUE(qui_color_gradient::gradient_key_less(p, 1, 0));
  // Many NaN keys among numbers: sorting must neither crash nor misorder.
  std::vector<double> many;
  // A third of the keys are NaN, 67 of 200, and some numbers occur twice: i = 2 and i = 103 both
  // give 74. Ties and NaN are therefore mixed in one sort.
  for (int i = 0; i < 200; ++i) many.push_back(i % 3 == 0 ? nan : double((i * 37) % 101));
  const std::vector<int> sorted = qui_color_gradient::keys_by_position(many);
  // Checks neighbours only, asking that no key is less than the one before it. Equal keys pass in
  // either order.
  for (size_t i = 1; i < sorted.size(); ++i)
    EXPECT_FALSE(qui_color_gradient::gradient_key_less(many, sorted[i], sorted[i - 1])) << i;
}

TEST(GradientOrder, DistributeReverseAndDelete) {
  // Three keys spread evenly take 0, 0.5 and 1 in order of position, but each stays in its storage
  // slot: 0.9 is the highest, so slot 0 gets 1.
  Color_Gradient d = keys({0.9, 0.1, 0.5});
  qui_color_gradient::equally_distribute_keys(&d);
  EXPECT_EQ(d.key_positions, (std::vector<double>{1, 0, 0.5}));
  Color_Gradient e = keys({0.7, 0.1, 0.4});
  qui_color_gradient::equally_distribute_keys(&e);
  EXPECT_EQ(e.key_positions, (std::vector<double>{1, 0, 0.5}));

  // Reversing hands the same positions out in the opposite order and does not mirror them: the
  // middle key stays at 0.2 instead of going to 1 - 0.2 = 0.8.
  Color_Gradient r = keys({0, 0.2, 1});  // colours A, B, C
  qui_color_gradient::reverse_keys(&r);
  EXPECT_EQ(r.key_positions, (std::vector<double>{1, 0.2, 0}));
  EXPECT_EQ(r.key_colors[0][0], 0.0);  // A stays key 0, now at 1

  // Deletion fills the hole with the last key, so storage order changes and an index held from
  // before may name another key afterwards.
  Color_Gradient x = keys({0.1, 0.2, 0.3});
  qui_color_gradient::delete_key(&x, 0);
  EXPECT_EQ(x.key_positions, (std::vector<double>{0.3, 0.2}));
  EXPECT_DOUBLE_EQ(x.key_colors[0][0], 0.2);  // key 2 moved into slot 0
}

// No keys are set before the frame; after it, the two defaults are in the node's own gradient and
// not merely drawn.
TEST_F(Gradient_Editor, EmptyGradientShowsBlackToWhite) {
  show();
  ASSERT_EQ(g().key_positions, (std::vector<double>{0, 1}));
  EXPECT_EQ(g().key_colors[0], (color_gradient::Color{0, 0, 0, 1}));
  EXPECT_EQ(g().key_colors[1], (color_gradient::Color{1, 1, 1, 1}));
  EXPECT_NE(h.text("Color gradient"), nullptr);
}

TEST_F(Gradient_Editor, ClickOnStripAddsKeyWithTableColour) {
  g().key_positions = {0, 1};
  g().key_colors = {{0, 0, 0, 1}, {1, 0.5, 0.25, 1}};
  // The expected colour must be sampled from the gradient as it was before the click, since the
  // new key becomes part of it.
  const Color_Gradient before = g();
  show();
  const qui::Rect s = strip();
  ASSERT_GT(s.w, 0);
  // The click's x decides t; aim at the strip's middle pixel.
  const Vec2i p{s.x + s.w / 2, s.y + s.h / 2};
  // The pixel offset is divided by the full width, so t stays below 1 and the table entry computed
  // from it never passes 511.
  const double t = double(p[0] - s.x) / double(s.w);
  click(node, tag, p);
  ASSERT_EQ(g().key_positions.size(), 3u);
  EXPECT_DOUBLE_EQ(g().key_positions[2], t);
  // The table has 512 entries covering 0 to 1 with both ends included, hence floor(t * 512) to
  // pick an entry but a division by 511 to place it. For t = 0.25 that is entry 128, sampled at
  // about 0.2505.
  const int entry = int(std::floor(t * 512));
  const color_gradient::Color want = color_gradient::get_color(before, entry / 511.0);
  EXPECT_EQ(g().key_colors[2], want);
  // The new key lies between the other two but is appended, so its index is 2, and it becomes the
  // selected one.
  EXPECT_EQ(selected(), 2);

  // A second click on the same spot finds a key there already.
  click(node, tag, p);
  EXPECT_EQ(g().key_positions.size(), 3u);
}

TEST_F(Gradient_Editor, MiddleOfTheStripTakesEntry256Of511) {
  // At t = 0.5 the new key takes table entry 256, sampled at 256 / 511, not
  // the gradient's exact colour at 0.5.
  g().color_space = color_gradient::Color_Space::RGB;
  g().key_positions = {0, 1};
  g().key_colors = {{0, 0, 0, 1}, {1, 1, 1, 1}};
  const Color_Gradient before = g();
  show();
  const qui::Rect s = strip();
  ASSERT_EQ(s.w % 2, 0) << "an even strip width puts its middle pixel at t = 0.5";
  click(node, tag, {s.x + s.w / 2, s.y + 2});
  ASSERT_EQ(g().key_positions.size(), 3u);
  // With an even width, half the width divided by the width is exactly 0.5, so no tolerance is
  // needed.
  EXPECT_EQ(g().key_positions[2], 0.5);
  EXPECT_EQ(g().key_colors[2], color_gradient::get_color(before, 256.0 / 511.0));
  // Keeps the check above meaningful: 256 / 511 is about 0.501, and if both samples gave the same
  // red, the test could not tell the table lookup from an exact one.
  EXPECT_NE(g().key_colors[2][0], color_gradient::get_color(before, 0.5)[0]);
}

TEST_F(Gradient_Editor, DeleteKeyRemovesSelectedAndClearsSelection) {
  g() = keys({0.2, 0.5, 0.8});
  click(node, tag, on_handle(0.2));
  EXPECT_EQ(selected(), 0);
  h.tap(qui::Key::Delete);
  show();
  // Key 0 is gone and the last key, 0.8, has taken its slot. A selection left at 0 would now point
  // at that key, which is why it has to be cleared.
  EXPECT_EQ(g().key_positions, (std::vector<double>{0.8, 0.5}));
  // The selection is read after one more frame.
  show();
  EXPECT_EQ(selected(), -1);
}

TEST_F(Gradient_Editor, DraggingAHandlePinsItsPositionAtTheEnds) {
  g() = keys({0.5, 0.9});
  const Vec2i start = on_handle(0.5);
  // The pointer rests on the handle for a frame before the button goes down, so the press finds it
  // already there.
  h.move(start);
  show();
  h.press();
  show();
  // 5000 pixels is far past either end of the strip. Both ends are reached within one held drag,
  // and on the way right the key passes its neighbour at 0.9 without changing its index.
  h.move({start[0] - 5000, start[1]});
  show();
  EXPECT_EQ(g().key_positions[0], 0.0);
  h.move({start[0] + 5000, start[1]});
  show();
  EXPECT_EQ(g().key_positions[0], 1.0);
  h.release();
  show();
}

TEST_F(Gradient_Editor, PressOutsideClearsSelectionPressInPickerKeeps) {
  g() = keys({0.2, 0.8});
  click(node, tag, on_handle(0.8));
  ASSERT_EQ(selected(), 1);
  // Open the picker of the selected key and press inside it.
  h.move(on_handle(0.8));
  // Past the double-click interval of the first click.
  for (int i = 0; i < 90; ++i) show();
  // Two presses, one frame apart from their releases, form the double click. The frames drawn
  // before keep the selecting click from counting as the first of the pair.
  h.press();
  show();
  h.release();
  show();
  h.press();
  show();  // the second press of a double click opens the picker
  h.release();
  show();
  show();
  // The same scope chain as in selected(), ending in the picker window's own label.
  uint64_t picker_id = qui::hash_label(qui::ID_SEED, "#panel");
  picker_id = qui::hash_label(picker_id, "color_gradient");
  picker_id = qui::hash_label(picker_id, "color_gradient");
  picker_id = qui::hash_label(picker_id, "Color Picker");
  const auto it = h.ctx->window_state.find(picker_id);
  ASSERT_NE(it, h.ctx->window_state.end()) << "a double click on the handle opens the picker";
  qui::Window* picker = it->second;
  ASSERT_TRUE(picker->open);
  ASSERT_GT(picker->rect.w, 0);
  // The picker's rectangle is known only once it has been laid out, so its centre is read from the
  // window's state and not computed from the handle.
  h.move({picker->rect.x + picker->rect.w / 2, picker->rect.y + picker->rect.h / 2});
  show();
  show();
  h.press();
  show();
  h.release();
  show();
  EXPECT_EQ(selected(), 1) << "a press in the picker keeps the key selected";
  // A press in the panel, away from the editor, clears it.
  click(node, tag, {W - 20, H - 20});
  EXPECT_EQ(selected(), -1);
}

TEST_F(Gradient_Editor, SixteenPresetsHideTheAddButton) {
  // A reference into the global configuration, so the next frame sees a change at once. The button
  // is there with 15 saved gradients and gone with 16.
  auto& presets = flamelux2::config::color_picker_presets.saved_gradients;
  presets.assign(15, keys({0, 1}));
  show();
  EXPECT_TRUE(add_button_drawn());
  presets.push_back(keys({0, 1}));
  show();
  EXPECT_FALSE(add_button_drawn());
}

TEST_F(Gradient_Editor, AddButtonStoresTheGradientThroughItsText) {
  g() = keys({0.1, 0.9});
  show();
  const qui::Icon icon = qui::get_icon(h.ctx, "add_button");
  // Stays empty if the icon was not drawn, so the test stops at the assertion instead of clicking
  // some arbitrary point.
  std::optional<Vec2i> at;
  for (const auto& r : h.with_texture(uint32_t(qui::Texture_Id::Icons)))
    if (std::abs(r.uv[0] - float(icon.uv1[0])) < 1e-6f)
      at = Vec2i{int32_t(r.rect.x + r.rect.w / 2), int32_t(r.rect.y + r.rect.h / 2)};
  ASSERT_TRUE(at.has_value());
  click(node, tag, *at);
  auto& presets = flamelux2::config::color_picker_presets.saved_gradients;
  ASSERT_EQ(presets.size(), 1u);
  // Half precision: 0.1 comes back as the nearest half.
  EXPECT_EQ(presets[0].key_positions[0], 0.0999755859375);
}

TEST_F(Gradient_Editor, SaveWritesTheTextFormReadByAnIndependentDecoder) {
  g() = keys({0.1, 0.75});
  // These values are exact in half precision, and red, green and blue differ, so swapped colour
  // channels would show up in the decoded line.
  g().key_colors[1] = {0.5, 0.25, 1, 0.5};
  const fs::path out = panels_output_dir() / "gradient.flarecg";
  // A file left by an earlier run would otherwise satisfy the checks even if nothing were saved.
  fs::remove(out);
  dialog_answers = {out.string()};
  ASSERT_TRUE(click_text(node, tag, "Save"));
  ASSERT_EQ(dialog_calls.size(), 1u);
  EXPECT_EQ(dialog_calls[0].title, "Save Color Gradient");
  EXPECT_EQ(dialog_calls[0].kind, "save");
  const std::string text = read_text(out.string());
  EXPECT_EQ(text, color_gradient::to_string(g()));
  // The layout it expects: a 4-byte header with the colour space, a skipped byte and a
  // little-endian 16-bit key count, then 10 bytes per key, five halves for position and RGBA. Two
  // keys make 24 bytes. validate=True makes any character outside base64 an error, line breaks
  // included.
  const std::string py =
      "import base64,struct,sys\n"
      "b=base64.b64decode(open(sys.argv[1],'rb').read(),validate=True)\n"
      "space,_,n=struct.unpack_from('<BBH',b,0)\n"
      "keys=[struct.unpack_from('<5e',b,4+10*i) for i in range(n)]\n"
      "print(space,n,' '.join('%.6g'%v for k in keys for v in k))\n";
  const std::string got = run_python(py, {out.string()});
  // Colour space 0, two keys, then position and colour of each. The first position is the half
  // nearest 0.1, printed with six significant digits.
  EXPECT_EQ(got, "0 2 0.0999756 0 0 0 1 0.75 0.5 0.25 1 0.5\n");
  // The folder is remembered for the next dialog.
  EXPECT_FALSE(
      flamelux2::config::preferences.last_directories[size_t(flamelux2::config::Last_Directory_Type::Color_Gradient)]
          .empty());
}

TEST_F(Gradient_Editor, LoadReadsAtHalfPrecisionAndRefusesJunk) {
  const fs::path dir = test_support::temp_dir();
  Color_Gradient src = keys({0.1, 0.6});
  {
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete before the editor reads them.
    std::ofstream(dir / "good.flarecg", std::ios::binary) << color_gradient::to_string(src);
    std::ofstream(dir / "junk.flarecg", std::ios::binary) << "not base64 at all!";
  }
  // Three keys against the two in the good file, so a load that replaced the gradient would change
  // the count as well as the positions.
  g() = keys({0.3, 0.4, 0.5});
  const Color_Gradient before = g();

  dialog_answers = {(dir / "junk.flarecg").string()};
  ASSERT_TRUE(click_text(node, tag, "Load"));
  EXPECT_EQ(g().key_positions, before.key_positions);

  dialog_answers = {};  // cancelled
  ASSERT_TRUE(click_text(node, tag, "Load"));
  EXPECT_EQ(g().key_positions, before.key_positions);

  dialog_answers = {(dir / "good.flarecg").string()};
  ASSERT_TRUE(click_text(node, tag, "Load"));
  ASSERT_EQ(g().key_positions.size(), 2u);
  EXPECT_EQ(g().key_positions[0], 0.0999755859375);
  EXPECT_EQ(dialog_calls.back().title, "Load Color Gradient");
}

TEST_F(Gradient_Editor, FailedSaveIsToldNamingThePath) {
  // A "folder" that is a file: no rights make it writable.
  const fs::path blocker = test_support::temp_dir() / "not_a_folder";
  // With a plain file where the parent folder should be, opening the target for writing has to
  // fail.
  std::ofstream(blocker) << "x";
  const std::string target = (blocker / "g.flarecg").string();
  dialog_answers = {target};
  ASSERT_TRUE(click_text(node, tag, "Save"));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(dialogs.show);
  EXPECT_NE(dialogs.message.find(target), std::string::npos) << dialogs.message;
}

TEST_F(Gradient_Editor, OtherTagsLeaveTheLayoutUntouched) {
  start_mid_row = true;
  // An empty frame gives the reference: a tag the editor doesn't own must leave the layout exactly
  // where drawing nothing does, and draw no text.
  frame([] {});
  const Vec2i empty = layout_after;
  EXPECT_TRUE(tag_frame(node, "#something_else"));
  EXPECT_EQ(layout_after, empty);
  EXPECT_TRUE(h.texts.empty());
}

}  // namespace
