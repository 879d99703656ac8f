// The main window's node-details section and floating parameter windows with
// the program's own parameter widgets, over the default project on the null
// back end at 1700 x 900. The other parts of the frame stay stand-ins, so
// only the parameter panels draw anything real.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "flamelux2/config.h"
#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/layouts.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_nodes.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "main_window_state.h"
#include "project_fixture.h"
#include "qui/app_hooks.h"
#include "qui/graph/graph/graph_options.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/window.h"
#include "support/main_window/stand_in_parts.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
namespace pt = qui_panel_tree;
using qui::Rect;

class Node_Details : public Project_Test {
 protected:
  ui_harness::Harness h{{.window_size = {1700, 900}}};

  void SetUp() override {
    Project_Test::SetUp();
    install_default_project_file(builtin_default_project_file());
    flamelux2::delete_project(project);
    project = new_default_project();
    ASSERT_NE(project, nullptr);
    current_project = project;
    init_ui_node_registry();
    test_support::reset_main_window_state();
    // Everything but the parameter widgets stays a stand-in; those are the
    // program's.
    const Main_Window_Parts program = program_main_window_parts();
    Main_Window_Parts& p = main_window_parts;
    p = stand_in_main_window_parts();
    // The graph widget would publish its own selection over the test's.
    p.graph = [](qui::Context* ctx, graph::Graph_Context*, qui_graph_graph::Graph_Options*, std::string*, bool) {
      qui::layout_next(ctx);
    };
    p.parameters_node = program.parameters_node;
    p.parameters_multiedit = program.parameters_multiedit;
    p.empty_node_details = program.empty_node_details;
    p.parameters_list = program.parameters_list;
    p.empty_state_message = program.empty_state_message;
    p.no_search_results = program.no_search_results;
    p.node_header = program.node_header;
    p.header_button = program.header_button;
    p.param_row = program.param_row;
    p.node_entry_button = program.node_entry_button;
    p.param_row_cycler_and_label = program.param_row_cycler_and_label;
    p.param_label = program.param_label;
    p.random_range_slider = program.random_range_slider;
    p.param_value_widget = program.param_value_widget;
    p.param_reset_random_buttons = program.param_reset_random_buttons;
  }
  void TearDown() override {
    main_window_parts = stand_in_main_window_parts();
    current_project = nullptr;
    graph_selection.clear();
    node_details_search.clear();
    config::pending_window.clear();
    Project_Test::TearDown();
  }

  // One frame of the main window; `before` runs first inside it.
  void frame(const std::function<void(qui::Context*)>& before = {}) {
    h.frame([&] {
      h.ctx->window_bounds.y += 38;
      h.ctx->window_bounds.h -= 38;
      if (before) before(h.ctx);
      ui_main(h.ctx);
    });
  }
  graph::Node* node_of(graph::Type_Id type) {
    for (graph::Node* n : project->graph->nodes)
      if (n->info->type == type) return n;
    ADD_FAILURE() << "no such node in the default project";
    return nullptr;
  }
  // As the graph widget publishes a selection: the active node only when
  // exactly one node is selected.
  void select(std::initializer_list<graph::Node*> nodes) {
    graph_selection.clear();
    for (graph::Node* n : nodes) graph_selection.push_back(n->id);
    project->graph->active_node_id = nodes.size() == 1 ? (*nodes.begin())->id : 0;
  }
  bool empty_state_shown() {
    for (const ui_harness::Text_Record& t : h.texts)
      if (t.text.starts_with("To view and edit parameters") && text_in(t.text, leaf(pt::PARAMETERS_ID))) return true;
    return false;
  }
  Rect leaf(pt::Id id) { return panel_tree.rects.at(panel_tree.handles.at(id)); }
  // The first text equal to `text` whose pen lies in `area`.
  const ui_harness::Text_Record* text_in(std::string_view text, Rect area) {
    for (const ui_harness::Text_Record& t : h.texts)
      if (t.text == text && t.pen.x >= float(area.x) && t.pen.x < float(area.x + area.w) && t.pen.y >= float(area.y) &&
          t.pen.y < float(area.y + area.h))
        return &t;
    return nullptr;
  }
  void click(qui::Vec2i at) { h.click_at(at, [&] { frame(); }); }
  void enter(std::string_view typed) { h.enter(typed, [&] { frame(); }); }
  int64_t index_of(graph::Node* node, std::string_view name) {
    const auto it = node->info->parameter_name_map.find(std::string(name));
    EXPECT_NE(it, node->info->parameter_name_map.end()) << name;
    return it == node->info->parameter_name_map.end() ? -1 : it->second;
  }
};

