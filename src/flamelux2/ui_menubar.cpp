#include "flamelux2/ui_menubar.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <span>
#include <fmt/format.h>

#include "flamelux2/config.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/recent.h"
#include "flamelux2/startup.h"
#include "qio/context.h"
#include "qio/process.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/formatted_text.h"
#include "qui/home_screen/endpoints/endpoints.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/palette/palette.h"
#include "qui/shortcuts.h"
#include "qui/sdl/app.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

using F = qui::Widget_Result_Flag;
using qui::Color_Id;
using qui::Size_Id;
using qui::Widget_Opt;

void menu_bar_item(qui::Context* ctx, Menu_Bar_State* state, std::string_view title) {
  // The title has no fill of its own: the bar shows through.
  qui::push_color(ctx, Color_Id::Widget, qui::Color{0, 0, 0, 0});
  const std::string_view labels[] = {title};
  qui::layout_row_fit_labels(ctx, labels, false, 0);
  if (qui::dropdown_button(ctx, title, {}, false, {}).has(F::Submit)) qui::toggle_popup(ctx, title);
  if (ctx->last_id != 0 && ctx->last_id == ctx->hover_id) state->hovered_title = std::string(title);
  state->titles.emplace_back(title);
  qui::pop_color(ctx);
}

bool window_control_button(qui::Context* ctx, std::string_view icon, qui::Color hover) {
  const std::string label = fmt::format("##{}", icon);
  // The button covers the bar's whole height, padding included.
  qui::Rect cell = qui::layout_next(ctx);
  const int32_t pad = ctx->style.size(Size_Id::Padding_Y);
  cell.y -= pad;
  cell.h += 2 * pad;
  qui::layout_queue_rect(ctx, cell);
  const qui::Widget_Result result =
      qui::button(ctx, label, {}, {Widget_Opt::Text_Align_Center, Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor});
  const uint64_t id = ctx->last_id;
  const qui::Rect rect = ctx->last_rect;
  const bool lit = id != 0 && (id == ctx->hover_id || id == ctx->active_id);
  if (lit) qui::draw_rect(ctx, rect, hover);
  qui::draw_icon(ctx, rect, icon, ctx->style.color(lit ? Color_Id::Text : Color_Id::Text_Dim));
  return result.has(F::Submit);
}

Window_Control_Hooks window_control_hooks{SDL_RestoreWindow, SDL_MaximizeWindow, SDL_MinimizeWindow};

void window_control_buttons(qui::Context* ctx, qui_sdl::App* app) {
  const qui::Style& st = ctx->style;
  qui::layout_cut(ctx, qui::Cut_Side::Right, qui::Unit(48), qui::Unit(0));
  if (window_control_button(ctx, "close", st.colors[size_t(Color_Id::Error)])) qui::perform_shortcut(ctx, "quit");
  qui::layout_cut(ctx, qui::Cut_Side::Right, qui::Unit(48), qui::Unit(0));
  const bool maximized = app != nullptr && app->maximized;
  if (window_control_button(ctx, maximized ? "restore" : "maximize", st.colors[size_t(Color_Id::Background4)]) &&
      app != nullptr)
    (maximized ? window_control_hooks.restore : window_control_hooks.maximize)(app->window);
  qui::layout_cut(ctx, qui::Cut_Side::Right, qui::Unit(48), qui::Unit(Size_Id::Spacing_X));
  if (window_control_button(ctx, "minimize", st.colors[size_t(Color_Id::Background4)]) && app != nullptr)
    window_control_hooks.minimize(app->window);
}

void launch_updater() {
  const std::string path =
      fmt::format("{}/{}", qio::g_ctx.platform_paths[size_t(qio::Platform_Path::EXE)], UPDATER_NAME);
  // Only the fixed file beside the executable, by its absolute path, with no
  // arguments and no shell: the updater installs code.
  const qio::Process_Flags flags{qio::Process_Flag::INHERIT_ENVIRONMENT, qio::Process_Flag::DETACHED};
  const qio::Process_Result started = qio::process_spawn(&qio::g_ctx, {path}, {}, flags);
  if (!started.ok) {
    // Quitting now would look like an update under way; stay and say so.
    qlog::error("The updater {} could not be started", path);
    show_dialog({"Update Failed", "The updater could not be started.", "", "popup_error", {"Okay"}, nullptr});
    return;
  }
  if (g_app != nullptr) g_app->quit = true;
}

