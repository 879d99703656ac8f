// The parameter clipboard (the record on the system clipboard, paste and its
// refusals) and the bounds window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include "graph/automation.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "kit_node.h"
#include "qui/clipboard.h"
#include "qui/layout.h"
#include "qui/window.h"
#include "support/test_support.h"

namespace {

using namespace qui;
using namespace qui_graph_parameters;

// Taken relative to a row at the origin: x 60 falls within the label, which runs from 22 to 206,
// right of the cycler.
constexpr Vec2i LABEL{60, 11};

// Opens the label's menu and clicks the item `item` (menu rows are
// Menu_Item_Height apart from the mouse position).
void menu_click(Row_Fixture& f, int64_t index, std::string_view item) {
  f.click_row(index, LABEL, Mouse_Button::Right);
  // The menu needs a frame after the opening click before its items can be looked up by text.
  f.row_frame(index);
  // A failed ASSERT returns from this helper only, so the calling test goes on to its own checks.
  ASSERT_NE(f.h.text(item), nullptr) << item;
  const float y = f.h.text(item)->pen.y;
  f.click_row(index, {LABEL[0] + 30, int32_t(y) - 4});
}

std::filesystem::path output_dir() {
  const std::filesystem::path p =
      std::filesystem::path(test_support::source_dir()) / "build/test-output/qui/graph/parameters";
  std::filesystem::create_directories(p);
  return p;
}

// The record is checked by a separate program, so an encoding error shared by the C++ writer and
// reader would still show. Behind the 16 characters of the marker come 64 bytes: an 8-byte type
// word, then the 56-byte record with the type identifier, two bounds and four values. The colour
// (1, 0.5, 0) fills three of the values and the fourth stays 0.
TEST(ParameterClipboard, CopyWritesTheRecordAnotherReaderDecodes) {
  Row_Fixture f;
  menu_click(f, K_RGB, "Copy");
  ASSERT_FALSE(f.h.clipboard_writes.empty());
  const std::string text = f.h.clipboard_writes.back();
  ASSERT_TRUE(text.starts_with(CLIPBOARD_MARKER));
  const std::filesystem::path file = output_dir() / "copied_parameter.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // script reads it.
  std::ofstream(file) << text;

  // The reader computes the type identifier itself: FNV-1a 64 of the
  // kind's qualified name.
  const std::string script =
      "import base64, struct, sys\n"
      "def fnv1a64(s):\n"
      "    h = 0xcbf29ce484222325\n"
      "    for c in s.encode():\n"
      "        h = ((h ^ c) * 0x100000001b3) & 0xffffffffffffffff\n"
      "    return h\n"
      "t = open(sys.argv[1]).read()\n"
      "b = base64.b64decode(t[16:])\n"
      "assert len(b) == 64, len(b)\n"
      "assert struct.unpack('<Q', b[:8])[0] == 0x7458657400000004\n"
      "v = struct.unpack('<Q6d', b[8:])\n"
      "assert v == (fnv1a64('graph.Color_Rgb'), 0.0, 1.0, 1.0, 0.5, 0.0, 0.0), v\n"
      "print('ok')\n";
  const std::filesystem::path py = output_dir() / "check_copied_parameter.py";
  std::ofstream(py) << script;
  // Error output is merged into the result, so a failed Python assert appears in the test's
  // message with the value it saw.
  const auto r = test_support::run_command("python3 " + py.string() + " " + file.string() + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "ok\n");

  // Pasted on a real of [0, 10]: the colour's bounds and first component.
  f.h.clipboard = text;
  // Copied values are fractions of the copied bounds, so the first component 1 on [0, 1] gives 1.
  // The bounds override is stored even though this parameter has no_overrides set.
  menu_click(f, K_FIXED, "Paste");
  EXPECT_EQ(f.node->bounds_overrides.at(K_FIXED), (std::array<double, 2>{0, 1}));
  EXPECT_EQ(f.node->fixed, 1.0);
}

TEST(ParameterClipboard, TextKindsListCopyDisabledAndNeverPaste) {
  Row_Fixture f;
  // A valid record goes on the clipboard first, so a missing "Paste" can only come from the kind
  // of the row's parameter.
  const Copied_Parameter record = make_copied_parameter(f.node, K_AMOUNT);
  f.frame([&] {
    set_clipboard(f.h.ctx, uint64_t(Clipboard_Type::Copied_Parameter),
                  std::span(reinterpret_cast<const uint8_t*>(&record), sizeof record));
  });
  // The harness logs what the UI writes and serves what it reads separately, so a write has to be
  // handed back before a paste can see it.
  f.h.clipboard = f.h.clipboard_writes.back();
  f.click_row(K_TEXT, LABEL, Mouse_Button::Right);
  f.row_frame(K_TEXT);
  EXPECT_NE(f.h.text("Copy"), nullptr);
  EXPECT_EQ(f.h.text("Paste"), nullptr);
  // The count is taken before the click, since set_clipboard above has already added a write of
  // its own.
  const size_t writes = f.h.clipboard_writes.size();
  const float y = f.h.text("Copy")->pen.y;
  f.click_row(K_TEXT, {LABEL[0] + 30, int32_t(y) - 4});
  EXPECT_EQ(f.h.clipboard_writes.size(), writes);

  // A real offers it.
  f.click_row(K_AMOUNT, LABEL, Mouse_Button::Right);
  f.row_frame(K_AMOUNT);
  EXPECT_NE(f.h.text("Paste"), nullptr);
}

// One row of the table: size is the number of bytes put on the clipboard, while lo, hi and value
// go into the record. A good record is 56 bytes with finite bounds, lo below hi, and a finite
// value.
struct Bad_Paste {
  const char* name;
  size_t size;
  double lo, hi, value;
};

class RefusedPaste : public testing::TestWithParam<Bad_Paste> {};

TEST_P(RefusedPaste, IsNotOfferedAndChangesNothing) {
  const Bad_Paste& c = GetParam();
  Row_Fixture f;
  Copied_Parameter record;
  record.type = copied_parameter_type_id(graph::type_of<double>());
  record.bounds = {c.lo, c.hi};
  record.value = {c.value, 0, 0, 0};
  // The buffer is filled with repeated records, the last one cut to fit. Size 55 loses the final
  // byte of the only record, 57 adds the first byte of a second one, and 112 holds two whole
  // records.
  std::vector<uint8_t> bytes(c.size);
  for (size_t i = 0; i < c.size; i += sizeof record)
    std::memcpy(bytes.data() + i, &record, std::min(sizeof record, c.size - i));
  f.frame([&] { set_clipboard(f.h.ctx, uint64_t(Clipboard_Type::Copied_Parameter), bytes); });
  f.h.clipboard = f.h.clipboard_writes.back();
  Copied_Parameter read;
  // Starts as true so that the check below passes only if the read really ran and refused.
  bool offered = true;
  f.frame([&] { offered = read_copied_parameter(f.h.ctx, &read); });
  EXPECT_FALSE(offered);
  f.click_row(K_AMOUNT, LABEL, Mouse_Button::Right);
  f.row_frame(K_AMOUNT);
  // Finding "Copy" proves that the menu is open, which gives the missing "Paste" on the next line
  // its meaning.
  EXPECT_NE(f.h.text("Copy"), nullptr);
  EXPECT_EQ(f.h.text("Paste"), nullptr);
  // 0.25 is the parameter's default, so the value has not moved since the node was made.
  EXPECT_EQ(f.node->amount, 0.25);
  EXPECT_FALSE(f.node->bounds_overrides.contains(K_AMOUNT));
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
// Each row departs from a good record in one respect only, so a failure points at the rule that
// was missed. The names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RefusedPaste,
                         testing::Values(Bad_Paste{"Short", 55, 0, 1, 0.5}, Bad_Paste{"Long", 57, 0, 1, 0.5},
                                         Bad_Paste{"TwoRecords", 112, 0, 1, 0.5}, Bad_Paste{"NaNBound", 56, NaN, 1, 0.5},
                                         Bad_Paste{"EqualBounds", 56, 1, 1, 0.5},
                                         Bad_Paste{"ReversedBounds", 56, 2, 1, 0.5},
                                         Bad_Paste{"InfiniteBound", 56, 0, Inf, 0.5},
                                         Bad_Paste{"InfiniteValue", 56, 0, 1, Inf},
                                         Bad_Paste{"NaNValue", 56, 0, 1, NaN}),
                         [](const auto& i) { return std::string(i.param.name); });

// Copied bounds become the pasted parameter's bounds override, but never past
// a bound its kind lets no value pass: a copy from a wide parameter cannot
// carry a value beyond "hundred"'s 0 to 100 (both bounds fixed), while a
// narrower range inside it, and any range on "wide" (both free), is taken
// as it is. The value is the copy's top of range, so it lands on the bound.
TEST(ParameterClipboard, PastedBoundsStopAtFixedBounds) {
  // Copied {-50, 60} on "hundred" has its low end raised to 0 and keeps 60. Copied {-50, 2e9} is
  // cut to 0 and 100, which are the parameter's own bounds, so no override is stored.
  const struct Row {
    int64_t index;
    std::array<double, 2> copied;
    std::optional<std::array<double, 2>> stored;  // none: the descriptor's stand
    double value;
  } rows[] = {
      {K_HUNDRED, {-50, 2e9}, std::nullopt, 100},
      {K_HUNDRED, {-50, 60}, std::array<double, 2>{0, 60}, 60},
      {K_HUNDRED, {20, 40}, std::array<double, 2>{20, 40}, 40},
      {K_WIDE, {-50, 2e9}, std::array<double, 2>{-50, 2e9}, 2e9},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.index << " [" << r.copied[0] << ", " << r.copied[1] << "]");
    // A new fixture for each row keeps an override stored by one row out of the next.
    Row_Fixture f;
    Copied_Parameter record;
    record.type = copied_parameter_type_id(graph::type_of<double>());
    record.bounds = r.copied;
    // 1 is the top of the copied range, so the value expected is the upper bound after any
    // clipping.
    record.value = {1, 0, 0, 0};
    paste_copied_parameter(f.node, r.index, record);
    if (r.stored)
      EXPECT_EQ(f.node->bounds_overrides.at(r.index), *r.stored);
    else
      EXPECT_FALSE(f.node->bounds_overrides.contains(r.index));
    // The cast holds because both parameters in the table are plain doubles.
    EXPECT_EQ(*static_cast<const double*>(graph::get_parameter_ptr(f.node, r.index)), r.value);
  }
}

