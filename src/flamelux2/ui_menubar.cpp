#include "flamelux2/ui_menubar.h"

#include <SDL.h>
#include <fmt/format.h>

#include "flamelux2/project_actions.h"
#include "flamelux2/startup.h"
#include "qio/context.h"
#include "qio/process.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/icons.h"
#include "qui/layout.h"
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
                     std::span<const qui::Tutorial_Entry> steps) {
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
