/*
 * Draws the channel mapping list of a render node and a small colour ramp strip, both as
 * immediate-mode widgets called again for each frame. The mapping list walks the node's rows,
 * draws a source and a destination column for each, and records every drawn channel's rectangle in
 * a per-frame map. Once the rows are done, reordering and removal are applied, and the links are
 * turned into curves from that map. These curves are kept in a state object and painted at the
 * start of the next call, so that they lie under the rows. The same state object carries a link
 * drag from frame to frame. The ramp strip keeps its texture in a state object too and refills it
 * when its inputs change.
 */
#include "flamelux2/ui_parameters_render_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/ui_parameters_export.h"
#include "qui/colorpicker/colorpicker.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/finalizers.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/onboarding/onboarding.h"
#include "qui/renderer/renderer.h"
#include "qui/reorderable/reorderable.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

namespace {

namespace qr = qui_renderer;
using O = qui::Widget_Opt;
using F = qui::Widget_Result_Flag;
using qui::Color_Id;
using qui::Rect;
using qui::Size_Id;
using qui::Unit;
using CT = flamelux_simulator::Capture_Type;

// `texture` stays first: the UI context's finalizer destroys it there.
struct Color_Ramp_State {
  // May be null after creation; the preview then skips both the update and the drawing.
  qr::Texture* texture;
  // The inputs the texture was last filled from, compared with the new ones to decide on a refill.
  Ramp_Triple start, end, exponent;
};

uint8_t ramp_byte(double v) {
  // Components outside 0..1 and exponents past their bounds would otherwise
  // wrap around or convert NaN: both show as nonsense colours.
  if (!(v == v)) return 0;
  // The clamp has to come before the cast, because converting an out-of-range double to uint8_t is
  // undefined. The cast truncates: 0.5 becomes 127.5 and then 127, while 1.2 becomes 306 and is
  // held at 255.
  return uint8_t(std::clamp(v * 255.0, 0.0, 255.0));
}

// A destination still named after its old capture type follows the new
// one; a name the user chose stays.
void set_source_capture_type(nodes::Node_Render_Row* row, CT type) {
  if (row->dst.name == nodes::capture_type_display_name(row->src.type))
    row->dst.name = std::string(nodes::capture_type_display_name(type));
  // Assigned last, since the name test above needs the old type.
  row->src.type = type;
}

// Ids built from an address tell apart widgets that carry the same label in several rows. Such an
// id lasts as long as the object stays at its address.
uint64_t address_id(qui::Context* ctx, const void* p) {
  return qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(p)));
}

// The mapping list's per-node state. Curves live in a fixed array: state
// objects are never destroyed, so they own no heap memory.
inline constexpr size_t MAX_LINK_CURVES = 512;
// Lives across frames and starts zero-filled, which means no drag, no curves and an origin of 0,
// 0.
struct Export_Image_State {
  // The channel a link is being pulled from, or null when there is no drag. It points into a row
  // of the node and is not owned here.
  nodes::Node_Render_Channel* dragged;
  Capture_Channel_Side dragged_side;
  std::array<Capture_Link_Curve, MAX_LINK_CURVES> curves;
  // Entries of curves from this index on are stale and must not be read.
  size_t curve_count;
  // The layout corner at the time the curves were recorded, used to shift them when the list has
  // moved since.
  std::array<int32_t, 2> origin;
};

// Lexicographic order over x, y, w and h, so two rectangles count as equal when all four values
// match.
bool rect_less(const Rect& a, const Rect& b) { return std::tie(a.x, a.y, a.w, a.h) < std::tie(b.x, b.y, b.w, b.h); }
struct Rect_Pair_Less {
  // The second rectangles decide only when the first ones are equal. This gives the strict
  // ordering std::set needs to spot a repeated pair.
  bool operator()(const std::pair<Rect, Rect>& a, const std::pair<Rect, Rect>& b) const {
    if (rect_less(a.first, b.first)) return true;
    if (rect_less(b.first, a.first)) return false;
    return rect_less(a.second, b.second);
  }
};

// Built anew in each call. The pins map is filled while the rows are drawn and read afterwards to
// place the curves; hovered is the pin a running drag would drop on.
struct Pin_Frame {
  Export_Image_State* state;
  std::map<const nodes::Node_Render_Channel*, Rect> pins;
  nodes::Node_Render_Channel* hovered = nullptr;
};

