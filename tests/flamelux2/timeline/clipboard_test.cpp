// The key clipboard: copy, delete, cut and paste of timeline keys, the
// payload's bytes as an independent decoder reads them, refused payloads,
// and the commands with and without the panel's focus.
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "keys_fixture.h"
#include "qui/clipboard.h"
#include "support/test_support.h"

namespace {

using namespace flamelux2;

// Gives the bit pattern in hex, so that values which compare equal still differ as text: 0.0 is
// sixteen zeros, while -0.0 starts with 8.
std::string bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return fmt::format("{:016x}", u);
}

// The decoder's line for one record.
std::string decoded_line(uint64_t node, int64_t param, int64_t comp, const curve::Key& k) {
  // The fields follow the record's order, the incoming tangent before the outgoing one and the
  // value before the position. The script's output is compared as text, so a change of order or
  // format here has to be made there too.
  return fmt::format("key {} {} {} {} {} {} {} {} {} {} {} {}", node, param, comp, uint32_t(k.tangents[0].mode),
                     bits(k.tangents[0].delta_time), bits(k.tangents[0].delta_value), uint32_t(k.tangents[1].mode),
                     bits(k.tangents[1].delta_time), bits(k.tangents[1].delta_value), uint32_t(k.handle_type),
                     bits(k.value), bits(k.position));
}

