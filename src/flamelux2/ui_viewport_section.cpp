// The viewport section: the tab strip Scene, Render, Export (and Debug with
// the `debug` preference), the header's menu strip, and the panel of the
// chosen tab, whose index the project keeps for the render callback.
#include <algorithm>
#include <new>

#include "flamelux2/config.h"
#include "flamelux2/export_preview.h"
#include "flamelux2/layouts.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_section_frame.h"
#include "qui/common.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"

namespace flamelux2 {

bool vexil_sharex_mode = false;
int32_t vexil_sharex_width = 512;
int32_t vexil_sharex_height = 512;

namespace {

namespace pt = qui_panel_tree;

// The per-id state holds a pointer to the record, made on first use from the
// context's arena.
struct Export_Preview_Slot {
  Export_Preview_State* state;
};

// When the UI ends: the held file and textures go.
void release_export_preview_slot(qui::Context* ctx, void* object) {
  auto* slot = static_cast<Export_Preview_Slot*>(object);
  if (slot->state != nullptr) release_export_preview(ctx, slot->state);
}

Export_Preview_State* export_preview_state(qui::Context* ctx) {
  const uint64_t id = qui::get_id(ctx, "#export_preview_state");
  auto slot = qui::get_state_object_by_id<Export_Preview_Slot>(ctx, id, release_export_preview_slot);
  if (!slot.found || slot.object->state == nullptr) {
    void* memory = qui::arena_alloc(ctx, sizeof(Export_Preview_State), alignof(Export_Preview_State));
    slot.object->state = new (memory) Export_Preview_State{};
  }
  return slot.object->state;
}

// A drag field over a whole number of pixels, kept in the allowed range.
void size_field(qui::Context* ctx, std::string_view label, int32_t* value) {
  double v = *value;
  qui::drag_number_format(ctx, label, &v, "", CAPTURE_SIZE_MIN, CAPTURE_SIZE_MAX, "%.0f");
  *value = std::clamp(int32_t(v), CAPTURE_SIZE_MIN, CAPTURE_SIZE_MAX);
}

// The viewport at exactly the capture size, whatever the section's size.
void capture_size_mode(qui::Context* ctx, qui::Rect strip) {
  const qui::Rect corner = qui::layout_next(ctx, false);
  qui::layout_queue_rect(ctx, strip);
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  qui::push_size(ctx, qui::Size_Id::Spacing_X, qui::Unit(0));
  const qui::Unit cells[] = {qui::Unit(10), qui::Unit(50), qui::Unit(20), qui::Unit(50), qui::Unit(10)};
  const qui::Unit full[] = {qui::Unit(0)};
  qui::layout_row(ctx, cells, full, true);
  qui::layout_next(ctx);
  size_field(ctx, "#width", &vexil_sharex_width);
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), "x", ctx->style.color(qui::Color_Id::Text_Dim),
                         qui::Font_Id::Font, {qui::Widget_Opt::Text_Align_Center});
  size_field(ctx, "#height", &vexil_sharex_height);
  qui::pop_size(ctx);
  qui::pop_layout(ctx);
  qui::layout_queue_rect(ctx, {corner.x, corner.y, vexil_sharex_width, vexil_sharex_height});
  main_window_parts.viewport(ctx, {strip.x + 170, strip.y, strip.w - 170, strip.h});
}

}  // namespace