// Double click unlinks, holding starts a drag, the right button opens the
// side's menu, and a release over a pin of the other side links the two.
void pin_protocol(qui::Context* ctx, Pin_Frame* f, nodes::Node_Render_Channel* c, Capture_Channel_Side side,
                  qui::Widget_Result flags, std::string_view menu) {
  Export_Image_State* s = f->state;
  const qui::Io& io = ctx->io;
  // Copied at once, because the popup and its menu item below may change last_rect before the drop
  // test uses it.
  const Rect pin = ctx->last_rect;
  if (flags.has(F::Left_Released) && io.click_count == 2) nodes::node_render_unlink_channels(c);
  // Runs on each frame the pin is active, so the drag is in place before the pointer reaches
  // another pin.
  if (flags.has(F::Active)) {
    s->dragged = c;
    s->dragged_side = side;
  }
  if (flags.has(F::Right_Released)) qui::open_popup(ctx, menu);
  if (qui::begin_popup(ctx, menu)) {
    if (qui::menu_item(ctx, "Remove Links", {}, {}, {O::No_Round_Corners, O::Hand_Cursor}).has(F::Submit))
      nodes::node_render_unlink_channels(c);
    qui::end_popup(ctx, true);
  }
  // Pins on the drag's own side are passed over, so a link joins one source and one destination.
  if (s->dragged != nullptr && s->dragged_side != side && qui::is_mouse_over(ctx, pin)) {
    // An exact comparison: a release of the left button together with another one does not count
    // as a drop.
    if (io.mouse_released == qui::Mouse_Buttons{qui::Mouse_Button::Left}) {
      // The link function is given the source channel first, whichever side the drag began on.
      if (side == Capture_Channel_Side::Source)
        nodes::node_render_link_channels(c, s->dragged);
      else
        nodes::node_render_link_channels(s->dragged, c);
    } else {
      f->hovered = c;
    }
  }
}

// Channel names a capture type leaves to the position's own name.
bool is_default_channel_name(std::string_view name, int channel) {
  static constexpr std::string_view LETTERS[] = {"R", "G", "B", "A"};
  // An empty name returns before the lookup; for other names channel must be 0 to 3, as it indexes
  // the letters. "G" at channel 1 is a default, but at channel 0 it is a name of its own.
  return name.empty() || name == LETTERS[channel];
}

}  // namespace

// ---------------------------------------------------------------- capture types

bool capture_type_has_background(CT type) {
  switch (type) {
    case CT::Render_All:
    case CT::Smoke:
    case CT::Emissive_Scattering:
    case CT::Scattering:
    case CT::Direct_Light:
    case CT::Ambient_Light:
    case CT::Shapes_All:
    case CT::Shapes_Direct_Light:
    case CT::Shapes_Ambient_Light:
    case CT::Shapes_Emissive:
    case CT::Shapes_Scattering:
    case CT::Shapes_Emissive_Scattering:
      return true;
    // A capture type not listed above gets no background swatch in its row.
    default:
      return false;
  }
}

// Any index other than 0, 1 or 2 is treated as the fourth channel, whose name depends on the side
// and whose colour follows the style's text colour.
Channel_Label channel_label(qui::Context* ctx, int index, bool is_destination) {
  switch (index) {
    case 0:
      return {"R", "Red", {255, 92, 92, 255}};
    case 1:
      return {"G", "Green", {63, 191, 52, 255}};
    case 2:
      return {"B", "Blue", {8, 137, 255, 255}};
    default:
      return {"A", is_destination ? "Alpha" : "Luminance", ctx->style.color(Color_Id::Text)};
  }
}

