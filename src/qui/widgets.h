#pragma once
// Widgets: buttons, toggles and drop-downs (widgets.cpp); labels, menus, tabs
// and tree rows (widgets_menu.cpp); number widgets (widgets_number.cpp).
// Each is one call per frame: it takes its cell from the current layout, its
// id from its label, and returns the frame's result flags.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "graph/type_info.h"
#include "qui/context.h"
#include "qui/draw.h"

namespace qui {

// ---- buttons, toggles and drop-downs

// A label is shown up to its first "##".
std::string_view shown_text(std::string_view label);

// Submit on a left release over the button. The icon may be empty.
Widget_Result button(Context* ctx, std::string_view label, std::string_view icon = {}, Widget_Opts opts = {});
// A centred text button that pulses in `Attention`, for an action waiting
// for the user.
Widget_Result pulsing_button(Context* ctx, std::string_view label);
// An icon button that flips *value (Submit and Change); the label only forms
// the id.
Widget_Result toggle_button(Context* ctx, std::string_view label, bool* value, std::string_view icon_off,
                            std::string_view icon_on, Widget_Opts opts = {});
Widget_Result checkbox(Context* ctx, std::string_view label, bool* value, Widget_Opts opts = {});
// The closed box of a drop-down, showing the current choice (the label,
// drawn whole). Submit on a press of the left button alone.
Widget_Result dropdown_button(Context* ctx, std::string_view label, std::string_view icon, bool show_arrow,
                              Widget_Opts opts = {});
// The open list of the "#dropdown" popup attached to the item drawn last;
// Submit when a row is chosen, Change when it differs. Up and Down move
// *selected (wrapping) without a flag.
Widget_Result dropdown_popup(Context* ctx, int* selected, std::span<const std::string_view> items);
// A small transparent drop-down sized to its text that opens or closes the
// popup `popup_name`, whose contents the caller draws.
void compact_dropdown_button(Context* ctx, std::string_view label, std::string_view popup_name,
                             std::string_view icon);
// Closes the named popup when it is open, else opens it at the mouse.
void toggle_popup(Context* ctx, std::string_view name);
// A whole drop-down over enumerator identifiers (display names prettified);
// stores a chosen index in *value and returns it. A value outside [0, n)
// shows an empty label and stays until a row is chosen.
int dropdown_enum_index(Context* ctx, int64_t* value, std::span<const std::string_view> identifiers,
                        std::string_view id);
// The same over the described enumeration E, whose values are 0 to n - 1 in
// declaration order.
template <typename E>
int dropdown_enum(Context* ctx, E* value, std::string_view id) {
  const graph::Type_Id t = graph::type_of<E>();
  std::array<std::string_view, 64> names{};
  size_t n = 0;
  for (const graph::Enum_Member& m : t->members)
    if (n < names.size()) names[n++] = m.name;
  int64_t v = int64_t(*value);
  const int index = dropdown_enum_index(ctx, &v, std::span(names.data(), n), id);
  *value = E(v);
  return index;
}

// ---- labels, menus, tabs and tree rows

void label(Context* ctx, std::string_view text, std::string_view icon = {});
// The text followed by a dashed rule to the cell's end; `ranges` (search
// matches) are drawn emphasised.
void label_with_divider(Context* ctx, std::string_view text, std::span<const Text_Range> ranges = {});
// A header row: icon, label and detail, with a warning button whose hover
// shows `tooltip_text`.
void attention_label(Context* ctx, std::string_view label, std::string_view detail, std::string_view icon,
                     std::string_view tooltip_text);
// A menu row: takes the hover whatever buttons are held (a press on a menu
// title can be dragged onto it); choosing it closes the open popups.
Widget_Result menu_item(Context* ctx, std::string_view label, std::string_view hint = {},
                        std::string_view icon = {}, Widget_Opts opts = {});
void menu_separator(Context* ctx);
// True while the sub-menu popup named by the label is open and begun: draw
// its rows, then `end_popup`.
bool submenu_item(Context* ctx, std::string_view label, std::string_view icon = {});

struct Tab_Extra {
  std::string_view icon;  // may be empty
  int64_t count = 0;      // shown when above 0
};
struct Tab_Result {
  Widget_Result result;
  int selected = 0;
};
// A wrapping grid of equal tabs; selected -1 takes the remembered selection,
// another value sets it. A press selects (Change). No names: nothing drawn.
Tab_Result tab_bar(Context* ctx, std::span<const std::string_view> names, std::span<const Tab_Extra> extras = {},
                   int selected = -1);
// A compact strip of text tabs, remembered under the label.
Tab_Result section_tab_bar(Context* ctx, std::string_view label, std::span<const std::string_view> names,
                           int selected = -1);
// An expandable row; returns whether it is open. When open the children are
// indented and their ids are under the node: call `end_tree_node` (ctx, open)
// after them in every case.
bool tree_node(Context* ctx, std::string_view label, std::string_view icon = {}, bool default_open = false,
               std::span<const Text_Range> ranges = {}, int32_t span_x = 0, int32_t span_w = 0,
               std::string_view popup_name = {}, Widget_Opts opts = {});

// ---- number widgets

// A real formatted by a one-argument format: "%v" is the shortest text that
// reads back exactly; otherwise one printf conversion of f, F, e, E, g, G
// (or d, i on the value truncated), "%%" a percent sign. A format that is not
// of this shape is shown as "%v" would.
std::string format_number(std::string_view format, double value);
// The same for what a number widget shows, where "%v" is the value as an
// artist reads it (three decimals from 1 up, three significant digits below,
// trailing zeros dropped): a dragged or computed value is not shown with all
// its digits. From 1e15 on, whatever the format, the value is written short
// ("1e+40", six significant digits). Typed entry starts from
// `format_number`'s exact text.
std::string display_number(std::string_view format, double value);

// The slider's power map between values in [min, max] and positions in
// [0, 1]; a range holding 0 is split at zero, each side curved towards its
// own end. A value outside the range maps to its nearer end.
double power_norm(double value, double min, double max, double power);
double power_denorm(double t, double min, double max, double power);

// A box dragged sideways, `speed` per pixel (0: 1); min == max is unbounded.
// A click (a press released before it became a drag), a Ctrl+press or a
// double press opens typed entry.
void drag_number(Context* ctx, std::string_view label, double* value, std::string_view suffix, double min,
                 double max, double speed);
// `drag_number` at speed 1, shown with a format; the value is clamped on
// every call when min != max, on the sides the `Allow_Out_Of_` options do
// not free. Adds `Change` when the call changed the value.
Widget_Result drag_number_format(Context* ctx, std::string_view label, double* value, std::string_view suffix,
                                 double min, double max, std::string_view format, Widget_Opts opts = {});
// A filled bar over [min, max] (min < max, power > 0); the label forms the
// id. A press released without a change opens typed entry, whose value
// `limit` holds too (`number_textbox`).
Widget_Result slider(Context* ctx, std::string_view label, double* value, std::string_view suffix, double min,
                     double max, double power, std::string_view format, Widget_Opts opts = {},
                     Number_Limit limit = {});
// A pair {min, max} inside [lo, hi] (lo < hi) with two handles.
Widget_Result range_slider(Context* ctx, std::string_view label, std::array<double, 2>* value,
                           std::string_view suffix, double lo, double hi, std::string_view format,
                           Widget_Opts opts = {});
Widget_Result range_slider_handle(Context* ctx, uint64_t id, Rect cell, Rect fill, double lo, double hi,
                                  std::array<double, 2>* value, int side);
struct Number_Field_Result {
  Widget_Result result;
  double value = 0;
};
// A box that shows a formatted number and opens typed entry when pressed.
Number_Field_Result number_field(Context* ctx, std::string_view label, double* value, std::string_view suffix,
                                 double min, double max, std::string_view format, Widget_Opts opts = {});
// A percentage with minus and plus buttons stepping by the step table.
Widget_Result scaling_factor_stepper(Context* ctx, std::string_view label, double* value, double min,
                                     double max);
// The stepper's steps: the value after one step down or up.
double scaling_factor_step_down(double value);
double scaling_factor_step_up(double value);

}  // namespace qui
