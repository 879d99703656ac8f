// The program's own frame in one real window, one scene at a time, on a
// fixed clock of 1/60 s a frame:
//   flamelux2_windows --scene unsaved|export|cancel|main|parameters|node_details|viewport|camera|timeline|
//                             preferences|
//                             project_settings --dir D --frames N [--until-file F]
//                     --out F.png
// Scenes: "unsaved" performs "project-new" on a changed project saved as
// D/scene.flare, so the unsaved-changes question shows; "export" and
// "cancel" show the progress window of three exports at 42%; "main" is the
// main window over a small graph, and prints the sections' cells, then at
// the end the panel layout and the full-screen section; "parameters" opens
// the parameter window of an unnamed Camera by its name; "node_details" is
// "main" with that Camera selected, and prints the node-details section's
// cell and two rows of its parameter panel (a tag row and a plain one);
// "viewport" compiles
// the GPU programs and runs the render callback after each frame, with a
// final image of one known colour in place of the simulation (these scenes
// check how the viewport presents its picture, not the picture);
// "camera" is the same through a 400 x 400 Camera node with the pointer
// never warped, and prints the gizmo's "Z" end and each new pitch and yaw
// ("pose P Y") while live; "timeline" shows the timeline alone over a 60 Hz
// Simulation node and one automated parameter, and prints the play button's
// and the scrubber's rectangles, then the clock ("playing", "time") while
// live; "preferences" and "project_settings" open those windows over the
// main window (the project's thumbnail is a 4 x 2 atlas of coloured cells
// playing at 4 fps) and print where the section names, the search box, the
// "undo" row's add button and the new-tag box were drawn, then while live
// the search text, the command waiting for a key stroke, the "undo" key
// strokes and the project's tags whenever they change. With
// --until-file the window stays live for real input until the file exists.
// "export_tab" and "render_tab" draw one tab of the viewport section alone
// (tab_scenes.h); "histogram" draws the voxel histogram alone
// (histogram_scene.h); "profiler" opens the profiler window (profiler_scene.h).
// "menubar" is the main window with its menu bar over a
// changed project saved as D/scene.flare, two recent projects and notes;
// "--show home|tour|feedback|about|release_notes|licences|notes|palette|save"
// opens that part first (the home screen, the guided tours, the input
// feedback, an information window, the command palette, the question of the
// close button). While live it prints the open menu
// ("menu File|Edit|Help|none"), "recent" while the Recent Projects list
// shows, "window About" and "dialog Save Project" once drawn, "hover <id>"
// when another widget holds the hover, and probes for the menu titles and
// items and the close button. Quitting after the
// question ends it with status 0.
// At the end the program prints what happened ("saved", "new project",
// "cancelled", "playing") and one "probe <name> x y w h" line per rectangle
// a check points at, and writes the window as the display shows it to F.png.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/builtin_icons/builtin_icons.h"
#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/export_progress.h"
#include "flamelux2/export_state.h"
#include "flamelux2/layouts.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/simulate_and_render.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_menubar.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_preferences.h"
#include "flamelux2/ui_project_settings.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/ui_timeline.h"
#include "flamelux2/update_frame.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/ui_camera.h"
#include "flamelux2/ui_viewport.h"
#include "flamelux2/viewport_render.h"
#include "flamelux2/simulator/context.h"
#include "gl/gl.h"
#include "graph/automation.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qts/context.h"
#include "qui/layout.h"
#include "qui/sdl/app.h"
#include "report_input.h"
#include "qui/shortcuts.h"
#include "qui/renderer/renderer.h"
#include "qui/thumbnail/thumbnail.h"
#include "qui/window.h"
#include "support/live_window/live_window.h"
#include "histogram_scene.h"
#include "profiler_scene.h"
#include "tab_scenes.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

using namespace flamelux2;

struct Run {
  std::string scene;
  std::string dir;
  std::string until_file;
  int frames = 0;
  int frame = 0;
  int cancels = 0;
  std::string show;  // the menubar scene's part opened first
};
Run g;

// The timeline scene's automated parameter, its label and the texts its
// checks point at (the node's row and the lane's).
graph::Node* timeline_node = nullptr;
int64_t timeline_index = -1;
std::string timeline_label;
std::vector<std::string_view> timeline_texts;