TEST_F(Node_Details, SelectedNodeShowsItsRowsAndADragEditsTheValue) {
  auto* ground = static_cast<nodes::Node_Ground*>(node_of(graph::type_of<nodes::Node_Ground>()));
  ASSERT_NE(ground, nullptr);
  select({ground});
  frame();
  frame();
  const Rect section = leaf(pt::PARAMETERS_ID);
  const int64_t distance = index_of(ground, "ground_distance");
  const std::string label(graph::get_parameter_label(ground, distance));
  ASSERT_NE(text_in(label, section), nullptr) << label;
  EXPECT_EQ(h.text("parameters_node"), nullptr);  // not the stand-in's name
  // The section hands the real panel the tours' registry: its rows are there.
  const auto row = tour_rects.find("node_details/parameters/ground_distance");
  ASSERT_NE(row, tour_rects.end());
  const Rect r = row->second;
  EXPECT_GE(r.x, section.x);
  EXPECT_LE(r.x + r.w, section.x + section.w);

  // Drag the value to the right, past the cycler and the label.
  const double before = ground->ground_distance;
  const int32_t x = r.x + 22 + 184 + 40, y = r.y + r.h / 2;
  h.move({x, y});
  frame();
  frame();
  h.press();
  frame();
  h.move({x + 120, y});
  frame();
  h.release();
  frame();
  EXPECT_GT(ground->ground_distance, before);
}

TEST_F(Node_Details, TagRowsOfTheSelectedNodeAreDrawn) {
  // The Simulation node's first tab opens with its grid-size tag row.
  graph::Node* simulation = node_of(graph::type_of<nodes::Node_Simulation>());
  ASSERT_NE(simulation, nullptr);
  select({simulation});
  frame();
  frame();
  EXPECT_NE(text_in("Current Size", leaf(pt::PARAMETERS_ID)), nullptr);
}

TEST_F(Node_Details, TwoNodesOfOneTypeShowTheMultiNodeEditor) {
  auto* light = static_cast<nodes::Node_Light_Directional*>(node_of(graph::type_of<nodes::Node_Light_Directional>()));
  ASSERT_NE(light, nullptr);
  auto* second = static_cast<nodes::Node_Light_Directional*>(add(light->info->type));
  second->light_azimuth = light->light_azimuth + 10;  // the one value they disagree on
  select({light, second});
  frame();
  frame();
  const Rect section = leaf(pt::PARAMETERS_ID);
  EXPECT_NE(text_in("Multi", section), nullptr);
  EXPECT_EQ(h.text("parameters_multiedit"), nullptr);  // not the stand-in's name
  EXPECT_FALSE(empty_state_shown());
  // Two nodes of different types: no editor, and no single node to show.
  select({node_of(graph::type_of<nodes::Node_Ground>()), light});
  frame();
  frame();
  EXPECT_EQ(text_in("Multi", section), nullptr);
  EXPECT_TRUE(empty_state_shown());
}

TEST_F(Node_Details, NoActiveNodeShowsTheEmptyState) {
  select({});
  frame();
  frame();
  EXPECT_TRUE(empty_state_shown());
}