// ---------------------------------------------------------------- bounds window

struct Window_Fixture : Row_Fixture {
  int64_t index = K_HUNDRED;
  void window_frame() {
    frame([&] {
      // The window's id is hashed from this scope and its title, so open() and window_frame() must
      // push the same value or they would address two different windows.
      push_id_value(h.ctx, 0x1234);
      set_parameter_bounds_window(h.ctx, node, index);
      pop_id(h.ctx);
    });
  }
  void open() {
    h.move({100, 100});
    frame([&] {
      push_id_value(h.ctx, 0x1234);
      open_parameter_bounds_window(h.ctx);
      pop_id(h.ctx);
    });
    for (int i = 0; i < 3; ++i) window_frame();  // sized to its content
  }
  // Presses on the text's field, moves the mouse by dx in steps, releases.
  // The field holds the pointer, so steps after the first add up.
  void drag_text(std::string_view text, int32_t dx, int steps) {
    ASSERT_NE(h.text(text), nullptr) << text;
    const Vec2i at{int32_t(h.text(text)->pen.x), int32_t(h.text(text)->pen.y) - 4};
    h.move(at);
    // The first frame places the mouse and the second lets the field become hovered, so that the
    // press lands on it.
    window_frame();
    window_frame();
    h.press();
    window_frame();
    for (int i = 1; i <= steps; ++i) {
      // Each position is computed from the start, so integer rounding does not build up: 300 in 5
      // steps gives offsets 60, 120, 180, 240 and 300.
      h.move({at[0] + dx * i / steps, at[1]});
      window_frame();
    }
    h.release();
    window_frame();
  }
  void click_text(std::string_view text) {
    ASSERT_NE(h.text(text), nullptr) << text;
    const Vec2i at{int32_t(h.text(text)->pen.x) + 2, int32_t(h.text(text)->pen.y) - 4};
    h.move(at);
    window_frame();
    window_frame();
    h.press();
    window_frame();
    h.release();
    window_frame();
  }
};