// Where the watched texts were drawn, this frame and the last one.
std::map<std::string, qui::Vec2i> texts_this_frame, texts_last_frame;

double fixed_clock(qui_sdl::App*) { return double(g.frame) / 60.0; }

graph::Node* add_node(Project* project, graph::Type_Id type, std::string_view label) {
  graph::Node* n = graph::new_node(project->graph->registry, type);
  if (!graph::add_node_without_selecting(project->graph, n)) std::exit(1);
  n->label = label;
  return n;
}

// The viewport scenes' simulation: the final image painted one colour, so
// the presentation (letterbox, no overlay over it) is checked by its pixels.
constexpr float FLAT_FINAL_COLOR[4] = {0.85f, 0.35f, 0.08f, 1.0f};
void flat_simulation(flamelux_simulator::Context& ctx, flamelux_simulator::Draw_Mode mode, double) {
  if (mode == flamelux_simulator::Draw_Mode::No_Render) return;
  const auto& final_chain = ctx.texture(flamelux_simulator::Texture_Name::Render_Final);
  if (final_chain.current_handle != 0 && gl::api.ClearTexImage != nullptr)
    gl::api.ClearTexImage(final_chain.current_handle, 0, GL_RGBA, GL_FLOAT, FLAT_FINAL_COLOR);
  ++ctx.render_count;  // a render, as the simulator counts its own
}

