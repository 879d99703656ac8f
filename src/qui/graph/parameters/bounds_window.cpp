// The "Set Parameter Bounds" window: the two bounds of one parameter with
// their defaults, resets, and a warning when going back to the defaults
// would change the value or the timeline keys.
#include <algorithm>
#include <cmath>
#include <string>

#include "graph/bounds.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "qui/common.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_graph_parameters {

using namespace qui;
using F = Widget_Result_Flag;

namespace {

// Opening and drawing the popup both go by this name, so they have to share it.
constexpr std::string_view WINDOW = "Set Parameter Bounds";

// The limits themselves count as inside. NaN also counts as inside, because both comparisons are
// false for it.
bool outside(double v, double lo, double hi) { return v < lo || v > hi; }

// One line of the window: label, number field, reset icon, default text.
// Returns whether the user changed the bound this frame.
bool bound_line(Context* ctx, std::string_view label, std::string_view id, std::string_view reset_id, double* bound,
                double default_bound, bool clamp_to_defaults, double info_lo, double info_hi,
                std::string_view unit) {
  const Color dim = ctx->style.color(Color_Id::Text_Dim);
  draw_text_clipped(ctx, layout_next(ctx, true), label, dim, Font_Id::Font, {});
  const double before = *bound;
  bool edited = drag_number_format(ctx, id, bound, unit, 0, 0, "%v", {}).has(F::Change);
  // A typed expression may give infinities or NaN; such an edit is dropped.
  if (!std::isfinite(*bound)) *bound = before, edited = false;
  // Runs on every frame, not just after an edit: a bound beyond the parameter's own range is
  // pulled in without being reported as changed.
  if (clamp_to_defaults) *bound = std::clamp(*bound, info_lo, info_hi);
  Widget_Opts reset_opts{Widget_Opt::Text_Align_Center, Widget_Opt::No_Highlight, Widget_Opt::No_Frame,
                         Widget_Opt::Hand_Cursor};
  // An exact comparison is enough, as a reset assigns this very value.
  if (*bound == default_bound) reset_opts.add(Widget_Opt::No_Interact);
  if (button(ctx, "###" + std::string(reset_id), "reset", reset_opts).has(F::Submit)) {
    *bound = default_bound;
    // A reset counts as an edit, so the caller also keeps it apart from the other bound. With a
    // maximum of -5, resetting the minimum to 0 ends at -5.000005.
    edited = true;
  }
  draw_text_clipped(ctx, layout_next(ctx, true),
                    "Default: " + format_number("%v", default_bound) + " " + std::string(unit), dim, Font_Id::Font,
                    {});
  return edited;
}

}  // namespace

// The smallest width allowed between the bounds. It grows with their magnitude, so that it isn't
// lost to rounding on large values: 0 and 0.5 give 0.000001, -200 and 50 give 0.0002.
double bounds_epsilon(double lo, double hi) { return 1e-6 * std::max({1.0, std::fabs(lo), std::fabs(hi)}); }

// Compares the value and keys with the default range in `info`, not with the current bounds. The
// returned text is a literal, so the view stays valid; it is empty when a reset would change
// nothing.
std::string_view bounds_warning(graph::Node* node, int64_t index) {
  const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
  const graph::Type_Id kind = graph::get_generic_type(info->type());
  bool value_out = false, keys_out = false;
  // Only numeric kinds are read as doubles; for a vector, one component out of range is enough.
  if (graph::is_numeric_kind(kind)) {
    const auto* v = static_cast<const double*>(graph::get_parameter_ptr(node, index));
    const int64_t n = graph::get_component_count_of_kind(kind);
    for (int64_t i = 0; i < n; ++i) value_out |= outside(v[i], info->min, info->max);
  }
  if (auto a = node->parameter_automation.find(index); a != node->parameter_automation.end()) {
    // Keys are stored normalized and need the current bounds and exponent to become values. With a
    // linear map over 0 to 10, a key at 0.8 stands for 8, which is outside a default range of 0 to
    // 5.
    const auto [lo, hi] = graph::get_parameter_bounds(node, index);
    const double p = graph::get_parameter_exponent(node, index);
    for (const graph::Lane& lane : a->second.lanes)
      for (const curve::Key* k : lane.keys)
        keys_out |= outside(graph::normalized_to_value(k->value, lo, hi, p), info->min, info->max);
  }
  if (value_out && keys_out)
    return "The Current parameter value and timeline keys are out of bounds; resetting the bounds will change these "
           "values.";
  if (value_out) return "The Current parameter value is out of bounds; resetting the bounds will change this value.";
  if (keys_out) return "Timeline keys are out of bounds; resetting the bounds will change these values.";
  return {};
}