void ui_viewport_section(qui::Context* ctx, pt::Panel_Tree* tree) {
  Project* project = current_project;
  const bool debug = config::preferences.debug;
  const pt::Handle leaf = section_hooks(ctx, tree, "viewport", FULLSCREEN_VIEWPORT);
  {
    const qui::Rect cell = qui::layout_next(ctx, false);
    qui::layout_queue_rect(ctx, cell);
    const int32_t w = qui::resolve_unit(ctx, qui::Unit(220)), h = qui::resolve_unit(ctx, qui::Unit(26));
    tour_rects["viewport/tabs"] = {cell.x, cell.y, w, h};
    tour_rects["viewport/dropdown_menus"] = {cell.x + w, cell.y, qui::resolve_unit(ctx, qui::Unit(184)), h};
  }

  const auto has_zoom_button = [&](int64_t tab) {
    return project != nullptr && tab == VIEWPORT_TAB_RENDER_PREVIEW && get_current_camera_node(*project) != nullptr;
  };
  const bool zoom_button = project != nullptr && has_zoom_button(project->viewport_tab);
  const qui::Section_Icon with_zoom[] = {{"default_zoom", "Reset render preview zoom to 100%"},
                                         fullscreen_icon(FULLSCREEN_VIEWPORT)};
  const std::span<const qui::Section_Icon> icons =
      zoom_button ? std::span<const qui::Section_Icon>(with_zoom) : std::span<const qui::Section_Icon>(with_zoom).last(1);
  const qui::Section_Result header = qui::begin_section(ctx, "#viewport", nullptr, icons);
  if (header.result.has(qui::Widget_Result_Flag::Submit)) {
    if (header.index == -1)
      panel_drag(tree, leaf, true);
    else if (zoom_button && header.index == 0)
      qui::perform_shortcut(ctx, "render-preview-default-zoom");
    else
      toggle_fullscreen(FULLSCREEN_VIEWPORT);
  }

  static constexpr std::string_view TAB_COMMANDS[] = {"switch-tab-to-viewport", "switch-tab-to-render",
                                                      "switch-tab-to-export"};
  static constexpr int COMMAND_TABS[] = {int(VIEWPORT_TAB_SCENE), int(VIEWPORT_TAB_RENDER_PREVIEW),
                                         int(VIEWPORT_TAB_EXPORT)};
  const int tab_command = qui::consume_last_shortcut(ctx, TAB_COMMANDS);
  const int forced = tab_command >= 0 ? COMMAND_TABS[tab_command] : -1;

  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  const qui::Unit cells[] = {qui::Unit(debug ? 200 : 150), qui::Unit(0)};
  const qui::Unit full[] = {qui::Unit(0)};
  qui::layout_row(ctx, cells, full, true);
  static constexpr std::string_view TABS[] = {"Scene", "Render", "Export", "Debug"};
  qui::Tab_Result tabs = qui::section_tab_bar(ctx, "#viewport", std::span(TABS).first(debug ? 4 : 3), forced);
  // A Debug tab left selected when `debug` is turned off shows the scene.
  if (!debug && tabs.selected == int(VIEWPORT_TAB_DEBUG)) tabs.selected = int(VIEWPORT_TAB_SCENE);
  if (tabs.result.has(qui::Widget_Result_Flag::Change) && forced < 0 && tabs.selected == int(VIEWPORT_TAB_EXPORT) &&
      project != nullptr)
    project->playing = false;
  qui::Rect strip = qui::layout_next(ctx);
  qui::pop_layout(ctx);
  // The header's buttons follow the tab of the frame before, so the frame
  // that changes the tab draws them as they were. The menu strip has from
  // that frame on the width it keeps once they follow: what the tab's panel
  // lays out from the strip's right end (the Render tab's capture-type bar)
  // is where it stays, and a click aimed at what was drawn lands on it.
  if (project != nullptr && !vexil_sharex_mode && has_zoom_button(tabs.selected) != zoom_button)
    strip.w += (zoom_button ? 1 : -1) * qui::resolve_unit(ctx, qui::Unit(20));

  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  if (vexil_sharex_mode) {
    capture_size_mode(ctx, strip);
  } else {
    Export_Preview_State* preview = export_preview_state(ctx);
    if (tabs.selected == int(VIEWPORT_TAB_EXPORT)) {
      main_window_parts.export_preview(ctx, strip, preview);
    } else {
      // The export preview lets go of its image whenever another tab shows.
      main_window_parts.release_export_preview(ctx, preview);
      if (tabs.selected == int(VIEWPORT_TAB_DEBUG))
        main_window_parts.volume_viewer(ctx, strip);
      else if (tabs.selected == int(VIEWPORT_TAB_RENDER_PREVIEW))
        main_window_parts.capture_preview(ctx, strip);
      else
        main_window_parts.viewport(ctx, strip);
    }
    if (project != nullptr) project->viewport_tab = tabs.selected;
  }
  end_section_frame(ctx);
}

}  // namespace flamelux2
