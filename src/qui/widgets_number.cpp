// Number widgets: dragged boxes, sliders, range sliders, number fields,
// value labels and the scaling-factor stepper.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "qui/common.h"
#include "qui/layout.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui {

namespace {

using F = Widget_Result_Flag;

// ---- typed entry: while the number text box edits a widget's id, it draws
// the cell and the widget does nothing else

// The entry opens at the widget's next call.
void request_number_edit(Context* ctx, uint64_t id) { ctx->text_edit_state.pending_number_edit = id; }

// The text being typed into the field `id` (empty when it is not edited).
std::string_view number_edit_text(Context* ctx, uint64_t id) {
  // One text_edit_state serves the whole context, so its text belongs to at most one id at a time.
  // The view points into that shared string; copy it before anything can change the text.
  const Text_Edit_State& st = ctx->text_edit_state;
  return st.id == id ? std::string_view(st.text) : std::string_view{};
}

// The bounds rule of number fields and sliders: when min != max the value is
// lowered to max and raised to min, unless the options free that side.
double clamp_to_bounds(double v, double min, double max, Widget_Opts opts) {
  // Equal bounds mean no bounds at all, so passing 0 and 0 leaves any value alone.
  if (min == max) return v;
  // The upper side comes first, so min wins if the two bounds are ever crossed: with min 5 and max
  // 1, a 3 goes to 1 and then to 5.
  if (!opts.has(Widget_Opt::Allow_Out_Of_Upper_Bounds)) v = std::min(v, max);
  if (!opts.has(Widget_Opt::Allow_Out_Of_Lower_Bounds)) v = std::max(v, min);
  return v;
}

// The value and its suffix after one space; returns the end of the drawn
// text.
void draw_number_text(Context* ctx, Rect cell, std::string_view text, std::string_view suffix, Widget_Opts opts) {
  // The width drawn for the number decides where the suffix starts, so the number has to be drawn
  // first.
  const int32_t w = draw_text_clipped(ctx, cell, text, ctx->style.color(Color_Id::Text), Font_Id::Font, opts);
  if (suffix.empty()) return;
  draw_text_clipped(ctx, {cell.x + w + text_width(ctx, " ", Font_Id::Font), cell.y, cell.w, cell.h}, suffix,
                    ctx->style.color(Color_Id::Text_Dim), Font_Id::Font, opts);
}

// Dragging hides the pointer and puts it back at the press position each
// frame, so the value can travel further than the screen is wide.
void hold_pointer(Context* ctx) {
  // Call this after the frame's mouse_delta has been used. mouse_pos is rewritten only when the
  // backend reports that it moved the pointer; in compatibility mode nothing is touched.
  Io& io = ctx->io;
  if (io.use_mouse_compatibility_mode) return;
  io.mouse_cursor = Mouse_Cursor::None;
  if (io.set_mouse_pos && io.set_mouse_pos(io.udata, io.mouse_pressed_pos)) io.mouse_pos = io.mouse_pressed_pos;
}

double drag_divisor(const Context* ctx) {
  // Mouse travel that covers a full range: 30 units move a slider by 30 / 300 = 0.1 of its track,
  // or by 0.01 with Shift. The comparison is exact, so Shift together with another modifier gets
  // the normal speed.
  return ctx->io.modifiers == Modifier_Keys{Modifier_Key::Shift} ? 3000.0 : 300.0;
}

// An exact match as well: holding a second button along with the left one stops the drag from
// changing the value.
bool left_alone(const Context* ctx) { return ctx->io.mouse_down == Mouse_Buttons{Mouse_Button::Left}; }

// The one dragged-number implementation: `drag_number` passes no options and
// clamps only while dragging; `drag_number_format` clamps on every call. A
// drag changes the value; a click, a Ctrl+press or a double press types it.
Widget_Result drag_number_impl(Context* ctx, std::string_view label, double* value, std::string_view suffix,
                               double min, double max, double speed, std::string_view format, Widget_Opts opts,
                               bool clamp_always) {
  // Kept from before any change, to decide the Change flag at the end.
  const double old = *value;
  const uint64_t id = get_id(ctx, label);
  const Rect cell = layout_next(ctx, true);
  // Typing uses "%v" whatever the display format is, so the box is not tied to the decimals the
  // cell shows.
  const auto [editing, entry] = number_textbox(ctx, id, cell, value, "%v", min, max, opts);
  if (editing) {
    if (clamp_always) *value = clamp_to_bounds(*value, min, max, opts);
    return entry;
  }
  Widget_Result flags = update_widget_interaction(ctx, id, cell, opts);
  Io& io = ctx->io;
  // Active_In limits this to the frame in which the press begins; holding Ctrl during a running
  // drag does not open the box.
  if ((io.modifiers.has(Modifier_Key::Ctrl) || io.click_count == 2) && flags.has(F::Active_In) &&
      io.mouse_pressed.has(Mouse_Button::Left))
    request_number_edit(ctx, id);
  // A click, a press released before it became a drag, opens typed entry
  // too: the keys typed next are the box's, never a binding's. The box stays
  // active until the entry opens, so a key that came with the release in one
  // slow frame is held for it.
  if (flags.has(F::Left_Released) && io.mouse_drag_protection && ctx->text_edit_state.pending_number_edit != id) {
    // The pending test above skips this when the press itself has already asked for the entry.
    ctx->active_id = id;
    ctx->updated_active = true;
    request_number_edit(ctx, id);
  }
  // One mouse unit adds `speed`, with 0 read as 1: a delta of 12 at speed 0.5 adds 6. The bounds
  // apply to the new value, so pushing past an end builds up no hidden surplus.
  if (flags.has(F::Active)) {
    *value = clamp_to_bounds(*value + double(io.mouse_delta[0]) * (speed == 0 ? 1.0 : speed), min, max, opts);
    hold_pointer(ctx);
  }
  // This runs before the comparison with `old`, so a value that arrives out of range is reported
  // as a Change even when nobody touched the widget: 15 with a max of 10 becomes 10.
  if (clamp_always) *value = clamp_to_bounds(*value, min, max, opts);
  if (*value != old) flags.add(F::Change);
  draw_widget_background(ctx, cell, ctx->style.color(Color_Id::Widget), opts);
  draw_number_text(ctx, cell, display_number(format, *value), suffix, {});
  draw_widget_frame(ctx, id, cell, opts);
  ctx->last_id = id;
  return flags;
}

// A printf conversion of one real: flags, width, precision, conversion.
struct Conversion {
  // For "%.0f%%" this is "%.0", the letter is 'f', and the text after the conversion is a single
  // percent sign.
  std::string spec;  // "%" up to, not including, the conversion letter
  char letter = 'v';
};

// Splits a format into the text before and after its one conversion; false
// when it has none, more than one, or one this program does not format.
bool parse_format(std::string_view format, std::string* before, Conversion* conv, std::string* after) {
  // Literal text goes through `out`, which points at `before` until the conversion is found and at
  // `after` from then on. On a false return both strings may be partly filled, so a caller must
  // not use them.
  bool seen = false;
  std::string* out = before;
  for (size_t i = 0; i < format.size(); i++) {
    if (format[i] != '%') {
      out->push_back(format[i]);
      continue;
    }
    // A doubled percent sign is literal text and does not count as the conversion.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out->push_back('%');
      i++;
      continue;
    }
    if (seen) return false;
    seen = true;
    size_t j = i + 1;
    while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos) j++;
    const size_t width_at = j;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') j++;
    // The width and precision limits also bound the length of the text snprintf can be asked to
    // pad.
    if (j - width_at > 2) return false;  // at most 99 wide
    if (j < format.size() && format[j] == '.') {
      const size_t prec_at = ++j;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') j++;
      if (j - prec_at > 2) return false;
    }
    // Length modifiers are refused here, since 'l' and 'h' are not in the list; the caller adds
    // the one that fits its argument. A format that ends before its letter fails too.
    if (j >= format.size() || std::string_view("vfFeEgGdi").find(format[j]) == std::string_view::npos) return false;
    conv->spec = std::string(format.substr(i, j - i));
    conv->letter = format[j];
    // The loop's own increment then steps past the conversion letter.
    i = j;
    out = after;
  }
  return seen;
}

}  // namespace

