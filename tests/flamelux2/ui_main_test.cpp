// The main window on the null back end at 1700 x 900: its frame, the panel
// sections and their headers, the graph widget's requests, the viewport and
// node-details sections, the floating windows and the import of a file into
// a node. The parts other panels own are recording fakes.
#include "flamelux2/ui_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_preview.h"
#include "flamelux2/export_progress.h"
#include "flamelux2/export_state.h"
#include "flamelux2/layouts.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_capture_preview.h"
#include "flamelux2/ui_nodes.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "main_window_state.h"
#include "project_fixture.h"
#include "qts/version.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/textbox.h"
#include "qui/window.h"
#include "support/main_window/stand_in_parts.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
namespace pt = qui_panel_tree;
using qui::Rect;
using qui_graph_graph::Graph_Request_Kind;

// What the fakes saw.
struct Seen {
  std::vector<std::string> calls;           // the stand-ins' log
  std::map<std::string, Rect> cells;        // the cell each fake part took, by name
  // The request the fake graph widget makes, and what it found on entry.
  Graph_Request_Kind kind = Graph_Request_Kind::Export_Nodes;
  graph::Type_Id type = nullptr;
  std::vector<graph::Node*> nodes;
  uint64_t node_id = 0;
  std::string path;
  std::vector<bool> request_clear_on_entry;
  // The export pipeline.
  std::vector<std::vector<graph::Node*>> exports;
  std::vector<double> export_times;
  int cancels = 0;
  // The randomised list's cells: (widget, width), in order.
  std::vector<std::pair<std::string, int32_t>> random_cells;
  // The export preview's record and the frames the fake player found no
  // file held and "loaded" one.
  Export_Preview_State* preview = nullptr;
  int preview_loads = 0;
};
Seen seen;

// The reload key the fake player marks its "file" with.
constexpr uint64_t HELD_KEY = 77;

// A fake part that takes its cell and remembers it under its name.
template <typename... A>
void take(qui::Context* ctx, const std::string& name) {
  seen.cells[name] = qui::layout_next(ctx);
}

class Main_Window : public Project_Test {
 protected:
  ui_harness::Harness h{{.window_size = {1700, 900}}};

  void SetUp() override {
    Project_Test::SetUp();
    seen = Seen{};
    current_project = project;
    test_support::reset_main_window_state();
    status_bar_items.clear();
    vexil_sharex_mode = false;
    vexil_sharex_width = vexil_sharex_height = 512;
    export_state = {};
    stand_in_log = &seen.calls;
    Main_Window_Parts& p = main_window_parts;
    p = stand_in_main_window_parts();
    p.menu_bar = [](qui::Context* ctx) { take(ctx, "menu_bar"); };
    p.debug_panel = [](qui::Context* ctx) { take(ctx, "debug"); };
    p.home_screen = [](qui::Context* ctx) { take(ctx, "home_screen"); };
    p.timeline = [](qui::Context* ctx) { take(ctx, "timeline"); };
    // The Export tab's player, without files or GL: it holds a "file" as
    // its reload key; the program's release lets go of it.
    p.export_preview = [](qui::Context* ctx, qui::Rect, Export_Preview_State* state) {
      take(ctx, "export_preview");
      seen.preview = state;
      if (state->loaded_key == 0) ++seen.preview_loads;
      state->loaded_key = HELD_KEY;
    };
    p.release_export_preview = program_main_window_parts().release_export_preview;
    p.graph = [](qui::Context* ctx, graph::Graph_Context*, qui_graph_graph::Graph_Options* o, std::string*, bool) {
      take(ctx, "graph");
      seen.request_clear_on_entry.push_back(o->request_kind == Graph_Request_Kind::Export_Nodes &&
                                            o->request_nodes.empty() && o->request_node_id == 0 &&
                                            o->request_type == nullptr && o->request_path.empty());
      o->request_kind = seen.kind;
      o->request_type = seen.type;
      o->request_nodes = seen.nodes;
      o->request_node_id = seen.node_id;
      o->request_path = seen.path;
    };
    cmdline_export_hooks.export_init = [](Export_State*, std::span<graph::Node* const> nodes, bool first, bool warn,
                                          double time) {
      EXPECT_FALSE(first);
      EXPECT_TRUE(warn);
      seen.exports.emplace_back(nodes.begin(), nodes.end());
      seen.export_times.push_back(time);
    };
    cmdline_export_hooks.export_cancel = [](Export_State*) { seen.cancels++; };
  }
  void TearDown() override {
    main_window_parts = stand_in_main_window_parts();
    stand_in_log = nullptr;
    cmdline_export_hooks = default_cmdline_export_hooks();
    current_project = nullptr;
    fullscreen_panel = FULLSCREEN_NONE;
    show_home_screen = false;
    show_debug_panel = false;
    config::preferences = {};
    config::pending_window.clear();
    graph_selection.clear();
    Project_Test::TearDown();
  }

  // One frame of the main window, as the per-frame update calls it: the
  // menu strip is kept out of the windows' bounds.
  bool frame(std::function<void()> before = {}) {
    bool playing = false;
    h.frame([&] {
      h.ctx->window_bounds.y += 38;
      h.ctx->window_bounds.h -= 38;
      if (before) before();
      playing = ui_main(h.ctx);
    });
    return playing;
  }
  Rect leaf(pt::Id id) { return panel_tree.rects.at(panel_tree.handles.at(id)); }
  // The centre of header button `i` of `n` of the section in `cell` (the
  // buttons end 4 pixels before the right edge, 20 wide each).
  static qui::Vec2i header_button(Rect cell, int i, int n) {
    return {cell.x + cell.w - 4 - (n - i) * 20 + 10, cell.y + 12};
  }
  // The pointer comes to rest first, so the widget under it is hovered.
  void click(qui::Vec2i at) {
    h.move(at);
    frame();
    h.click();
    frame();
  }
  // The first text equal to `text` whose pen lies in `area`.
  const ui_harness::Text_Record* text_in(std::string_view text, Rect area = {0, 0, 1700, 900}) {
    for (const ui_harness::Text_Record& t : h.texts)
      if (t.text == text && t.pen.x >= float(area.x) && t.pen.x < float(area.x + area.w) &&
          t.pen.y >= float(area.y) && t.pen.y < float(area.y + area.h))
        return &t;
    return nullptr;
  }
  // A point inside that text.
  qui::Vec2i text_at(std::string_view text, Rect area = {0, 0, 1700, 900}) {
    const ui_harness::Text_Record* t = text_in(text, area);
    EXPECT_NE(t, nullptr) << text;
    return t ? qui::Vec2i{int32_t(t->pen.x) + 4, int32_t(t->pen.y) - 3} : qui::Vec2i{0, 0};
  }
  bool drawn_rect(ui_harness::FRect r, qui::Color c) {
    for (const ui_harness::Record& rec : h.with_rect(r))
      if (rec.color == c) return true;
    return false;
  }
};

