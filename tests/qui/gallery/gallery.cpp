// The toolkit in one real window, one scene at a time, on a fixed clock of
// 1/60 s a frame so that two runs draw the same pixels:
//   qui_gallery --scene S --frames N [--until-file STOP] [--backend B] --out F.png
// writes the window, as the display server shows it, to F.png and prints one
// line "probe <name> x y w h" for each rectangle the checks sample.
//
// With --until-file the gallery stays live for real input from outside
// (xdotool, xclip): after the N frames it prints its probes and "ready",
// then keeps running frames, printing "status ..." whenever the state the
// checks wait on changes, until the file STOP exists; 30 frames later it
// writes F.png.
//
// --backend names the renderer back end ("gl" unless given; "qri-gl",
// "qri-debug" and "qri-null" draw through the render interface).


#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/builtin_icons/builtin_icons.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qio/kinds.h"
#include "qri/backend_gl/backend_gl.h"
#include "qio/mount_mem.h"
#include "qts/context.h"
#include "qui/color_gradient/gradient_texture.h"
#include "qui/colorpicker/colorpicker.h"
#include "qui/dialog_box/dialog_box.h"
#include "qui/formatted_text.h"
#include "qui/home_screen/home_screen.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/palette/palette.h"
#include "qui/plots.h"
#include "qui/sdl/app.h"
#include "qui/section.h"
#include "qui/status_bar/status_bar.h"
#include "qui/textbox.h"
#include "qui/value_curve/value_curve.h"
#include "qui/widgets.h"
#include "qui/window.h"
#include "support/live_window/live_window.h"