void set_up_scene(qui_sdl::App* app) {
  if (g.scene == "preferences" || g.scene == "project_settings") {
    ui_set_default_layout();
    fullscreen_panel = FULLSCREEN_NONE;
    config::preferences.show_floating_viewport = false;
    show_home_screen = false;
    current_project->playing = false;
    qui::add_default_shortcuts(&app->ctx->io.shortcuts);
    if (g.scene == "preferences") {
      config::pending_window = "Preferences";
      return;
    }
    config::pending_window = "Project Settings";
    // A 128 x 64 atlas of eight coloured cells, four to a row.
    constexpr int W = 128, H = 64;
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int cell = (y / 32) * 4 + x / 32;
        uint8_t* p = &rgb[(size_t(y) * W + size_t(x)) * 3];
        p[0] = uint8_t(cell & 1 ? 230 : 40);
        p[1] = uint8_t(cell & 2 ? 200 : 60);
        p[2] = uint8_t(cell & 4 ? 220 : 30);
      }
    const std::string atlas = g.dir + "/thumbnail_atlas.png";
    if (stbi_write_png(atlas.c_str(), W, H, 3, rgb.data(), W * 3) == 0) std::exit(1);
    import_thumbnail(nullptr, current_project, atlas);
    qui_thumbnail::Thumbnail* t = current_project->thumbnail;
    if (t == nullptr) std::exit(1);
    t->columns = 4;
    t->rows = 2;
    t->frame_count = 8;
    t->fps = 4;
    return;
  }
  if (g.scene == "viewport" || g.scene == "camera") {
    frame_procedures.do_simulation = flat_simulation;
    // The program's start: every GPU program, then the viewport's targets
    // for this one display size, then the default project in the main window.
    static const std::string no_splash[] = {"flamelux2_windows", "--nosplash"};
    create_simulator(app, no_splash);
    const std::array<int32_t, 2> display[] = {{800, 600}};
    create_viewport_resources(display);
    ui_set_default_layout();
    fullscreen_panel = FULLSCREEN_NONE;
    config::preferences.show_floating_viewport = false;
    new_project_from_template(true);
    show_home_screen = false;
    current_project->playing = false;
    if (g.scene == "camera") {
      auto* camera = static_cast<nodes::Node_Camera*>(
          add_node(current_project, graph::type_of<nodes::Node_Camera>(), "Shot"));
      camera->on = true;
      camera->exposed.projection = flamelux_simulator::Camera_Projection::Perspective;
      camera->exposed.position = {0, -10, 2};
      camera->exposed.field_of_view = 60;
      camera->exposed.pitch = camera->exposed.yaw = camera->exposed.roll = 0;
      camera->display_resolution = {{400}, {400}};
      camera->distance = 10;
      nodes::node_camera_update(camera);
      current_project->current_camera_id = camera->id;
      app->ctx->io.use_mouse_compatibility_mode = true;
      qui::add_default_shortcuts(&app->ctx->io.shortcuts);  // the keypad's views
    }
    return;
  }
  Project* project = current_project;
  if (g.scene == "timeline") {
    // The timeline alone, paused, looping from 0.5 s to 1.5 s, over a 60 Hz
    // Simulation node and a Camera with one automated parameter keyed at
    // 0.5 s and 1.5 s.
    ui_set_default_layout();
    fullscreen_panel = FULLSCREEN_TIMELINE;
    config::preferences.show_floating_viewport = false;
    config::preferences.use_frame_units = false;
    show_home_screen = false;
    project->playing = false;
    project->settings.loop = true;
    project->settings.loop_region = {0.5, 1.5};
    auto* sim = static_cast<nodes::Node_Simulation*>(
        add_node(project, graph::type_of<nodes::Node_Simulation>(), "Simulation"));
    sim->on = true;
    sim->timestep = 60;
    graph::Node* camera = add_node(project, graph::type_of<nodes::Node_Camera>(), "Shot");
    for (int64_t i = 0; i < camera->info->parameter_count; ++i)
      if (parameter_component_count(camera, i) == 1) {
        graph::add_parameter_automation(camera, i);
        graph::add_automation_key(camera, i, 0, 0.5);
        graph::add_automation_key(camera, i, 0, 1.5);
        timeline_node = camera;
        timeline_index = i;
        timeline_label = std::string(graph::get_parameter_label(camera, i));
        break;
      }
    timeline_texts = {"Shot", timeline_label};
    qui::add_default_shortcuts(&app->ctx->io.shortcuts);  // copy, paste, the curve editor
    return;
  }
  if (g.scene == "main" || g.scene == "parameters" || g.scene == "node_details") {
    ui_set_default_layout();
    fullscreen_panel = FULLSCREEN_NONE;
    config::preferences.show_floating_viewport = false;
    add_node(project, graph::type_of<nodes::Node_Simulation>(), "Simulation");
    graph::Node* camera = add_node(project, graph::type_of<nodes::Node_Camera>(), "");
    graph::set_node_id(project->graph, camera, 16);
    if (g.scene == "parameters") config::pending_window = parameter_window_title(camera);
    // The graph widget selects the active node it is handed.
    if (g.scene == "node_details") project->graph->active_node_id = camera->id;
    return;
  }
  if (g.scene == "unsaved") {
    project->file_path = g.dir + "/scene.flare";
    add_node(project, graph::type_of<nodes::Node_Simulation>(), "Changed");
    if (!undo::commit(&project->undo, project->graph)) std::exit(1);  // now unlike the saved state
    qui::perform_shortcut(app->ctx, "project-new");
    return;
  }
  project->playing = false;
  export_state.running = true;
  export_state.frames_written = 42;
  export_state.frames_total = 100;
  export_state.elapsed = 30;
  export_state.image_nodes = {add_node(project, graph::type_of<nodes::Node_Render>(), "Hero Render"),
                               add_node(project, graph::type_of<nodes::Node_Render>(), "Side Render")};
  export_state.vdb_nodes = {add_node(project, graph::type_of<nodes::Node_Export_VDB>(), "Smoke Cache")};
  cmdline_export_hooks.export_cancel = [](Export_State* state) {
    g.cancels++;
    state->running = false;
  };
}

// While the main window is live, each change the checks wait for, printed
// after the frame that saw it: the pointer's position, the dragged section
// and the full-screen section.
void report_changes(qui_sdl::App* app) {
  static qui::Vec2i pointer{-1, -1};
  static int dragged = -1, fullscreen = -1;
  const qui::Vec2i now = app->ctx->io.mouse_pos;
  if (now != pointer) std::printf("pointer %d %d\n", now[0], now[1]);
  if (panel_tree.dragged != dragged) std::printf("dragged %d\n", int(panel_tree.dragged));
  if (fullscreen_panel != fullscreen) std::printf("fullscreen %d\n", fullscreen_panel);
  pointer = now;
  dragged = panel_tree.dragged;
  fullscreen = fullscreen_panel;
  std::fflush(stdout);
}

// The viewport camera's pitch and yaw whenever they change, to a tenth of a
// degree, after the pointer's position and the left button's state.
void report_pose(qui_sdl::App* app) {
  // The input the frame saw, so that a check acts once the program has it.
  windows_scene::report_input(app);
  static std::string last;
  const nodes::Node_Camera* camera = viewport_camera(*current_project);
  char line[64];
  std::snprintf(line, sizeof line, "pose %.1f %.1f", camera->pitch + 0.0, camera->yaw + 0.0);  // no "-0.0"
  if (last != line) std::printf("%s\n", line);
  last = line;
  std::fflush(stdout);
}