// ------------------------------------------------------------ the frame

TEST_F(Main_Window, FrameSplitsTheWindow) {
  const qui::Color divider = h.ctx->style.color(qui::Color_Id::Divider);
  const qui::Color background2 = h.ctx->style.color(qui::Color_Id::Background2);
  const std::string version = version_to_string();
  struct Case {
    bool home, debug;
    int32_t main_width;  // of the main area (and the status bar)
  };
  for (const Case c : {Case{false, false, 1700}, Case{false, true, 1359}, Case{true, false, 1700},
                       Case{true, true, 1359}}) {
    SCOPED_TRACE(testing::Message() << "home " << c.home << " debug " << c.debug);
    show_home_screen = c.home;
    show_debug_panel = c.debug;
    seen.cells.clear();
    frame();
    EXPECT_EQ(seen.cells.at("menu_bar"), (Rect{0, 0, 1700, 38}));
    if (c.debug)
      EXPECT_EQ(seen.cells.at("debug"), (Rect{1360, 39, 340, 861}));
    else
      EXPECT_FALSE(seen.cells.contains("debug"));
    // The strip's divider: hidden over the home screen.
    EXPECT_TRUE(drawn_rect({0, 38, 1700, 1}, c.home ? qui::Color{0, 0, 0, 0} : divider));
    if (c.home) {
      EXPECT_EQ(seen.cells.at("home_screen"), (Rect{0, 39, c.main_width, 861}));
      EXPECT_EQ(h.text(version), nullptr);  // no status bar
      EXPECT_TRUE(drawn_rect({0, 0, 1700, 900}, background2));
      EXPECT_FALSE(seen.cells.contains("graph"));
    } else {
      // The status bar is the bottom 24 units, its divider included.
      EXPECT_TRUE(drawn_rect({0, 876, float(c.main_width), 1}, divider));
      ASSERT_NE(h.text(version), nullptr);
      EXPECT_LT(h.text(version)->pen.x, float(c.main_width));
      EXPECT_GT(h.text(version)->pen.y, 876.f);
      // The tree fills the rest of the main area.
      EXPECT_EQ(leaf(pt::VIEWPORT_ID).x, 0);
      EXPECT_EQ(leaf(pt::VIEWPORT_ID).y, 39);
      const Rect params = leaf(pt::PARAMETERS_ID);
      EXPECT_EQ(params.x + params.w, c.main_width);
      EXPECT_EQ(params.y + params.h, 876);
      EXPECT_FALSE(drawn_rect({0, 0, 1700, 900}, background2));
    }
  }
}

TEST_F(Main_Window, StatusBarDrawsTheFramesItemsThenEmpties) {
  qui_status_bar::add_item(&status_bar_items, "Left Click", "Select");
  qui_status_bar::add_item(&status_bar_items, "Wheel", "");
  frame();
  ASSERT_NE(h.text("Left Click"), nullptr);
  ASSERT_NE(h.text("Select"), nullptr);
  ASSERT_NE(h.text("Wheel"), nullptr);
  EXPECT_LT(h.text("Left Click")->pen.x, h.text("Select")->pen.x);
  EXPECT_LT(h.text("Select")->pen.x, h.text("Wheel")->pen.x);
  EXPECT_EQ(h.text("Select")->color, h.ctx->style.color(qui::Color_Id::Dimmer));
  EXPECT_TRUE(status_bar_items.empty());
}

TEST_F(Main_Window, DroppedProjectFilesOpenInOrder) {
  for (const char* name : {"x.flare", "b.flare"}) ASSERT_TRUE(dump_project(project, path(name)));
  current_project = new_project_with_graph(graph::new_context(node_registry()));
  // Unedited, as the program makes it: the drops open without a question.
  undo::commit(&current_project->undo, current_project->graph);
  current_project->saved_version = current_project->undo.version;
  for (const std::string& p : {path("x.flare"), path("y.FLARE"), std::string(".flar"), path("b.flare")}) h.drop(p);
  frame();
  const auto& recent = config::preferences.recent_projects;
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_TRUE(recent[0].ends_with("/x.flare"));
  EXPECT_TRUE(recent[1].ends_with("/b.flare"));
  EXPECT_TRUE(current_project->file_path.ends_with("/b.flare"));
  delete_project(current_project);
}