namespace {

// From this magnitude on, a shown number is written in short scientific form.
constexpr double READABLE_DIGITS_LIMIT = 1e15;

// A real as an artist reads it: three decimals from 1 up, three significant
// digits below, trailing zeros left off; integers whole.
std::string readable_real(double value) {
  // This must come first: an infinity equals its own truncation and would pass for an integer
  // below.
  if (!std::isfinite(value)) return fmt::format("{}", value);
  // Zero leaves here, so the logarithm below never sees it.
  if (value == std::trunc(value)) return fmt::format("{:.0f}", value);
  const double a = std::abs(value);
  // 0.01234 has a floored logarithm of -2, which gives 2 + 2 = 4 decimals and the text 0.0123. The
  // cap of 12 keeps tiny values from growing long strings of zeros.
  const int decimals = a >= 1 ? 3 : std::clamp(2 - int(std::floor(std::log10(a))), 3, 12);
  // At least three decimals are written, so there is a point in the text that stops the loop below
  // from eating zeros of the integer part.
  std::string s = fmt::format("{:.{}f}", value, decimals);
  while (s.back() == '0') s.pop_back();
  // 2.0001 is written as 2.000, loses its zeros and then its point, and reads 2.
  if (s.back() == '.') s.pop_back();
  // A tiny negative such as -1e-14 rounds to zero at 12 decimals and would otherwise keep its
  // sign.
  if (s == "-0") s = "0";
  return s;
}

// Shared by format_number and display_number. `readable` selects the shortened forms for the
// screen; without it a 'v' conversion writes the digits fmt needs to reproduce the value.
std::string format_number_as(std::string_view format, double value, bool readable) {
  std::string before, after;
  Conversion conv;
  // An unusable format gives the bare number; its literal text is dropped as well, because the
  // split may have stopped halfway.
  if (!parse_format(format, &before, &conv, &after)) return fmt::format("{}", value);
  std::string body;
  // This test comes before the letter is looked at, so it overrides an explicit conversion such as
  // "%.0f" too. The text around the number is still added.
  if (readable && std::isfinite(value) && std::abs(value) >= READABLE_DIGITS_LIMIT) {
    // Far beyond any range (a value read from a file): short, not every digit.
    body = fmt::format("{:.6g}", value);
  } else if (conv.letter == 'v' && readable) {
    body = readable_real(value);
  } else if (conv.letter == 'v' || ((conv.letter == 'd' || conv.letter == 'i') && !std::isfinite(value))) {
    // Infinities and NaN cannot be converted to an integer, so for 'd' and 'i' they are written as
    // text instead.
    body = fmt::format("{}", value);
  } else {
    const bool integer = conv.letter == 'd' || conv.letter == 'i';
    // The argument for an integer conversion is a long long, so the specifier needs "ll": "%05d"
    // becomes "%05lld".
    const std::string spec = conv.spec + (integer ? "lld" : std::string(1, conv.letter));
    // A value beyond the 64-bit range saturates rather than overflowing.
    const long long n = integer ? (value >= 9.2e18 ? LLONG_MAX : value <= -9.2e18 ? LLONG_MIN : (long long)value) : 0;
    // The first call only measures. The integer conversion drops the fraction, so 2.7 prints as 2
    // with "%d".
    const int len = integer ? std::snprintf(nullptr, 0, spec.c_str(), n) : std::snprintf(nullptr, 0, spec.c_str(), value);
    if (len > 0) {
      // snprintf also writes a terminating zero; the string gets room for it and is cut back
      // afterwards. A length of 0, as "%.0d" gives for zero, leaves the body empty.
      body.resize(size_t(len) + 1);
      if (integer)
        std::snprintf(body.data(), body.size(), spec.c_str(), n);
      else
        std::snprintf(body.data(), body.size(), spec.c_str(), value);
      body.resize(size_t(len));
    }
  }
  return before + body + after;
}

}  // namespace