namespace {

using qui::Unit;

struct Gallery {
  std::string scene;
  int frames = 0;
  int frame = 0;
  std::map<std::string, qui::Rect> probes;
  std::map<std::string, uint64_t> probe_ids;
  std::string until_file;  // empty: not live
  std::string status;      // as last printed
  // Widget values, kept across frames.
  bool loop = false;
  bool grid = false;
  double density = 0.4;
  std::array<double, 2> range{0.25, 0.75};
  std::string name;  // empty, for typing into
  uint64_t name_id = 0;
  std::string notes = "Smoke and fire";
  int copies = 0;  // texts put on the clipboard
  qui::Set_Clipboard_Fn set_clipboard = nullptr;
  qui_dialog_box::Dialog dialog;
  // The colour, curve and gradient scenes.
  qui_colorpicker::Rgb color{0.9, 0.45, 0.1};
  qui_colorpicker::Rgba tint{0.2, 0.6, 0.9, 0.5};
  qui_colorpicker::Color_Picker_Presets presets{{{1, 0, 0, 1}, {0, 0.5, 1, 0.5}}, {{0.2, 0.8, 0.3, 1}}, 0, {}};
  bool picker_open = false;
  qui::Rect picker_rect;
  std::array<double, 4> ring{};  // centre x, y, inner and outer radius
  std::vector<double> positions{0, 0.3, 0.7, 1}, values{0.1, 0.8, 0.4, 0.9};
  curve::Key_Array keys;
  color_gradient::Color_Gradient fire, sky;
  // The home scene: its files, the last result it performed, and where some
  // texts were drawn.
  std::filesystem::path home_dir;
  std::string home_result = "None";
  std::map<std::string, qui::Rect> home_texts;
};
Gallery g;

double fixed_clock(qui_sdl::App*) { return double(g.frame) / 60.0; }

void probe(qui::Context* ctx, const char* name) {
  g.probes[name] = ctx->last_rect;
  g.probe_ids[name] = ctx->last_id;
}

void one_column_row(qui::Context* ctx) {
  const Unit widths[] = {Unit(0)};
  qui::layout_row(ctx, widths, {}, true);
}

void widgets_scene(qui::Context* ctx) {
  qui::push_layout(ctx, {16, 16, 360, 568}, {0, 0});
  one_column_row(ctx);
  qui::button(ctx, "Render");
  probe(ctx, "button");
  qui::checkbox(ctx, "Show grid", &g.grid);
  qui::toggle_button(ctx, "Loop", &g.loop, {}, {});
  probe(ctx, "toggle");
  qui::slider(ctx, "Density", &g.density, "", 0, 1, 1, "%.2f");
  qui::range_slider(ctx, "Range", &g.range, "", 0, 1, "%.2f");
  const std::string_view tabs[] = {"Fire", "Smoke", "Light"};
  qui::tab_bar(ctx, tabs, {}, 2);
  probe(ctx, "tab");
  g.name_id = qui::get_id(ctx, "name");
  qui::textbox_raw(ctx, g.name_id, qui::layout_next(ctx), &g.name, "Name", {});
  probe(ctx, "name");
  // Being edited from the first frame, with "and" selected from the second.
  const uint64_t notes_id = qui::get_id(ctx, "notes");
  if (g.frame == 0) ctx->active_id = notes_id;
  if (g.frame == 1 && ctx->text_edit_state.id == notes_id) ctx->text_edit_state.selection = {9, 6};
  qui::textbox_raw(ctx, notes_id, qui::layout_next(ctx), &g.notes, "Notes", {});
  probe(ctx, "notes");
  if (qui::tree_node(ctx, "Emitters", {}, true)) {
    one_column_row(ctx);
    qui::label(ctx, "Sphere");
    qui::label(ctx, "Torus");
    qui::end_tree_node(ctx, true);
  }
  const Unit plot_widths[] = {Unit(0)};
  const Unit plot_heights[] = {Unit(80)};
  qui::layout_row(ctx, plot_widths, plot_heights, true);
  const qui::Graph_Point points[] = {{-1, -0.6}, {-0.5, 0.7}, {0, -0.2}, {0.5, 0.9}, {1, 0.1}};
  qui::plot_graph(ctx, points, 0, -0.2);
  one_column_row(ctx);
  qui::markup_text(ctx, "Press $b{Render} to see the $color=#FF8000{fire}; more at $link=https://example.com{the guide}.");
  qui::drop_layout(ctx);
}

void modal_scene(qui::Context* ctx) {
  static constexpr std::string_view buttons[] = {"Save", "Discard", "Cancel"};
  if (g.frame == 0)
    qui_dialog_box::show_dialog(&g.dialog, "Unsaved Changes", "Save the project before closing?",
                                "Changes since the last save are lost otherwise.", "", buttons,
                                qui_dialog_box::dialog_no_op, nullptr);
  qui::push_layout(ctx, {16, 16, 360, 568}, {0, 0});
  one_column_row(ctx);
  qui::label(ctx, "Behind the dialog");
  qui::drop_layout(ctx);
  static constexpr qui_palette::Palette_Item commands[] = {
      {"Export Frames", "Ctrl+E"}, {"Open Project", "Ctrl+O"}, {"Reset Simulation", "R"}};
  if (g.frame == 0) qui_palette::open_palette_window(ctx, "Commands");
  qui_palette::palette_window(ctx, "Commands", commands);
  qui_dialog_box::draw_dialog(ctx, &g.dialog);
  probe(ctx, "primary");
}

// Popups follow the pointer, so this scene moves its own: at the menu's
// place while the menus open, then onto the sub-menu's row (the second of
// the menu's rows) to open it.
void popups_scene(qui::Context* ctx) {
  qui::Io& io = ctx->io;
  qui::Window* menu = qui::get_window(ctx, "menu", {qui::Widget_Opt::Closed});
  const int32_t row = 26;
  if (g.frame >= 2 && menu != nullptr && menu->open)
    io.mouse_pos = {menu->rect.x + 20, menu->rect.y + row + row / 2};
  else
    io.mouse_pos = {420, 40};

  qui::push_layout(ctx, {16, 16, 200, 568}, {0, 0});
  one_column_row(ctx);
  static constexpr std::string_view qualities[] = {"Draft", "Preview", "Final"};
  static int quality = 1;
  if (g.frame == 0) qui::open_popup(ctx, "#dropdown");
  qui::dropdown_button(ctx, qualities[size_t(quality)], {}, true);
  qui::dropdown_popup(ctx, &quality, qualities);
  qui::drop_layout(ctx);

  if (g.frame == 0) qui::open_popup(ctx, "menu");
  const bool open = qui::begin_popup(ctx, "menu");
  if (open) {
    qui::menu_item(ctx, "New Project", "Ctrl+N");
    if (qui::submenu_item(ctx, "Open Recent")) {
      qui::menu_item(ctx, "fire.flx");
      qui::menu_item(ctx, "smoke.flx");
      qui::end_popup(ctx, true);
    }
    qui::menu_separator(ctx);
    qui::menu_item(ctx, "Quit", "Ctrl+Q");
  }
  qui::end_popup(ctx, open);

  qui::push_layout(ctx, {16, 520, 200, 60}, {0, 0});
  one_column_row(ctx);
  qui::button(ctx, "Export");
  qui::tooltip(ctx, "Writes the frames as images", {}, true, true);
  qui::drop_layout(ctx);
}

void section_body(qui::Context* ctx, std::string_view title, std::string_view line) {
  qui::begin_section(ctx, title, nullptr, {});
  const qui::Rect title_cell = qui::layout_next(ctx);
  qui::push_layout(ctx, title_cell, {0, 0});
  one_column_row(ctx);
  qui::label(ctx, title);
  qui::drop_layout(ctx);
  const qui::Rect content = qui::layout_next(ctx);
  qui::push_layout(ctx, content, {0, 0});
  one_column_row(ctx);
  qui::label(ctx, line);
  qui::drop_layout(ctx);
  qui::pop_id(ctx);
}

// Four sections in a two-by-two grid above a status bar of gestures.
void docking_scene(qui::Context* ctx) {
  struct Section {
    std::string_view title, line;
    qui::Rect rect;
  };
  const Section sections[] = {
      {"Viewport", "The simulated fire", {0, 0, 500, 380}},
      {"Parameters", "Density 0.40", {502, 0, 298, 380}},
      {"Node Graph", "Emitter -> Solver", {0, 382, 500, 190}},
      {"Timeline", "Frame 12 of 240", {502, 382, 298, 190}},
  };
  for (const Section& sec : sections) {
    qui::push_layout(ctx, sec.rect, {0, 0});
    const qui::Unit widths[] = {qui::Unit(0)};
    const qui::Unit heights[] = {qui::Unit(0)};
    qui::layout_row(ctx, widths, heights, true);
    qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
    section_body(ctx, sec.title, sec.line);
    qui::drop_layout(ctx);
    qui::drop_layout(ctx);
  }
  std::vector<qui_status_bar::Item> items;
  qui_status_bar::add_item(&items, "Left Click", "Select");
  qui_status_bar::add_item(&items, "Middle Drag", "Pan");
  qui::push_layout(ctx, {0, 574, 800, 26}, {0, 0});
  const qui::Unit widths[] = {qui::Unit(90), qui::Unit(110), qui::Unit(90), qui::Unit(110)};
  qui::layout_row(ctx, widths, {}, true);
  for (const qui_status_bar::Item& item : items) {
    qui::label(ctx, item.gesture);
    qui::label(ctx, item.action);
  }
  qui::drop_layout(ctx);
}

// Every built-in icon in its Normal colour from the real atlas, one cell
// each (clipped to it), at UI scale 1 or 2.5.
void icons_sheet(qui::Context* ctx, double scale, int32_t cell_w, int32_t cell_h) {
  ctx->style.scale = scale;
  const int32_t columns = 800 / cell_w;
  int32_t i = 0;
  for (const flamelux2::Builtin_Icon& icon : flamelux2::builtin_icons()) {
    const qui::Rect cell{(i % columns) * cell_w, (i / columns) * cell_h, cell_w, cell_h};
    qui::push_clip_rect(ctx, cell, true, {});
    qui::draw_icon_state(ctx, cell, icon.name, qui::Icon_State::Normal);
    qui::pop_clip_rect(ctx);
    ++i;
  }
}
void icons_scene(qui::Context* ctx) { icons_sheet(ctx, 1, 26, 26); }
void icons_x250_scene(qui::Context* ctx) { icons_sheet(ctx, 2.5, 32, 26); }

// The hue ring the picker drew this frame, read back from the draw list.
void find_ring(qui::Context* ctx) {
  namespace qr = qui_renderer;
  const qr::Draw_List* dl = ctx->renderer.draw_list;
  for (int i = 0; i < dl->vertex_len; ++i) {
    const qr::Vertex v = dl->vertex_buffer[size_t(i)];
    if (qr::Prim_Kind(v & 63) != qr::Prim_Kind::Color_Ring) continue;
    qr::Prim_Color_Ring ring;
    std::memcpy(&ring, &dl->primitive_buffer[(v >> 8) * 4], sizeof ring);
    g.ring = {ring.center_x, ring.center_y, ring.inner_radius, ring.outer_radius};
    return;
  }
}

// Two swatches; outside the live runs the first one's picker is open, at a
// fixed place, from the first frame.
void color_scene(qui::Context* ctx) {
  qui::push_layout(ctx, {16, 16, 360, 568}, {0, 0});
  const Unit widths[] = {Unit(40), Unit(80)};
  const Unit heights[] = {Unit(24)};
  qui::layout_row(ctx, widths, heights, true);
  const uint64_t swatch = qui::get_id(ctx, "swatch");
  if (g.frame == 0 && g.until_file.empty()) {
    qui::push_id_value(ctx, swatch);
    const qui::Vec2i mouse = ctx->io.mouse_pos;
    ctx->io.mouse_pos = {300, 40};
    qui_colorpicker::open_color_picker(ctx);
    ctx->io.mouse_pos = mouse;
    qui::pop_id(ctx);
  }
  g.ring = {};
  const qui::Widget_Result r = qui_colorpicker::color_picker_button(ctx, "swatch", &g.color, &g.presets);
  (void)r;
  probe(ctx, "swatch");
  g.probes["swatch"] = {16, 16, qui::resolve_unit(ctx, 40), qui::resolve_unit(ctx, 24)};
  g.probe_ids["swatch"] = swatch;
  qui_colorpicker::color_picker_button_alpha(ctx, "tint", &g.tint, &g.presets, {qui::Widget_Opt::Hand_Cursor});
  qui::push_id_value(ctx, swatch);
  const qui::Window* w = qui::get_window(ctx, "Color Picker", {qui::Widget_Opt::Closed});
  qui::pop_id(ctx);
  g.picker_open = w != nullptr && w->open;
  g.picker_rect = w != nullptr ? w->rect : qui::Rect{};
  find_ring(ctx);
  const auto& ring = g.ring;
  g.probes["ring"] = {int32_t(ring[0] - ring[3]), int32_t(ring[1] - ring[3]), int32_t(2 * ring[3]), int32_t(ring[2])};
  qui::drop_layout(ctx);
}

void curves_scene(qui::Context* ctx) {
  if (g.keys.empty()) {
    curve::add_key_to_array(g.keys, false, 0.1, 0.2);
    curve::add_key_to_array(g.keys, false, 0.5, 0.9);
    curve::add_key_to_array(g.keys, false, 0.85, 0.35);
  }
  qui::push_layout(ctx, {60, 16, 400, 560}, {0, 0});
  one_column_row(ctx);
  qui_value_curve::value_curve(ctx, "curve", &g.positions, &g.values, graph::Curve_Interpolation::Cubic);
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {Unit(130)};
  qui::layout_row(ctx, widths, heights, true);
  qui_value_curve::curve_data_editor(ctx, "keys", &g.keys, ctx->style.color(qui::Color_Id::Accent));
  qui_value_curve::value_axis_ruler(ctx, ctx->last_rect, {0, 100, "%.0f %%"}, {0, 100, "%.0f %%"});
  qui::drop_layout(ctx);
}

void gradients_scene(qui::Context* ctx) {
  if (g.fire.key_positions.empty()) {
    g.fire = {color_gradient::Color_Space::RGB, {0, 0.5, 1}, {{0, 0, 0, 1}, {1, 0.4, 0, 1}, {1, 1, 0.8, 1}}};
    g.sky = {color_gradient::Color_Space::HSV, {0, 1}, {{0.1, 0.2, 0.9, 0.2}, {0.9, 0.9, 1, 1}}};
  }
  qui::push_layout(ctx, {16, 16, 512, 568}, {0, 0});
  const Unit widths[] = {Unit(-512)};
  const Unit heights[] = {Unit(-32)};
  qui::layout_row(ctx, widths, heights, true);
  qui_color_gradient::gradient_preview(ctx, g.fire);
  probe(ctx, "strip");
  qui_color_gradient::gradient_preview(ctx, g.sky);
  probe(ctx, "translucent");
  qui::drop_layout(ctx);
}

// The home screen with two project files in a temporary folder as its recent
// projects and the two guided tours, without web addresses (nothing is
// downloaded) and without thumbnails (the cards show their icon, so every run
// draws the same pixels). The scene performs the screen's results as the main
// window would: a Refresh refills the section.
struct Probed_Text {
  std::string_view text;
  const char* probe;
};
constexpr Probed_Text HOME_PROBED_TEXTS[] = {
    {" My Projects", "my_projects"}, {" Learn", "learn"}, {"Basic Overview", "basic_overview"}};

// A small box over the start of each probed text where it was last drawn.
void observe_home_text(void*, qui_renderer::Font*, std::string_view text, qui_renderer::Color, qui_renderer::Vec2 pos) {
  for (const Probed_Text& p : HOME_PROBED_TEXTS)
    if (text == p.text) g.home_texts[p.probe] = {int32_t(pos.x), int32_t(pos.y) - 12, 24, 14};
}

std::string home_project_file(const std::string& name, std::string_view tags, int hours_old) {
  const std::filesystem::path p = g.home_dir / name;
  std::string bytes(128, '\0');
  std::memcpy(bytes.data(), "Flamelux", 8);
  const uint32_t offset = 128, length = uint32_t(tags.size());
  std::memcpy(bytes.data() + 112, &offset, 4);
  std::memcpy(bytes.data() + 116, &length, 4);
  std::ofstream(p, std::ios::binary) << bytes << tags;
  // As old whenever the gallery runs, so the cards' ages read the same in
  // every run.
  const auto then = std::chrono::system_clock::now() - std::chrono::hours(hours_old);
  const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(then.time_since_epoch()).count();
  const timespec times[2] = {{s, 0}, {s, 0}};
  utimensat(AT_FDCWD, p.c_str(), times, 0);
  return "sys://" + p.string();
}

void home_refill(qui_home_screen::Context* home) {
  namespace hs = qui_home_screen;
  switch (home->section) {
    case hs::Home_Section::Home:
    case hs::Home_Section::My_Projects:
      hs::add_project_item(home, hs::Item_Type::Project, home_project_file("big_fire.flare", "fire smoke", 49));
      hs::add_project_item(home, hs::Item_Type::Project, home_project_file("ice_storm.flare", "magic 24-gb", 73));
      break;
    case hs::Home_Section::Learn:
      if (home->learn_section == hs::Learn_Section::Guided_Tours) hs::add_guided_tour_items(home);
      break;
    case hs::Home_Section::Presets:
    case hs::Home_Section::None:
      break;
  }
}

void home_scene(qui::Context* ctx) {
  namespace hs = qui_home_screen;
  if (g.home_dir.empty()) {
    char pattern[] = "/tmp/flamelux-gallery-home-XXXXXX";
    if (mkdtemp(pattern) != nullptr) g.home_dir = pattern;
    if (ctx->qio_ctx->sys_mount == nullptr)
      ctx->qio_ctx->sys_mount = qio::mount(ctx->qio_ctx, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
    ctx->renderer.text_observer = observe_home_text;
  }
  hs::endpoints() = {};
  hs::Context* home = hs::init_context(ctx);
  home->thumbnails = nullptr;
  qui::push_layout(ctx, {0, 0, 800, 600}, {0, 0});
  const hs::Home_Screen_Result r = hs::home_screen(ctx, home);
  qui::drop_layout(ctx);
  static constexpr const char* TAGS[] = {"None", "New_Project", "Open_Project", "Refresh", "Open_Item"};
  static constexpr const char* SECTIONS[] = {"None", "Home", "Learn", "Presets", "My_Projects"};
  if (r.tag == hs::Home_Screen_Result_Tag::Refresh) home_refill(home);
  if (r.tag == hs::Home_Screen_Result_Tag::Refresh)
    g.home_result = std::string(SECTIONS[size_t(home->section)]) + " Refresh";
  else if (r.tag == hs::Home_Screen_Result_Tag::Open_Item)
    g.home_result = "Open_Item " + std::string(r.item.path);
  else if (r.tag != hs::Home_Screen_Result_Tag::None)
    g.home_result = TAGS[size_t(r.tag)];
  for (const auto& [name, rect] : g.home_texts) {
    const auto it = g.probes.find(name);
    if (it != g.probes.end() && it->second == rect) continue;
    g.probes[name] = rect;
    // Texts that appear after a refill are probed again while live.
    if (!g.until_file.empty() && g.frame >= g.frames) {
      std::printf("probe %s %d %d %d %d\n", name.c_str(), rect.x, rect.y, rect.w, rect.h);
      std::fflush(stdout);
    }
  }
}

struct Scene {
  std::string_view name;
  void (*update)(qui::Context* ctx);
};
const Scene scenes[] = {
    {"widgets", widgets_scene},
    {"popups", popups_scene},
    {"modal", modal_scene},
    {"docking", docking_scene},
    {"icons", icons_scene},
    {"icons_x250", icons_x250_scene},
    {"color", color_scene},
    {"curves", curves_scene},
    {"gradients", gradients_scene},
    {"home", home_scene},
};
const Scene* g_scene = nullptr;

void update(qui_sdl::App* app) { g_scene->update(app->ctx); }

int usage() {
  std::fprintf(stderr,
               "usage: qui_gallery --scene widgets|popups|modal|docking|icons|icons_x250|home|color|curves|gradients "
               "--frames N [--until-file F] [--backend gl|qri-gl|qri-debug|qri-null] --out F.png\n");
  return 2;
}

void print_probes() {
  for (const auto& [name, r] : g.probes) std::printf("probe %s %d %d %d %d\n", name.c_str(), r.x, r.y, r.w, r.h);
  std::fflush(stdout);
}

// What the live checks wait on: the probed widget under the pointer, the
// toggle's value, the texts copied so far, the box being edited, its text
// and its selection (caret, anchor).
void print_status_change(qui::Context* ctx) {
  if (g.scene == "home") {
    // The probed text under the pointer once something there is hovered, and
    // the last result the scene performed.
    std::string hover = "none";
    for (const auto& [name, r] : g.probes) {
      const qui::Vec2i p = ctx->io.mouse_pos;
      if (ctx->hover_id != 0 && p[0] >= r.x && p[1] >= r.y && p[0] < r.x + r.w && p[1] < r.y + r.h) hover = name;
    }
    const std::string status = "hover=" + hover + " last=" + g.home_result;
    if (status == g.status) return;
    g.status = status;
    std::printf("status %s\n", status.c_str());
    std::fflush(stdout);
    return;
  }
  const qui::Text_Edit_State& st = ctx->text_edit_state;
  const bool name = st.id != 0 && st.id == g.name_id;
  std::string hover = "none";
  for (const auto& [probe_name, id] : g.probe_ids)
    if (id == ctx->hover_id && id != 0) hover = probe_name;
  std::string status = "hover=" + hover + " loop=" + std::to_string(int(g.loop)) +
                       " copies=" + std::to_string(g.copies) + " edit=" + (name ? "name" : st.id != 0 ? "other" : "none");
  if (g.scene == "color") {
    char extra[200];
    const qui::Rect& w = g.picker_rect;
    std::snprintf(extra, sizeof extra, " picker=%d window=%d,%d,%d,%d ring=%.0f,%.0f,%.0f,%.0f color=%.3f,%.3f,%.3f",
                  int(g.picker_open), w.x, w.y, w.w, w.h, g.ring[0], g.ring[1], g.ring[2], g.ring[3], g.color[0],
                  g.color[1], g.color[2]);
    status += extra;
  }
  if (name)
    status += " selection=" + std::to_string(st.selection[0]) + "," + std::to_string(st.selection[1]) +
              " text=" + st.text;
  if (status == g.status) return;
  g.status = status;
  std::printf("status %s\n", status.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::string backend = "gl";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--scene") g.scene = argv[i + 1];
    else if (flag == "--frames") g.frames = std::atoi(argv[i + 1]);
    else if (flag == "--out") out = argv[i + 1];
    else if (flag == "--until-file") g.until_file = argv[i + 1];
    else if (flag == "--backend") backend = argv[i + 1];
    else return usage();
  }
  for (const Scene& s : scenes)
    if (s.name == g.scene) g_scene = &s;
  if (g_scene == nullptr || g.frames < 1 || out.empty() || argc % 2 == 0) return usage();

  if (!qts::resize(2)) return 1;
  static qio::Context fs;
  // The render interface reads its technique files through the whole file
  // system.
  const bool render_interface = backend.starts_with("qri-");
  if (render_interface) {
    if (!qio::init(&fs, &qts::g_ctx)) return 1;
    qri::register_gl_backend();
  }
  // A started file system has its own "mem" mount.
  qio::Mount* mem = render_interface ? nullptr : qio::mount(&fs, "mem", {qio::Mount_Flag::READ}, &qio::mem_kind, {});
  if (mem) fs.mem_mount = mem;
  if (const char* d = std::getenv("DISPLAY")) fs.environment["DISPLAY"] = d;
  static qam::Context assets;
  if (!qam::init(&assets, &qts::g_ctx, &fs)) return 1;

  qui_sdl::App* app =
      test_support::open_window("Flamelux Gallery", &qts::g_ctx, &fs, &assets, update, fixed_clock, backend);
  if (app == nullptr) return 1;
  flamelux2::register_builtin_icons(app->ctx);
  // Counted on the way to the window's clipboard, so a check can wait for
  // the copy before asking another client for it.
  g.set_clipboard = app->ctx->io.set_clipboard;
  app->ctx->io.set_clipboard = [](void* udata, std::string_view text) {
    ++g.copies;
    if (g.set_clipboard != nullptr) g.set_clipboard(udata, text);
  };

  for (; g.frame < g.frames && !app->quit; ++g.frame) qui_sdl::step(app);
  if (!g.until_file.empty()) {
    print_probes();
    test_support::run_until_file(app, g.until_file, &g.frame, [](qui_sdl::App* a) { print_status_change(a->ctx); });
  }
  const bool written = !app->quit && test_support::write_window_capture(app, out);
  print_probes();

  qui_sdl::fini(app);
  qam::fini(&assets);
  if (mem) qio::unmount(&fs, mem);
  // A started file system unmounts its own "sys"; the home scene mounts one
  // on a bare one.
  if (render_interface)
    qio::fini(&fs);
  else if (fs.sys_mount != nullptr)
    qio::unmount(&fs, fs.sys_mount);
  if (!g.home_dir.empty()) std::filesystem::remove_all(g.home_dir);
  return written ? 0 : 1;
}