void end_settings_frame();

// The timeline scene's keys while live: "probe node|lane" over the node's
// and the lane's labels, "axis X1 X1.5 X3 Z" (the x of 1, 1.5 and 3 s and
// the pixels a second), "keys N T..." (the lane's key times) and
// "curve_editor 0|1", each when it changes.
void report_timeline_keys(qui_sdl::App* app) {
  end_settings_frame();
  static std::map<std::string, qui::Rect> printed;
  for (const auto& [text, pen] : texts_last_frame) {
    const std::string name = text == "Shot" ? "node" : "lane";
    const qui::Rect rect{pen[0], pen[1] - 8, 8, 8};
    auto it = printed.find(name);
    if (it != printed.end() && it->second == rect) continue;
    std::printf("probe %s %d %d %d %d\n", name.c_str(), rect.x, rect.y, rect.w, rect.h);
    printed[name] = rect;
  }
  Timeline_State* st = timeline_state(app->ctx);
  const double scale = app->ctx->style.scale;
  auto x_of = [&](double t) {
    return timeline_time_to_x(t, timeline_key_area_offset, st->pan[0], st->zoom[0], scale).value_or(-1);
  };
  char axis[128];
  std::snprintf(axis, sizeof axis, "axis %d %d %d %.6f", x_of(1.0), x_of(1.5), x_of(3.0), st->zoom[0] * scale);
  static std::string last_axis, last_keys;
  if (last_axis != axis) std::printf("%s\n", axis);
  last_axis = axis;
  if (timeline_node != nullptr) {
    const auto& keys = timeline_node->parameter_automation.at(timeline_index).lanes[0].keys;
    std::string line = "keys " + std::to_string(keys.size());
    char t[32];
    for (const curve::Key* k : keys) {
      std::snprintf(t, sizeof t, " %.6f", k->position);
      line += t;
    }
    if (line != last_keys) std::printf("%s\n", line.c_str());
    last_keys = line;
  }
  static int editor = -1;
  if (int(st->curve_editor) != editor) std::printf("curve_editor %d\n", int(st->curve_editor));
  editor = int(st->curve_editor);
}

// The timeline scene's clock and scrubber while live: "playing 0|1" and
// "time T" (seconds, 6 decimals) whenever they change, after the pointer and
// the left button as the frame saw them.
void report_clock(qui_sdl::App* app) {
  static int playing = -1;
  static std::string last_time;
  windows_scene::report_input(app);
  const int is_playing = current_project->playing ? 1 : 0;
  if (is_playing != playing) std::printf("playing %d\n", is_playing);
  playing = is_playing;
  char line[64];
  std::snprintf(line, sizeof line, "time %.6f", current_project->time);
  if (last_time != line) std::printf("%s\n", line);
  last_time = line;
  report_timeline_keys(app);
  std::fflush(stdout);
}

// ------------------------------------------------------------ settings windows

// Where this frame drew the texts the settings checks point at, gathered by
// the renderer's text observer: the last place each was drawn, as the
// settings windows draw after the main window.
const std::vector<std::string_view> SETTINGS_TEXTS = {"Shortcuts", "Undo", "#new-tag", "Thumbnail", "Preview"};
const std::vector<std::string_view> MENUBAR_TEXTS = {"File",         "Edit",  "Help",    "Open Project...",
                                                     "Recent Projects...", "Undo", "About...", "About",
                                                     "b.flare",      "Save Project"};
const std::vector<std::string_view>* watched_texts = &SETTINGS_TEXTS;
void observe_text(void*, qui_renderer::Font*, std::string_view text, qui_renderer::Color, qui_renderer::Vec2 pen) {
  for (const std::string_view watched : *watched_texts)
    if (text == watched) texts_this_frame[std::string(text)] = {int32_t(pen.x), int32_t(pen.y)};
}