// Full precision: "%v" turns 1234.56789 into 1234.56789.
std::string format_number(std::string_view format, double value) { return format_number_as(format, value, false); }

// For drawing: "%v" turns 1234.56789 into 1234.568. The result has lost digits, so do not read a
// value back from it.
std::string display_number(std::string_view format, double value) { return format_number_as(format, value, true); }

// ---- the power map

double power_norm(double v, double min, double max, double power) {
  // A value outside the range sits at its nearer end.
  v = std::clamp(v, std::min(min, max), std::max(min, max));
  // An empty range has no positions to tell apart; returning here avoids the divisions by zero
  // below.
  if (max == min) return 0;
  // The inverse exponent makes this the reverse of power_denorm. In 0 to 100 with power 2, the
  // value 25 sits at sqrt(0.25) = 0.5, which leaves half of the track for the lowest quarter of
  // the range.
  const double inv = 1.0 / power;
  if (min >= 0) return std::pow((v - min) / (max - min), inv);
  // The position of zero when the range starts below it: for -50 to 150 that is 50 / 200 = 0.25.
  // The curve is applied to each side separately, so the fine part lies around zero.
  const double z = -min / (max - min);
  // Also covers a range that ends at 0, where v / max below would divide by zero.
  if (v == 0) return z;
  // With -50 to 150 and power 2, -12.5 gives 0.25 * (1 - 0.5) = 0.125, and on the other side 37.5
  // gives 0.25 + 0.75 * 0.5 = 0.625.
  if (v < 0) return z * (1 - std::pow(v / min, inv));
  return z + (1 - z) * std::pow(v / max, inv);
}

