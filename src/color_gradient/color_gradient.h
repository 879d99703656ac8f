#pragma once
// Colour gradients: keys (position, RGBA colour) blended in one of five
// colour spaces, a packed base64 text form (preferences, ".flarecg" files,
// presets) and the tagged-value-stream form of project files.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qse/qse.h"

namespace color_gradient {

enum class Color_Space : uint8_t { sRGB = 0, RGB = 1, HSV = 2, Constant = 3, OKLab = 4 };

using Color = std::array<double, 4>;  // red, green, blue, alpha

// Key i is (key_positions[i], key_colors[i]); the keys are kept in the order
// they were added and sorted only while evaluating.
struct Color_Gradient {
  Color_Space color_space = Color_Space::sRGB;
  std::vector<double> key_positions;
  std::vector<Color> key_colors;
};

// The packed form holds at most this many keys.
inline constexpr size_t MAX_PACKED_KEYS = 1024;

// The colour at x. Reads only the gradient; allocates nothing on the heap
// and may be called from any thread.
Color get_color(const Color_Gradient& g, double x);
// The same in two steps, for a reader that evaluates one gradient many times
// between changes: the keys' indices by position (as many as the shorter of
// the two arrays), then the colour at x with that order.
void sort_key_order(const Color_Gradient& g, uint32_t* order);
Color get_color_in_order(const Color_Gradient& g, std::span<const uint32_t> order, double x);
// Key orders sorted on the calling thread so far (by `sort_key_order`, and
// so by every `get_color`): a caller that keeps an order can tell how often
// it sorts.
uint64_t key_orders_sorted();

struct Hsv {
  double h, s, v;  // h in [0, 1)
};
Hsv rgb_to_hsv(double red, double green, double blue);
std::array<double, 3> hsv_to_rgb(double h, double s, double v);

// The packed form as base64 text: keys in stored order; beyond 1024 keys
// only the first 1024 are written.
std::string to_string(const Color_Gradient& g);
// Replaces colour space and keys with those of a packed text. Text that is
// not base64, or decodes to fewer than 4 bytes, leaves the gradient as it was
// and gives false. Only keys lying wholly inside the decoded bytes are read;
// a record shorter than its key count says also gives false (after taking
// the keys it holds).
bool from_string(Color_Gradient& g, std::string_view text);

// Replaces colour space and keys with those of a value-stream Object
// ("color_space", then "keys": an Array of Objects with "position" Float and
// "value" Float4). A key is taken only with both members; members of other
// names or kinds are skipped. False when the stream ended before the Object's
// End.
bool load_color_gradient(qse::Reader& r, Color_Gradient& g, qse::Object object);
// Writes the same Object (the Color: Gradient node's stored data).
bool write_color_gradient(qse::Writer& w, const Color_Gradient& g);

void delete_color_gradient(Color_Gradient& g);

std::string_view color_space_name(Color_Space s);

}  // namespace color_gradient