TEST_F(Node_Details, SearchFiltersTheRowsAndClearSearchEmptiesIt) {
  auto* ground = node_of(graph::type_of<nodes::Node_Ground>());
  select({ground});
  frame();
  const std::string shadow_label(graph::get_parameter_label(ground, index_of(ground, "ground_shadow")));
  node_details_search = "distance";
  frame();
  frame();
  const Rect section = leaf(pt::PARAMETERS_ID);
  EXPECT_EQ(text_in(shadow_label, section), nullptr);
  // The matched part of the remaining row's label stands out.
  const ui_harness::Text_Record* match = text_in("distance", section);
  ASSERT_NE(match, nullptr);
  const qui::Color lit = h.ctx->style.color(qui::Color_Id::Text_Highlight);
  EXPECT_EQ(match->color, ui_harness::rgba(lit.r, lit.g, lit.b, lit.a));

  // Nothing matches: "Clear Search" empties the section's own search text.
  node_details_search = "no parameter is called this";
  frame();
  frame();
  const ui_harness::Text_Record* clear = text_in("Clear Search", section);
  ASSERT_NE(clear, nullptr);
  h.move({int32_t(clear->pen.x) + 4, int32_t(clear->pen.y) - 3});
  frame();
  h.click();
  frame();
  EXPECT_EQ(node_details_search, "");
}

TEST_F(Node_Details, FavoritesListStarredRowsAndClearAllEmptiesIt) {
  auto* ground = node_of(graph::type_of<nodes::Node_Ground>());
  const int64_t shadow = index_of(ground, "ground_shadow");
  ground->parameter_favorites[shadow] = true;
  select({});
  frame([](qui::Context* ctx) { qui::perform_shortcut(ctx, "switch-tab-to-favorites"); });
  frame();
  EXPECT_EQ(node_details_tab, 1);
  const Rect section = leaf(pt::PARAMETERS_ID);
  EXPECT_NE(text_in(std::string(graph::get_parameter_label(ground, shadow)), section), nullptr);
  EXPECT_EQ(text_in(std::string(graph::get_parameter_label(ground, index_of(ground, "ground_distance"))), section),
            nullptr);
  const ui_harness::Text_Record* clear = text_in("Clear All", section);
  ASSERT_NE(clear, nullptr);
  h.move({int32_t(clear->pen.x) + 4, int32_t(clear->pen.y) - 3});
  frame();
  h.click();
  frame();
  EXPECT_TRUE(ground->parameter_favorites.empty());
}

TEST_F(Node_Details, FloatingWindowShowsTheNodesRows) {
  auto* ground = node_of(graph::type_of<nodes::Node_Ground>());
  select({});  // the section shows nothing of the node
  frame();
  config::pending_window = parameter_window_title(ground);
  frame();
  frame();
  const qui::Window* window =
      qui::get_window(h.ctx, "parameters:" + std::to_string(ground->id), {qui::Widget_Opt::Closed});
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->open);
  const std::string label(graph::get_parameter_label(ground, index_of(ground, "ground_distance")));
  EXPECT_NE(text_in(label, window->rect), nullptr) << label;
  EXPECT_EQ(text_in(label, leaf(pt::PARAMETERS_ID)), nullptr);
}

// An enumeration's drop-down in Node Details closes on Escape, each time it
// is opened, with input queued as the platform layer sends it; the choice
// stays what it was.
TEST_F(Node_Details, EscapeClosesAnOpenDropDown) {
  auto* simulation = static_cast<nodes::Node_Simulation*>(node_of(graph::type_of<nodes::Node_Simulation>()));
  ASSERT_NE(simulation, nullptr);
  select({simulation});
  frame();
  frame();
  const auto row = tour_rects.find("node_details/parameters/requested_upscaling");
  ASSERT_NE(row, tour_rects.end());
  const Rect r = row->second;
  const auto before = simulation->requested_upscaling;
  h.queue_input(true);
  h.move({r.x + 22 + 184 + 40, r.y + r.h / 2});
  frame();
  for (int opening = 0; opening < 3; ++opening) {
    SCOPED_TRACE(opening);
    h.click();
    frame();
    frame();
    ASSERT_NE(h.text("X4"), nullptr) << "the list is open";
    h.tap(qui::Key::Escape);
    frame();
    frame();
    EXPECT_EQ(h.text("X4"), nullptr) << "the list is closed";
  }
  EXPECT_EQ(simulation->requested_upscaling, before);
}