TEST(BoundsWindow, WarnsAboutTheValueAndResetClampsAndRemovesTheOverride) {
  Window_Fixture f;
  // Bounds mode 0 lets the override reach past the parameter's own [0, 100], so 150 is inside the
  // bounds in force but outside those a reset brings back.
  f.kit.param(K_HUNDRED).bounds_mode = 0;
  f.node->hundred = 150;
  f.node->bounds_overrides[K_HUNDRED] = {0, 200};
  EXPECT_EQ(bounds_warning(f.node, K_HUNDRED),
            "The Current parameter value is out of bounds; resetting the bounds will change this value.");
  f.open();
  bool warned = false;
  // Only the beginning is compared, because the window may wrap the message over several text
  // records.
  for (const auto& t : f.h.texts) warned |= t.text.starts_with("The Current parameter value");
  EXPECT_TRUE(warned);
  // Showing the warning leaves the value alone; only the click below clamps it.
  EXPECT_EQ(f.node->hundred, 150);
  f.click_text("Reset Bounds");
  EXPECT_EQ(f.node->hundred, 100);
  EXPECT_FALSE(f.node->bounds_overrides.contains(K_HUNDRED));
  EXPECT_EQ(bounds_warning(f.node, K_HUNDRED), "");
}

TEST(BoundsWindow, KeysOnlyAndBothMessages) {
  Row_Fixture f;
  f.kit.param(K_HUNDRED).bounds_mode = 0;
  f.node->bounds_overrides[K_HUNDRED] = {0, 200};
  graph::add_parameter_automation(f.node, K_HUNDRED);
  // A new key takes the parameter's current value, so the value is set before the key is added.
  // Going back to 50 afterwards leaves the key at 150, outside [0, 100], and the value inside.
  f.node->hundred = 150;
  graph::add_automation_key(f.node, K_HUNDRED, 0, 1.0);  // a key at 150
  f.node->hundred = 50;
  EXPECT_EQ(bounds_warning(f.node, K_HUNDRED),
            "Timeline keys are out of bounds; resetting the bounds will change these values.");
  f.node->hundred = 150;
  EXPECT_EQ(bounds_warning(f.node, K_HUNDRED),
            "The Current parameter value and timeline keys are out of bounds; resetting the bounds will change these "
            "values.");
}