// Writes the clipboard text beside the other samples and decodes it with
// Python's struct and base64.
std::vector<std::string> decode_with_python(const std::string& name, const std::string& text) {
  const std::filesystem::path file = test_support::output_dir() / "timeline" / name;
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream is closed when this statement ends; the script would otherwise be able to
  // read a file whose text is still in the buffer.
  std::ofstream(file) << text;
  const auto r = test_support::run_command(
      fmt::format("/usr/bin/python3 {} {}", test_support::build_path("DECODE_KEYS_PY"), file.string()));
  // A failing script shows its output here, and the caller still gets whatever lines it printed.
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<std::string> lines;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(Keys_Test, CopyListsSelectedKeysByNodeLaneAndTimeWithTheirExactBytes) {
  auto [a, colour] = add_number(3);
  auto [b, scalar] = add_number(1);
  a->disabled = true;  // switched-off nodes are copied too
  // The later key is given first, so the copy has to sort by time. The returned pointers keep the
  // order given here: a0[0] is the key at 2.0 s.
  const auto a0 = keys_at(a, colour, 0, {{2.0, 0.25}, {1.0, 0.5}});
  const auto a2 = keys_at(a, colour, 2, {{0.5, 0.75}});
  const auto b0 = keys_at(b, scalar, 0, {{0.25, 0.1}, {3.0, 0.9}});
  // Every field distinct, a negative zero among them.
  curve::Key& odd = *a0[0];
  // The negative zeros and 1e-300 would be lost by a copy that goes through rounded text or
  // normalises zeros; distinct values also reveal two swapped fields.
  odd.tangents[0] = {curve::Tangent_Mode::Linear, -0.0, 1e-300};
  odd.tangents[1] = {curve::Tangent_Mode::Constant, 7.5, -2.25};
  odd.handle_type = curve::Tangent_Handle_Type::Free;
  odd.value = -0.0;
  // The key of b at 0.25 s stays unselected and must not turn up among the records.
  select({a0[0], a0[1], a2[0], b0[1]});
  copy_selected_keys(h.ctx, state());

  const std::vector<std::string> lines = decode_with_python("copied_keys.txt", take_clipboard());
  // The body is 8 bytes and four records of 96, 392 bytes in all. Base64 turns each started group
  // of three into four characters, so 131 groups make 524.
  const std::vector<std::string> want = {
      "marker FLMXCLIP7Q2V9K4D",
      "type 7458657400000002",
      fmt::format("body_chars {}", (8 + 4 * 96 + 2) / 3 * 4),
      decoded_line(a->id, colour, 0, *a0[1]),  // 1.0 s before 2.0 s
      decoded_line(a->id, colour, 0, *a0[0]),
      decoded_line(a->id, colour, 2, *a2[0]),
      decoded_line(b->id, scalar, 0, *b0[1]),
  };
  EXPECT_EQ(lines, want);
}

TEST_F(Keys_Test, CopyWithNothingSelectedLeavesAnEmptyKeyList) {
  // Earlier text on the clipboard must be replaced even though no key is selected.
  h.clipboard = "some text";
  copy_selected_keys(h.ctx, state());
  const std::string text = take_clipboard();
  EXPECT_EQ(text.substr(0, 16), "FLMXCLIP7Q2V9K4D");
  // The marker's 16 characters, then the 8 bytes that precede the records, which base64 writes as
  // 12 characters.
  EXPECT_EQ(text.size(), 16u + 12u);
  const auto records = qui::get_clipboard_records(h.ctx, qui::Clipboard_Type::Copied_Keys, COPIED_KEY_SIZE);
  // An empty list is still a valid payload of this type, unlike foreign content, which would give
  // no value.
  ASSERT_TRUE(records.has_value());
  EXPECT_TRUE(records->empty());
}

TEST_F(Keys_Test, RemoveHidesEmptiedLanesKeepsAutomationAndEmptiesTheSelection) {
  auto [node, index] = add_number(3);
  // Keys of a node that is switched off can be removed as well.
  node->on = false;
  const auto l0 = keys_at(node, index, 0, {{1, 0.2}, {2, 0.4}});
  const auto l1 = keys_at(node, index, 1, {{1, 0.2}, {2, 0.4}});
  auto& lanes = node->parameter_automation.at(index).lanes;
  lanes[0].visible = lanes[1].visible = true;
  // Lane 0 loses both of its keys and lane 1 one of two, so the hiding of an emptied lane can be
  // told from that of a lane merely touched.
  select({l0[0], l0[1], l1[0]});
  remove_selected_keys(h.ctx, state());
  EXPECT_TRUE(lane(node, index, 0).empty());
  EXPECT_FALSE(lanes[0].visible);
  ASSERT_EQ(lane(node, index, 1).size(), 1u);
  EXPECT_EQ(lane(node, index, 1)[0], l1[1]);
  EXPECT_TRUE(lanes[1].visible);
  EXPECT_TRUE(node->parameter_automation.contains(index));
  // The selection holds pointers to keys, so an entry left behind would point at a removed key.
  EXPECT_TRUE(state()->selection.selected.empty());
}

TEST_F(Keys_Test, PasteLandsTheEarliestKeyUnderTheMouseAndSelectsOnlyTheNewKeys) {
  auto [node, index] = add_number(1);
  const auto keys = keys_at(node, index, 0, {{2.0, 0.3}, {2.5, 0.6}, {4.0, 0.1}});
  select({keys[0], keys[1]});
  copy_selected_keys(h.ctx, state());
  take_clipboard();

  struct Case {
    double mouse;
    double first;
  };
  // The copied keys lie at 2.0 and 2.5 s. With the mouse at 10 both move by 8, to 10.0 and 10.5; a
  // negative or NaN time counts as 0 and gives 0.0 and 0.5. The cases share one lane, so the third
  // puts its keys on the same times as the second, and both pairs must be kept.
  for (const Case c : {Case{10.0, 10.0}, Case{-3.0, 0.0}, Case{std::numeric_limits<double>::quiet_NaN(), 0.0}}) {
    SCOPED_TRACE(c.mouse);
    // An old key is selected before each paste, so a paste that adds to the selection instead of
    // replacing it would show three positions.
    select({keys[2]});
    const size_t before = lane(node, index, 0).size();
    paste_keys(h.ctx, state(), c.mouse);
    ASSERT_EQ(lane(node, index, 0).size(), before + 2);
    std::vector<double> selected;
    for (const curve::Key* k : state()->selection.selected) selected.push_back(k->position);
    // The selection is an unordered set of pointers, so the positions are sorted before they are
    // compared.
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<double>{c.first, c.first + 0.5}));
    // The strict comparison lets equal neighbours pass, which the keys doubled at 0.0 and 0.5
    // need.
    EXPECT_TRUE(std::is_sorted(lane(node, index, 0).begin(), lane(node, index, 0).end(),
                               [](const curve::Key* x, const curve::Key* y) { return x->position < y->position; }));
  }
}

