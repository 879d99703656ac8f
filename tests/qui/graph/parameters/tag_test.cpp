// The tag entries of parameter lists: which are handled, warning and label
// lines, curve data with flips and presets, a modulator's output and the
// parameters it drives, a modulator's base in the driven units, locked,
// text and attention rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "graph/automation.h"
#include "graph/modulator_nodes.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "kit_node.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/window.h"

// A modulator that records the times it is asked for its output.
struct Node_Probe : graph::Node {
  double level;
};
// Node_Probe and this overload are in the global namespace. As the tag's template argument,
// Node_Probe makes that an associated namespace, so generic code can find the overload by
// argument-dependent lookup.
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Probe>);

namespace {

using namespace qui;
using namespace qui_graph_parameters;

// The probe's output function is a free function without a fixture to write to, so the times are
// collected here. The fixture's constructor empties the list for each test.
std::vector<double> g_probe_times;
std::array<double, 3> probe_output(graph::Node*, double t) {
  g_probe_times.push_back(t);
  // Only the first component varies, and it returns the time it was asked for.
  return {t, 0, 0};
}

}  // namespace

GRAPH_DESCRIBE_RECORD(Node_Probe, "tests", GRAPH_BASE(node, graph::Node), GRAPH_FIELD(level))

namespace {

// This adds to the row fixture the modulator types, a node with a tabbed parameter list as the
// target, and the icons the tags draw. The types are registered before the target is created from
// the same registry.
struct Tag_Fixture : Row_Fixture {
  Node_Tabbed* target = nullptr;
  bool handled = false;