// The override is written straight into the node, and drawing the window corrects it: -50 is
// raised to 0 and 300 lowered to 100. These equal the parameter's own bounds, so the entry is
// removed.
TEST(BoundsWindow, ModeOneCannotWiden) {
  Window_Fixture f;  // "hundred" has bounds mode 1
  f.node->bounds_overrides[K_HUNDRED] = {-50, 300};
  f.open();
  EXPECT_FALSE(f.node->bounds_overrides.contains(K_HUNDRED));
}

// Keys are stored as fractions of the bounds, so a change of bounds must rescale them to keep
// their real values. If the maximum fell to 50, the key at 20 would go from 0.2 to 0.4. The key at
// 80 no longer fits and lands 1e-7 below the new maximum, while the value 90 is clamped to the
// maximum itself.
TEST(BoundsWindow, AMaxBelowAKeyMovesTheKeyJustInsideAndClampsTheValue) {
  Window_Fixture f;
  f.kit.param(K_HUNDRED).bounds_mode = 0;
  graph::add_parameter_automation(f.node, K_HUNDRED);
  f.node->hundred = 80;
  graph::add_automation_key(f.node, K_HUNDRED, 0, 1.0);
  f.node->hundred = 20;
  graph::add_automation_key(f.node, K_HUNDRED, 0, 2.0);
  f.node->hundred = 90;
  f.open();
  f.drag_text("100", -50, 1);  // the max field, dragged left
  const auto& keys = f.node->parameter_automation.at(K_HUNDRED).lanes[0].keys;
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_TRUE(f.node->bounds_overrides.contains(K_HUNDRED));
  const auto [lo, hi] = f.node->bounds_overrides.at(K_HUNDRED);
  EXPECT_EQ(lo, 0);
  // The exact maximum depends on how the field turns pixels into units, so the test only requires
  // it to fall between the two keys.
  EXPECT_LT(hi, 80);
  EXPECT_GT(hi, 20);
  EXPECT_NEAR(graph::normalized_to_value(keys[0]->value, lo, hi, 1), hi - 1e-7, 1e-9);
  EXPECT_NEAR(graph::normalized_to_value(keys[1]->value, lo, hi, 1), 20, 1e-9);
  EXPECT_EQ(f.node->hundred, hi);
}

