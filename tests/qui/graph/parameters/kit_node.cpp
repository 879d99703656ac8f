/*
 * Describes two test node types to the graph library and builds the fixture that draws their
 * parameter rows. Kit_Registry fills in the parameter infos and registers both types; Row_Fixture
 * then puts one Node_Kit in a graph and prepares the context that param_row reads. A simulated
 * click goes from click_row through row_frame to frame, which wraps one harness frame in a layout.
 * The tab lists are globals, so a test's edits to them last until reset_tabbed_layout runs again.
 */
#include "kit_node.h"

#include "qui/layout.h"
#include "qui/window.h"

using namespace graph;

GRAPH_DESCRIBE_ENUM(Kit_Mode, "tests", {"Soft", Kit_Mode::Soft}, {"Medium", Kit_Mode::Medium},
                    {"Hard", Kit_Mode::Hard})
GRAPH_DESCRIBE_RECORD(Node_Kit, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(amount), GRAPH_FIELD(count),
                      GRAPH_FIELD(pair), GRAPH_FIELD(itriple), GRAPH_FIELD(mmf), GRAPH_FIELD(dims), GRAPH_FIELD(rgb),
                      GRAPH_FIELD(rgba), GRAPH_FIELD(flag), GRAPH_FIELD(mode), GRAPH_FIELD(mode_buttons),
                      GRAPH_FIELD(text), GRAPH_FIELD(bools), GRAPH_FIELD(wide), GRAPH_FIELD(hundred),
                      GRAPH_FIELD(fixed))

GRAPH_DESCRIBE_RECORD(Node_Tabbed, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(a0), GRAPH_FIELD(a1),
                      GRAPH_FIELD(a2), GRAPH_FIELD(b0), GRAPH_FIELD(b1), GRAPH_FIELD(c0), GRAPH_FIELD(vec),
                      GRAPH_FIELD(color), GRAPH_FIELD(mode))

std::vector<std::string> g_tabbed_tabs;
std::unordered_map<std::string, std::vector<std::string>> g_tabbed_keys;

// Both globals are replaced whole, so a tab that a test has added disappears as well.
void reset_tabbed_layout() {
  g_tabbed_tabs = {"Main", "Time Control", "Extra"};
  g_tabbed_keys = {{"Main", {"a0", "a1", "a2", "#label hello"}},
                   {"Time Control", {"b0", "b1"}},
                   {"Extra", {"c0", "vec", "color", "mode", "#space", "not_a_parameter"}}};
}

namespace {

void tabbed_tabs(Node*, std::vector<std::string>* out) { *out = g_tabbed_tabs; }
// An unknown tab leaves *out as the caller passed it. The name is copied to a std::string because
// the map's find takes its key type, not a view.
void tabbed_parameters(Node*, std::string_view tab, std::vector<std::string>* out) {
  const auto it = g_tabbed_keys.find(std::string(tab));
  if (it != g_tabbed_keys.end()) *out = it->second;
}

// The label equals the name, which lets tests find a row by its parameter's name. The range
// defaults to [0, 1].
Parameter_Info make_param(std::string name, Parameter_Variant def, double min = 0, double max = 1) {
  Parameter_Info p;
  p.name = name;
  p.label = name;
  p.default_value = std::move(def);
  p.min = min;
  p.max = max;
  return p;
}

}  // namespace