void open_parameter_bounds_window(Context* ctx) { open_popup(ctx, WINDOW); }

// Edits local copies of the bounds and writes them to the node at the end, on every frame the
// window is open. The steps between may therefore adjust `lo` and `hi` freely.
void set_parameter_bounds_window(Context* ctx, graph::Node* node, int64_t index) {
  if (!begin_window(ctx, WINDOW, {0, 0, 0, 0}, {Widget_Opt::Popup, Widget_Opt::Closed, Widget_Opt::Size_To_Content}))
    return;
  const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
  auto [lo, hi] = graph::get_parameter_bounds(node, index);
  {
    const Unit widths[] = {Unit(44), Unit(110), Unit(22), Unit(120)};
    layout_row(ctx, widths, {}, true);
  }
  // Mode 1 holds both bounds within the default range, 2 only the upper, 3 only the lower; other
  // modes leave both free.
  const int64_t mode = info->bounds_mode;
  const bool lower_edited =
      bound_line(ctx, "Min:", "#lower", "reset_lower", &lo, info->min, mode == 1 || mode == 3, info->min, info->max,
                 info->unit);
  const bool upper_edited =
      bound_line(ctx, "Max:", "#upper", "reset_upper", &hi, info->max, mode == 1 || mode == 2, info->min, info->max,
                 info->unit);
  // The bound being edited stops short of the other: the slider map and the
  // key clamp need a range of some width.
  if (lower_edited && lo > hi - bounds_epsilon(lo, hi)) lo = hi - bounds_epsilon(lo, hi);
  // Only the edited side gives way: with a minimum of 10, typing 3 as the maximum gives 10.00001.
  if (upper_edited && hi < lo + bounds_epsilon(lo, hi)) hi = lo + bounds_epsilon(lo, hi);

  {
    const Unit widths[] = {Unit(0)};
    const Unit heights[] = {Unit(1)};
    layout_row(ctx, widths, heights, true);
    layout_next(ctx, true);
  }
  {
    const Unit widths[] = {Unit(0), Unit(110)};
    const Unit heights[] = {Unit(32)};
    layout_row(ctx, widths, heights, true);
  }
  // Taken even without a warning, so that the button stays in the second column.
  const Rect left = layout_next(ctx, true);
  // The node still has its stored bounds here, so the keys are converted with those and not with
  // this frame's edits.
  if (const std::string_view warning = bounds_warning(node, index); !warning.empty()) {
    push_layout(ctx, left, {0, 0});
    const Unit widths[] = {Unit(20), Unit(0)};
    const Unit heights[] = {Unit(0)};
    layout_row(ctx, widths, heights, true);
    draw_icon_state(ctx, layout_next(ctx, true), "attention_small", Icon_State::Normal);
    push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Small));
    text_block(ctx, warning, Font_Id::Font);
    pop_font(ctx);
    pop_layout(ctx);
  }
  Widget_Opts reset_opts{Widget_Opt::Text_Align_Center, Widget_Opt::Hand_Cursor};
  if (lo == info->min && hi == info->max) reset_opts.add(Widget_Opt::No_Interact);
  push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Bold));
  // Changes the local copies alone; the branches below do the storing.
  if (button(ctx, "Reset Bounds", {}, reset_opts).has(F::Submit)) lo = info->min, hi = info->max;
  pop_font(ctx);

  // Any difference from the defaults is stored as an override. Once both match, the second branch
  // runs only while an override entry is left.
  if (lo != info->min || hi != info->max) {
    graph::set_parameter_bounds_override(node, index, true, lo, hi);
  } else if (node->bounds_overrides.count(index) != 0) {
    // Has to come before the override is switched off, while the node still holds the old bounds
    // the value and keys relate to.
    graph::rescale_parameter_to_bounds(node, index, info->min, info->max);
    const std::array<double, 2> stored = graph::set_parameter_bounds_override(node, index, false, info->min, info->max);
    // The entry goes only if the bounds handed back are exactly the defaults; otherwise it stays,
    // and the branch runs again next frame.
    if (stored[0] == info->min && stored[1] == info->max) node->bounds_overrides.erase(index);
  }
  end_window(ctx);
}

}  // namespace qui_graph_parameters