// A voxel count typed far beyond what a field holds is brought in to what a
// grid holds, and the note under the grid's rows names the number typed,
// not the field's own limit, which it tells in place of the field's note.
// Camera: a word typed into Field of view is refused, and its note lies
// under that row, over Display resolution. A click on W (after a click on
// the panel's empty side, or straight away) opens W, and 300 typed there
// lands; the refused field keeps its value.
TEST_F(Node_Details, AfterARefusedValueTheNextRowTakesItsClickAndItsValue) {
  for (const bool click_beside_first : {false, true}) {
    SCOPED_TRACE(click_beside_first ? "a click on the panel's empty side first" : "straight to W");
    auto* camera = static_cast<nodes::Node_Camera*>(node_of(graph::type_of<nodes::Node_Camera>()));
    ASSERT_NE(camera, nullptr);
    camera->display_resolution = {{256.0}, {256.0}};
    const double fov = camera->exposed.field_of_view;
    select({camera});
    frame();
    frame();
    // The camera's rows start below the section's view: the wheel brings
    // both rows into it.
    const Rect section = leaf(pt::PARAMETERS_ID);
    const auto rows_shown = [&] {
      const auto r = tour_rects.find("node_details/parameters/display_resolution");
      return r != tour_rects.end() && r->second.y + r->second.h + 60 < section.y + section.h;
    };
    h.move({section.x + section.w / 2, section.y + section.h / 2});
    for (int i = 0; i < 40 && !rows_shown(); ++i) {
      h.wheel(0, -1);
      frame();
      frame();
    }
    for (int i = 0; i < 30; ++i) frame();  // the scroll eases in
    ASSERT_TRUE(rows_shown());
    const auto fov_row = tour_rects.find("node_details/parameters/exposed.field_of_view");
    ASSERT_NE(fov_row, tour_rects.end());
    const Rect f = fov_row->second;
    const Rect resolution = tour_rects.at("node_details/parameters/display_resolution");
    click({f.x + 22 + 184 + 40, f.y + f.h / 2});
    ASSERT_NE(h.ctx->text_edit_state.id, 0u) << "typed entry of Field of view";
    enter("abc");
    bool told = false;
    for (const ui_harness::Text_Record& t : h.texts) told = told || t.text.starts_with("Not a number");
    ASSERT_TRUE(told);
    if (click_beside_first) click({section.x + section.w - 4, f.y + f.h / 2});
    const ui_harness::Text_Record* w = text_in("256", resolution);
    ASSERT_NE(w, nullptr);
    click({int32_t(w->pen.x) + 4, int32_t(w->pen.y) - 3});
    ASSERT_NE(h.ctx->text_edit_state.id, 0u) << "typed entry of W";
    enter("300");
    EXPECT_EQ(camera->display_resolution.w.value, 300);
    EXPECT_EQ(camera->display_resolution.h.value, 256);
    EXPECT_EQ(camera->exposed.field_of_view, fov);
    h.move({section.x + 4, section.y + 4});
    frame();
    frame();
  }
}

TEST_F(Node_Details, AVoxelCountTypedBeyondAnyFieldIsToldAsTyped) {
  auto* simulation = static_cast<nodes::Node_Simulation*>(node_of(graph::type_of<nodes::Node_Simulation>()));
  ASSERT_NE(simulation, nullptr);
  select({simulation});
  frame();
  frame();
  const ui_harness::Text_Record* x = text_in("128", leaf(pt::PARAMETERS_ID));
  ASSERT_NE(x, nullptr);
  h.move({int32_t(x->pen.x) + 4, int32_t(x->pen.y) - 3});
  frame();
  h.key_down(qui::Key::Left_Ctrl);
  h.press();
  frame();
  h.release();
  frame();
  frame();
  ASSERT_NE(h.ctx->text_edit_state.id, 0u) << "typed entry started";
  h.tap(qui::Key::A);
  h.key_up(qui::Key::Left_Ctrl);
  h.type("1e40");
  frame();
  h.tap(qui::Key::Return);
  frame();
  frame();
  frame();
  EXPECT_EQ(simulation->requested_num_voxels[0].value, nodes::MAX_VOXELS_PER_AXIS);
  EXPECT_NE(h.text("1e+40 voxels is more than a grid holds on an axis: 2048 is used."), nullptr);
  for (const ui_harness::Text_Record& t : h.texts) {
    EXPECT_EQ(t.text.find("1000000000000"), std::string::npos) << t.text;
    EXPECT_EQ(t.text.find("beyond the largest number a field holds"), std::string::npos) << t.text;
  }
}

}  // namespace