void guided_tour_row(qui::Context* ctx, std::string_view label, std::string_view icon,
                     std::span<const qui_onboarding::Entry> steps) {
  const qui::Next_Widget w = qui::next_widget(ctx, label, {Widget_Opt::Hand_Cursor});
  qui::push_clip_rect(ctx, w.rect, true, {});
  const qui::Rect icon_cell{w.rect.x, w.rect.y, w.rect.h, w.rect.h};
  const qui::Rect text_cell{w.rect.x + w.rect.h, w.rect.y, w.rect.w - w.rect.h, w.rect.h};
  const bool lit = w.id != 0 && (w.id == ctx->hover_id || w.id == ctx->active_id);
  qui::draw_rect(ctx, w.rect, lit ? qui::Color{64, 53, 137, 255} : ctx->style.color(Color_Id::Background3));
  qui::draw_rect(ctx, icon_cell, qui::Color{0, 0, 0, 30});
  qui::draw_widget_icon(ctx, w.id, icon_cell, icon, {});
  qui::push_size(ctx, Size_Id::Padding_X, qui::Unit(16));
  qui::draw_text_clipped(ctx, text_cell, label, ctx->style.color(Color_Id::Text), qui::Font_Id::Font, {});
  qui::pop_size(ctx);
  if (w.result.has(F::Left_Released)) request_new_project(ctx, steps);
  qui::pop_clip_rect(ctx);
}

void simulation_looping_dialog_callback(int) {}

}  // namespace flamelux2

// ------------------------------------------------------------ the menu bar

namespace flamelux2 {

std::string documentation_address() {
  const std::string& host = qui_home_screen::endpoints().documentation_host;
  return host.empty() ? std::string() : fmt::format("https://{}/flamelux/pages/getting_started.html", host);
}

int32_t recent_projects_menu_width = 0;

std::string_view logo_icon_for(int64_t utc_ns) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_time<nanoseconds>(nanoseconds(utc_ns)));
  const year_month_day date{day};
  const unsigned m = unsigned(date.month()), d = unsigned(date.day());
  if (m == 12 && d >= 24 && d <= 26) return "logo_christmas";
  if (m == 10 && d == 31) return "logo_halloween";
  return "logo";
}