// Turns a track position back into a value. It has to keep the same split at zero as power_norm,
// or a slider's value would jump when dragged.
double power_denorm(double t, double min, double max, double power) {
  t = std::clamp(t, 0.0, 1.0);
  if (min >= 0) {
    const double q = std::pow(t, power);
    // For 0 to 100 with power 2, t = 0.5 gives q = 0.25 and the value 25.
    return (1 - q) * min + q * max;
  }
  const double z = -min / (max - min);
  // Returns an exact 0 at the split, and avoids dividing by 1 - z when the range ends at zero.
  if (t == z) return 0;
  if (t < z) return std::pow(1 - t / z, power) * min;
  return std::pow((t - z) / (1 - z), power) * max;
}

// ---- widgets

void drag_number(Context* ctx, std::string_view label, double* value, std::string_view suffix, double min,
                 double max, double speed) {
  // The result flags are dropped, so a caller that needs to know of a change compares the value
  // itself.
  drag_number_impl(ctx, label, value, suffix, min, max, speed, "%v", {}, false);
}

Widget_Result drag_number_format(Context* ctx, std::string_view label, double* value, std::string_view suffix,
                                 double min, double max, std::string_view format, Widget_Opts opts) {
  // The speed is fixed at 1: one mouse unit changes the value by one.
  return drag_number_impl(ctx, label, value, suffix, min, max, 1.0, format, opts, true);
}

// A number that is typed, never dragged. The returned value repeats *value after the bounds rule,
// in both the editing and the idle case.
Number_Field_Result number_field(Context* ctx, std::string_view label, double* value, std::string_view suffix,
                                 double min, double max, std::string_view format, Widget_Opts opts) {
  const uint64_t id = get_id(ctx, label);
  const Rect cell = layout_next(ctx, true);
  const auto [editing, entry] = number_textbox(ctx, id, cell, value, format, min, max, opts);
  if (editing) {
    *value = clamp_to_bounds(*value, min, max, opts);
    return {entry, *value};
  }
  // Only `No_Interact` reaches the interaction: the other options are about
  // drawing.
  const Widget_Opts interact = opts.has(Widget_Opt::No_Interact) ? Widget_Opts{Widget_Opt::No_Interact} : Widget_Opts{};
  const Widget_Result flags = update_widget_interaction(ctx, id, cell, interact);
  if (!opts.has(Widget_Opt::No_Interact) && id == ctx->hover_id) ctx->io.mouse_cursor = Mouse_Cursor::I_Beam;
  // The entry is requested on the press, not on the release as in the draggable widgets, since
  // there is no drag to tell it apart from.
  if (flags.has(F::Active_In)) request_number_edit(ctx, id);
  draw_widget_background(ctx, cell, ctx->style.color(Color_Id::Widget), opts);
  draw_number_text(ctx, cell, display_number(format, *value), suffix, opts);
  *value = clamp_to_bounds(*value, min, max, opts);
  return {flags, *value};
}