// A project dropped while a number box is being edited: the box stores what
// was typed before the drop acts, so the unsaved-changes question comes, and
// Save writes the typed value (Cancel keeps it applied).
TEST_F(Main_Window, AProjectDroppedWhileAFieldIsEditedKeepsWhatWasTyped) {
  static nodes::Node_Simulation* sim;
  static constexpr uint64_t BOX = 4242;
  // The program's state outside a command-line export: the project's edits
  // are its history's.
  const Cmdline_Export_State saved_state = cmdline_export_state;
  cmdline_export_state = Cmdline_Export_State::Idle;
  for (const int answer : {0, 1}) {
    SCOPED_TRACE(answer == 0 ? "Save" : "Cancel");
    sim = add<nodes::Node_Simulation>();
    sim->timestep = 60;
    make_unedited();
    const std::string own = path("own.flare"), other = path("other.flare");
    ASSERT_TRUE(dump_project(project, own));
    ASSERT_TRUE(dump_project(project, other));
    project->file_path = own;
    // A field of the simulation's rate in the timeline's cell.
    main_window_parts.timeline = [](qui::Context* ctx) {
      const Rect cell = qui::layout_next(ctx);
      qui::number_textbox(ctx, BOX, {cell.x, cell.y, 200, 24}, &sim->timestep, "%v", 0, 0, {});
    };
    frame();
    h.ctx->text_edit_state.pending_number_edit = BOX;
    h.ctx->active_id = BOX;
    frame();
    ASSERT_EQ(h.ctx->text_edit_state.id, BOX);
    h.type("30");
    frame();
    EXPECT_EQ(sim->timestep, 60) << "stored before the box was left";
    h.drop(other);
    frame();
    ASSERT_EQ(current_project, project) << "replaced without asking";
    EXPECT_EQ(sim->timestep, 30);
    ASSERT_TRUE(queued_dialog.has_value());
    EXPECT_EQ(queued_dialog->title, "Save Project");
    answer_dialog(answer);
    if (answer == 0) {
      ASSERT_NE(current_project, project) << "the dropped project did not open after the save";
      project = current_project;  // the dropped one, which freed the saved one
      Load_Result saved = load_project_from_file(own);
      ASSERT_NE(saved.project, nullptr);
      const std::vector<nodes::Node_Simulation*> sims =
          graph::get_nodes_of_type<nodes::Node_Simulation>(saved.project->graph);
      ASSERT_EQ(sims.size(), 1u);
      EXPECT_EQ(sims[0]->timestep, 30);
      delete_project(saved.project);
    } else {
      EXPECT_EQ(current_project, project);
      EXPECT_EQ(sim->timestep, 30);
      EXPECT_TRUE(project_has_unsaved_changes(project));
    }
    queued_dialog.reset();
  }
  cmdline_export_state = saved_state;
}

TEST_F(Main_Window, PartsRunInFrameOrderAndStepTwentyOneDecidesPlaying) {
  use_software_cursor = true;
  show_onboarding_panel = true;
  project->playing = true;
  EXPECT_TRUE(frame());
  use_software_cursor = false;
  show_onboarding_panel = false;
  const std::vector<std::string> order = {"tutorial_gate",   "home_screen_release", "onboarding_panel",
                                          "software_cursor", "tutorial_runner",     "ui_preferences",
                                          "ui_project_settings", "windows_and_commands"};
  std::vector<std::string> got;
  for (const std::string& c : seen.calls)
    if (std::find(order.begin(), order.end(), c) != order.end()) got.push_back(c);
  EXPECT_EQ(got, order);
  // A reset stops the project time in that frame.
  EXPECT_FALSE(frame([&] { qui::perform_shortcut(h.ctx, "reset"); }));
  EXPECT_TRUE(frame());
}

// ------------------------------------------------------------ sections