TEST(BoundsWindow, AtTheDefaultsNothingIsStoredAndTheResetsAreDisabled) {
  Window_Fixture f;
  f.open();
  for (int i = 0; i < 3; ++i) f.window_frame();
  EXPECT_FALSE(f.node->bounds_overrides.contains(K_HUNDRED));
  // A click on "Reset Bounds" or a reset icon changes nothing.
  f.node->hundred = 150;
  f.kit.param(K_HUNDRED).bounds_mode = 0;
  f.window_frame();
  f.click_text("Reset Bounds");
  EXPECT_EQ(f.node->hundred, 150);
  EXPECT_FALSE(f.node->bounds_overrides.contains(K_HUNDRED));
  Window* w = get_window_by_id(f.h.ctx, hash_label(0x1234, "Set Parameter Bounds"), {Widget_Opt::Closed});
  ASSERT_NE(w, nullptr);
  // Closing the window must not store the unchanged bounds as an override either.
  w->open = false;
  f.window_frame();
  EXPECT_FALSE(f.node->bounds_overrides.contains(K_HUNDRED));
}

// Converting a value to a fraction divides by hi - lo, so bounds that met would turn keys into
// infinities or NaN. The minimum therefore has to stop short of the maximum, however far the mouse
// goes.
TEST(BoundsWindow, DraggingMinPastMaxKeepsThemApart) {
  Window_Fixture f;
  f.kit.param(K_HUNDRED).bounds_mode = 0;
  graph::add_parameter_automation(f.node, K_HUNDRED);
  graph::add_automation_key(f.node, K_HUNDRED, 0, 1.0);
  f.open();
  f.drag_text("0", 300, 5);  // the min field, far past the max
  ASSERT_TRUE(f.node->bounds_overrides.contains(K_HUNDRED));
  const auto [lo, hi] = f.node->bounds_overrides.at(K_HUNDRED);
  EXPECT_GT(lo, 0);
  EXPECT_TRUE(std::isfinite(lo) && std::isfinite(hi));
  // The factor 0.999 leaves room for rounding in the subtraction.
  EXPECT_GE(hi - lo, bounds_epsilon(lo, hi) * 0.999);
  for (const curve::Key* k : f.node->parameter_automation.at(K_HUNDRED).lanes[0].keys)
    EXPECT_TRUE(std::isfinite(k->value));
  EXPECT_TRUE(std::isfinite(f.node->hundred));
}

}  // namespace