TEST_F(Keys_Test, PasteSkipsKeysWithoutATargetAndKeepsTheRest) {
  auto [node, index] = add_number(1);
  // An empty list still gives the parameter its automation and lane, so the last record below has
  // somewhere to go.
  keys_at(node, index, 0, {});
  curve::Key k{};
  k.value = 0.5;
  k.position = 1;
  const Copied_Key records[] = {{node->id + 1000, index, 0, k},  // no such node
                                {node->id, index + 1, 0, k},     // no automation
                                {node->id, index, 4, k},         // no such lane
                                {node->id, index, -1, k},
                                {node->id, index, 0, k}};
  qui::set_clipboard(h.ctx, uint64_t(qui::Clipboard_Type::Copied_Keys), encode_copied_keys(records));
  take_clipboard();
  paste_keys(h.ctx, state(), 3.0);
  ASSERT_EQ(lane(node, index, 0).size(), 1u);
  // The record's own time is 1 s; the paste moved it to the mouse at 3 s.
  EXPECT_EQ(lane(node, index, 0)[0]->position, 3.0);
  // The record for the next parameter must not create an automation for it.
  EXPECT_EQ(node->parameter_automation.size(), 1u);
}

TEST_F(Keys_Test, PasteRefusesForeignAndMalformedPayloadsWhole) {
  auto [node, index] = add_number(1);
  const auto kept = keys_at(node, index, 0, {{1.0, 0.5}});
  curve::Key good{};
  good.position = 2;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    // One damaged field: `bits` overwrites `width` bytes of the record, 8 for a double and 4 for
    // an enum.
    const char* name;
    size_t offset;  // into the second record; SIZE_MAX: no patch
    uint64_t bits;
    size_t width;
  };
  const auto as_bits = [](double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
  };
  // The offsets follow the 96-byte record: incoming tangent from 24, outgoing from 48, handle type
  // at 72, value at 80, position at 88. They must move along with any change of that layout.
  const Case cases[] = {
      {"position NaN", 88, as_bits(nan), 8},        {"value infinite", 80, as_bits(-inf), 8},
      {"in delta time NaN", 32, as_bits(nan), 8},   {"out delta value infinite", 64, as_bits(inf), 8},
      {"in mode 4", 24, 4, 4},                      {"out mode huge", 48, 0xffffffff, 4},
      {"handle type 4", 72, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first record stays valid, so a paste that took keys one by one until it met the bad one
    // would leave a second key in the lane.
    const Copied_Key records[] = {{node->id, index, 0, good}, {node->id, index, 0, good}};
    std::vector<uint8_t> bytes = encode_copied_keys(records);
    // The patch goes past the first record: the position of the second starts at byte 96 + 88 =
    // 184.
    std::memcpy(bytes.data() + COPIED_KEY_SIZE + c.offset, &c.bits, c.width);
    qui::set_clipboard(h.ctx, uint64_t(qui::Clipboard_Type::Copied_Keys), bytes);
    take_clipboard();
    state()->selection.selected = {kept[0]};
    paste_keys(h.ctx, state(), 5.0);
    EXPECT_EQ(lane(node, index, 0).size(), 1u);
    EXPECT_EQ(state()->selection.selected, (std::unordered_set<curve::Key*>{kept[0]}));
  }
  // Text, another type and a partial record.
  const Copied_Key one[] = {{node->id, index, 0, good}};
  std::vector<uint8_t> partial = encode_copied_keys(one);
  partial.pop_back();
  // The first pair holds well-formed key bytes under another type; the second has the right type
  // but 95 bytes, which is no whole number of records.
  for (const auto& [type, bytes] : {std::pair{qui::Clipboard_Type::Copied_Parameter, encode_copied_keys(one)},
                                    std::pair{qui::Clipboard_Type::Copied_Keys, partial}}) {
    qui::set_clipboard(h.ctx, uint64_t(type), bytes);
    take_clipboard();
    paste_keys(h.ctx, state(), 5.0);
    EXPECT_EQ(lane(node, index, 0).size(), 1u);
  }
  // The marker is right here, so the refusal has to come from decoding the rest.
  h.clipboard = "FLMXCLIP7Q2V9K4D not base64";
  paste_keys(h.ctx, state(), 5.0);
  EXPECT_EQ(lane(node, index, 0).size(), 1u);
  EXPECT_EQ(state()->selection.selected.size(), 1u);
}

// ---------------------------------------------------------------- commands