  Tag_Fixture() {
    reset_tabbed_layout();
    graph::Registry& r = kit.registry;
    for (graph::Type_Id t : {graph::type_of<graph::Node_Constant>(), graph::type_of<graph::Node_Midi>()})
      graph::registry_add_node(&r, t, graph::modulator_node_info(t));
    // Outlives the graph: the nodes' pins point into it.
    static graph::Node_Info probe_info = [] {
      graph::Node_Info i;
      i.label = "Probe";
      i.vtable.modulator_output = probe_output;
      i.outputs = {graph::modulator_detail::signal_output()};
      return i;
    }();
    graph::registry_add_node(&r, graph::type_of<Node_Probe>(), &probe_info);
    // The assignment replaces whatever the list held, so the probe has to be appended after it.
    r.compatible_types_modulator.assign(graph::modulator_node_types().begin(), graph::modulator_node_types().end());
    r.compatible_types_modulator.push_back(graph::type_of<Node_Probe>());
    target = add<Node_Tabbed>();
    for (std::string_view icon : {"attention_color", "curve_flip_horizontal", "curve_flip_vertical", "curve_align_up",
                                  "curve_align_down", "curve_grow_right", "curve_grow_left", "curve_middle_up",
                                  "curve_middle_down"})
      h.add_icon(icon, Icon_Scale::x100, {12, 12});
    g_probe_times.clear();
  }
  template <typename T>
  T* add() {
    // The helper returns a pointer, and the fatal assertions of gtest work only in functions
    // returning void, so a failed insertion aborts the run instead.
    T* n = graph::new_node<T>(&kit.registry);
    if (!graph::add_node_without_selecting(graph, n)) std::abort();
    return n;
  }
  void curve(graph::Node* node, std::string_view label, graph::Curve_Preset preset) {
    graph::add_curve(node, label, label, preset);
    // The curve just added is the last one, so the first call on a node fills the curve shown by
    // "#curve_data0", the second that of "#curve_data1".
    graph::set_curve_preset(node, node->curve_datas.size() - 1, preset);
  }
  void drive(graph::Node* from, graph::Node* to, int64_t index) {
    // The pin is added only if the parameter has none yet, so the helper also works on a parameter
    // that was driven before.
    if (!to->parameter_pins.count(index)) graph::add_parameter_pin(to, index);
    graph::link_pin(&kit.registry, from->outputs[0], to->parameter_pins.at(index));
  }
  void show(graph::Node* node, std::string_view tag) {
    frame([&] { handled = param_tag_widgets(h.ctx, &pctx, node, {255, 0, 0, 255}, tag); });
  }
  // An icon is recognised by the left edge of its texture coordinates, with a small tolerance for
  // rounding. The first match is returned, and nothing if the icon was not drawn, so a frame has
  // to be shown before the call.
  std::optional<ui_harness::FRect> icon_rect(std::string_view name) const {
    const Icon icon = get_icon(h.ctx, name);
    for (const auto& r : h.with_texture(uint32_t(qui::Texture_Id::Icons)))
      if (std::abs(r.uv[0] - float(icon.uv1[0])) < 1e-6f) return r.rect;
    return std::nullopt;
  }
  // The first frame only serves to learn where the icon is. The move, the press and the release
  // then each get a frame, so that the widget sees them one after the other.
  void click_icon(graph::Node* node, std::string_view tag, std::string_view icon) {
    show(node, tag);
    const auto r = icon_rect(icon);
    ASSERT_TRUE(r.has_value()) << icon;
    h.move({int32_t(r->x + r->w / 2), int32_t(r->y + r->h / 2)});
    show(node, tag);
    h.press();
    show(node, tag);
    h.release();
    show(node, tag);
  }
};

TEST(ParamTags, WhichEntriesAreHandled) {
  struct Case {
    const char* tag;
    bool handled;
  };
  // Not handled does not mean not drawn: the curve data and modulator output entries return false
  // although they can draw their content. An unknown tag returns false and draws nothing at all.
  const Case cases[] = {
      {"#warning x", true},       {"#label x", true},         {"#space", true},
      {"#modulator_base a0", true}, {"#locked a1", true},     {"#text a: b", true},
      {"#attention a0 msg", true}, {"#curve_data0", false},   {"#modulator_output", false},
      {"#foo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Tag_Fixture f;
    f.show(f.target, c.tag);
    EXPECT_EQ(f.handled, c.handled);
  }
  Tag_Fixture f;
  f.show(f.target, "#foo");
  EXPECT_TRUE(f.h.records.empty());
  EXPECT_TRUE(f.h.texts.empty());
}

TEST(ParamTags, WarningAndLabelLines) {
  struct Case {
    const char* tag;
    Color_Id color;
  };
  // Both lines carry the same words, so the colour is what tells a warning from a label.
  for (const Case& c : {Case{"#warning Too hot", Color_Id::Attention}, Case{"#label Too hot", Color_Id::Text}}) {
    Tag_Fixture f;
    f.show(f.target, c.tag);
    const auto* t = f.h.text("Too hot");
    ASSERT_NE(t, nullptr) << c.tag;
    EXPECT_EQ(t->color, f.h.ctx->style.color(c.color)) << c.tag;
    // In the value column, right of the 14 + 184 + 4 label columns.
    EXPECT_GE(t->pen.x, 14 + 184 + 4);
  }
}

TEST(ParamTags, CurveDataDrawsTheCurveOfItsIndex) {
  Tag_Fixture f;
  f.curve(f.target, "First Curve", graph::Curve_Preset::All_on);
  f.curve(f.target, "Second Curve", graph::Curve_Preset::Ramp_up);
  f.show(f.target, "#curve_data1");
  EXPECT_FALSE(f.handled);
  EXPECT_NE(f.h.text("Second Curve"), nullptr);
  EXPECT_EQ(f.h.text("First Curve"), nullptr);
  EXPECT_TRUE(f.icon_rect("curve_grow_right").has_value());
  // Indices count from 0, so with two curves 2 is one past the end. Such a tag draws nothing and
  // is not an error.
  f.show(f.target, "#curve_data2");
  EXPECT_FALSE(f.handled);
  EXPECT_TRUE(f.h.texts.empty());
}

TEST(ParamTags, CurveFlipsAndPresets) {
  Tag_Fixture f;
  f.curve(f.target, "Curve", graph::Curve_Preset::Ramp_up);
  curve::Key_Array& keys = f.target->curve_datas[0].keys;
  ASSERT_GE(keys.size(), 2u);
  // The preset is made lopsided in value and in tangent, so that a flip has to change the snapshot
  // and a second one has to bring both back exactly.
  keys[0]->value = 0.25;
  keys[0]->tangents[1].delta_time = 0.1;
  auto snapshot = [&] {
    std::vector<std::array<double, 4>> out;
    for (const curve::Key* k : keys) out.push_back({k->position, k->value, k->tangents[0].delta_time, k->tangents[1].delta_time});
    return out;
  };
  const auto before = snapshot();
  f.click_icon(f.target, "#curve_data0", "curve_flip_horizontal");
  EXPECT_NE(snapshot(), before);
  f.click_icon(f.target, "#curve_data0", "curve_flip_horizontal");
  EXPECT_EQ(snapshot(), before);
  f.click_icon(f.target, "#curve_data0", "curve_flip_vertical");
  // The two horizontal flips have put the first key back in place with 0.25, so mirroring the
  // values gives 1 - 0.25 = 0.75.
  EXPECT_DOUBLE_EQ(keys[0]->value, 0.75);

  // "##Up" whatever the keys were.
  Node_Tabbed* other = f.add<Node_Tabbed>();
  // The second node is never clicked. Its curve, set to the preset directly, is the model for what
  // the button must produce.
  f.curve(other, "Curve", graph::Curve_Preset::Ramp_up);
  // The target's keys are first set to another preset, so a click that did nothing could not pass
  // for a match.
  graph::set_curve_preset(f.target, 0, graph::Curve_Preset::All_off);
  f.click_icon(f.target, "#curve_data0", "curve_grow_right");
  const curve::Key_Array& want = other->curve_datas[0].keys;
  ASSERT_EQ(keys.size(), want.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i]->position, want[i]->position);
    EXPECT_EQ(keys[i]->value, want[i]->value);
  }
}