Widget_Result slider(Context* ctx, std::string_view label, double* value, std::string_view suffix, double min,
                     double max, double power, std::string_view format, Widget_Opts opts, Number_Limit limit) {
  // Opens an id scope for "#changed". Both ways out of this function must pop it.
  const uint64_t id = push_id_raw(ctx, label);
  const Rect cell = layout_next(ctx, true);
  const uint64_t changed_id = get_id(ctx, "#changed");
  // Remembers across frames whether the current press has moved the value; the release below
  // depends on it.
  bool changed = get_state_as<bool>(ctx, changed_id, false);
  const auto [editing, entry] = number_textbox(ctx, id, cell, value, format, min, max, opts, limit);
  if (editing) {
    set_state(ctx, changed_id, Basic{changed});
    pop_id(ctx);
    return entry;
  }
  Widget_Result flags = update_widget_interaction(ctx, id, cell, opts);
  double v = *value;
  Io& io = ctx->io;
  if (flags.has(F::Active) && left_alone(ctx)) {
    if (io.mouse_delta[0] != 0) {
      // The drag moves the track position, not the value, so the fill follows the mouse evenly at
      // any power. In 0 to 100 with power 2, a delta of 30 takes 25 from t = 0.5 to 0.6, which is
      // 36.
      const double t = std::clamp(power_norm(v, min, max, power) + double(io.mouse_delta[0]) / drag_divisor(ctx),
                                  0.0, 1.0);
      // Takes off any rounding beyond the ends. std::clamp requires min to be no greater than max.
      v = std::clamp(power_denorm(t, min, max, power), min, max);
    }
    hold_pointer(ctx);
  }
  // A press released without changing the value opens typed entry.
  if (!changed && flags.has(F::Left_Released)) {
    // The test is on the value, not on the distance moved: pushing against the end of the range
    // without any change also opens the entry on release.
    ctx->active_id = id;
    ctx->updated_active = true;
    request_number_edit(ctx, id);
  }
  v = clamp_to_bounds(v, min, max, opts);
  if (v != *value) {
    *value = v;
    // Set for a correction by the bounds rule as well as for a drag.
    flags.add(F::Change);
    changed = true;
  }
  // Cleared only after the release test above, which still needs the answer for this press.
  if (flags.has(F::Active_Out)) changed = false;

  const bool clip = !opts.has(Widget_Opt::No_Round_Corners);
  if (clip) push_clip_rect(ctx, cell, true, opts);
  draw_rect(ctx, cell, ctx->style.color(Color_Id::Widget));
  // power_norm limits its input to the range, so a value allowed out of bounds fills the cell at
  // most completely. A result that is not finite is drawn as 0, because it cannot be converted to
  // an integer.
  const double fill = double(cell.w) * power_norm(*value, min, max, power);
  draw_rect(ctx, {cell.x, cell.y, int32_t(std::isfinite(fill) ? fill : 0.0), cell.h},
            ctx->style.color(Color_Id::Widget_Highlight));
  draw_number_text(ctx, cell, display_number(format, *value), suffix, opts);
  if (clip) pop_clip_rect(ctx);
  draw_widget_frame(ctx, id, cell, opts);
  set_state(ctx, changed_id, Basic{changed});
  pop_id(ctx);
  ctx->last_id = id;
  return flags;
}

// One end of a range_slider, side 0 for the lower value and 1 for the upper. It changes the pair
// in place and reports only its interaction; the caller finds the change by comparing values.
Widget_Result range_slider_handle(Context* ctx, uint64_t id, Rect cell, Rect fill, double lo, double hi,
                                  std::array<double, 2>* value, int side) {
  const int32_t w = resolve_unit(ctx, 16), h = resolve_unit(ctx, 22), o = resolve_unit(ctx, 4);
  // Each handle sits outside the fill and overlaps it by `o`, so two handles stay apart even on a
  // very narrow fill. Vertically it is centred on the bottom edge.
  const Rect handle{side == 0 ? fill.x + o - w : fill.x + fill.w - o, fill.y + fill.h - h / 2, w, h};
  const Widget_Result flags = update_widget_interaction(ctx, id, handle, {});
  Io& io = ctx->io;
  std::array<double, 2>& v = *value;
  // The value at the press is the base for the whole drag.
  if (flags.has(F::Active_In)) io.active_in_value = {v[size_t(side)], v[size_t(side)]};
  if (flags.has(F::Active) && left_alone(ctx)) {
    // The value comes from the total travel since the press, so the pointer must move freely and
    // hold_pointer is not used here. In 0 to 10 on a cell 200 wide, 40 to the right adds 2.
    if (io.mouse_delta[0] != 0 && cell.w > 0)
      v[size_t(side)] =
          io.active_in_value[0] + double(io.mouse_pos[0] - io.mouse_pressed_pos[0]) * (hi - lo) / double(cell.w);
    // std::clamp needs its limits in order; the max here and the min below keep them so even when
    // the other value lies outside lo to hi.
    v[0] = std::clamp(v[0], lo, std::max(lo, v[1]));
    v[1] = std::clamp(v[1], std::min(v[0], hi), hi);
  }
  push_color(ctx, Color_Id::Text, ctx->style.color(Color_Id::Accent));
  draw_widget_icon(ctx, id, handle, side == 0 ? "range_handle_left" : "range_handle_right", {});
  pop_color(ctx);
  return flags;
}