TEST_F(Keys_Test, FocusCommandsActOnlyWhileThePanelHasTheFocusAndOnlyTheFirst) {
  auto [node, index] = add_number(1);
  const auto keys = keys_at(node, index, 0, {{1.0, 0.5}, {2.0, 0.5}});
  frame();
  // Another panel took the focus last.
  qui::Panel elsewhere{};
  h.ctx->io.shortcuts.active_panel = &elsewhere;
  select({keys[0]});
  // The key is selected, so the missing focus is what keeps the delete from acting.
  frame([&] { qui::perform_shortcut(h.ctx, "delete"); });
  EXPECT_EQ(lane(node, index, 0).size(), 2u);

  open_first_node();
  ASSERT_NE(h.ctx->io.shortcuts.active_panel, &elsewhere);
  const size_t writes = h.clipboard_writes.size();
  select({keys[0]});
  // Both commands arrive in one frame. The delete is carried out and the copy is not, although the
  // copy was asked for first.
  frame([&] {
    qui::perform_shortcut(h.ctx, "copy");
    qui::perform_shortcut(h.ctx, "delete");
  });
  ASSERT_EQ(lane(node, index, 0).size(), 1u);
  EXPECT_EQ(lane(node, index, 0)[0], keys[1]);
  EXPECT_EQ(h.clipboard_writes.size(), writes);  // the copy was not carried out
}

TEST_F(Keys_Test, CutCopiesThenRemoves) {
  auto [node, index] = add_number(1);
  const auto keys = keys_at(node, index, 0, {{1.0, 0.5}, {2.0, 0.25}});
  open_first_node();
  select({keys[0], keys[1]});
  // Cut has to encode the keys before it removes them; the records read back below show that both
  // survived with their values.
  frame([&] { qui::perform_shortcut(h.ctx, "cut"); });
  EXPECT_TRUE(lane(node, index, 0).empty());
  EXPECT_TRUE(state()->selection.selected.empty());
  take_clipboard();
  const auto records = qui::get_clipboard_records(h.ctx, qui::Clipboard_Type::Copied_Keys, COPIED_KEY_SIZE);
  ASSERT_TRUE(records.has_value());
  const auto decoded = decode_copied_keys(*records);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->size(), 2u);
  // Records come in order of time, so the first is the key at 1.0 s and the second the one at 2.0
  // s with value 0.25.
  EXPECT_EQ((*decoded)[0].key.position, 1.0);
  EXPECT_EQ((*decoded)[1].key.value, 0.25);
}

TEST_F(Keys_Test, PasteCommandPutsKeysAtTheMouse) {
  auto [node, index] = add_number(1);
  const auto keys = keys_at(node, index, 0, {{2.0, 0.5}, {2.5, 0.5}});
  state()->selection.selected = {keys[0], keys[1]};
  copy_selected_keys(h.ctx, state());
  take_clipboard();
  focus_panel();
  // The mouse sits on a whole pixel, whose time may differ a little from 10 s. The expected
  // positions are therefore worked out from x and not from 10.
  const int32_t x = x_of(10.0);
  h.move({x, 200});
  frame([&] { qui::perform_shortcut(h.ctx, "paste"); });
  ASSERT_EQ(lane(node, index, 0).size(), 4u);
  // The lane is in time order and the originals lie at 2.0 and 2.5 s, so the pasted keys are the
  // last two.
  EXPECT_NEAR(lane(node, index, 0)[2]->position, time_at(x), 1e-12);
  EXPECT_NEAR(lane(node, index, 0)[3]->position, time_at(x) + 0.5, 1e-12);
}

TEST_F(Keys_Test, SelectAllTakesEveryKeyOfEveryAutomation) {
  auto [a, ia] = add_number(3);
  auto [b, ib] = add_number(1);
  // Lanes 0 and 1 of this parameter stay empty; with the two keys of the other node the selection
  // comes to three.
  keys_at(a, ia, 2, {{1, 0.5}});
  keys_at(b, ib, 0, {{1, 0.5}, {2, 0.5}});
  focus_panel();
  frame([&] { qui::perform_shortcut(h.ctx, "select-all"); });
  // Collapsed rows drew no markers: the purge ran before the command, so
  // the whole set is there until the next frame.
  EXPECT_EQ(state()->selection.selected.size(), 3u);
}