namespace {

using qui::Cut_Side;
using qui::Unit;

constexpr std::string_view MENU_TITLES[] = {"File", "Edit", "Simulation", "Settings", "Help"};
constexpr qui::Widget_Opts ITEM_OPTS{Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};

// Width in units, or in pixels when negative, 0 the remaining width.
void popup_row(qui::Context* ctx, Unit width) {
  const Unit widths[] = {width};
  const Unit heights[] = {Unit(Size_Id::Menu_Item_Height)};
  qui::layout_row(ctx, widths, heights, true);
}

// A row that performs a command and shows its key stroke; the label is the
// command's display label unless one is given.
struct Command_Row {
  std::string_view command;
  std::string_view label;
};

std::string row_label(qui::Context* ctx, const Command_Row& row) {
  return row.label.empty() ? qui::get_command_label(ctx, row.command) : std::string(row.label);
}

void command_item(qui::Context* ctx, const Command_Row& row, bool enabled = true) {
  qui::Widget_Opts opts = ITEM_OPTS;
  if (!enabled) opts.add(Widget_Opt::No_Interact);
  qui::menu_item_shortcut(ctx, row.command, row_label(ctx, row), {}, opts);
}

// The menu's row: `width` units, or wider when a label and its key stroke
// need more, so no label is shortened.
void command_rows(qui::Context* ctx, Unit width, std::span<const Command_Row> rows) {
  const int32_t pad = ctx->style.size(Size_Id::Padding_X);
  int32_t w = qui::resolve_unit(ctx, width);
  for (const Command_Row& row : rows)
    w = std::max(w, qui::text_width(ctx, row_label(ctx, row), qui::Font_Id::Font_Bold) +
                        qui::text_width(ctx, qui::command_key_text(ctx->io.shortcuts, row.command), qui::Font_Id::Font) +
                        4 * pad);
  popup_row(ctx, Unit(-w));
}

bool plain_item(qui::Context* ctx, std::string_view label, qui::Widget_Opts extra = {}) {
  return qui::menu_item(ctx, label, {}, {}, ITEM_OPTS | extra).has(F::Submit);
}

// A web link of the Help menu: the item, then its external-link mark at the
// right end of the row. An empty address opens nothing.
void link_item(qui::Context* ctx, std::string_view label, const std::string& url) {
  const bool chosen = plain_item(ctx, label);
  const qui::Rect row = ctx->last_rect;
  qui::layout_queue_rect(ctx, {row.x + row.w - row.h, row.y, row.h, row.h});
  qui::draw_widget_icon(ctx, uint64_t(-1), qui::layout_next(ctx), "external_link_small", {});
  if (chosen && !url.empty()) qui::open_link(ctx, url, true);
}

void recent_projects_submenu(qui::Context* ctx) {
  const std::vector<std::string>& recent = config::preferences.recent_projects;
  popup_row(ctx, Unit(-recent_projects_menu_width));
  recent_projects_menu_width = qui::resolve_unit(ctx, Unit(90));
  const int32_t pad = ctx->style.size(Size_Id::Padding_X);
  size_t shown = 0;
  for (size_t i = recent.size(); i-- > 0 && shown < RECENT_PROJECTS_MENU_COUNT; shown++) {
    // Copied: opening the project rewrites the list.
    const std::string path = recent[i];
    qui::push_id_raw(ctx, path);
    const std::string_view name = qui_palette::path_file_name(path);
    if (plain_item(ctx, name, {Widget_Opt::No_Ellipses})) open_project(path);
    recent_projects_menu_width =
        std::max(recent_projects_menu_width, qui::text_width(ctx, name, qui::Font_Id::Font) + 2 * pad);
    qui::pop_id(ctx);
  }
  if (plain_item(ctx, "More...")) qui::perform_shortcut(ctx, "open-project-palette");
}

constexpr Command_Row FILE_ROWS[] = {
    {"project-new", "New Project"},       {"project-open", "Open Project..."},
    {"project-save", "Save"},             {"project-save-as", "Save As..."},
    {"project-increment-and-save", "Increment and Save"},
    {"import-file", "Import..."},         {"export-all", "Export..."},
    {"quit", "Quit"},
};

void file_menu(qui::Context* ctx) {
  command_rows(ctx, Unit(190), FILE_ROWS);
  command_item(ctx, FILE_ROWS[0]);
  command_item(ctx, FILE_ROWS[1]);
  if (!config::preferences.recent_projects.empty() && qui::submenu_item(ctx, "Recent Projects...")) {
    recent_projects_submenu(ctx);
    qui::end_popup(ctx, true);
  }
  qui::menu_separator(ctx);
  for (size_t i = 2; i < 5; i++) command_item(ctx, FILE_ROWS[i]);
  qui::menu_separator(ctx);
  command_item(ctx, FILE_ROWS[5]);
  command_item(ctx, FILE_ROWS[6]);
  qui::menu_separator(ctx);
  command_item(ctx, FILE_ROWS[7]);
}

void edit_menu(qui::Context* ctx) {
  static constexpr Command_Row ROWS[] = {{"undo", {}}, {"redo", {}}, {"delete", {}},
                                         {"cut", {}},  {"copy", {}}, {"paste", {}}};
  command_rows(ctx, Unit(150), ROWS);
  const Project* project = current_project;
  const int64_t current = project != nullptr ? project->undo.current : -1;
  const int64_t count = project != nullptr ? int64_t(project->undo.entries.size()) : 0;
  command_item(ctx, ROWS[0], current > 0);
  command_item(ctx, ROWS[1], current < count - 1);
  for (size_t i = 2; i < std::size(ROWS); i++) command_item(ctx, ROWS[i]);
}

void simulation_menu(qui::Context* ctx) {
  static constexpr Command_Row ROWS[] = {{"hard-reset", {}}, {"reset", {}}, {"step-once", {}}, {"pause", {}}};
  command_rows(ctx, Unit(150), ROWS);
  for (const Command_Row& row : ROWS) command_item(ctx, row);
}

// The rows show the key strokes of the commands that open the windows, and
// open them straight away (in this frame) when chosen.
void settings_menu(qui::Context* ctx) {
  static constexpr Command_Row ROWS[] = {{"open-project-settings", "Project Settings..."},
                                         {"open-preferences", "Preferences..."}};
  static constexpr std::string_view WINDOWS[] = {"Project Settings", "Preferences"};
  command_rows(ctx, Unit(150), ROWS);
  for (size_t i = 0; i < std::size(ROWS); i++)
    if (qui::menu_item(ctx, ROWS[i].label, qui::command_key_text(ctx->io.shortcuts, ROWS[i].command), {}, ITEM_OPTS)
            .has(F::Submit))
      config::pending_window = WINDOWS[i];
}

bool has_notes() { return current_project != nullptr && !current_project->settings.notes_text.empty(); }

void help_menu(qui::Context* ctx) {
  popup_row(ctx, Unit(150));
  link_item(ctx, WEBSITE_MENU_LABEL, qui_home_screen::endpoints().website_link);
  link_item(ctx, "Documentation...", documentation_address());
  if (plain_item(ctx, "Guided Tours...")) show_onboarding_panel = true;
  if (plain_item(ctx, "Release Notes...")) config::pending_window = "Release Notes";
  if (has_notes() && plain_item(ctx, "Project Notes...")) config::pending_window = "Project Notes";
  if (plain_item(ctx, "3rd Party Licenses...")) config::pending_window = "3rd Party Licenses";
  if (plain_item(ctx, "About...")) config::pending_window = "About";
}

void menus(qui::Context* ctx) {
  Menu_Bar_State state;
  qui::push_size(ctx, Size_Id::Spacing_X, Unit(0));
  for (std::string_view title : MENU_TITLES) {
    menu_bar_item(ctx, &state, title);
    const bool open = qui::begin_attached_popup(ctx, title);
    if (open) {
      if (title == "File") file_menu(ctx);
      else if (title == "Edit") edit_menu(ctx);
      else if (title == "Simulation") simulation_menu(ctx);
      else if (title == "Settings") settings_menu(ctx);
      else help_menu(ctx);
    }
    qui::end_popup(ctx, open);
  }
  const auto is_open = [&](std::string_view title) {
    const qui::Window* w = qui::get_window(ctx, title, {Widget_Opt::Closed});
    return w != nullptr && w->open;
  };
  // Escape closes the innermost open menu (the Recent Projects sub-menu
  // before the File menu), as it closes every list: the frame's start does
  // (`qui::window_closed_by_escape`).
  bool any_open = false;
  for (const std::string& t : state.titles) any_open = any_open || is_open(t);
  // An open menu follows the mouse along the bar.
  if (!state.hovered_title.empty()) {
    if (any_open && !is_open(state.hovered_title)) {
      for (const std::string& t : state.titles)
        if (qui::Window* w = qui::get_window(ctx, t, {Widget_Opt::Closed})) w->open = false;
      qui::open_popup(ctx, state.hovered_title);
    }
  }
  qui::pop_size(ctx);
}

void update_button(qui::Context* ctx) {
  qui::layout_cut(ctx, Cut_Side::Right, Unit(110), Unit(Size_Id::Spacing_X));
  qui::Style& st = ctx->style;
  qui::push_font(ctx, qui::Font_Id::Font, st.font(qui::Font_Id::Font_Bold));
  qui::push_color(ctx, Color_Id::Widget, st.color(Color_Id::Accent));
  const bool clicked =
      qui::button(ctx, "Update Available", {},
                  {Widget_Opt::Text_Align_Center, Widget_Opt::No_Ellipses, Widget_Opt::Hand_Cursor})
          .has(F::Submit);
  qui::pop_color(ctx);
  qui::pop_font(ctx);
  qui::tooltip(ctx, "Click to update Flamelux", {}, false, false);
  if (clicked) unless_unsaved_changes(launch_updater);
}

void project_title(qui::Context* ctx, qui::Rect bar) {
  const std::optional<Project_Title> title = project_title_of(current_project);
  if (!title) return;
  const std::string_view name = title->name;
  const qui::Style& st = ctx->style;
  const int32_t width = qui::text_width(ctx, name, qui::Font_Id::Font);
  const int32_t window_w = ctx->io.window_size[0];
  qui::Rect r{(window_w - width) / 2, bar.y, window_w, bar.h};
  qui::draw_text_clipped(ctx, r, name, st.colors[size_t(Color_Id::Text_Dim)], qui::Font_Id::Font, {});
  r.x += width;
  qui::draw_text_clipped(ctx, r, title->state, st.colors[size_t(Color_Id::Dimmer)], qui::Font_Id::Font, {});
}

}  // namespace