qui::Widget_Result capture_channel_selector(qui::Context* ctx, int index, std::string_view name, bool is_destination) {
  // Separates the "#main" widgets of neighbouring channels, which share one literal name.
  qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(index)));
  const qui::Next_Widget w = qui::next_widget(ctx, "#main", {});
  qui::draw_rect(ctx, w.rect, ctx->style.color(Color_Id::Background3));
  qui::push_layout(ctx, w.rect, {0, 0});
  qui::push_size(ctx, Size_Id::Spacing_X, Unit(0));
  const Unit src_widths[] = {Unit(0), Unit(22), Unit(20)};
  const Unit dst_widths[] = {Unit(20), Unit(22), Unit(0)};
  qui::layout_row(ctx, is_destination ? dst_widths : src_widths, {}, true);
  std::array<Rect, 3> cells;
  for (Rect& c : cells) c = qui::layout_next(ctx);
  // Name, letter, pin on a source row; pin, letter, name on a destination.
  const Rect name_cell = is_destination ? cells[2] : cells[0];
  const Rect letter_cell = cells[1];
  const Rect pin_cell = is_destination ? cells[0] : cells[2];
  const Channel_Label label = channel_label(ctx, index, is_destination);
  // With an empty name the channel's standard name is shown, such as "Red" for index 0.
  qui::draw_text_clipped(ctx, name_cell, name.empty() ? label.name : name, ctx->style.color(Color_Id::Dimmer),
                         qui::Font_Id::Font,
                         is_destination ? qui::Widget_Opts{O::Text_Align_Right} : qui::Widget_Opts{});
  qui::push_size(ctx, Size_Id::Padding_X, Unit(0));
  qui::draw_text_clipped(
      ctx, letter_cell, label.letter, ctx->style.color(Color_Id::Text), qui::Font_Id::Font,
      is_destination ? qui::Widget_Opts{O::No_Ellipses} : qui::Widget_Opts{O::Text_Align_Right, O::No_Ellipses});
  qui::pop_size(ctx);
  qui::draw_icon(ctx, pin_cell, "pin", label.color);
  qui::draw_widget_frame(ctx, w.id, w.rect, {O::No_Round_Corners});
  qui::pop_size(ctx);
  qui::pop_layout(ctx);
  // Callers read last_rect right after this call, both as the curve's end and as the drop area, so
  // it has to be the whole row and not one of its cells.
  ctx->last_rect = w.rect;
  qui::pop_id(ctx);
  return w.result;
}

// The curve leaves the middle of the right edge of the first rectangle and ends at the middle of
// the left edge of the second. A first rectangle at 100, 40 of size 20 x 10 starts it at 120, 45.
// When the array is full the link is dropped and false is returned.
bool add_link(qui::Context* ctx, std::span<Capture_Link_Curve> curves, size_t* count, Rect from, Rect to,
              qui::Color color) {
  if (count == nullptr || *count >= curves.size()) return false;
  // All four components at zero mean that the caller chose no colour.
  if (color == qui::Color{0, 0, 0, 0}) color = ctx->style.color(Color_Id::Text_Dim);
  curves[(*count)++] = {{from.x + from.w, from.y + from.h / 2}, {to.x, to.y + to.h / 2}, color};
  return true;
}

// ---------------------------------------------------------------- mapping list