TEST(ParamTags, ModulatorOutputSamplesThreeSecondsAndListsDrivenParameters) {
  Tag_Fixture f;
  f.pctx.time = 2.0;
  Node_Probe* probe = f.add<Node_Probe>();
  f.show(probe, "#modulator_output");
  EXPECT_FALSE(f.handled);
  ASSERT_EQ(g_probe_times.size(), 48u);
  // The 48 samples are 3 / 48 = 0.0625 seconds apart, from 2.0 to 4.9375, and the end at 5.0 is
  // not sampled. The fraction is computed in float here too, because a double fraction would
  // differ by more than the comparison allows.
  for (int k = 0; k < 48; ++k) EXPECT_DOUBLE_EQ(g_probe_times[size_t(k)], 2.0 + 3.0 * double(float(k) / 48.0f));
  // Without links every plot is dim.
  const qui_renderer::Color text = f.h.ctx->style.color(Color_Id::Text);
  // Only antialiased lines in the full text colour are counted, so dimmed plots add nothing.
  auto text_lines = [&] {
    size_t n = 0;
    for (const auto& r : f.h.records)
      if (r.kind == qui_renderer::Prim_Kind::Line_AA && r.color == text) ++n;
    return n;
  };
  EXPECT_EQ(text_lines(), 0u);

  // Linked to one real: X is drawn normally, Y and Z dimmed; the driven
  // parameters follow in the order of their nodes' ids.
  Node_Tabbed* high = f.add<Node_Tabbed>();
  // The node with the higher id is created and linked first. If the list followed the order of
  // links, "high one" would be on top and the check of the pen positions would fail.
  graph::set_node_id(f.graph, high, 500);
  high->parameter_label_overrides[T_C0] = "high one";
  graph::set_node_id(f.graph, f.target, 300);
  f.target->parameter_label_overrides[T_C0] = "low one";
  f.drive(probe, high, T_C0);
  f.drive(probe, f.target, T_C0);
  f.show(probe, "#modulator_output");
  // A plot joins its 48 samples with 47 lines. One full plot is expected even though two
  // parameters are linked, since both take a single real.
  EXPECT_EQ(text_lines(), 47u);
  const auto* low_label = f.h.text("low one");
  const auto* high_label = f.h.text("high one");
  ASSERT_NE(low_label, nullptr);
  ASSERT_NE(high_label, nullptr);
  EXPECT_LT(low_label->pen.y, high_label->pen.y);
  EXPECT_FALSE(f.h.with_color(f.h.ctx->style.color(Color_Id::Background3)).empty());
  // A [3] real driven: all three plots in full.
  f.drive(probe, f.target, T_VEC);
  f.show(probe, "#modulator_output");
  // The links to single reals are still there, so one driven parameter with three components is
  // enough to show all three plots in full.
  EXPECT_EQ(text_lines(), 3 * 47u);
}