void ui_menu_bar(qui::Context* ctx) {
  const qui::Rect bar = qui::layout_next(ctx);
  qui::layout_queue_rect(ctx, bar);
  // The bar's bare strip moves the window: its buttons and menus are holes
  // in it, as this frame draws them, whatever the pointer does until the
  // next frame.
  qui::begin_drag_region(ctx, bar);
  const qui::Rect cell = qui::layout_next(ctx);
  const int32_t pad_y = ctx->style.size(Size_Id::Padding_Y);
  qui::push_layout(ctx, {cell.x, cell.y + pad_y, cell.w, cell.h - 2 * pad_y}, {0, 0});
  qui::layout_cut(ctx, Cut_Side::Left, Unit(Size_Id::Padding_X), Unit(0));
  qui::layout_next(ctx);

  qui::layout_cut(ctx, Cut_Side::Left, Unit(26), Unit(Size_Id::Spacing_X));
  qui::draw_widget_icon(ctx, uint64_t(-1), qui::layout_next(ctx), logo_icon_for(utc_clock_ns()), {});
  qui::layout_cut(ctx, Cut_Side::Left, Unit(26), Unit(0));
  bool toggle_home =
      qui::button(ctx, "##home", "home", {Widget_Opt::No_Highlight, Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor})
          .has(F::Left_Released);
  if (show_home_screen) {
    qui::layout_cut(ctx, Cut_Side::Left, Unit(Size_Id::Spacing_X), Unit(0));
    qui::layout_next(ctx);
    // Wide enough for the icon, the text and a padding after it at every
    // scale and font, and never narrower than 122 units.
    constexpr std::string_view RETURN_LABEL = "Return to Project";
    const int32_t icon_w = cell.h - 2 * pad_y;
    const int32_t fitted = icon_w + qui::text_width(ctx, RETURN_LABEL, qui::Font_Id::Font) +
                           2 * ctx->style.size(Size_Id::Padding_X);
    qui::layout_cut(ctx, Cut_Side::Left, Unit(-std::max(qui::resolve_unit(ctx, Unit(122)), fitted)), Unit(0));
    toggle_home |=
        qui::button(ctx, "Return to Project", "back", {Widget_Opt::No_Ellipses, Widget_Opt::Hand_Cursor}).has(F::Submit);
  } else {
    menus(ctx);
  }

  window_control_buttons(ctx, g_app);
  if (update_available) update_button(ctx);
  if (has_notes()) {
    qui::layout_cut(ctx, Cut_Side::Right, Unit(32), Unit(Size_Id::Spacing_X));
    if (qui::button(ctx, "###project_notes", "notes",
                    {Widget_Opt::Text_Align_Center, Widget_Opt::No_Highlight, Widget_Opt::No_Frame,
                     Widget_Opt::No_Ellipses, Widget_Opt::Hand_Cursor})
            .has(F::Submit))
      config::pending_window = "Project Notes";
  }
  project_title(ctx, bar);
  if (toggle_home) show_home_screen = !show_home_screen;
  qui::pop_layout(ctx);
  qui::end_drag_region(ctx);
}

}  // namespace flamelux2