Widget_Result range_slider(Context* ctx, std::string_view label, std::array<double, 2>* value,
                           std::string_view suffix, double lo, double hi, std::string_view format,
                           Widget_Opts opts) {
  const uint64_t id = push_id_raw(ctx, label);
  const std::array<double, 2> old = *value;
  const Rect cell = layout_next(ctx, true);
  Widget_Result flags = update_widget_interaction(ctx, id, cell, opts);
  const int32_t d = ctx->style.size(Size_Id::Divider);
  // The second half takes what remains, so odd widths lose nothing: 101 with a divider of 1 splits
  // into 50, 1 and 50.
  const Rect halves[2] = {{cell.x, cell.y, cell.w / 2, cell.h},
                          {cell.x + cell.w / 2 + d, cell.y, cell.w - d - cell.w / 2, cell.h}};
  // These must match the names given to number_field below, under the same id scope. Making a
  // field's id active is what switches the widget to text mode at its next call.
  const uint64_t field_ids[2] = {get_id(ctx, "#text-edit-min"), get_id(ctx, "#text-edit-max")};
  const uint64_t text_active_id = get_id(ctx, "#text-edit-active");
  const bool text_active = get_state_as<bool>(ctx, text_active_id, false);
  Panel* panel = ctx->panel_stack.empty() ? nullptr : ctx->panel_stack.back();
  // The second case keeps the fields in place while keyboard focus is on its way between widgets
  // and neither field is active yet.
  const bool text_mode = ctx->active_id == field_ids[0] || ctx->active_id == field_ids[1] ||
                         (panel && panel->pending_focus != 0 && text_active);
  std::array<double, 2>& v = *value;
  Io& io = ctx->io;

  if (!text_mode) {
    bool focus = false;
    if (panel) {
      // The bar stands in for two text fields in the panel's focus order. With pending_focus 5 and
      // a counter of 4, `ahead` is 1, so the focus is meant for the upper field; the stored flag
      // then brings up the fields at the next call.
      const int32_t ahead = panel->pending_focus - panel->focus_counter;
      focus = ahead >= 0 && ahead < 2;
      panel->focus_counter += 2;
    }
    if (flags.has(F::Left_Released) && io.mouse_drag_protection) {
      // A click on the divider counts as the left half.
      const int side = io.mouse_pos[0] < halves[1].x ? 0 : 1;
      ctx->active_id = field_ids[side];
      ctx->updated_active = true;
      request_number_edit(ctx, field_ids[side]);
    }
    // Dragging the bar moves both ends together. A selection that already spans lo to hi has
    // nowhere to go.
    if (flags.has(F::Active) && left_alone(ctx) && io.mouse_delta[0] != 0 && (v[0] != lo || v[1] != hi)) {
      const double step = (hi - lo) * double(io.mouse_delta[0]) / drag_divisor(ctx);
      v[0] += step, v[1] += step;
      // Both ends move back by the same amount, so the width survives a hit at the edge: (5, 25)
      // moved by -10 in 0 to 100 becomes (-5, 15) and then (0, 20).
      if (v[0] < lo) {
        const double k = lo - v[0];
        v[0] += k, v[1] += k;
      }
      if (v[1] > hi) {
        const double k = v[1] - hi;
        v[0] -= k, v[1] -= k;
      }
      // Matters when the pair is wider than the range, where shifting alone cannot bring both ends
      // inside.
      v[0] = std::max(v[0], lo);
      v[1] = std::min(v[1], hi);
    }
    const double span = hi - lo;
    const int32_t x0 = int32_t(std::ceil(double(cell.w) * (v[0] - lo) / span));
    const int32_t x1 = int32_t(std::ceil(double(cell.w) * (v[1] - lo) / span));
    // Equal ends still get a fill one divider wide, so the selection stays visible.
    const Rect fill{cell.x + x0, cell.y, std::max(x1 - x0, d), cell.h};
    push_clip_rect(ctx, cell, true, {});
    draw_rect(ctx, cell, ctx->style.color(Color_Id::Widget));
    draw_rect(ctx, fill, ctx->style.color(Color_Id::Widget_Highlight));
    pop_clip_rect(ctx);
    draw_widget_frame(ctx, id, cell, {});
    if (id == ctx->active_id && !io.use_mouse_compatibility_mode) io.mouse_cursor = Mouse_Cursor::None;
    // After a real drag the hidden pointer may be far from the bar, so it reappears at the middle
    // of the fill. A plain click leaves it where it is.
    if (flags.has(F::Active_Out) && !io.mouse_drag_protection && !io.use_mouse_compatibility_mode) {
      const Vec2i back{fill.x + fill.w / 2, io.mouse_pos[1]};
      if (io.set_mouse_pos && io.set_mouse_pos(io.udata, back)) io.mouse_pos = back;
    }

    // Captions: "<min> <suffix> min" at the left, "max <max> <suffix>" at the right.
    const Color text = ctx->style.color(Color_Id::Text), dim = ctx->style.color(Color_Id::Text_Dim);
    const int32_t space = text_width(ctx, " ", Font_Id::Font);
    const std::string min_text = display_number(format, v[0]), max_text = display_number(format, v[1]);
    int32_t x = cell.x;
    x += draw_text_clipped(ctx, {x, cell.y, cell.w, cell.h}, min_text, text, Font_Id::Font, opts);
    x += space;
    x += draw_text_clipped(ctx, {x, cell.y, cell.w, cell.h}, suffix, dim, Font_Id::Font, opts);
    x += draw_text_clipped(ctx, {x, cell.y, cell.w, cell.h}, " min", dim, Font_Id::Font, opts);
    const int32_t pad = ctx->style.size(Size_Id::Padding_X);
    // The right caption is clipped to start a little after the left one ends, so in a narrow cell
    // it is cut instead of running over it.
    const int32_t right_from = x + pad + pad / 2;
    push_clip_rect(ctx, {right_from, cell.y, cell.x + cell.w - right_from, cell.h}, true,
                   {Widget_Opt::No_Round_Corners});
    // This caption is placed from right to left, each piece moving `rx` back by its own width.
    int32_t rx = cell.x + cell.w - 2 * pad - text_width(ctx, suffix, Font_Id::Font);
    draw_text_clipped(ctx, {rx, cell.y, cell.w, cell.h}, suffix, dim, Font_Id::Font, opts);
    rx -= text_width(ctx, max_text, Font_Id::Font) + space;
    draw_text_clipped(ctx, {rx, cell.y, cell.w, cell.h}, max_text, text, Font_Id::Font, opts);
    rx -= text_width(ctx, "max ", Font_Id::Font);
    draw_text_clipped(ctx, {rx, cell.y, cell.w, cell.h}, "max ", dim, Font_Id::Font, opts);
    pop_clip_rect(ctx);

    // The handles come after the bar so that they are drawn over it. `fill` was computed earlier,
    // so a value moved by a handle reaches the bar and captions at the next call.
    const uint64_t handle_ids[2] = {get_id(ctx, "#left_handle"), get_id(ctx, "#right_handle")};
    for (int side = 0; side < 2; side++)
      range_slider_handle(ctx, handle_ids[side], cell, fill, lo, hi, value, side);

    if (ctx->active_id == handle_ids[0] || ctx->active_id == handle_ids[1]) {
      // last_rect is replaced by the fill for the tooltip and put back afterwards.
      const Rect saved = ctx->last_rect;
      ctx->last_rect = fill;
      const bool open = begin_tooltip(ctx, {0, 0, 0, 0}, true, false);
      if (open) {
        // Without spacing and padding the three separate labels read as one text, such as "Range:
        // 50 mm" for 25 to 75.
        push_size(ctx, Size_Id::Spacing_X, 0);
        push_size(ctx, Size_Id::Padding_X, 0);
        const std::string width_text = display_number(format, v[1] - v[0]);
        const std::string unit_text = fmt::format(" {}", suffix);
        const std::pair<std::string_view, Color> parts[] = {{"Range: ", dim}, {width_text, text}, {unit_text, dim}};
        for (const auto& [s, c] : parts) {
          const std::string_view one[] = {s};
          layout_row_fit_labels(ctx, one, false, 0);
          draw_text_clipped(ctx, layout_next(ctx, true), s, c, Font_Id::Font, {});
        }
        pop_size(ctx);
        pop_size(ctx);
      }
      // Called whether or not the tooltip opened; `open` tells it which.
      end_tooltip(ctx, open);
      ctx->last_rect = saved;
    }
    // Compared only here, since both the bar drag and the handles may have changed the pair.
    if (v != old) flags.add(F::Change);
    set_state(ctx, text_active_id, Basic{focus});
  } else {
    // number_field paints its background with the Widget color, so overriding that color makes the
    // halves look like text boxes.
    push_color(ctx, Color_Id::Widget, ctx->style.color(Color_Id::Textbox_Background));
    const std::string_view names[2] = {"#text-edit-min", "#text-edit-max"};
    const std::string_view captions[2] = {" min", " max"};
    const Widget_Opt corners[2] = {Widget_Opt::Round_Left_Corners_Only, Widget_Opt::Round_Right_Corners_Only};
    for (int side = 0; side < 2; side++) {
      const Rect half = halves[side];
      layout_queue_rect(ctx, half);
      // The suffix is left empty because the caption is drawn separately below.
      flags = flags | number_field(ctx, names[side], &v[size_t(side)], {}, lo, hi, format, opts | corners[side]).result;
      // While a field is edited its typed text is measured, not the formatted value, so the
      // caption moves along with the typing.
      const std::string shown = ctx->active_id == field_ids[side] && !number_edit_text(ctx, field_ids[side]).empty()
                                    ? std::string(number_edit_text(ctx, field_ids[side]))
                                    : display_number(format, v[size_t(side)]);
      push_clip_rect(ctx, {half.x, half.y, half.w - d, half.h}, true, {Widget_Opt::No_Round_Corners});
      draw_text_clipped(ctx, {half.x + text_width(ctx, shown, Font_Id::Font), half.y, half.w, half.h},
                        captions[side], ctx->style.color(Color_Id::Text_Dim), Font_Id::Font, {});
      pop_clip_rect(ctx);
    }
    // Swapped only after both fields have run, so the pair comes out in order: 80 and 20 become 20
    // and 80.
    if (v[0] > v[1]) std::swap(v[0], v[1]);
    pop_color(ctx);
    set_state(ctx, text_active_id, Basic{true});
  }
  // The parts may have left their own id and rect here; what follows should refer to the whole
  // slider.
  ctx->last_id = id;
  ctx->last_rect = cell;
  pop_id(ctx);
  return flags;
}

