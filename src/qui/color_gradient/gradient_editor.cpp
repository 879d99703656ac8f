/*
 * Draws a color gradient as a strip with draggable handles, followed by its saved presets and the
 * Load and Save buttons, and applies the user's edits directly to the gradient. Positions and
 * colors are parallel arrays in no particular order, so a key is known by its index and sorted
 * order is computed only when needed. The selected index is kept in the UI context between calls.
 * Deletion, reset and preset removal are noted while drawing and applied after the loops and menus
 * that use the arrays.
 */
#include "qui/color_gradient/gradient_editor.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "qio/context.h"
#include "qio/dialog.h"
#include "qio/filesystem.h"
#include "qui/color_gradient/gradient_texture.h"
#include "qui/dialog_box/dialog_box.h"
#include "qui/draw.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_color_gradient {

namespace {

using namespace qui;
using color_gradient::Color_Gradient;
using O = Widget_Opt;
using F = Widget_Result_Flag;

constexpr std::string_view STRIP_MENU = "#gradient_context_menu";
constexpr std::string_view HANDLE_MENU = "#handle_context_menu";
// Entries are sampled at k / 511.0, so the first lies at exactly 0 and the last at exactly 1.
constexpr int TABLE_SIZE = 512;

const std::vector<qio::File_Filter>& gradient_filters() {
  static const std::vector<qio::File_Filter> filters{{"Flamelux Color Gradient", {"flarecg"}}};
  return filters;
}

// A pixel offset from a real that may be anything a file held: NaN counts
// as 0 and the rest is kept inside the 32-bit range before truncation.
int32_t pixel_offset(double v) {
  // NaN is the one value unequal to itself. The clamp would let it through, and converting it to
  // an integer is undefined.
  if (!(v == v)) return 0;
  // Floor rather than truncation, so -0.5 gives -1 and not 0. The bound of 1e9 fits in 32 bits and
  // leaves room to add a window coordinate.
  return int32_t(std::floor(std::clamp(v, -1.0e9, 1.0e9)));
}

uint8_t channel_byte(double c) {
  if (!(c == c)) return 0;
  // Truncates: 0.5 becomes 127, and only 1.0 or more gives 255.
  return uint8_t(std::clamp(c, 0.0, 1.0) * 255.0);
}

// A copy made through the packed text, so it carries exactly what files and
// presets keep.
Color_Gradient through_text(const Color_Gradient& g) {
  Color_Gradient copy;
  color_gradient::from_string(copy, color_gradient::to_string(g));
  return copy;
}

void save_gradient(const Color_Gradient& gradient, const Gradient_Editor_Env& env) {
  std::string_view chosen;
  if (env.files == nullptr ||
      !qio::dialog_save_file(env.files, "Save Color Gradient", env.start_directory, "", gradient_filters(), &chosen))
    return;
  const std::string path(chosen);
  // Called before the write, so the directory is remembered even if writing then fails.
  if (env.remember_directory != nullptr) env.remember_directory(path);
  const std::string text = color_gradient::to_string(gradient);
  if (qio::write_entire_file(env.files, path, text.data(), text.size())) return;
  // A silent failure would let the user believe the gradient is on disk.
  if (env.dialogs != nullptr) {
    static constexpr std::array<std::string_view, 1> okay{"OK"};
    qui_dialog_box::show_dialog(env.dialogs, "Save Color Gradient", "The color gradient could not be saved",
                                fmt::format("Writing \"{}\" failed.", path), "popup_error", okay, nullptr, nullptr);
  }
}

void load_gradient(Color_Gradient* gradient, const Gradient_Editor_Env& env) {
  std::string_view chosen;
  if (env.files == nullptr ||
      !qio::dialog_open_file(env.files, "Load Color Gradient", env.start_directory, "", gradient_filters(), &chosen))
    return;
  const std::string path(chosen);
  if (env.remember_directory != nullptr) env.remember_directory(path);
  const std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(env.files, path);
  // A file that cannot be read leaves the gradient unchanged.
  if (!bytes) return;
  // Text that does not decode leaves the gradient as it was.
  color_gradient::from_string(*gradient, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace

// Orders two key indices by position, with NaN after all numbers and two NaNs equal. A plain
// less-than would break the strict ordering std::sort requires once a file brings in a NaN.
bool gradient_key_less(std::span<const double> positions, int a, int b) {
  const double pa = positions[size_t(a)];
  const double pb = positions[size_t(b)];
  const bool nan_a = pa != pa, nan_b = pb != pb;
  if (nan_a || nan_b) return !nan_a && nan_b;
  return pa < pb;
}

// Returns key indices sorted by position and leaves the gradient's arrays alone: positions 0.9,
// 0.1, 0.2 give 1, 2, 0. Keys at equal positions come in no guaranteed order.
std::vector<int> keys_by_position(std::span<const double> positions) {
  std::vector<int> order(positions.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return gradient_key_less(positions, a, b); });
  return order;
}

void equally_distribute_keys(Color_Gradient* g) {
  const size_t n = g->key_positions.size();
  // A single key has no spacing, and n - 1 would be a zero divisor below.
  if (n < 2) return;
  const std::vector<int> order = keys_by_position(g->key_positions);
  // The key of rank r moves to r / (n - 1), while its index and color stay. Positions 0.9, 0.1,
  // 0.2 become 1.0, 0.0, 0.5.
  for (size_t r = 0; r < n; ++r) g->key_positions[size_t(order[r])] = double(r) / double(n - 1);
}

// Swaps positions between the lowest and highest ranks, working inward, so the colors run the
// other way over the same set of positions. Nothing is mirrored: with keys at 0, 0.2 and 1 the
// middle one stays at 0.2.
void reverse_keys(Color_Gradient* g) {
  const size_t n = g->key_positions.size();
  if (n < 2) return;
  const std::vector<int> order = keys_by_position(g->key_positions);
  for (size_t r = 0; r < n / 2; ++r)
    std::swap(g->key_positions[size_t(order[r])], g->key_positions[size_t(order[n - 1 - r])]);
}

// Fills the gap with the last key instead of shifting: deleting index 1 of A, B, C, D leaves A, D,
// C. The last key's index changes, so an index held across this call may no longer name the same
// key.
void delete_key(Color_Gradient* g, size_t i) {
  if (i >= g->key_positions.size()) return;
  g->key_positions[i] = g->key_positions.back();
  g->key_positions.pop_back();
  if (i < g->key_colors.size()) {
    g->key_colors[i] = g->key_colors.back();
    g->key_colors.pop_back();
  }
}

void color_gradient_editor(Context* ctx, Color_Gradient* gradient, const Gradient_Editor_Env& env) {
  Io& io = ctx->io;
  push_id_raw(ctx, "color_gradient");

  // E1: the editor's own nested layout in the cell.
  push_layout(ctx, layout_next(ctx), {0, 0});
  push_id_raw(ctx, "color_gradient");

  // E2: an empty gradient shows black to white.
  if (gradient->key_positions.empty()) {
    // The default is written into the caller's gradient, not just drawn.
    gradient->key_positions = {0.0, 1.0};
    gradient->key_colors = {{0, 0, 0, 1}, {1, 1, 1, 1}};
  }
  // Files may hold arrays of unequal length; the editor works on pairs.
  const size_t pairs = std::min(gradient->key_positions.size(), gradient->key_colors.size());
  gradient->key_positions.resize(pairs);
  gradient->key_colors.resize(pairs);

  // E3
  const uint64_t state_id = get_id(ctx, "##color_gradient_ctx");
  int64_t selected = get_state_as<int64_t>(ctx, state_id, int64_t(-1));
  // The gradient may have shrunk since the index was stored, for example through a load or a
  // preset.
  if (selected >= int64_t(gradient->key_positions.size())) selected = -1;

  // E4: two rows high; the strip above, the handles' track below.
  Rect cell = layout_next(ctx);
  cell.h *= 2;
  layout_queue_rect(ctx, cell);
  // The upper half is the strip and the lower half the track: a height of 60 gives 30 to each.
  const Rect R = layout_next(ctx);
  const Rect strip{R.x, R.y, R.w, R.h / 2};
  const Rect track{R.x, R.y + R.h / 2, R.w, R.h / 2};
  if (env.strip_rect != nullptr) *env.strip_rect = strip;
  // Set by a press on the strip or a handle, or while the handle menu is open; E10 keeps the
  // selection when it is set.
  bool clicked_inside = false;

  // E5
  if (qui_renderer::Texture* texture = gradient_texture_cache(ctx, *gradient))
    draw_texture_checkered(ctx, strip, texture);
  const Widget_Result strip_flags = update_widget_interaction(ctx, get_id(ctx, "gradient_box"), strip, {});
  if (strip_flags.has(F::Active_In)) clicked_inside = true;
  // A width of zero would make the division below meaningless.
  if (strip_flags.has(F::Left_Released) && R.w > 0) {
    const double t = double(io.mouse_pos[0] - R.x) / double(R.w);
    const bool taken =
        std::find(gradient->key_positions.begin(), gradient->key_positions.end(), t) != gradient->key_positions.end();
    // The packed text keeps at most this many keys; more would be lost on
    // the next save.
    if (!taken && gradient->key_positions.size() < color_gradient::MAX_PACKED_KEYS) {
      std::array<color_gradient::Color, TABLE_SIZE> table;
      // Sampled before the new key is added, so the key takes the color the gradient already has
      // there.
      for (int k = 0; k < TABLE_SIZE; ++k) table[size_t(k)] = color_gradient::get_color(*gradient, k / 511.0);
      // A release 50 pixels into a strip 200 wide gives t = 0.25 and entry 128. The clamp keeps t
      // = 1 from reaching entry 512, one past the end.
      const int entry = std::clamp(int(std::floor(t * TABLE_SIZE)), 0, TABLE_SIZE - 1);
      gradient->key_positions.push_back(t);
      gradient->key_colors.push_back(table[size_t(entry)]);
      // The new key is last in the arrays; selecting it lets E9 show its color in the picker
      // during this same call.
      selected = int64_t(gradient->key_positions.size()) - 1;
    }
  }
  if (strip_flags.has(F::Right_Released)) open_popup(ctx, STRIP_MENU);

  // E6
  bool reset = false;
  const Widget_Opts item_opts{O::No_Round_Corners, O::Hand_Cursor};
  if (begin_popup(ctx, STRIP_MENU)) {
    if (menu_item(ctx, "Reset", {}, {}, item_opts).has(F::Submit)) reset = true;
    if (gradient->key_positions.size() >= 2) {
      if (menu_item(ctx, "Equally Distribute", {}, {}, item_opts).has(F::Submit)) equally_distribute_keys(gradient);
      if (menu_item(ctx, "Reverse", {}, {}, item_opts).has(F::Submit)) reverse_keys(gradient);
    }
    // end_popup is called on both branches, with a flag telling whether the menu was begun; keep
    // the two paired when changing a menu.
    end_popup(ctx, true);
  } else {
    end_popup(ctx, false);
  }

  // E7: the handles.
  const int32_t H = ctx->style.size(Size_Id::Height);
  // How far the handles reach up into the strip: 4 pixels times the style's scale, and at least 1.
  const int32_t s = std::max(1, int32_t(std::lround(4.0 * ctx->style.scale)));
  // Deletion waits until the loop is over, since delete_key moves the last key into the gap and
  // the loop would pass over it.
  int64_t marked = -1;
  for (size_t i = 0; i < gradient->key_positions.size(); ++i) {
    const uint64_t id = get_id(ctx, fmt::format("gradient_handle{}", i));
    // Centered on the key: with a strip 200 wide, a key at 0.25 and H of 24, the handle starts 38
    // pixels from the strip's left edge.
    Rect handle{R.x + pixel_offset(R.w * gradient->key_positions[i]) - H / 2, track.y - s, H, track.h};
    const Widget_Result flags = update_widget_interaction(ctx, id, handle, {});
    if (flags.has(F::Active_In)) {
      selected = int64_t(i);
      clicked_inside = true;
    }
    if (flags.has(F::Active) && R.w > 0) {
      // The rectangle is moved too, so the handle is drawn under the pointer in this call and not
      // one call later. Dragging past an end holds the key at 0 or 1.
      handle.x = std::clamp(io.mouse_pos[0], R.x, R.x + R.w) - H / 2;
      gradient->key_positions[i] = std::clamp(double(io.mouse_pos[0] - R.x) / double(R.w), 0.0, 1.0);
    }
    if (flags.has(F::Right_Released)) open_popup(ctx, HANDLE_MENU);
    // Needs exactly the left button: a double click with another button also held does not open
    // the picker.
    if (ctx->hover_id == id && io.mouse_pressed == Mouse_Buttons{Mouse_Button::Left} && io.click_count == 2)
      qui_colorpicker::open_color_picker(ctx);
    const color_gradient::Color& c = gradient->key_colors[i];
    // The icon is drawn in the text color, so that color is replaced by the key's own for this one
    // icon. Alpha is fixed at 255, which keeps the handle of a transparent key visible.
    push_color(ctx, Color_Id::Text, {channel_byte(c[0]), channel_byte(c[1]), channel_byte(c[2]), 255});
    draw_widget_icon(ctx, id, handle, "gradient_handle", {});
    pop_color(ctx);
    if (int64_t(i) == selected) {
      draw_widget_icon(ctx, id, handle, "gradient_handle_border", {});
      // Delete counts only without modifiers, and only for the selected handle.
      if (io.modifiers.empty() && io.key_pressed.has(Key::Delete)) marked = int64_t(i);
    }
  }

  // E8
  if (begin_popup(ctx, HANDLE_MENU)) {
    // Keeps a press in this menu from dropping the selection that its entries act on.
    clicked_inside = true;
    if (menu_item(ctx, "Change Color", {}, {}, item_opts).has(F::Submit)) {
      if (Window* w = get_window(ctx, HANDLE_MENU, {O::Closed})) w->open = false;
      qui_colorpicker::open_color_picker(ctx);
    }
    if (menu_item_shortcut(ctx, "delete", get_command_label(ctx, "delete"), {}, item_opts).has(F::Submit))
      marked = selected;
    end_popup(ctx, true);
  } else {
    end_popup(ctx, false);
  }

  // E9
  if (marked >= 0 && marked < int64_t(gradient->key_positions.size())) {
    // The deleted index now names another key or none, so the selection is dropped with it. A
    // marked value of -1 does not pass the test above.
    delete_key(gradient, size_t(marked));
    selected = -1;
  } else if (!gradient->key_positions.empty() && selected >= 0) {
    color_gradient::Color& c = gradient->key_colors[size_t(selected)];
    // The picker edits copies, which are written back on every call while a key is selected,
    // whether or not anything changed.
    qui_colorpicker::Rgb rgb{c[0], c[1], c[2]};
    double alpha = c[3];
    qui_colorpicker::color_picker_window_alpha(ctx, &rgb, &alpha, env.presets);
    c = {rgb[0], rgb[1], rgb[2], alpha};
  }

  // E10: a press elsewhere in the panel's window drops the selection; one in
  // another window (the picker) keeps it.
  Window* here = ctx->window_stack.empty() ? nullptr : ctx->window_stack.back();
  if (!clicked_inside && !io.mouse_pressed.empty() && here != nullptr && ctx->hover_window == here) selected = -1;

  // E11
  if (reset) {
    gradient->key_positions.clear();
    gradient->key_colors.clear();
  }

  // E12
  set_state(ctx, state_id, Basic{selected});
  // Undoes the inner id push; the outer one lasts until the end of the presets row.
  pop_id(ctx);

  // P1 to P8: the saved gradients, then Load and Save.
  const Unit row[] = {Unit(0), Unit(60), Unit(60)};
  // Three cells: the nested layout of preset swatches, then Load and Save.
  layout_row(ctx, row, {}, true);
  push_layout(ctx, layout_next(ctx), {0, 0});
  push_size(ctx, Size_Id::Spacing_X, Unit(4));
  push_size(ctx, Size_Id::Spacing_Y, Unit(4));
  {
    std::array<Unit, 10> swatches;
    swatches.fill(Unit(-H));
    layout_row(ctx, swatches, {}, true);
  }
  std::vector<color_gradient::Color_Gradient>* presets =
      env.presets != nullptr ? &env.presets->saved_gradients : nullptr;
  if (presets != nullptr) {
    // Erasing inside the loop would shift the presets still to be drawn, so the index is kept
    // until afterwards.
    std::optional<size_t> remove;
    for (size_t i = 0; i < presets->size(); ++i) {
      // The swatch's menu reuses the name of the strip's menu, under an id made from the preset's
      // index. The matching pop must run on each pass.
      push_id_value(ctx, get_id_of_value(ctx, i));
      const Widget_Result flags = gradient_preview(ctx, (*presets)[i]);
      // Copies through the packed text, as through_text does, so later edits to the gradient do
      // not touch the preset.
      if (flags.has(F::Left_Released)) color_gradient::from_string(*gradient, color_gradient::to_string((*presets)[i]));
      if (flags.has(F::Right_Released)) open_popup(ctx, STRIP_MENU);
      if (begin_popup(ctx, STRIP_MENU)) {
        if (menu_item(ctx, "Delete", {}, {}, item_opts).has(F::Submit)) remove = i;
        end_popup(ctx, true);
      } else {
        end_popup(ctx, false);
      }
      pop_id(ctx);
    }
    if (remove) presets->erase(presets->begin() + std::ptrdiff_t(*remove));
    // At the limit the add button is not drawn, so a preset must be deleted before another can be
    // saved.
    if (presets->size() < MAX_GRADIENT_PRESETS) {
      if (button(ctx, "", "add_button", {O::No_Highlight, O::No_Frame, O::Hand_Cursor}).has(F::Submit))
        presets->push_back(through_text(*gradient));
      tooltip(ctx, "Save the current color gradient as a preset", {}, false, false);
    }
  }
  pop_layout(ctx);
  // The presses are only recorded here. The file dialogs run at the very end, once the layouts,
  // sizes and ids pushed above have been popped.
  const bool load = button(ctx, "Load", {}, {O::Text_Align_Center, O::Hand_Cursor}).has(F::Submit);
  const bool save = button(ctx, "Save", {}, {O::Text_Align_Center, O::Hand_Cursor}).has(F::Submit);
  pop_size(ctx);
  pop_size(ctx);
  pop_layout(ctx);
  pop_id(ctx);

  // P9, P10: Save wins when both report a press.
  if (save)
    save_gradient(*gradient, env);
  else if (load)
    load_gradient(gradient, env);
}

}  // namespace qui_color_gradient
