#pragma once
// Colour swatches of the value widgets: the current colour in a box that
// reports clicks. The colour picker popup they are to open is not built yet;
// until it is, a click only reports itself.
#include <array>
#include <string_view>
#include <vector>

#include "ini/ini.h"
#include "qui/context.h"

namespace qui_graph_parameters {

qui::Widget_Result color_picker_button(qui::Context* ctx, std::string_view id, std::array<double, 3>* color,
                                       std::vector<ini::Color>* recent_colors);
// The same with alpha, the colour drawn over a checkerboard.
qui::Widget_Result color_picker_button_alpha(qui::Context* ctx, std::string_view id, std::array<double, 4>* color,
                                             std::vector<ini::Color>* recent_colors, qui::Widget_Opts opts = {});

}  // namespace qui_graph_parameters