// ---- the scaling-factor stepper

namespace {

struct Step_Row {
  double threshold, step;
};
// Ordered from the largest threshold down, because both step functions take the first row that
// matches.
constexpr Step_Row STEP_TABLE[] = {{200, 50}, {100, 25}, {10, 10}, {1, 1}, {0.1, 0.1}, {0.01, 0.01}, {0.001, 0.005}};

}  // namespace

// The threshold is strict here and inclusive in the step up, so a value on a boundary uses the
// finer step going down: 100 goes to 90, but up to 125. That makes a step up from 200 to 250
// return to 200.
double scaling_factor_step_down(double value) {
  for (const Step_Row& r : STEP_TABLE)
    if (r.threshold < value) return value - r.step;
  // Values at or below the smallest threshold, zero and negatives included, stay as they are.
  return value;
}

double scaling_factor_step_up(double value) {
  for (const Step_Row& r : STEP_TABLE)
    if (r.threshold <= value) return value + r.step;
  return value;
}

Widget_Result scaling_factor_stepper(Context* ctx, std::string_view label, double* value, double min,
                                     double max) {
  const Rect cell = layout_next(ctx, true);
  // Four scopes are opened from here on, for layout, clip, size and id; they are closed in reverse
  // order at the end.
  push_layout(ctx, cell, {0, 0});
  push_clip_rect(ctx, current_layout(ctx).body, true, {});
  push_size(ctx, Size_Id::Spacing_X, Unit(1));
  const Unit widths[] = {Unit(22), Unit(0), Unit(22)};
  const Unit heights[] = {Unit(0)};
  layout_row(ctx, widths, heights, true);
  push_id_raw(ctx, label);
  const double old = *value;
  const Widget_Opts button_opts{Widget_Opt::Hand_Cursor, Widget_Opt::No_Round_Corners, Widget_Opt::Text_Align_Center};
  // Handled before the field is drawn, so a step down shows at once; a step up is applied after
  // the field and shows at the next call.
  if (button(ctx, "##minus", "step_minus", button_opts).has(F::Submit)) *value = scaling_factor_step_down(*value);
  push_color(ctx, Color_Id::Widget, ctx->style.color(Color_Id::Background));
  // The value is already in percent: 125 is shown as "125%".
  number_field(ctx, "Scaling Factor", value, {}, min, max, "%.0f%%",
               {Widget_Opt::Text_Align_Center, Widget_Opt::No_Round_Corners});
  pop_color(ctx);
  if (button(ctx, "##plus", "step_plus", button_opts).has(F::Submit)) *value = scaling_factor_step_up(*value);
  *value = std::clamp(*value, std::min(min, max), std::max(min, max));
  pop_id(ctx);
  pop_size(ctx);
  pop_clip_rect(ctx);
  pop_layout(ctx);
  Widget_Result flags;
  // Buttons, typing and the final clamp all end here, so any difference from the incoming value
  // reports both flags.
  if (*value != old) {
    flags.add(F::Submit);
    flags.add(F::Change);
  }
  return flags;
}

}  // namespace qui