// The settings windows' probes: an 8 x 8 box over the start of each watched
// text; the Preferences' search box, which its Shortcuts section puts in
// the title bar (170 x 20 units, a title bar's height from the right end);
// and the add button of the "Undo" row of the Shortcuts list (the third
// cell from the right, 22 units wide, at the window's right edge).
std::map<std::string, qui::Rect> settings_probes(qui_sdl::App* app) {
  qui::Context* ctx = app->ctx;
  std::map<std::string, qui::Rect> probes;
  for (const auto& [text, pen] : texts_last_frame) probes[text] = {pen[0], pen[1] - 8, 8, 8};
  if (g.scene != "preferences") return probes;
  const qui::Rect w = qui::get_window(ctx, "Preferences", {})->rect;
  const int32_t title = ctx->style.size(qui::Size_Id::Title_Height);
  const int32_t box_w = qui::resolve_unit(ctx, qui::Unit(170)), box_h = qui::resolve_unit(ctx, qui::Unit(20));
  probes["search_box"] = {w.x + w.w - box_w - title, w.y + (title - box_h) / 2, box_w, box_h};
  const auto undo = texts_last_frame.find("Undo");
  if (undo != texts_last_frame.end()) {
    const int32_t cell = qui::resolve_unit(ctx, qui::Unit(22));
    probes["undo_add"] = {w.x + w.w - 3 * cell + cell / 2 - 2, undo->second[1] - 6, 4, 4};
  }
  return probes;
}

void end_settings_frame() {
  texts_last_frame = std::move(texts_this_frame);
  texts_this_frame.clear();
}

// The input the frame saw (the pointer and the left button), then any
// probe that moved, then the settings the checks wait for.
void report_settings(qui_sdl::App* app) {
  windows_scene::report_input(app);
  end_settings_frame();
  windows_scene::report_probes(settings_probes(app));
  static std::string search = "-", adding = "-", undo_keys = "-", tags = "-";
  if (preferences_search_text != search) std::printf("search %s\n", preferences_search_text.c_str());
  search = preferences_search_text;
  if (pending_shortcut_command != adding) std::printf("adding %s\n", pending_shortcut_command.c_str());
  adding = pending_shortcut_command;
  const std::vector<Shortcut_Row> rows = shortcut_rows(app->ctx->io.shortcuts, "undo");
  const std::string keys = rows.empty() ? std::string() : rows.front().key_text;
  if (keys != undo_keys) std::printf("keys undo: %s\n", keys.c_str());
  undo_keys = keys;
  std::string listed = "[";
  for (const std::string& tag : current_project->tags) listed += (listed.size() > 1 ? ", \"" : "\"") + tag + "\"";
  listed += "]";
  if (listed != tags) std::printf("tags %s\n", listed.c_str());
  tags = listed;
  std::fflush(stdout);
}

// ------------------------------------------------------------ menu bar

void set_up_menubar(qui_sdl::App* app) {
  Project* project = current_project;
  ui_set_default_layout();
  fullscreen_panel = FULLSCREEN_NONE;
  config::preferences.show_floating_viewport = false;
  show_home_screen = false;
  project->playing = false;
  qui::add_default_shortcuts(&app->ctx->io.shortcuts);
  for (const char* name : {"a.flare", "b.flare"}) {
    const std::string path = g.dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) std::exit(1);
    std::fclose(f);
    config::preferences.recent_projects.push_back(path);
  }
  project->file_path = g.dir + "/scene.flare";
  project->settings.notes_text = "# Shot notes\nKeep the flame low. Reference: https://example.com/x\n";
  add_node(project, graph::type_of<nodes::Node_Simulation>(), "Simulation");
  add_node(project, graph::type_of<nodes::Node_Camera>(), "Shot");
  if (!undo::commit(&project->undo, project->graph)) std::exit(1);  // now unlike the saved state
  if (g.show == "home") {
    show_home_screen = true;
  } else if (g.show == "tour") {
    show_onboarding_panel = true;
  } else if (g.show == "feedback") {
    show_input_feedback = true;
  } else if (g.show == "about") {
    config::pending_window = "About";
  } else if (g.show == "release_notes") {
    config::pending_window = "Release Notes";
  } else if (g.show == "licences") {
    config::pending_window = "3rd Party Licenses";
  } else if (g.show == "notes") {
    config::pending_window = "Project Notes";
  } else if (g.show == "palette") {
    qui::perform_shortcut(app->ctx, "open-command-palette");
  } else if (g.show == "save") {
    qui::perform_shortcut(app->ctx, "quit");
  } else if (!g.show.empty()) {
    std::exit(2);
  }
}