// The parameters must stay in the order of the K_ and T_ enumerations, which tests use as indexes
// into these lists. For example, K_WIDE is 13 and "wide" is the fourteenth entry.
Kit_Registry::Kit_Registry() {
  info.label = "Kit";
  info.parameters = {
      make_param("amount", 0.25),
      make_param("count", Integer{2}, 0, 10),
      make_param("pair", std::array<f64, 2>{1, 2}, 0, 10),
      make_param("itriple", std::array<Integer, 3>{Integer{1}, Integer{2}, Integer{3}}, 0, 10),
      make_param("mmf", Min_Max_Float{1, 2}, 0, 10),
      make_param("dims", Image_Dimensions{Integer{1920}, Integer{1080}}, 1, 8192),
      make_param("rgb", Color_Rgb{1, 0.5, 0}),
      make_param("rgba", Color_Rgba{0.1, 0.2, 0.3, 0.4}),
      make_param("flag", false),
      make_param("mode", Kit_Mode::Soft),
      make_param("mode_buttons", Kit_Mode::Medium),
      make_param("text", "hello"),
      make_param("bools", std::array<bool, 3>{true, false, true}),
      make_param("wide", 0.0, -10, 30),
      make_param("hundred", 50.0, 0, 100),
      make_param("fixed", 1.0, 0, 10),
  };
  // These settings index into the list, so they must follow its assignment.
  info.parameters[K_AMOUNT].description = "How much";
  info.parameters[K_WIDE].exponent = 2;
  info.parameters[K_MODE_BUTTONS].enum_as_buttons = true;
  info.parameters[K_HUNDRED].bounds_mode = 1;
  info.parameters[K_FIXED].no_overrides = true;
  tabbed_info.label = "Tabbed";
  tabbed_info.parameters = {
      make_param("a0", 0.5), make_param("a1", 0.5), make_param("a2", 0.5),
      make_param("b0", 0.5), make_param("b1", 0.5), make_param("c0", 1.0, 0, 10),
      make_param("vec", std::array<f64, 3>{1, 2, 3}, 0, 10), make_param("color", Color_Rgb{1, 0.5, 0}),
      make_param("mode", Kit_Mode::Soft),
  };
  tabbed_info.parameters[T_VEC].unit = "m";
  tabbed_info.vtable.get_tabs = tabbed_tabs;
  tabbed_info.vtable.get_parameters = tabbed_parameters;
  // Every fixture builds a registry, so every test starts from the default tabs.
  reset_tabbed_layout();
  registry_init(&registry, nullptr);
  registry_add_node(&registry, type_of<Node_Kit>(), &info);
  registry_add_node(&registry, type_of<Node_Tabbed>(), &tabbed_info);
}

Row_Fixture::Row_Fixture() {
  graph = new_context(&kit.registry);
  node = new_node<Node_Kit>(&kit.registry);
  // A constructor cannot use gtest's ASSERT macros, so a failure here ends the program.
  if (!add_node_without_selecting(graph, node)) std::abort();
  for (std::string_view icon : {"circle", "keyframe_active", "node_graph", "param_random", "reset", "random",
                                "star_outlined", "star_filled", "bounds_override", "checkbox_true", "checkbox_false",
                                "scroll_down", "delete", "add_button", "attention_small", "empty_node_details"})
    h.add_icon(icon, qui::Icon_Scale::x100, {12, 12});
  // The context points at members of this fixture, so the fixture must stay at one address while
  // the context is in use.
  pctx.graph = graph;
  pctx.image_dimension_presets = &presets;
  pctx.color_presets = &color_presets;
  pctx.onboarding_rects = &tour_rects;
  pctx.dialogs = &dialogs;
  pctx.time = 2.0;
  // These two are globals that outlive a fixture, so a rename left open by one test would
  // otherwise carry over into the next.
  qui_graph_parameters::rename_state = {};
  qui_graph_parameters::preset_naming_state = {};
}

// The body runs before the members are destroyed, so the graph is gone before the destructor of
// kit finishes the registry.
Row_Fixture::~Row_Fixture() { delete_context(graph, true); }

void Row_Fixture::frame(const std::function<void()>& body) {
  h.frame([&] {
    qui::push_layout(h.ctx, area, {0, 0});
    body();
    qui::drop_layout(h.ctx);
  });
}

void Row_Fixture::row_frame(int64_t index, qui::Widget_Opts flags) {
  frame([&] {
    // Recorded before param_row pushes its own scope, so that row_scope can repeat the hash after
    // the frame.
    enclosing = h.ctx->id_stack.empty() ? qui::ID_SEED : h.ctx->id_stack.back();
    qui_graph_parameters::param_row(h.ctx, &pctx, node, index, {}, flags);
  });
}

void Row_Fixture::click_row(int64_t index, qui::Vec2i p, qui::Mouse_Button button) {
  h.move(p);
  row_frame(index);
  row_frame(index);  // a popup under the mouse is hovered from the second frame
  // Press and release get a frame each, so the row sees both changes of the button.
  h.press(button);
  row_frame(index);
  h.release(button);
  row_frame(index);
}

// The address must be that of the Node base, and adding the index gives each row of a node its own
// scope. The result depends on enclosing, so it matches the row drawn last.
uint64_t Row_Fixture::row_scope(int64_t index) const {
  return (enclosing ^ (uint64_t(reinterpret_cast<uintptr_t>(static_cast<graph::Node*>(node))) + uint64_t(index))) *
         qts::FNV64_PRIME;
}

// Call it after the row has been drawn, because the window's id is hashed from the row's scope.
qui::Window* Row_Fixture::window(std::string_view name, int64_t index) {
  return qui::get_window_by_id(h.ctx, qui::hash_label(row_scope(index), name), {qui::Widget_Opt::Closed});
}