TEST(ParamTags, ModulatorBaseEditsInTheDrivenParametersTerms) {
  Tag_Fixture f;
  auto* constant = f.add<graph::Node_Constant>();
  constant->value = {0, 0, 0};  // the middle of [-100, 100]
  f.drive(constant, f.target, T_C0);  // [0, 10]
  const auto base = constant->info->parameter_name_map.at("value");
  f.show(constant, "#modulator_base value");
  EXPECT_TRUE(f.handled);
  // The base's 0 is halfway through -100 to 100, and halfway through the driven 0 to 10 is 5.
  EXPECT_NE(f.h.text("5"), nullptr);
  // The base's own description is back and its value unchanged.
  EXPECT_EQ(graph::get_parameter_info(constant->info, base)->min, -100);
  EXPECT_EQ(constant->value[0], 0);
  // Typed 7.5 in driven units stores 50 in the base's own.
  const int32_t y = f.h.ctx->style.size(Size_Id::Height) / 2;
  f.h.move({290, y});
  f.show(constant, "#modulator_base value");
  f.h.press();
  f.show(constant, "#modulator_base value");
  f.h.release();
  f.show(constant, "#modulator_base value");
  f.show(constant, "#modulator_base value");
  f.h.type("7.5");  // typed entry starts with the value selected
  f.show(constant, "#modulator_base value");
  f.h.tap(Key::Return);
  f.show(constant, "#modulator_base value");
  // 7.5 is 0.75 of the driven range, and 0.75 of the way from -100 to 100 is -100 + 150 = 50.
  EXPECT_NEAR(constant->value[0], 50, 1e-9);
}

TEST(ParamTags, AMidiBaseKeepsItsNeighboursWhenTheDrivenTypeIsWider) {
  Tag_Fixture f;
  auto* midi = f.add<graph::Node_Midi>();
  // These values serve as markers. The base is a single number while the driven parameter has
  // three components, so a row that wrote back as many numbers as the driven type has would
  // overwrite them.
  midi->amount_solo = 11;
  midi->decay_rate_solo = 22;
  midi->base_solo = 0.5;
  f.drive(midi, f.target, T_VEC);
  f.show(midi, "#modulator_base base_solo");
  EXPECT_TRUE(f.handled);
  EXPECT_EQ(midi->amount_solo, 11);
  EXPECT_EQ(midi->decay_rate_solo, 22);
  EXPECT_EQ(midi->base_solo, 0.5);
  // Driving a colour: the same.
  Node_Tabbed* other = f.add<Node_Tabbed>();
  // The old link is removed first, so that the colour parameter is the only one the base is shown
  // for.
  graph::unlink_pin(midi->outputs[0], f.target->parameter_pins.at(T_VEC));
  f.drive(midi, other, T_COLOR);
  f.show(midi, "#modulator_base base_solo");
  EXPECT_EQ(midi->amount_solo, 11);
  EXPECT_EQ(midi->decay_rate_solo, 22);
}

TEST(ParamTags, LockedTextAndAttentionRows) {
  Tag_Fixture f;
  // The extra blanks around "b" are part of the test: name and text are looked up without them.
  f.show(f.target, "#text a:  b  ");
  EXPECT_NE(f.h.text("a"), nullptr);
  EXPECT_NE(f.h.text("b"), nullptr);
  Rect after;
  f.frame([&] {
    param_tag_widgets(f.h.ctx, &f.pctx, f.target, {}, "#text nocolon");
    // Asking for the next cell in the same frame shows whether the tag used up any layout. A full
    // width row of standard height means that the text without a colon left none of it half
    // filled.
    after = layout_next(f.h.ctx);
  });
  EXPECT_TRUE(f.h.texts.empty());
  EXPECT_EQ(after.w, f.area.w);
  EXPECT_EQ(after.h, f.h.ctx->style.size(Size_Id::Height));

  // The first word after the tag names the parameter, and the rest of the line, blanks included,
  // is the message.
  f.show(f.target, "#attention a2 mind the gap please");
  EXPECT_NE(f.h.text("a2"), nullptr);
  const auto icon = f.icon_rect("attention_color");
  ASSERT_TRUE(icon.has_value());
  // Right of the row's last item (the bounds button, 560 wide into the row).
  EXPECT_GE(icon->x, 560);
  // The message is not in the row itself but appears when the pointer is on the icon, so the row
  // has to be shown once more after the move.
  f.h.move({int32_t(icon->x + icon->w / 2), int32_t(icon->y + icon->h / 2)});
  f.show(f.target, "#attention a2 mind the gap please");
  EXPECT_NE(f.h.text("mind the gap please"), nullptr);
}

}  // namespace