void ui_parameters_export_image_capture_types(qui::Context* ctx, nodes::Node_Render* node) {
  qui::Style& st = ctx->style;
  const qui::Io& io = ctx->io;
  qui_graph_parameters::param_label_row(ctx, "Mapping");
  // The value cell reaches 14 px further left: the drag handles hang there.
  Rect cell = qui::layout_next(ctx);
  const int32_t overhang = qui::resolve_unit(ctx, Unit(14));
  cell.x -= overhang;
  qui::layout_queue_rect(ctx, cell);
  cell = qui::layout_next(ctx);
  qui::push_layout(ctx, cell, {0, 0});

  Pin_Frame f;
  qui::push_id_value(ctx, address_id(ctx, node));
  // A named pointer, not a structured binding: lambdas below capture it.
  const auto got =
      qui::get_state_object_by_id<Export_Image_State>(ctx, qui::get_id(ctx, "#export_image_state_object"));
  Export_Image_State* state = got.object;
  // Has to run before curve_count and dragged are read below, as a new object's contents are not
  // otherwise set here.
  if (!got.found) std::memset(static_cast<void*>(state), 0, sizeof *state);
  f.state = state;

  // Read before Spacing_Y is pushed as 0 further down; the gap rows need the original value.
  const int32_t spacing_y = st.size(Size_Id::Spacing_Y);
  qui::push_size(ctx, Size_Id::Spacing_X, Unit(0));
  const Unit columns[] = {Unit(14), Unit(180), Unit(40), Unit(180), Unit(24)};
  qui::layout_row(ctx, columns, {}, true);
  qui::layout_next(ctx);
  for (std::string_view title : {std::string_view("Source"), std::string_view("Destination")}) {
    qui::push_color(ctx, Color_Id::Widget, {0, 0, 0, 0});
    qui::button(ctx, title, {}, {O::Text_Align_Center, O::No_Interact});
    qui::draw_rounded_rect(ctx, ctx->last_rect, st.color(Color_Id::Dimmer), {});
    qui::pop_color(ctx);
    // Skips the 40 wide column between the titles. No skip follows the second title, so the toggle
    // button lands in the last column.
    if (title == "Source") qui::layout_next(ctx);
  }
  qui::toggle_button(ctx, "expand/collapse", &node->expanded, "links_disabled", "links_enabled",
                     {O::No_Highlight, O::No_Frame, O::Hand_Cursor});
  qui::tooltip(ctx, "Show / Hide Channels", {}, false, false);
  qui_onboarding::add_rect_rect("node_details/parameters/#expand_collapse", ctx->last_rect, false);
  qui::push_size(ctx, Size_Id::Spacing_Y, Unit(0));

  // The previous frame's curves, under this frame's rows, following any
  // scroll since.
  const qui::Layout& body = qui::current_layout(ctx);
  const qui::Vec2i corner{body.body.x, body.body.y};
  // If the corner was at y 300 when the curves were recorded and is at 280 now, dy is -20 and a
  // point at 345 is drawn at 325.
  const int32_t dx = corner[0] - state->origin[0], dy = corner[1] - state->origin[1];
  // Rounded up and at least one pixel: a scale of 1.25 gives 2, a scale of 0.5 gives 1.
  const int32_t thickness = std::max(int32_t(std::ceil(st.scale)), 1);
  for (size_t i = 0; i < state->curve_count; ++i) {
    const Capture_Link_Curve& c = state->curves[i];
    qui::add_bezier_curve(ctx, {c.from[0] + dx, c.from[1] + dy}, {c.to[0] + dx, c.to[1] + dy}, c.color, thickness);
  }
  // Emptied only after the old curves are drawn; the add_link calls at the end fill the array
  // again for the next frame, relative to the origin stored here.
  state->curve_count = 0;
  state->origin = {corner[0], corner[1]};

  const int32_t H = st.size(Size_Id::Height);
  qui_reorderable::begin_reorderable(ctx, "#capture_rows", cell);
  // Removal waits until the loop is over, since the rest of the pass still uses the row and the
  // row indices.
  nodes::Node_Render_Row* remove = nullptr;
  for (size_t i = 0; i < node->rows.size(); ++i) {
    nodes::Node_Render_Row* row = node->rows[i];
    // This is the address of the slot in the vector, so the id belongs to the position. The source
    // and destination columns push addresses within the row object itself, and those ids move with
    // the row.
    qui::push_id_value(ctx, address_id(ctx, &node->rows[i]));
    const Unit row_w[] = {Unit(436)};
    const Unit row_h[] = {Unit(Size_Id::Height)};
    qui::layout_row(ctx, row_w, row_h, true);
    qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
    const Unit zero_h[] = {Unit(0)};
    qui::layout_row(ctx, columns, zero_h, true);
    qui::button(ctx, "####drag_section", "section_drag", {O::Text_Align_Center, O::No_Highlight, O::No_Frame});
    // Kept because the widgets that follow overwrite last_rect; it is put back before
    // reorderable_item so that the handle is the last widget there.
    const Rect handle = ctx->last_rect;

    // Source column.
    qui::push_id_value(ctx, address_id(ctx, row));
    const int src_channels = nodes::capture_type_channel_count(row->src.type);
    Rect src_cell = qui::layout_next(ctx);
    qui::layout_queue_rect(ctx, src_cell);
    // One line for the header plus one per channel when expanded: three channels at a height of 24
    // give 96, a collapsed row gives 24.
    const Rect src_clip{src_cell.x, src_cell.y, src_cell.w, node->expanded ? (src_channels + 1) * H : H};
    qui::push_clip_rect(ctx, src_clip, true, {});
    qui_onboarding::add_rect_rect("node_details/parameters/#first_source", src_clip, true);
    src_cell = qui::layout_next(ctx);
    qui::push_layout(ctx, src_cell, {0, 0});
    qui::push_size(ctx, Size_Id::Spacing_X, Unit(1));
    // Worked out before the type menu can change the row, so the column widths and the widgets
    // drawn into them agree for this frame.
    const bool has_background = capture_type_has_background(row->src.type) &&
                                node->render.common.blend_mode == flamelux_simulator::Blend_Mode(1);
    const bool has_hdr = nodes::capture_type_is_hdr(row->src.type);
    // The order of these widths must match the order of the widgets below: type button, background
    // swatch, HDR toggle.
    std::vector<Unit> src_w{Unit(0)};
    if (has_background) src_w.push_back(Unit(Size_Id::Height));
    if (has_hdr) src_w.push_back(Unit(34));
    qui::layout_row(ctx, src_w, {}, true);
    if (qui::dropdown_button(ctx, nodes::capture_type_display_name(row->src.type), {}, true,
                             {O::No_Round_Corners, O::Hand_Cursor})
            .has(F::Submit))
      qui::toggle_popup(ctx, "#add_capture_menu");
    if (const Capture_Menu_Result picked = capture_type_dropdown_menu(ctx); picked.chosen)
      set_source_capture_type(row, picked.type);
    if (has_background) {
      Rect b = qui::layout_next(ctx);
      qui::draw_rect(ctx, b, st.color(Color_Id::Widget));
      const int32_t in = qui::resolve_unit(ctx, Unit(3));
      b = {b.x + in, b.y + in, b.w - 2 * in, b.h - 2 * in};
      const auto& bg = row->src.background_color;
      qui::push_color(ctx, Color_Id::Widget, {ramp_byte(bg[0]), ramp_byte(bg[1]), ramp_byte(bg[2]), 255});
      qui::layout_queue_rect(ctx, b);
      if (qui::button(ctx, "##color_picker_button", {}, {O::No_Ellipses, O::Hand_Cursor}).has(F::Submit))
        qui_colorpicker::open_color_picker(ctx);
      qui::tooltip(ctx, "Background Color", {}, false, false);
      qui::pop_color(ctx);
      qui::draw_rounded_rect(ctx, b, {255, 255, 255, 90}, {});
      // The picker edits a copy, which is written back below on every pass whether or not it
      // changed.
      qui_colorpicker::Rgb rgb{bg[0], bg[1], bg[2]};
      qui_colorpicker::color_picker_window_alpha(ctx, &rgb, nullptr, nullptr);
      row->src.background_color = {rgb[0], rgb[1], rgb[2]};
    }
    if (has_hdr) {
      Rect c = qui::layout_next(ctx);
      qui::draw_rect(ctx, c, st.color(Color_Id::Widget));
      const int32_t in = qui::resolve_unit(ctx, Unit(2));
      c = {c.x + in, c.y + in, c.w - 2 * in, c.h - 2 * in};
      const qui::Widget_Result r = qui::update_widget_interaction(ctx, qui::get_id(ctx, "HDR"), c, {O::Hand_Cursor});
      // The toggle is drawn by hand, so last_rect is set here for the tooltip that follows.
      ctx->last_rect = c;
      qui::tooltip(ctx, "HDR Toggle", {}, false, false);
      if (r.has(F::Left_Released)) row->src.hdr = !row->src.hdr;
      const qui::Color fill = row->src.hdr ? st.color(Color_Id::Accent) : st.color(Color_Id::Background3);
      const qui::Color text = row->src.hdr ? qui::Color{255, 255, 255, 255} : st.color(Color_Id::Text_Dim);
      // At least 1, because it divides the corner radius below. A radius of 4 on a shorter side of
      // 20 gives 0.4, the radius as a share of half that side.
      const int32_t side = std::max(1, std::min(c.w, c.h));
      qui::open_window_command(ctx);
      qr::add_rect_rounded(&ctx->renderer, fill, qr::ALL_CORNERS, {float(c.x), float(c.y)}, {float(c.w), float(c.h)},
                           2.0f * float(st.size(Size_Id::Corner_Radius)) / float(side));
      qui::draw_text_clipped(ctx, c, "HDR", text, qui::Font_Id::Font_Small, {O::Text_Align_Center, O::No_Ellipses});
    }
    qui::pop_size(ctx);
    if (node->expanded) {
      const Unit full[] = {Unit(0)};
      qui::layout_row(ctx, full, {}, true);
      for (int k = 0; k < src_channels; ++k) {
        qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(k)));
        qui::push_id_value(ctx, address_id(ctx, &row->src.channels[size_t(k)]));
        const std::string_view given = nodes::capture_type_channel_name(row->src.type, k);
        // A default name is passed on as empty, so channel 0 reads "Red" beside its letter instead
        // of repeating "R".
        const qui::Widget_Result flags =
            capture_channel_selector(ctx, k, is_default_channel_name(given, k) ? std::string_view() : given, false);
        f.pins[&row->src.channels[size_t(k)]] = ctx->last_rect;
        pin_protocol(ctx, &f, &row->src.channels[size_t(k)], Capture_Channel_Side::Source, flags,
                     "#source_context_menu");
        qui::pop_id(ctx);
        qui::pop_id(ctx);
      }
    } else {
      // In a collapsed row all source channels share the header's rectangle, so their links stay
      // visible and parallel ones fall together.
      for (auto& ch : row->src.channels) f.pins[&ch] = src_cell;
    }
    qui::pop_layout(ctx);
    qui::pop_clip_rect(ctx);
    qui::pop_id(ctx);

    qui::layout_next(ctx);  // the curves cross this gap

    // Destination column.
    qui::push_id_value(ctx, address_id(ctx, &row->dst));
    // Guards the stored count, which sizes the clip below and picks the entry in the mode list.
    const int64_t dst_count = std::clamp<int64_t>(row->dst.channel_count, 1, 4);
    Rect dst_cell = qui::layout_next(ctx);
    qui::layout_queue_rect(ctx, dst_cell);
    const Rect dst_clip{dst_cell.x, dst_cell.y, dst_cell.w, node->expanded ? int32_t(dst_count + 1) * H : H};
    qui::push_clip_rect(ctx, dst_clip, true, {});
    qui_onboarding::add_rect_rect("node_details/parameters/#first_destination", dst_clip, true);
    dst_cell = qui::layout_next(ctx);
    qui::push_layout(ctx, dst_cell, {0, 0});
    qui::push_size(ctx, Size_Id::Spacing_X, Unit(1));
    const Unit dst_expanded[] = {Unit(0), Unit(62)};
    const Unit dst_collapsed[] = {Unit(0)};
    qui::layout_row(ctx, node->expanded ? std::span<const Unit>(dst_expanded) : std::span<const Unit>(dst_collapsed),
                    {}, true);
    bool linked = false;
    // Looks at all channels of the destination, including those beyond the current channel count.
    // The name is dimmed when none has a link.
    for (const auto& ch : row->dst.channels) linked = linked || !ch.links.empty();
    qui::push_color(ctx, Color_Id::Text, st.color(linked ? Color_Id::Text : Color_Id::Text_Dim));
    const Rect name_box = qui::layout_next(ctx);
    qui::textbox_raw(ctx, address_id(ctx, &row->dst), name_box, &row->dst.name, {}, {O::No_Round_Corners});
    if (node->expanded) {
      static constexpr std::array<std::string_view, 4> modes{"R", "RG", "RGB", "RGBA"};
      // The list is indexed from 0 while the count starts at 1: a count of 3 selects "RGB" at
      // index 2, and the line after the popup adds the 1 back.
      int selected = int(dst_count) - 1;
      qui::push_id_raw(ctx, "#channel_mode");
      if (qui::dropdown_button(ctx, modes[size_t(selected)], {}, true,
                               {O::No_Ellipses, O::No_Round_Corners, O::Hand_Cursor})
              .has(F::Submit))
        qui::toggle_popup(ctx, "#dropdown");
      qui::dropdown_popup(ctx, &selected, modes);
      qui::pop_id(ctx);
      row->dst.channel_count = std::clamp(selected, 0, 3) + 1;
      qui::tooltip(ctx, "Channel mode for output", {}, false, false);
    }
    qui::pop_color(ctx);
    qui::pop_size(ctx);
    if (node->expanded) {
      const Unit full[] = {Unit(0)};
      qui::layout_row(ctx, full, {}, true);
      // Reads the count again, since the mode dropdown may just have changed it. The clip
      // rectangle still has the earlier height until the next frame.
      for (int64_t k = 0; k < std::clamp<int64_t>(row->dst.channel_count, 1, 4); ++k) {
        qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(k)));
        qui::push_id_value(ctx, address_id(ctx, &row->dst.channels[size_t(k)]));
        const qui::Widget_Result flags = capture_channel_selector(ctx, int(k), {}, true);
        f.pins[&row->dst.channels[size_t(k)]] = ctx->last_rect;
        pin_protocol(ctx, &f, &row->dst.channels[size_t(k)], Capture_Channel_Side::Destination, flags,
                     "#destination_context_menu");
        qui::pop_id(ctx);
        qui::pop_id(ctx);
      }
    } else {
      for (auto& ch : row->dst.channels) f.pins[&ch] = name_box;
    }
    qui::pop_layout(ctx);
    qui::pop_clip_rect(ctx);
    qui::pop_id(ctx);

    if (qui::button(ctx, "###delete", "delete",
                    {O::Text_Align_Center, O::No_Highlight, O::No_Frame, O::No_Ellipses, O::Hand_Cursor})
            .has(F::Submit))
      remove = row;
    qui::tooltip(ctx, "Remove Mapping", {}, false, false);
    qui::pop_layout(ctx);
    qui::pop_id(ctx);
    ctx->last_rect = handle;
    qui_reorderable::reorderable_item(ctx);
    const Unit gap_w[] = {Unit(0)};
    const Unit gap_h[] = {Unit(-spacing_y)};
    qui::layout_row(ctx, gap_w, gap_h, true);
    qui::layout_next(ctx);
  }
  const qui_reorderable::Reorder_Result moved = qui_reorderable::end_reorderable(ctx);
  // The new order is applied on the frame the left button is released, not while the row is still
  // being dragged.
  if (moved.moved && io.mouse_released.has(qui::Mouse_Button::Left)) {
    const int64_t n = int64_t(node->rows.size());
    // The target may equal n, which means behind the last row; the source has to be an existing
    // row.
    if (moved.from >= 0 && moved.from < n && moved.to >= 0 && moved.to <= n) {
      nodes::Node_Render_Row* r = node->rows[size_t(moved.from)];
      node->rows.erase(node->rows.begin() + moved.from);
      // Erasing the row shifts the later ones down by one. Moving A in A B C D from 0 to 3 leaves
      // B C D, so it goes in at 2 and gives B C A D. A move towards the front needs no correction.
      const int64_t to = moved.to > moved.from ? moved.to - 1 : moved.to;
      node->rows.insert(node->rows.begin() + to, r);
    }
  }
  if (remove != nullptr) nodes::node_render_remove_row(node, remove);

  // The links, one curve per pair of pin rectangles (collapsed rows share
  // one rectangle per column).
  std::set<std::pair<Rect, Rect>, Rect_Pair_Less> drawn;
  const auto replaced = [&](const nodes::Node_Render_Channel* dst) {
    // The link a pending drop would replace shows in the error colour.
    return state->dragged != nullptr && state->dragged_side == Capture_Channel_Side::Source && f.hovered == dst;
  };
  // After a removal the pins map still holds addresses from the removed row, so the link curves
  // are left out for this frame and recorded again on the next.
  if (remove == nullptr) {
    for (nodes::Node_Render_Row* row : node->rows) {
      for (auto& src : row->src.channels) {
        const auto a = f.pins.find(&src);
        if (a == f.pins.end()) continue;
        for (const nodes::Node_Render_Channel* l : src.links) {
          const auto b = f.pins.find(l);
          // A linked channel without a pin this frame, such as one beyond the channel count of an
          // expanded row, gets no curve. A repeated pair is skipped too: three links between two
          // collapsed rows give a single curve.
          if (b == f.pins.end() || !drawn.insert({a->second, b->second}).second) continue;
          add_link(ctx, state->curves, &state->curve_count, a->second, b->second,
                   replaced(l) ? st.color(Color_Id::Error) : qui::Color{0, 0, 0, 0});
        }
      }
    }
  }
  if (state->dragged != nullptr && io.mouse_down == qui::Mouse_Buttons{qui::Mouse_Button::Left}) {
    // A dragged channel that was not drawn this frame has no entry, and an empty rectangle stands
    // in for it.
    const auto at = f.pins.find(state->dragged);
    Rect A = at != f.pins.end() ? at->second : Rect{};
    // The pointer is made a 1 x 1 rectangle so that add_link can treat it like a pin; a hovered
    // pin replaces it below and the curve snaps to that pin.
    Rect B{io.mouse_pos[0], io.mouse_pos[1], 1, 1};
    qui::Color color = st.color(Color_Id::Accent);
    if (f.hovered != nullptr) {
      const auto h = f.pins.find(f.hovered);
      B = h != f.pins.end() ? h->second : Rect{};
      color = st.color(Color_Id::Success);
    }
    // add_link expects the source side first. A drag begun at a destination has its pin in A, so
    // the two ends trade places.
    if (state->dragged_side == Capture_Channel_Side::Destination) std::swap(A, B);
    add_link(ctx, state->curves, &state->curve_count, A, B, color);
  }

  const Unit add_w[] = {Unit(14), Unit(180)};
  const Unit add_h[] = {Unit(Size_Id::Height)};
  qui::layout_row(ctx, add_w, add_h, true);
  qui::layout_next(ctx);
  // The popup has the same name as the ones in the rows; the ids pushed around each row keep them
  // apart.
  if (qui::dropdown_button(ctx, "Add Capture", "add_static", false, {O::Hand_Cursor}).has(F::Submit))
    qui::toggle_popup(ctx, "#add_capture_menu");
  qui_onboarding::add_rect_rect("node_details/parameters/#add_capture", ctx->last_rect, false);
  if (const Capture_Menu_Result picked = capture_type_dropdown_menu(ctx); picked.chosen)
    nodes::node_render_add_row(node, picked.type, false);
  const Unit end_w[] = {Unit(0)};
  const Unit end_h[] = {Unit(-spacing_y)};
  qui::layout_row(ctx, end_w, end_h, true);
  qui::layout_next(ctx);
  // Ends the zero Spacing_Y and then the zero Spacing_X pushed near the top, in reverse order.
  qui::pop_size(ctx);
  qui::pop_size(ctx);
  // Cleared after the rows have been handled, because a drop is recognised on the frame of the
  // release, when the button is already up and the pins still need to know what was dragged.
  if (io.mouse_down != qui::Mouse_Buttons{qui::Mouse_Button::Left}) state->dragged = nullptr;
  qui::pop_id(ctx);
  qui::pop_layout(ctx);
}