// The watched texts and the close button as probes: an 8 x 8 box over the
// start of each text drawn last frame, named by the text with "_" for its
// blanks.
std::map<std::string, qui::Rect> menubar_probes(qui_sdl::App* app) {
  std::map<std::string, qui::Rect> probes;
  for (const auto& [text, pen] : texts_last_frame) {
    std::string name = text;
    std::replace(name.begin(), name.end(), ' ', '_');
    probes[name] = {pen[0], pen[1] - 8, 8, 8};
  }
  qui::Context* ctx = app->ctx;
  const int32_t w = qui::resolve_unit(ctx, qui::Unit(48)), h = qui::resolve_unit(ctx, qui::Unit(38));
  probes["close"] = {ctx->io.window_size[0] - w, 0, w, h};
  return probes;
}

// The input the frame saw, the probes that moved, then the open menu, the
// recent projects, the About window, the question and the hovered widget
// whenever they change.
void report_menubar(qui_sdl::App* app) {
  windows_scene::report_input(app);
  end_settings_frame();
  windows_scene::report_probes(menubar_probes(app));
  auto drawn = [](const char* text) { return texts_last_frame.contains(text); };
  const char* menu = drawn("Open Project...") ? "File" : drawn("Undo") ? "Edit" : drawn("About...") ? "Help" : "none";
  static std::string last_menu;
  if (last_menu != menu) std::printf("menu %s\n", menu);
  last_menu = menu;
  static bool recent = false, about = false, question = false;
  if (drawn("b.flare") && !recent) std::printf("recent\n");
  recent = drawn("b.flare");
  if (drawn("About") && !about) std::printf("window About\n");
  about = drawn("About");
  if (drawn("Save Project") && !question) std::printf("dialog Save Project\n");
  question = drawn("Save Project");
  // The widget holding the hover: a menu that has just opened sizes itself
  // over a frame or two, and its items take the hover only then.
  static uint64_t last_hover = ~uint64_t(0);
  if (app->ctx->hover_id != last_hover) std::printf("hover %llx\n", static_cast<unsigned long long>(app->ctx->hover_id));
  last_hover = app->ctx->hover_id;
  std::fflush(stdout);
}

// The strip of window buttons alone, as the menu bar places them at the
// right end of a 40-pixel bar, until the menu bar draws them itself.
constexpr qui::Rect BUTTON_BAR{0, 0, 800, 40};
qui::Rect close_button_cell;
void window_buttons_frame(qui_sdl::App* app) {
  qui::Context* ctx = app->ctx;
  // Where the first cut puts the close button, for the checks.
  qui::push_layout(ctx, BUTTON_BAR, {0, 0});
  qui::layout_cut(ctx, qui::Cut_Side::Right, qui::Unit(48), qui::Unit(0));
  const qui::Rect cell = qui::layout_next(ctx);
  const int32_t pad = ctx->style.size(qui::Size_Id::Padding_Y);
  close_button_cell = {cell.x, cell.y - pad, cell.w, cell.h + 2 * pad};
  qui::drop_layout(ctx);
  qui::push_layout(ctx, BUTTON_BAR, {0, 0});
  window_control_buttons(ctx, app);
  qui::drop_layout(ctx);
  static int shown = -1;
  if (int(app->maximized) != shown) {
    std::printf("icon %s\n", app->maximized ? "restore" : "maximize");
    std::fflush(stdout);
  }
  shown = int(app->maximized);
}

void print_probe(const char* name, const qui::Rect& r) {
  std::printf("probe %s %d %d %d %d\n", name, r.x, r.y, r.w, r.h);
}

bool settings_scene() { return g.scene == "preferences" || g.scene == "project_settings"; }
// The scenes whose checks point at drawn texts.
bool observed_scene() { return settings_scene() || g.scene == "menubar" || g.scene == "timeline"; }

