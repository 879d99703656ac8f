#pragma once
// Colour editing widgets: the colour slider rows and markers, the floating
// "Color Picker" window (hue ring, saturation/value triangle, hexadecimal
// field, RGB or HSV rows, recent and saved colours) and the swatch buttons
// that open it.
//
// Colours are reals in 0..1 (an RGB triple or RGBA quadruple); hue is in
// turns. Drawn colours are the bytes trunc(c x 255), each channel clamped to
// 0..1 first (NaN draws as 0).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "color_gradient/color_gradient.h"
#include "qui/context.h"

namespace qui_colorpicker {

using Rgb = std::array<double, 3>;
using Rgba = std::array<double, 4>;
using Hsv = std::array<double, 3>;  // hue (turns), saturation, value

// The program's remembered colours, kept by the preferences.
struct Color_Picker_Presets {
  std::vector<Rgba> recent_colors;  // newest last
  std::vector<Rgba> saved_colors;   // in the order they were added
  int64_t show_saved = 0;           // the list shown: 0 recent, 1 saved
  std::vector<color_gradient::Color_Gradient> saved_gradients;
};

// Shared by every picker of a UI context.
struct Color_Picker_State {
  Rgba initial_color{};  // the colour the shown window opened with
  bool dragging_ring = false;
  bool dragging_triangle = false;
  qui::Rect window_rect;  // of the last picker window drawn; zero until then
  int64_t mode = 0;       // slider rows: 0 RGB, 1 HSV
  std::string hex_text;
};

// The picker's state in the context (made on first use).
Color_Picker_State* color_picker_state(qui::Context* ctx);

// ---- conversions and drawing pieces

// trunc(clamp(c, 0, 1) x 255); NaN gives 0.
uint8_t color_byte(double c);
qui_renderer::Color color_bytes(double r, double g, double b, double a);

// A round marker: a disc in `color`, a white ring from radius - 2 to
// radius - 1 and a dark rim from radius - 1 to radius.
void draw_color_marker(qui::Context* ctx, qui_renderer::Color color, std::array<double, 2> center, double radius);
// The value marker of a slider bar at the fraction t of its width: a stem
// and two caps sticking out above and below the bar.
void draw_slider_marker(qui::Context* ctx, qui::Rect bar, double t);

// A label, number and bar row for channel `index` (0 red .. 3 alpha); the
// channel is clamped into 0..1 whenever the row is drawn.
void rgba_slider(qui::Context* ctx, std::string_view label, Rgba* color, int index);
// The same for hue, saturation or value (index 0..2), never below 0.001.
qui::Widget_Result hsv_slider(qui::Context* ctx, std::string_view label, Hsv* hsv, int index);

// ---- the picker window

// Draws the "Color Picker" window of the caller's id scope while it is open
// and edits `color` (and `alpha`, when given) in place. Flags: 0x02 when
// the colour changed this frame, 0x01 | 0x02 in the frame the window
// closes, 0 while it is closed. Without `presets` no colour lists show.
qui::Widget_Result color_picker_window_alpha(qui::Context* ctx, Rgb* color, double* alpha,
                                             Color_Picker_Presets* presets);
// Opens the caller's "Color Picker" window at the mouse, on top.
void open_color_picker(qui::Context* ctx);

// ---- swatch buttons

// An opaque swatch in the next cell; a click opens the picker next to the
// mouse. The label only forms the id.
qui::Widget_Result color_picker_button(qui::Context* ctx, std::string_view label, Rgb* color,
                                       Color_Picker_Presets* presets);
// A swatch whose right half shows the alpha over a checkerboard.
qui::Widget_Result color_picker_button_alpha(qui::Context* ctx, std::string_view label, Rgba* color,
                                             Color_Picker_Presets* presets, qui::Widget_Opts opts = {});

// ---- the eyedropper

// The 8-bit colour of the screen pixel at a position in window pixels; none
// where the screen cannot be captured. The default reads the display
// session's screen capture; tests replace it.
using Eyedropper_Sampler = std::optional<std::array<uint8_t, 3>> (*)(qui::Context* ctx, qui::Vec2i position);
extern Eyedropper_Sampler eyedropper_sampler;
std::optional<std::array<uint8_t, 3>> sample_screen(qui::Context* ctx, qui::Vec2i position);

}  // namespace qui_colorpicker