// ---------------------------------------------------------------- colour ramp

void color_ramp_image(qr::Image* image, const Ramp_Triple& start, const Ramp_Triple& end, const Ramp_Triple& exponent) {
  image->width = RAMP_WIDTH;
  image->height = 1;
  image->channels = qr::Channel_Kind::RGBA;
  image->data.resize(size_t(RAMP_WIDTH) * 4);
  for (int i = 0; i < RAMP_WIDTH; ++i) {
    // Runs from 0 to just under 1, so the first pixel is the start colour for positive exponents
    // and the last falls slightly short of the end colour.
    const double t = double(i) / RAMP_WIDTH;
    for (size_t c = 0; c < 3; ++c) {
      // The exponent bends the blend separately for each component. With start 0, end 1 and
      // exponent 2, t = 0.5 gives p = 0.25 and a byte of 63; an exponent of 0 gives the end colour
      // throughout.
      const double p = std::pow(t, exponent[c]);
      image->data[size_t(i) * 4 + c] = ramp_byte((1 - p) * start[c] + p * end[c]);
    }
    image->data[size_t(i) * 4 + 3] = 255;
  }
}

void color_ramp_preview(qui::Context* ctx, std::string_view id, const Ramp_Triple& start, const Ramp_Triple& end,
                        const Ramp_Triple& exponent) {
  qui::push_id_raw(ctx, id);
  const auto [state, found] = qui::get_state_object_by_id<Color_Ramp_State>(ctx, qui::get_id(ctx, "##color_ramp_ctx"),
                                                                         qui::finalize_texture);
  const qr::Renderer& r = ctx->renderer;
  qr::Image image;
  // On first use the texture is made from the current inputs, which are stored as well, so the
  // comparison below finds no change in the same frame.
  if (!found) {
    color_ramp_image(&image, start, end, exponent);
    state->texture =
        r.backend->texture_create(r.ctx, image, qr::Texture_Filter::NEAREST, qr::Texture_Wrap::CLAMP, "UI: Color Ramp")
            .texture;
    state->start = start;
    state->end = end;
    state->exponent = exponent;
  }
  // Comparing bytes rather than values lets a NaN match itself, so it does not cause an upload on
  // every frame. In turn, 0.0 and -0.0 count as different.
  const bool changed = std::memcmp(state->start.data(), start.data(), sizeof start) != 0 ||
                       std::memcmp(state->end.data(), end.data(), sizeof end) != 0 ||
                       std::memcmp(state->exponent.data(), exponent.data(), sizeof exponent) != 0;
  Rect cell = qui::layout_next(ctx);
  const int32_t h = cell.h;
  // The cell is given twice its height in the layout, but the strip fills just the upper half: a
  // 24 high cell becomes 48 with the strip in the first 24.
  cell.h *= 2;
  qui::layout_queue_rect(ctx, cell);
  cell = qui::layout_next(ctx);
  const Rect strip{cell.x, cell.y, cell.w, h};
  if (changed) {
    color_ramp_image(&image, start, end, exponent);
    // Updates the existing texture in place, so the pointer held for the finalizer stays the same.
    if (state->texture != nullptr) r.backend->texture_update(r.ctx, state->texture, image);
    state->start = start;
    state->end = end;
    state->exponent = exponent;
  }
  if (state->texture != nullptr) qui::draw_texture_checkered(ctx, strip, state->texture);
  qui::pop_id(ctx);
}

}  // namespace flamelux2