TEST_F(Main_Window, TimelineZoomButtonReadsTheModifiers) {
  frame();
  const qui::Vec2i zoom = header_button(leaf(pt::TIMELINE_ID), 2, 4);
  struct Case {
    std::vector<qui::Key> held;
    std::string_view command;
  };
  const Case cases[] = {{{qui::Key::Left_Shift}, "reset-timeline-zoom"},
                        {{qui::Key::Left_Shift, qui::Key::Left_Ctrl}, "reset-curve-editor-zoom"},
                        {{}, "reset-curve-editor-zoom"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    h.move(zoom);
    frame();
    for (qui::Key k : c.held) h.key_down(k);
    h.click();
    bool taken = false, other = false;
    frame();
    // Performed commands stay pending for the rest of the frame's takers.
    h.frame([&] {
      taken = qui::consume_shortcut(h.ctx, c.command);
      other = qui::consume_shortcut(h.ctx, c.command == "reset-timeline-zoom" ? "reset-curve-editor-zoom"
                                                                               : "reset-timeline-zoom");
    });
    EXPECT_TRUE(taken);
    EXPECT_FALSE(other);
    for (qui::Key k : c.held) h.key_up(k);
    frame();
  }
}

TEST_F(Main_Window, FullScreenButtonsToggleTheirSection) {
  struct Case {
    pt::Id id;
    int button, buttons;  // the full-screen button and the header's count
    int number;
    std::string cell;  // the part that then fills the main area
  };
  const Case cases[] = {{pt::TIMELINE_ID, 3, 4, FULLSCREEN_TIMELINE, "timeline"},
                        {pt::GRAPH_ID, 5, 6, FULLSCREEN_GRAPH, "graph"},
                        {pt::VIEWPORT_ID, 0, 1, FULLSCREEN_VIEWPORT, ""},
                        {pt::PARAMETERS_ID, 1, 2, FULLSCREEN_NODE_DETAILS, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    frame();
    const Rect cell = leaf(c.id);
    click(header_button(cell, c.button, c.buttons));
    EXPECT_EQ(fullscreen_panel, c.number);
    seen.cells.clear();
    frame();
    if (!c.cell.empty()) {
      // Alone under its header (and the header's divider), as wide as the
      // main area.
      const Rect got = seen.cells.at(c.cell);
      EXPECT_EQ((std::array{got.x, got.y, got.w}), (std::array{0, 39 + 24 + 1, 1700}));
      EXPECT_EQ(seen.cells.size(), 2u);  // and the menu bar
    }
    // The same button, now at the main area's right end, returns to the tree.
    click(header_button({0, 39, 1700, 837}, c.button, c.buttons));
    EXPECT_EQ(fullscreen_panel, FULLSCREEN_NONE);
  }
}

TEST_F(Main_Window, GripStartsADragOnlyInTheTree) {
  frame();
  const Rect graph_cell = leaf(pt::GRAPH_ID);
  h.move({graph_cell.x + 9, graph_cell.y + 12});
  frame();
  h.press();
  frame();
  EXPECT_EQ(panel_tree.dragged, panel_tree.handles.at(pt::GRAPH_ID));
  h.release();
  frame();
  EXPECT_EQ(panel_tree.dragged, 0);

  fullscreen_panel = FULLSCREEN_GRAPH;
  const std::string before = pt::encode_layout(panel_tree);
  h.move({9, 39 + 12});
  frame();
  h.press();
  frame();
  EXPECT_EQ(panel_tree.dragged, 0);
  h.release();
  frame();
  EXPECT_EQ(pt::encode_layout(panel_tree), before);
}

TEST_F(Main_Window, GraphSearchCommandWaitsForTheGraph) {
  fullscreen_panel = FULLSCREEN_TIMELINE;
  bool left = false;
  frame([&] { qui::perform_shortcut(h.ctx, "search-node-graph"); });
  h.frame([&] { left = qui::consume_shortcut(h.ctx, "search-node-graph"); });
  EXPECT_TRUE(left);
  fullscreen_panel = FULLSCREEN_NONE;
  frame([&] { qui::perform_shortcut(h.ctx, "search-node-graph"); });
  h.frame([&] { left = qui::consume_shortcut(h.ctx, "search-node-graph"); });
  EXPECT_FALSE(left);
}

// ------------------------------------------------------------ graph requests

TEST_F(Main_Window, GraphRequestsAreCarriedOut) {
  auto* render_a = add<nodes::Node_Render>();
  auto* render_b = add<nodes::Node_Render>();
  auto* camera = add<nodes::Node_Camera>();
  auto* ground = add<nodes::Node_Ground>();
  project->current_render_node_id = render_a->id;
  project->camera_transition.active = true;

  // Export: the listed nodes, at the UI time; an empty list asks nothing.
  seen.kind = Graph_Request_Kind::Export_Nodes;
  seen.nodes = {render_a, render_b};
  frame();
  ASSERT_EQ(seen.exports.size(), 1u);
  EXPECT_EQ(seen.exports[0], (std::vector<graph::Node*>{render_a, render_b}));
  EXPECT_DOUBLE_EQ(seen.export_times[0], h.time());
  seen.nodes.clear();
  frame();
  EXPECT_EQ(seen.exports.size(), 1u);

  seen.kind = Graph_Request_Kind::Cancel_Export;
  frame();
  EXPECT_EQ(seen.cancels, 1);

  // Current nodes, set and cleared.
  seen.kind = Graph_Request_Kind::Set_Current_Node;
  seen.type = graph::type_of<nodes::Node_Render>();
  seen.nodes = {render_b};
  frame();
  EXPECT_EQ(project->current_render_node_id, render_b->id);
  seen.nodes.clear();
  frame();
  EXPECT_EQ(project->current_render_node_id, 0u);
  seen.type = graph::type_of<nodes::Node_Camera>();
  seen.nodes = {camera};
  frame();
  EXPECT_EQ(project->current_camera_id, camera->id);
  EXPECT_FALSE(project->camera_transition.active);
  seen.nodes.clear();
  frame();
  EXPECT_EQ(project->current_camera_id, project->default_camera->id);
  seen.type = graph::type_of<nodes::Node_Ground>();  // no current node of that type
  seen.nodes = {ground};
  frame();
  EXPECT_EQ(project->current_camera_id, project->default_camera->id);
  EXPECT_EQ(project->current_render_node_id, 0u);

  // Imports: the request's file into the node; an unknown id does nothing.
  seen.kind = Graph_Request_Kind::Import_File;
  seen.nodes.clear();
  seen.node_id = camera->id;
  seen.path = "/img/a.PNG";
  frame();
  EXPECT_EQ(camera->backplate_filename, "/img/a.PNG");
  seen.node_id = camera->id + 1;
  seen.path = "/img/b.png";
  frame();
  EXPECT_EQ(camera->backplate_filename, "/img/a.PNG");

  // Every call started with the request zeroed.
  EXPECT_EQ(std::count(seen.request_clear_on_entry.begin(), seen.request_clear_on_entry.end(), false), 0);
  EXPECT_EQ(seen.request_clear_on_entry.size(), 10u);
}

// A running export reads its nodes through its lists in every frame (its
// window names them): a Delete or a Cut over the graph, performed while it
// runs, waits for it to end, and only then takes the node.
TEST_F(Main_Window, NodeRemovalsOverTheGraphWaitForTheRunningExport) {
  main_window_parts.graph = stand_in_main_window_parts().graph;
  frame();
  const Rect view = leaf(pt::GRAPH_ID);
  h.move({view.x + view.w / 2, view.y + view.h / 2});
  // The frame as the per-frame update draws it while an export runs: its
  // modal window first, then the main window.
  const auto export_frame = [&](std::function<void()> before = {}) {
    frame([&] {
      if (export_state.running) draw_export_progress(h.ctx, &export_state, project);
      if (before) before();
    });
  };
  for (std::string_view command : {"delete", "cut"}) {
    SCOPED_TRACE(command);
    auto* render = add<nodes::Node_Render>();
    const uint64_t id = render->id;
    export_frame([&] { qui::perform_shortcut(h.ctx, "select-all"); });
    export_frame();
    export_state = {};
    export_state.running = true;
    export_state.image_nodes = {render};
    export_frame([&] { qui::perform_shortcut(h.ctx, command); });
    for (int i = 0; i < 4; ++i) export_frame();
    ASSERT_EQ(graph::find_node_by_id(project->graph, id), render);
    EXPECT_EQ(export_state.image_nodes, (std::vector<graph::Node*>{render}));
    export_state = {};  // the export ends and lets go of its lists
    for (int i = 0; i < 3; ++i) export_frame();
    EXPECT_EQ(graph::find_node_by_id(project->graph, id), nullptr);
  }
}

TEST_F(Main_Window, GraphSeesTheProjectsCurrentNodes) {
  auto* camera = add<nodes::Node_Camera>();
  auto* render = add<nodes::Node_Render>();
  project->current_render_node_id = render->id;
  std::vector<std::pair<uint64_t, uint64_t>> current;  // camera, render
  main_window_parts.graph = [](qui::Context* ctx, graph::Graph_Context*, qui_graph_graph::Graph_Options* o,
                               std::string*, bool) {
    qui::layout_next(ctx);
    seen.node_id = (*o->current_nodes)[graph::type_of<nodes::Node_Camera>()]->id;
    seen.nodes = {(*o->current_nodes)[graph::type_of<nodes::Node_Render>()]};
  };
  for (uint64_t id : {camera->id, render->id, uint64_t(0)}) {
    project->current_camera_id = id;
    frame();
    // An id naming no camera gives the project's own camera.
    EXPECT_EQ(seen.node_id, id == camera->id ? camera->id : project->default_camera->id);
    EXPECT_EQ(seen.nodes.at(0), render);
  }
}

// ------------------------------------------------------------ import into a node

TEST_F(Main_Window, ImportGoesByTheNodesKind) {
  auto* camera = add<nodes::Node_Camera>();
  auto* import = add<nodes::Node_Import>();
  auto* render = add<nodes::Node_Render>();
  camera->backplate_first_frame = graph::Integer{7};
  ui_graph_import_file_to_node(camera, "/plates/a.PNG");
  EXPECT_EQ(camera->backplate_filename, "/plates/a.PNG");
  EXPECT_EQ(camera->backplate_first_frame.value, 0);
  EXPECT_TRUE(camera->use_back_plate);
  EXPECT_EQ(config::preferences.last_directories[size_t(config::Last_Directory_Type::Backplate)], "/plates");

  const std::vector<uint8_t> before = dump_project_to_memory(project);
  seen.calls.clear();
  ui_graph_import_file_to_node(import, "/models/x.obj");
  EXPECT_EQ(import->filename, "/models/x.obj");
  seen.calls.clear();
  ui_graph_import_file_to_node(render, "/plates/b.png");
  EXPECT_TRUE(seen.calls.empty());
  EXPECT_EQ(camera->backplate_filename, "/plates/a.PNG");
}

// ------------------------------------------------------------ viewport

TEST_F(Main_Window, ViewportTabsAndPlayback) {
  project->playing = true;
  frame([&] { qui::perform_shortcut(h.ctx, "switch-tab-to-export"); });
  EXPECT_EQ(project->viewport_tab, VIEWPORT_TAB_EXPORT);
  EXPECT_TRUE(project->playing);
  // Three tabs while `debug` is off.
  const Rect tabs_area = leaf(pt::VIEWPORT_ID);
  EXPECT_NE(text_in("Export", tabs_area), nullptr);
  EXPECT_EQ(text_in("Debug", tabs_area), nullptr);

  // Scene again: the export preview lets go of its file in the frame the
  // tab changes (the textures' release is checked with GL in the export
  // preview's suite), and the Export tab loads it again when it comes back.
  ASSERT_NE(seen.preview, nullptr);
  EXPECT_EQ(seen.preview->loaded_key, HELD_KEY);
  const int loads = seen.preview_loads;
  click(text_at("Scene", tabs_area));  // the click's frame is the last one run
  EXPECT_EQ(project->viewport_tab, VIEWPORT_TAB_SCENE);
  EXPECT_EQ(seen.preview->loaded_key, 0u) << "released in the frame the tab changed";
  EXPECT_NE(frame_viewport, nullptr);
  EXPECT_EQ(seen.preview_loads, loads);

  click(text_at("Export", tabs_area));
  EXPECT_EQ(project->viewport_tab, VIEWPORT_TAB_EXPORT);
  EXPECT_FALSE(project->playing);
  EXPECT_GT(seen.preview_loads, loads);
  EXPECT_EQ(seen.preview->loaded_key, HELD_KEY);

  config::preferences.debug = true;
  frame();
  EXPECT_NE(text_in("Debug", tabs_area), nullptr);
  click(text_at("Debug", tabs_area));
  EXPECT_EQ(project->viewport_tab, VIEWPORT_TAB_DEBUG);
  // A Debug tab left selected shows the scene once `debug` is off.
  config::preferences.debug = false;
  frame();
  EXPECT_EQ(project->viewport_tab, VIEWPORT_TAB_SCENE);
}

TEST_F(Main_Window, RenderTabWithACameraHasTheZoomButton) {
  add<nodes::Node_Render>();
  auto* camera = add<nodes::Node_Camera>();
  project->graph->active_node_id = camera->id;
  ASSERT_NE(get_current_camera_node(*project), nullptr);
  frame([&] { qui::perform_shortcut(h.ctx, "switch-tab-to-render"); });
  frame();  // the buttons follow the tab of the frame before
  const Rect cell = leaf(pt::VIEWPORT_ID);
  click(header_button(cell, 0, 2));
  bool zoom = false;
  h.frame([&] { zoom = qui::consume_shortcut(h.ctx, "render-preview-default-zoom"); });
  EXPECT_TRUE(zoom);
  EXPECT_EQ(fullscreen_panel, FULLSCREEN_NONE);
  click(header_button(cell, 1, 2));
  EXPECT_EQ(fullscreen_panel, FULLSCREEN_VIEWPORT);
}

// The Render tab's bar is where its first frame draws it: the frame that
// opens the tab (a click, the header's zoom button not there yet) lays the
// capture-type button out where it stays once the zoom button has come, so
// a click at the arrow drawn in that frame opens the list and adds no
// mapping through the warning's button that would otherwise slide under it.
TEST_F(Main_Window, TheRenderTabsBarStaysWhereItsFirstFrameDrewIt) {
  main_window_parts.capture_preview = ui_capture_preview;
  h.add_icon("scroll_down", qui::Icon_Scale::x100, {16, 16});
  auto* sim = add<nodes::Node_Simulation>();
  auto* scene = add<nodes::Node_Scene>();
  auto* shading = add<nodes::Node_Shading>();
  auto* light = add<nodes::Node_Light_Point>();
  auto* render = add<nodes::Node_Render>();
  auto* camera = add<nodes::Node_Camera>();
  for (graph::Node* n : std::initializer_list<graph::Node*>{sim, scene, shading, light, render, camera}) n->on = true;
  ASSERT_TRUE(link_any(sim, scene) || link_any(scene, sim));
  ASSERT_TRUE(link_any(scene, shading) || link_any(shading, scene));
  ASSERT_TRUE(link_any(light, shading));
  ASSERT_TRUE(link_any(camera, render));
  ASSERT_TRUE(link_any(scene, render));
  project->graph->active_node_id = camera->id;
  ASSERT_NE(get_current_camera_node(*project), nullptr);
  // A type without a mapping: its warning's button sits right of the arrow.
  int unmapped = 0;
  while (std::any_of(render->rows.begin(), render->rows.end(),
                     [&](const nodes::Node_Render_Row* r) { return int(r->src.type) == unmapped; }))
    ++unmapped;
  render->preview_capture_type = flamelux_simulator::Capture_Type(unmapped);
  const size_t rows = render->rows.size();
  frame();
  const qui::Icon& icon = h.ctx->icons.texture_data[size_t(qui::Icon_Scale::x100)].at("scroll_down");
  const Rect section = leaf(pt::VIEWPORT_ID);
  // The capture-type button's arrow: the right-most in the section's header.
  const auto arrow = [&] {
    ui_harness::FRect right{};
    for (const ui_harness::Record& r : h.records)
      if (r.texture == uint32_t(qui::Texture_Id::Icons) && std::abs(r.uv[0] - float(icon.uv1[0])) < 1e-6f &&
          std::abs(r.uv[1] - float(icon.uv1[1])) < 1e-6f && r.rect.y < float(section.y + 24) && r.rect.x > right.x)
        right = r.rect;
    return right;
  };
  click(text_at("Render", section));  // its frame is the tab's first
  ASSERT_EQ(project->viewport_tab, VIEWPORT_TAB_RENDER_PREVIEW);
  const ui_harness::FRect first = arrow();
  ASSERT_GT(first.w, 0.0f);
  frame();
  frame();
  EXPECT_EQ(arrow(), first) << "the bar moved after the tab's first frame";
  h.move({int32_t(first.x + first.w / 2), int32_t(first.y + first.h / 2)});
  frame();
  h.click();
  frame();
  frame();
  bool list_open = false;
  for (const auto& [id, w] : h.ctx->window_state) list_open = list_open || (w->popup && w->open);
  EXPECT_TRUE(list_open) << "the click at the drawn arrow opened no list";
  EXPECT_EQ(render->rows.size(), rows) << "a mapping nobody asked for was added";
}

TEST_F(Main_Window, CaptureSizeModeKeepsItsSize) {
  main_window_parts.viewport = [](qui::Context* ctx, Rect strip) {
    take(ctx, "viewport");
    seen.cells["strip"] = strip;
  };
  // A section of 300 x 200 (with its 24-pixel header).
  panel_tree.nodes[panel_tree.root] = pt::make_leaf(pt::VIEWPORT_ID);
  project->viewport_tab = VIEWPORT_TAB_RENDER_PREVIEW;
  vexil_sharex_mode = true;
  h.frame([&] {
    qui::push_layout(h.ctx, {10, 20, 300, 200}, {0, 0});
    qui::layout_queue_rect(h.ctx, {10, 20, 300, 200});
    ui_viewport_section(h.ctx, nullptr);
    qui::drop_layout(h.ctx);
  });
  // Under the 24-pixel header and its divider.
  EXPECT_EQ(seen.cells.at("viewport"), (Rect{10, 20 + 24 + 1, 512, 512}));
  EXPECT_EQ(project->viewport_tab, VIEWPORT_TAB_RENDER_PREVIEW);
  // The menu strip follows the grip (18) and the tab strip (150), moved on
  // by 170 for the size fields.
  const Rect strip = seen.cells.at("strip");
  EXPECT_EQ(strip.x, 10 + 18 + 150 + h.ctx->style.size(qui::Size_Id::Spacing_X) + 170);
}

TEST_F(Main_Window, ViewportTourRectsFollowTheScale) {
  for (double scale : {1.0, 2.0}) {
    qui::set_ui_scale(h.ctx, scale);
    frame();
    const Rect tabs = tour_rects.at("viewport/tabs");
    const Rect cell = leaf(pt::VIEWPORT_ID);
    EXPECT_EQ(tabs, (Rect{cell.x, cell.y, int32_t(220 * scale), int32_t(26 * scale)}));
    EXPECT_EQ(tour_rects.at("viewport/dropdown_menus").x, cell.x + int32_t(220 * scale));
    EXPECT_EQ(tour_rects.at("viewport"), cell);
  }
}

// ------------------------------------------------------------ node details

TEST_F(Main_Window, NodeDetailsTabFollowsTheSelection) {
  auto* ground = add<nodes::Node_Ground>();
  frame();
  click(text_at("Favorites", leaf(pt::PARAMETERS_ID)));
  EXPECT_EQ(node_details_tab, 1);
  project->graph->active_node_id = ground->id;
  graph_selection = {ground->id};
  frame();
  EXPECT_EQ(node_details_tab, 0);
  click(text_at("Timeline", leaf(pt::PARAMETERS_ID)));
  EXPECT_EQ(node_details_tab, 2);
  project->graph->active_node_id = 0;  // deselecting keeps the tab
  graph_selection.clear();
  frame();
  EXPECT_EQ(node_details_tab, 2);
  frame([&] {
    qui::perform_shortcut(h.ctx, "switch-tab-to-parameters");
    qui::perform_shortcut(h.ctx, "switch-tab-to-favorites");
  });
  EXPECT_EQ(node_details_tab, 1);

  // Any tab press empties the search, the current tab's too.
  node_details_search = "fuel";
  click(text_at("Favorites", leaf(pt::PARAMETERS_ID)));
  EXPECT_EQ(node_details_search, "");
}

TEST_F(Main_Window, ExportButtonNeedsOnlyExporters) {
  auto* render_a = add<nodes::Node_Render>();
  auto* render_b = add<nodes::Node_Render>();
  auto* ground = add<nodes::Node_Ground>();
  struct Case {
    std::vector<graph::Node*> selected;
    std::string_view label;  // empty: no button
    int32_t width;
  };
  const Case cases[] = {{{render_a, render_b}, "Export Selected", 114},
                        {{render_a}, "Export", 65},
                        {{render_a, ground}, "", 0},
                        {{}, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    graph_selection.clear();
    for (graph::Node* n : c.selected) graph_selection.push_back(n->id);
    project->graph->active_node_id = c.selected.size() == 1 ? c.selected[0]->id : 0;
    seen.calls.clear();
    frame();
    const Rect cell = leaf(pt::PARAMETERS_ID);
    const Rect body{cell.x, cell.y + 24, cell.w, cell.h - 24};
    for (std::string_view other : {"Export Selected", "Export"}) {
      const ui_harness::Text_Record* t = text_in(other, body);
      if (other != c.label) {
        EXPECT_EQ(t, nullptr) << other;
        continue;
      }
      ASSERT_NE(t, nullptr);
      EXPECT_GT(t->pen.y, float(cell.y + 24));
      // The button ends inside the body's padding at its right.
      const int32_t right = cell.x + cell.w - h.ctx->style.size(qui::Size_Id::Content_Padding_X);
      EXPECT_LT(t->pen.x, float(right));
      EXPECT_GT(t->pen.x, float(right - c.width));
      click(text_at(c.label, body));
      bool performed = false;
      h.frame([&] { performed = qui::consume_shortcut(h.ctx, "export-selected"); });
      EXPECT_TRUE(performed);
    }
    const bool multi = std::count(seen.calls.begin(), seen.calls.end(), "parameters_multiedit") > 0;
    EXPECT_EQ(multi, c.selected.size() == 2 && c.label == "Export Selected");
  }
}

TEST_F(Main_Window, SelectedIdNamingNoNodeShowsTheEmptyMessage) {
  add<nodes::Node_Ground>();
  project->graph->active_node_id = 12345;
  graph_selection = {12345};
  frame();
  EXPECT_NE(std::find(seen.calls.begin(), seen.calls.end(), "empty_node_details"), seen.calls.end());
  EXPECT_EQ(std::find(seen.calls.begin(), seen.calls.end(), "parameters_node"), seen.calls.end());
  EXPECT_NE(h.text("Select a node to see its parameters"), nullptr);
}

// The first parameter of a node type with `count` components, component
// names and a numeric kind, searched over the registered types.
struct Found {
  graph::Type_Id type = nullptr;
  int64_t index = -1;
};
Found find_parameter(const std::function<bool(graph::Node*, int64_t)>& wanted) {
  graph::Registry* registry = node_registry();
  for (graph::Type_Id type : registry->registration_order) {
    graph::Node* node = graph::new_node(registry, type);
    for (int64_t i = 0; i < node->info->parameter_count; ++i)
      if (wanted(node, i)) {
        graph::delete_node(node);
        return {type, i};
      }
    graph::delete_node(node);
  }
  return {};
}

TEST_F(Main_Window, RandomizedRowsLayOutEachComponent) {
  const Found vec3 = find_parameter([](graph::Node* n, int64_t i) {
    return graph::get_parameter_component_count(n, i) == 3 && graph::get_parameter_component_names(n, i).size() == 3 &&
           graph::is_numeric_kind(graph::get_generic_type(graph::get_parameter_type(n, i)));
  });
  ASSERT_NE(vec3.type, nullptr);
  graph::Node* node = add(vec3.type);
  node->parameter_randomization[vec3.index] = {};
  Main_Window_Parts& p = main_window_parts;
  p.param_label = [](qui::Context* ctx, std::string_view) {
    seen.random_cells.emplace_back("label", qui::layout_next(ctx).w);
  };
  p.random_range_slider = [](qui::Context* ctx, graph::Node*, int64_t, int64_t) {
    seen.random_cells.emplace_back("range", qui::layout_next(ctx).w);
    return qui::Widget_Result{};
  };
  p.param_value_widget = [](qui::Context* ctx, graph::Node*, int64_t, int64_t) {
    seen.random_cells.emplace_back("value", qui::layout_next(ctx).w);
    return qui::Widget_Result{};
  };
  p.param_reset_random_buttons = [](qui::Context* ctx, graph::Node*, int64_t, int64_t) {
    seen.random_cells.emplace_back("buttons", qui::layout_next(ctx).w);
    return qui::Widget_Result{};
  };
  frame();
  click(text_at("Randomized", leaf(pt::PARAMETERS_ID)));
  EXPECT_EQ(node_details_tab, 3);
  seen.random_cells.clear();
  frame();
  // First component 20, 210, 130, 44; each further one after two empty
  // cells of 14 and 168.
  const std::vector<std::pair<std::string, int32_t>> row = {
      {"label", 20}, {"range", 210}, {"value", 130}, {"buttons", 44}};
  std::vector<std::pair<std::string, int32_t>> want;
  for (int c = 0; c < 3; ++c) want.insert(want.end(), row.begin(), row.end());
  EXPECT_EQ(seen.random_cells, want);
  ASSERT_NE(h.text("Randomize All"), nullptr);
}

TEST_F(Main_Window, RandomizeNodeLeavesTextsAlone) {
  auto* camera = add<nodes::Node_Camera>();
  camera->backplate_filename = "/plates/keep.png";
  project->graph->active_node_id = camera->id;
  graph_selection = {camera->id};
  const std::vector<uint8_t> before = dump_project_to_memory(project);
  frame();
  frame();
  // "more" is the second of three buttons while a node is selected.
  click(header_button(leaf(pt::PARAMETERS_ID), 1, 3));
  frame();
  click(text_at("Randomize Node"));
  EXPECT_EQ(camera->backplate_filename, "/plates/keep.png");
  EXPECT_NE(dump_project_to_memory(project), before);  // something numeric did change
}

// ------------------------------------------------------------ floating windows

TEST_F(Main_Window, FloatingViewportOnlyBesideAnotherFullScreenSection) {
  config::preferences.show_floating_viewport = true;
  for (int panel : {FULLSCREEN_NONE, FULLSCREEN_VIEWPORT}) {
    fullscreen_panel = panel;
    seen.calls.clear();
    frame();
    EXPECT_EQ(std::count(seen.calls.begin(), seen.calls.end(), "ui_viewport_menus"), 0);
    EXPECT_TRUE(config::preferences.show_floating_viewport);
  }
  fullscreen_panel = FULLSCREEN_GRAPH;
  seen.calls.clear();
  frame();
  EXPECT_EQ(std::count(seen.calls.begin(), seen.calls.end(), "ui_viewport_menus"), 1);
  const qui::Window* window = qui::get_window(h.ctx, "Viewport", {qui::Widget_Opt::Closed});
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->rect, (Rect{1700 - 400 - h.ctx->style.size(qui::Size_Id::Content_Padding_X), 84, 400, 300}));
  // Closing the window (its close button, inside the window) turns the
  // preference off.
  main_window_parts.viewport_menus = [](qui::Context* ctx) { ctx->window_stack.back()->open = false; };
  frame();
  EXPECT_FALSE(config::preferences.show_floating_viewport);
}

TEST_F(Main_Window, ParameterWindowsOpenByName) {
  h.ctx->io.window_size = {1000, 600};
  auto* camera = add<nodes::Node_Camera>();
  camera->label.clear();
  graph::set_node_id(project->graph, camera, 16);
  EXPECT_EQ(parameter_window_title(camera), "Camera###parameters:16");
  seen.calls.clear();
  frame();
  EXPECT_EQ(std::count(seen.calls.begin(), seen.calls.end(), "parameters_node"), 0);  // closed at first
  config::pending_window = parameter_window_title(camera);
  frame();
  EXPECT_TRUE(config::pending_window.empty());
  frame();
  EXPECT_EQ(std::count(seen.calls.begin(), seen.calls.end(), "parameters_node"), 2);
  const qui::Window* window = qui::get_window(h.ctx, "parameters:16", {qui::Widget_Opt::Closed});
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->rect.w, 800);
  EXPECT_EQ(window->rect.h, 449);  // 0.8 of the 562 under the menu strip
  EXPECT_EQ(window->rect.x, (1000 - 800) / 2);

  // A name no one draws is still opened and centred.
  config::pending_window = "Nobody Draws This";
  frame();
  const qui::Window* lonely = qui::get_window(h.ctx, "Nobody Draws This", {qui::Widget_Opt::Closed});
  ASSERT_NE(lonely, nullptr);
  EXPECT_TRUE(lonely->open);
  EXPECT_TRUE(lonely->pending_position);
  EXPECT_EQ(lonely->pending_anchor, qui::Anchor::Center);
  EXPECT_EQ(lonely->z_index, h.ctx->top_z_index);
}

// A click that comes with the frame that opens a window a command asked for,
// before that window ever drew (a slow frame, a long preview), goes to that
// window or to nothing, never to what lies under it; once the window drew,
// a click beside it is the underlying widget's again.
TEST_F(Main_Window, AClickBeforeAnAskedForWindowDrewGoesToNothingBeneathIt) {
  h.ctx->io.window_size = {1000, 600};
  auto* camera = add<nodes::Node_Camera>();
  graph::set_node_id(project->graph, camera, 16);
  static int presses_under = 0;
  presses_under = 0;
  main_window_parts.tutorial_runner = [](qui::Context* ctx) {
    // A widget over the whole main window, the last of its widgets (so it
    // takes the hover there) and under every window in front of it, that
    // acts on a press (as a section's header does).
    const uint64_t id = qui::get_id(ctx, "#under_everything");
    if (qui::update_widget_interaction(ctx, id, {0, 38, 1000, 562}, {qui::Widget_Opt::Priority})
            .has(qui::Widget_Result_Flag::Active_In))
      ++presses_under;
  };
  h.move({500, 320});  // where the window opens, centred
  frame();
  frame();
  config::pending_window = parameter_window_title(camera);
  h.click();
  frame();
  frame();
  EXPECT_EQ(presses_under, 0);
  const qui::Window* window = qui::get_window(h.ctx, "parameters:16", {qui::Widget_Opt::Closed});
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->open);
  h.move({20, 580});  // beside the window, drawn now
  frame();
  h.click();
  frame();
  frame();
  EXPECT_EQ(presses_under, 1);
}

// ------------------------------------------------------------ the one registry

TEST(Ui_Node_Registry, IconNamesComeFromTheOneRecord) {
  node_registry();
  init_ui_node_registry();
  const qui::Ui_Node_Registry& r = ui_node_registry;
  EXPECT_EQ(qui::get_node_icon_name(r, graph::type_of<nodes::Node_Camera>(), false), "camera_node_small");
  EXPECT_EQ(qui::get_node_icon_name(r, graph::type_of<nodes::Node_Camera>(), true), "camera_node_large");
  EXPECT_EQ(qui::get_node_icon_name(r, graph::type_of<int>(), true), "_large");
  EXPECT_EQ(r.node_entries.at(graph::type_of<nodes::Node_Camera>()).color, qui::Color_Id::Node_Camera);
}

}  // namespace