TEST_F(Keys_Test, JumpsGoToTheNextAndPreviousDrawnKeyOrStay) {
  auto [node, index] = add_number(1);
  keys_at(node, index, 0, {{1.0, 0.5}, {2.0, 0.5}});
  // Jumps go to drawn keys, so the node's rows must be open for its keys to count.
  open_first_node();
  struct Case {
    double from;
    const char* command;
    double to;
  };
  // From 1.0, exactly on a key, the next key is 2.0: the search is strict, or repeated jumps would
  // stay put. With no key on the asked side, as after 2.5 or before 0.5, the time is left alone.
  const Case cases[] = {{0.5, "go-to-next-key", 1.0},     {1.0, "go-to-next-key", 2.0},
                        {2.5, "go-to-next-key", 2.5},     {2.5, "go-to-previous-key", 2.0},
                        {0.5, "go-to-previous-key", 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} from {}", c.command, c.from));
    project->time = c.from;
    frame();  // the markers drawn this frame are the jump targets of the next
    frame([&] { qui::perform_shortcut(h.ctx, c.command); });
    EXPECT_EQ(project->time, c.to);
  }
}

TEST_F(Keys_Test, AJumpInTheFrameOfADeleteGoesToAKeyThatIsLeft) {
  // The frame's drawn keys are the jump targets: removing keys must take
  // them out of that list, not leave it naming freed keys.
  for (const char* command : {"delete", "cut"}) {
    SCOPED_TRACE(command);
    auto [node, index] = add_number(1);
    const auto keys = keys_at(node, index, 0, {{1.0, 0.5}, {2.0, 0.5}, {3.0, 0.5}});
    open_first_node();
    select({keys[1]});
    // From 1.5 s the next key is the selected one at 2.0 s. Once that is removed in the same
    // frame, the jump must pass on to 3.0 s.
    project->time = 1.5;
    frame();
    frame([&] {
      qui::perform_shortcut(h.ctx, command);
      qui::perform_shortcut(h.ctx, "go-to-next-key");
    });
    EXPECT_EQ(project->time, 3.0);
    ASSERT_EQ(lane(node, index, 0).size(), 2u);
    EXPECT_EQ(lane(node, index, 0)[1], keys[2]);
    EXPECT_TRUE(state()->selection.selected.empty());
    // In the following frame the way back from 3.0 s leads to 1.0 s, which shows that the removed
    // key was not drawn again.
    frame([&] { qui::perform_shortcut(h.ctx, "go-to-previous-key"); });
    EXPECT_EQ(project->time, 1.0);
    // The second command then starts with a graph that holds its own node and not this one's
    // leftover keys.
    graph::remove_node(project->graph, node);
    frame();
  }
}

TEST_F(Keys_Test, EmptySpaceMenuOffersPasteAndSelectAll) {
  frame();
  h.move({600, 300});
  frame();
  // Press and release each get a frame of their own, and further frames run before the menu's
  // texts are looked up.
  h.press(qui::Mouse_Button::Right);
  frame();
  h.release(qui::Mouse_Button::Right);
  frame();
  frame();
  frame();
  EXPECT_NE(h.text(qui::get_command_label(h.ctx, "paste")), nullptr);
  EXPECT_NE(h.text(qui::get_command_label(h.ctx, "select-all")), nullptr);
}

TEST_F(Keys_Test, FitToAllFramesEveryKeyAndIgnoresASingleOne) {
  auto [node, index] = add_number(1);
  keys_at(node, index, 0, {{2.0, 0.2}});
  // A single key spans no time, so there is nothing to divide the width by; zoom and pan must stay
  // as they were.
  const auto before_zoom = state()->zoom, before_pan = state()->pan;
  frame([&] { qui::perform_shortcut(h.ctx, "fit-timeline-view-to-all"); });
  EXPECT_EQ(state()->zoom, before_zoom);
  EXPECT_EQ(state()->pan, before_pan);
  keys_at(node, index, 0, {{6.0, 0.2}});
  frame([&] { qui::perform_shortcut(h.ctx, "fit-timeline-view-to-all"); });
  const qui::Style& st = h.ctx->style;
  const int32_t half = st.sizes[size_t(qui::Size_Id::Height)] / 2;
  const int32_t area_w = W - area_x();
  // The keys at 2 and 6 s span 4 s, and the width left after the scrollbar and a margin of `half`
  // on both sides is shared among them as pixels per second.
  EXPECT_DOUBLE_EQ(state()->zoom[0],
                   double(area_w - st.sizes[size_t(qui::Size_Id::Scrollbar_Size)] - 2 * half) / 4.0);
  // This puts the first key `half` pixels from the left edge. With a zoom of 200 and a half of 10
  // the pan is 390: 2 s falls at 400 - 390 = 10 and 6 s at 1200 - 390 = 810.
  EXPECT_DOUBLE_EQ(state()->pan[0], state()->zoom[0] * 2.0 - half);
}

}  // namespace