int usage() {
  std::fprintf(stderr,
               "usage: flamelux2_windows --scene unsaved|export|cancel|main|parameters|node_details|viewport|camera|"
               "timeline|"
               "window_buttons|preferences|project_settings|export_tab|render_tab|gradient|histogram|profiler|menubar "
               "--dir D --frames N [--until-file F] [--show PART] --out F.png\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--scene")
      g.scene = argv[i + 1];
    else if (flag == "--dir")
      g.dir = argv[i + 1];
    else if (flag == "--frames")
      g.frames = std::atoi(argv[i + 1]);
    else if (flag == "--until-file")
      g.until_file = argv[i + 1];
    else if (flag == "--out")
      out = argv[i + 1];
    else if (flag == "--show")
      g.show = argv[i + 1];
    else
      return usage();
  }
  const bool known = g.scene == "unsaved" || g.scene == "export" || g.scene == "cancel" || g.scene == "main" ||
                     g.scene == "parameters" || g.scene == "node_details" || g.scene == "viewport" ||
                     g.scene == "camera" ||
                     g.scene == "timeline" || g.scene == "window_buttons" || settings_scene() ||
                     tab_scenes::is_tab_scene(g.scene) || histogram_scene::is_histogram_scene(g.scene) ||
                     profiler_scene::is_profiler_scene(g.scene) || g.scene == "menubar";
  if (!known || g.dir.empty() || g.frames < 1 ||
      out.empty() || argc % 2 == 0)
    return usage();

  install_default_project_file(builtin_default_project_file());
  qts::init();
  if (!qio::init(&qio::g_ctx, &qts::g_ctx)) return 1;
  static qam::Context assets;
  if (!qam::init(&assets, &qts::g_ctx, &qio::g_ctx)) return 1;
  node_registry();
  init_ui_node_registry();

  qui_sdl::App* app =
      test_support::open_window("Flamelux Windows", &qts::g_ctx, &qio::g_ctx, &assets,
                                tab_scenes::is_tab_scene(g.scene)   ? tab_scenes::frame
                                : histogram_scene::is_histogram_scene(g.scene) ? histogram_scene::frame
                                : profiler_scene::is_profiler_scene(g.scene) ? profiler_scene::frame
                                : g.scene == "window_buttons" ? window_buttons_frame
                                                              : app_update_frame,
                                fixed_clock);
  if (app == nullptr) return 1;
  register_builtin_icons(app->ctx);
  g_app = app;
  config::ui_context = app->ctx;
  config::preferences.recovery_autosave_interval = 0;
  // The fixed clock never idles the frame long enough to wait, but live input
  // must never be held up by the idle wait either.
  frame_platform.event_pending = [] { return true; };
  cmdline_export_state = Cmdline_Export_State::Idle;
  current_project = new_project_with_graph(graph::new_context(node_registry()));
  Project* first_project = current_project;
  if (observed_scene()) {
    qui_thumbnail::init(&qui_thumbnail::g_ctx, &qio::g_ctx, app->ctx);
    app->ctx->renderer.text_observer = observe_text;
    if (g.scene == "menubar") watched_texts = &MENUBAR_TEXTS;
    if (g.scene == "timeline") watched_texts = &timeline_texts;
  }
  if (tab_scenes::is_tab_scene(g.scene)) {
    if (!tab_scenes::set_up(app, g.scene, g.dir)) return 1;
  } else if (histogram_scene::is_histogram_scene(g.scene)) {
    if (!histogram_scene::set_up(app)) return 1;
  } else if (profiler_scene::is_profiler_scene(g.scene)) {
    profiler_scene::set_up(app);
  } else if (g.scene == "menubar") {
    set_up_menubar(app);
  } else {
    set_up_scene(app);
  }

  // The program's loop: the render callback after each frame's UI.
  if (g.scene == "viewport" || g.scene == "camera") {
    app->render = app_simulate_and_render_frame;
    config::preferences.frame_limit = 0;
  }
  for (; g.frame < g.frames && !app->quit; ++g.frame) {
    qui_sdl::step(app);
    if (app->render != nullptr) {
      app->in_render = true;
      app->render(app);
      app->in_render = false;
    }
    if (observed_scene()) end_settings_frame();
  }
  if (settings_scene())
    for (const auto& [name, rect] : settings_probes(app)) print_probe(name.c_str(), rect);
  if ((g.scene == "viewport" || g.scene == "camera") && frame_viewport != nullptr)
    print_probe("viewport", frame_viewport->rect);
  if (g.scene == "camera" && frame_viewport != nullptr) {
    // The "Z" end of the gizmo in the viewport's bottom-left corner.
    const qui::Rect v = frame_viewport->rect;
    const float r = std::floor(0.6f * float(app->ctx->style.font_sizes[size_t(qui::Font_Id::Font)]));
    for (const Gizmo_End& e : camera_gizmo_ends(*viewport_camera(*current_project)))
      if (e.index == 2)
        print_probe("gizmo_z", {int32_t(v.x + 6 * r + 4 * r * float(e.offset[0])) - 1,
                                int32_t(v.y + v.h - 6 * r + 4 * r * float(e.offset[1])) - 1, 3, 3});
  }
  if (g.scene == "window_buttons") print_probe("close", close_button_cell);
  if (tab_scenes::is_tab_scene(g.scene)) tab_scenes::print_probes();
  if (histogram_scene::is_histogram_scene(g.scene)) histogram_scene::print_probes();
  if (profiler_scene::is_profiler_scene(g.scene)) profiler_scene::print_probes();
  if (g.scene == "main") {
    for (const auto& [name, id] : {std::pair{"graph", qui_panel_tree::GRAPH_ID}, std::pair{"viewport", qui_panel_tree::VIEWPORT_ID},
                                   std::pair{"timeline", qui_panel_tree::TIMELINE_ID}}) {
      const auto leaf = panel_tree.handles.find(id);
      if (leaf != panel_tree.handles.end()) print_probe(name, panel_tree.rects[leaf->second]);
    }
  } else if (g.scene == "node_details") {
    const auto leaf = panel_tree.handles.find(qui_panel_tree::PARAMETERS_ID);
    if (leaf != panel_tree.handles.end()) print_probe("parameters", panel_tree.rects[leaf->second]);
    for (const char* key : {"#camera_activate_and_copy", "locked"}) {
      const auto row = tour_rects.find(std::string("node_details/parameters/") + key);
      if (row != tour_rects.end()) print_probe(key, row->second);
    }
  } else if (g.scene == "timeline") {
    print_probe("##play/pause", tour_rects["timeline/play_pause"]);
    print_probe("#scrubber", timeline_state(app->ctx)->scrubber_rect);
  } else if (g.scene == "export" || g.scene == "cancel") {
    print_probe("window", export_progress_rects.window);
    print_probe("cancel", export_progress_rects.cancel);
  }
  if (!g.until_file.empty())
    test_support::run_until_file(app, g.until_file, &g.frame,
                                 g.scene == "main" || g.scene == "window_buttons" ? report_changes
                                 : g.scene == "camera"                            ? report_pose
                                 : g.scene == "timeline"                          ? report_clock
                                 : tab_scenes::is_tab_scene(g.scene)              ? tab_scenes::report
                                 : histogram_scene::is_histogram_scene(g.scene)   ? histogram_scene::report
                                 : profiler_scene::is_profiler_scene(g.scene)     ? profiler_scene::report
                                 : settings_scene()                               ? report_settings
                                 : g.scene == "menubar"                           ? report_menubar
                                                                                  : nullptr);
  const bool app_quit = app->quit;
  const bool written = !app->quit && test_support::write_window_capture(app, out);
  if (std::filesystem::exists(g.dir + "/scene.flare")) std::printf("saved\n");
  if (current_project != first_project) std::printf("new project\n");
  if (g.cancels > 0) std::printf("cancelled %d\n", g.cancels);
  if (current_project->playing) std::printf("playing\n");
  if (queued_dialog) std::printf("asking %s\n", queued_dialog->title.c_str());
  if (g.scene == "main") {
    std::printf("layout %s\n", qui_panel_tree::encode_layout(panel_tree).c_str());
    std::printf("fullscreen %d\n", fullscreen_panel);
  }

  if (tab_scenes::is_tab_scene(g.scene)) tab_scenes::tear_down(app);
  if (histogram_scene::is_histogram_scene(g.scene)) histogram_scene::tear_down(app);
  delete_project(current_project);
  current_project = nullptr;
  if (observed_scene()) qui_thumbnail::fini(&qui_thumbnail::g_ctx);
  release_viewport_resources();
  free_simulator();
  g_app = nullptr;
  config::ui_context = nullptr;
  qui_sdl::fini(app);
  qam::fini(&assets);
  qio::fini(&qio::g_ctx);
  // The menu bar's close button ends the program on purpose.
  if (g.scene == "menubar" && app_quit) return 0;
  return written ? 0 : 1;
}
