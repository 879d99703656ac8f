#include "flamelux2/ui_parameters_render_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/ui_parameters_export.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/renderer/renderer.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

namespace {

namespace qr = qui_renderer;
using O = qui::Widget_Opt;
using F = qui::Widget_Result_Flag;
using qui::Unit;

struct Color_Ramp_State {
  qr::Texture* texture;
  Ramp_Triple start, end, exponent;
};

uint8_t ramp_byte(double v) {
  // Components outside 0..1 and exponents past their bounds would otherwise
  // wrap around or convert NaN: both show as nonsense colours.
  if (!(v == v)) return 0;
  return uint8_t(std::clamp(v * 255.0, 0.0, 255.0));
}

// A destination still named after its old capture type follows the new
// one; a name the user chose stays.
void set_source_capture_type(nodes::Node_Render_Row* row, flamelux_simulator::Capture_Type type) {
  if (row->dst.name == nodes::capture_type_display_name(row->src.type))
    row->dst.name = std::string(nodes::capture_type_display_name(type));
  row->src.type = type;
}

}  // namespace

Histogram_Proc ui_histogram_proc = nullptr;

void ui_histogram(qui::Context* ctx, int quantity, double min, double max) {
  if (ui_histogram_proc != nullptr) {
    ui_histogram_proc(ctx, quantity, min, max);
    return;
  }
  qui::layout_next(ctx);
}

// ---------------------------------------------------------------- mapping list

void ui_parameters_export_image_capture_types(qui::Context* ctx, nodes::Node_Render* node) {
  qui_graph_parameters::param_label_row(ctx, "Mapping");
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(node))));
  nodes::Node_Render_Row* remove = nullptr;
  for (nodes::Node_Render_Row* row : node->rows) {
    if (row == nullptr) continue;
    qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(row))));
    const Unit widths[] = {Unit(180), Unit(40), Unit(180), Unit(24)};
    qui::layout_row(ctx, widths, {}, true);
    if (qui::dropdown_button(ctx, nodes::capture_type_display_name(row->src.type), {}, true,
                             {O::No_Round_Corners, O::Hand_Cursor})
            .has(F::Submit))
      qui::toggle_popup(ctx, "#add_capture_menu");
    if (const Capture_Menu_Result picked = capture_type_dropdown_menu(ctx); picked.chosen)
      set_source_capture_type(row, picked.type);
    qui::layout_next(ctx);
    const qui::Rect name = qui::layout_next(ctx);
    qui::textbox_raw(ctx, qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(&row->dst))), name,
                     &row->dst.name, {}, {O::No_Round_Corners});
    if (qui::button(ctx, "###delete", "delete", {O::Text_Align_Center, O::No_Highlight, O::No_Frame, O::Hand_Cursor})
            .has(F::Submit))
      remove = row;
    qui::tooltip(ctx, "Remove Mapping", {}, false, false);
    qui::pop_id(ctx);
  }
  if (remove != nullptr) nodes::node_render_remove_row(node, remove);
  const Unit add_w[] = {Unit(180)};
  const Unit add_h[] = {Unit(qui::Size_Id::Height)};
  qui::layout_row(ctx, add_w, add_h, true);
  if (qui::dropdown_button(ctx, "Add Capture", "add_static", false, {O::Hand_Cursor}).has(F::Submit))
    qui::toggle_popup(ctx, "#add_capture_menu");
  if (const Capture_Menu_Result picked = capture_type_dropdown_menu(ctx); picked.chosen)
    nodes::node_render_add_row(node, picked.type, false);
  qui::pop_id(ctx);
  qui::pop_layout(ctx);
}

// ---------------------------------------------------------------- colour ramp

void color_ramp_image(qr::Image* image, const Ramp_Triple& start, const Ramp_Triple& end,
                      const Ramp_Triple& exponent) {
  image->width = RAMP_WIDTH;
  image->height = 1;
  image->channels = qr::Channel_Kind::RGBA;
  image->data.resize(size_t(RAMP_WIDTH) * 4);
  for (int i = 0; i < RAMP_WIDTH; ++i) {
    const double t = double(i) / RAMP_WIDTH;
    for (size_t c = 0; c < 3; ++c) {
      const double p = std::pow(t, exponent[c]);
      image->data[size_t(i) * 4 + c] = ramp_byte((1 - p) * start[c] + p * end[c]);
    }
    image->data[size_t(i) * 4 + 3] = 255;
  }
}

void color_ramp_preview(qui::Context* ctx, std::string_view id, const Ramp_Triple& start, const Ramp_Triple& end,
                        const Ramp_Triple& exponent) {
  qui::push_id_raw(ctx, id);
  const auto [state, found] = qui::get_state_object_by_id<Color_Ramp_State>(ctx, qui::get_id(ctx, "##color_ramp_ctx"));
  const qr::Renderer& r = ctx->renderer;
  qr::Image image;
  if (!found) {
    color_ramp_image(&image, start, end, exponent);
    state->texture = r.backend->texture_create(r.ctx, image, qr::Texture_Filter::NEAREST, qr::Texture_Wrap::CLAMP,
                                               "UI: Color Ramp")
                         .texture;
    state->start = start;
    state->end = end;
    state->exponent = exponent;
  }
  const bool changed = std::memcmp(state->start.data(), start.data(), sizeof start) != 0 ||
                       std::memcmp(state->end.data(), end.data(), sizeof end) != 0 ||
                       std::memcmp(state->exponent.data(), exponent.data(), sizeof exponent) != 0;
  qui::Rect cell = qui::layout_next(ctx);
  const int32_t h = cell.h;
  cell.h *= 2;
  qui::layout_queue_rect(ctx, cell);
  cell = qui::layout_next(ctx);
  const qui::Rect strip{cell.x, cell.y, cell.w, h};
  if (changed) {
    color_ramp_image(&image, start, end, exponent);
    if (state->texture != nullptr) r.backend->texture_update(r.ctx, state->texture, image);
    state->start = start;
    state->end = end;
    state->exponent = exponent;
  }
  if (state->texture != nullptr) qui::draw_texture_checkered(ctx, strip, state->texture);
  qui::pop_id(ctx);
}

}  // namespace flamelux2
