/*
 * Evaluates colour gradients and stores them in two forms: a short base64 string of half floats
 * and a tagged value stream. Keys are two parallel arrays, positions and colours, in any order;
 * entries beyond the shorter array are ignored when blending or writing. Evaluation sorts an array
 * of indices rather than the keys, finds the two keys around x and blends them in the gradient's
 * colour space. A caller with many points can sort once with sort_key_order and pass that order to
 * get_color_in_order, while get_color sorts on every call.
 */
#include "color_gradient/color_gradient.h"

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qts/base64.h"
#include "qts/runtime.h"

namespace color_gradient {

namespace {

// A plain power curve, not the piecewise sRGB one. INV_GAMMA is 1 / 2.2, so the two undo each
// other.
constexpr double GAMMA = 2.2;
constexpr double INV_GAMMA = 0.45454545454545453;

Color lerp(const Color& a, const Color& b, double t) {
  Color c;
  for (int i = 0; i < 4; ++i) c[size_t(i)] = a[size_t(i)] * (1 - t) + b[size_t(i)] * t;
  return c;
}

// Alpha goes through the power as well. A negative channel gives NaN, because the exponents used
// here are not whole numbers.
Color pow_all(const Color& c, double e) {
  return {std::pow(c[0], e), std::pow(c[1], e), std::pow(c[2], e), std::pow(c[3], e)};
}

// Linear sRGB <-> OKLab, the published matrices.
Color linear_to_oklab(const Color& c) {
  // Each row sums to 1, so a grey gives three equal responses and ends up with almost no a or b.
  const double l = 0.4122214708 * c[0] + 0.5363325363 * c[1] + 0.0514459929 * c[2];
  const double m = 0.2119034982 * c[0] + 0.6806995451 * c[1] + 0.1073969566 * c[2];
  const double s = 0.0883024619 * c[0] + 0.2817188376 * c[1] + 0.6299787005 * c[2];
  const double l_ = std::pow(l, 0.3333333333333333);
  const double m_ = std::pow(m, 0.3333333333333333);
  const double s_ = std::pow(s, 0.3333333333333333);
  return {0.2104542553 * l_ + 0.7936177850 * m_ - 0.0040720468 * s_,
          1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_,
          0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_, c[3]};
}

// Cubing undoes the cube roots of linear_to_oklab. A mix of two valid colours can still land
// outside 0 to 1 here, so blend clamps the result.
Color oklab_to_linear(const Color& c) {
  const double l_ = c[0] + 0.3963377774 * c[1] + 0.2158037573 * c[2];
  const double m_ = c[0] - 0.1055613458 * c[1] - 0.0638541728 * c[2];
  const double s_ = c[0] - 0.0894841775 * c[1] - 1.2914855480 * c[2];
  const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s, c[3]};
}

// NaN passes through unchanged, since both comparisons with it are false.
double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

// Gives a at t = 0 and b at t = 1, except for Constant, which holds a all the way to the next key.
Color blend(Color_Space space, const Color& a, const Color& b, double t) {
  switch (space) {
    case Color_Space::sRGB: return lerp(a, b, t);
    // Mixing happens on linear values: halfway from black to white comes out near 0.73, where the
    // sRGB case gives 0.5.
    case Color_Space::RGB: return pow_all(lerp(pow_all(a, GAMMA), pow_all(b, GAMMA), t), INV_GAMMA);
    case Color_Space::HSV: {
      Hsv ha = rgb_to_hsv(a[0], a[1], a[2]);
      Hsv hb = rgb_to_hsv(b[0], b[1], b[2]);
      const double alpha = b[3] * t + a[3] * (1 - t);
      const double s = ha.s * (1 - t) + hb.s * t;
      const double v = ha.v * (1 - t) + hb.v * t;
      // The hue takes the shorter way round the colour circle.
      double d = hb.h - ha.h, w = t;
      if (hb.h < ha.h) {
        // Only the hues change places. Saturation and value were already mixed with the original
        // t, so the hue alone needs the turned weight.
        std::swap(ha.h, hb.h);
        d = -d;
        w = 1 - t;
      }
      // From hue 0.9 to 0.1 at t = 0.25, the swap gives 0.1 and 0.9, d = 0.8 and w = 0.75. The
      // result is 1.1 + 0.75 * (0.9 - 1.1) = 0.95, a quarter of the way through red. It may pass
      // 1, which hsv_to_rgb wraps.
      const double h = d <= 0.5 ? ha.h + d * w : (ha.h + 1) + w * (hb.h - (ha.h + 1));
      const auto rgb = hsv_to_rgb(h, s, v);
      return {rgb[0], rgb[1], rgb[2], alpha};
    }
    case Color_Space::Constant: return a;
    case Color_Space::OKLab: {
      Color c = oklab_to_linear(lerp(linear_to_oklab(pow_all(a, GAMMA)), linear_to_oklab(pow_all(b, GAMMA)), t));
      // Without the clamp, a slightly negative channel would turn into NaN in the power below.
      // Alpha is left as it is.
      c = {clamp01(c[0]), clamp01(c[1]), clamp01(c[2]), c[3]};
      return pow_all(c, INV_GAMMA);
    }
  }
  return {0, 0, 0, 0};
}

// Keys whose position is NaN order after all others, so the order is total.
struct Position_Less {
  const double* pos;
  bool operator()(uint32_t i, uint32_t j) const {
    const double a = pos[i], b = pos[j];
    // Two NaNs count as equal. With a bare a < b, NaN would be equivalent to every number, which
    // breaks the ordering std::sort requires.
    return a < b || (!std::isnan(a) && std::isnan(b));
  }
};

}  // namespace

Hsv rgb_to_hsv(double red, double green, double blue) {
  const double v = std::max({red, green, blue});
  const double m = std::min({red, green, blue});
  // Greys, black included, leave here with hue and saturation 0, which also keeps d from being
  // zero in the divisions below.
  if (!(v > m)) return {0, 0, v};
  const double d = v - m;
  double h;
  if (red == v) {
    h = (green - blue) / d;
  } else if (green == v) {
    h = (blue - red) / d + 2;
  } else {
    h = (red - green) / d + 4;
  }
  h /= 6;
  // Taking off the floor wraps negative hues: magenta (1, 0, 1) gives -1 / 6, which becomes 5 / 6.
  return {h - std::floor(h), d / v, v};
}

std::array<double, 3> hsv_to_rgb(double h, double s, double v) {
  constexpr double K[3] = {1.0, 2.0 / 3.0, 1.0 / 3.0};
  std::array<double, 3> out;
  for (int i = 0; i < 3; ++i) {
    const double y = h + K[i];
    // A triangle wave over the hue circle, shifted by K for each channel. At h = 0 it is 3 for red
    // and 1 for green and blue, so after the clamp red gets v and the others v * (1 - s).
    const double p = std::fabs((y - std::floor(y)) * 6 - 3);
    const double q = clamp01(p - 1);
    out[size_t(i)] = v * ((1 - s) + q * s);
  }
  return out;
}

namespace {
// Counts sorts per thread, so a caller can check that an order is reused rather than sorted again
// for each point.
thread_local uint64_t sorts = 0;
}  // namespace

uint64_t key_orders_sorted() { return sorts; }

// The caller provides room in `order` for as many indices as the shorter of the two arrays has
// entries; nothing here checks it.
void sort_key_order(const Color_Gradient& g, uint32_t* order) {
  ++sorts;
  const size_t n = std::min(g.key_positions.size(), g.key_colors.size());
  for (size_t i = 0; i < n; ++i) order[i] = uint32_t(i);
  // The sort is not stable, so keys sharing a position may come out in either order.
  std::sort(order, order + n, Position_Less{g.key_positions.data()});
}

// `order` must come from sort_key_order on these same keys. After a key is added, removed or moved
// it has to be made again.
Color get_color_in_order(const Color_Gradient& g, std::span<const uint32_t> order, double x) {
  const size_t n = std::min(g.key_positions.size(), g.key_colors.size());
  // Without colours the gradient is an opaque grey ramp. Colours without positions give the first
  // colour everywhere.
  if (g.key_colors.empty()) return {x, x, x, 1};
  if (n == 0) return g.key_colors[0];
  const double* pos = g.key_positions.data();

  // NaN positions sort last and take part in no comparison below.
  size_t m = n;
  while (m > 1 && std::isnan(pos[order[m - 1]])) --m;

  // Outside the keys the end colours hold. If all positions are NaN, m is 1, both tests fail and
  // the search falls through to the first key's colour.
  if (x <= pos[order[0]]) return g.key_colors[order[0]];
  if (x >= pos[order[m - 1]]) return g.key_colors[order[m - 1]];
  // The first key past x (the keys are sorted).
  const uint32_t* past =
      std::upper_bound(order.data() + 1, order.data() + m, x, [pos](double v, uint32_t k) { return v < pos[k]; });
  // The search began at the second key, so bi is at least 1 and bi - 1 is a valid index.
  const size_t bi = size_t(past - order.data());
  // A NaN x lies on no side of any key: the first key's colour.
  if (bi >= m) return g.key_colors[order[0]];
  const uint32_t a = order[bi - 1], b = order[bi];
  // pos[a] <= x < pos[b], so the divisor is above zero even where keys share a position. Keys at
  // 0.2 and 0.6 with x = 0.3 give t = 0.25.
  const double t = (x - pos[a]) / (pos[b] - pos[a]);
  if (uint8_t(g.color_space) > uint8_t(Color_Space::OKLab)) return {0, 0, 0, 0};
  return blend(g.color_space, g.key_colors[a], g.key_colors[b], t);
}

Color get_color(const Color_Gradient& g, double x) {
  const size_t n = std::min(g.key_positions.size(), g.key_colors.size());
  // The index order lives on the stack, or for many keys in the calling
  // thread's scratch arena: evaluation never touches the heap or shared state.
  uint32_t local[256];
  uint32_t* order = n <= 256 ? local : static_cast<uint32_t*>(temp_alloc(n * sizeof(uint32_t), alignof(uint32_t)));
  sort_key_order(g, order);
  return get_color_in_order(g, {order, n}, x);
}

// ---------------------------------------------------------------- packed form

namespace {

// Low byte first, whatever the machine's byte order. A half keeps about three decimal digits, so
// 0.1 is stored as roughly 0.09998.
void put_half(uint8_t* p, double v) {
  const uint16_t bits = Imath::half(float(v)).bits();
  p[0] = uint8_t(bits);
  p[1] = uint8_t(bits >> 8);
}

double get_half(const uint8_t* p) {
  Imath::half h;
  h.setBits(uint16_t(p[0] | p[1] << 8));
  return double(float(h));
}

}  // namespace

std::string to_string(const Color_Gradient& g) {
  const size_t n = std::min(g.key_positions.size(), g.key_colors.size());
  const size_t count = std::min(n, MAX_PACKED_KEYS);
  // Four header bytes (space, a zero, the count low byte first), then ten per key: position and
  // four channels as halves. Two keys take 24 bytes, or 32 characters. Keys beyond MAX_PACKED_KEYS
  // are dropped in array order, not by position.
  uint8_t record[4 + 10 * MAX_PACKED_KEYS] = {};
  record[0] = uint8_t(g.color_space);
  record[2] = uint8_t(count);
  record[3] = uint8_t(count >> 8);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* k = record + 4 + 10 * i;
    put_half(k, g.key_positions[i]);
    for (size_t c = 0; c < 4; ++c) put_half(k + 2 + 2 * c, g.key_colors[i][c]);
  }
  return qts::base64_encode({record, 4 + 10 * count});
}

bool from_string(Color_Gradient& g, std::string_view text) {
  auto* bytes = static_cast<uint8_t*>(temp_alloc(qts::base64_decoded_max(text.size()) + 1, 1));
  const auto len = qts::base64_decode(text, bytes);
  // Text that fails to decode or lacks a full header is refused before the gradient is touched.
  if (!len || *len < 4) return false;
  g.key_positions.clear();
  g.key_colors.clear();
  g.color_space = Color_Space(bytes[0]);  // unchecked: out of range evaluates to (0, 0, 0, 0)
  const size_t count = size_t(bytes[2] | bytes[3] << 8);
  const size_t whole = (*len - 4) / 10;
  // A string cut short still yields its whole keys: a count of 3 in 27 bytes loads two, and the
  // function returns false.
  const size_t taken = std::min(count, whole);
  for (size_t i = 0; i < taken; ++i) {
    const uint8_t* k = bytes + 4 + 10 * i;
    g.key_positions.push_back(get_half(k));
    g.key_colors.push_back({get_half(k + 2), get_half(k + 4), get_half(k + 6), get_half(k + 8)});
  }
  return taken == count;
}

// ---------------------------------------------------------------- value stream

namespace {

// Indexed by the value of Color_Space, for both writing and reading, so the order here must follow
// the enum.
constexpr std::string_view SPACE_NAMES[] = {"sRGB", "RGB", "HSV", "Constant", "OKLab"};

bool is_key(const qse::Value& v, std::string_view name) {
  const auto* s = std::get_if<std::string_view>(&v);
  return s && *s == name;
}

void read_keys(qse::Reader& r, Color_Gradient& g, int level) {
  for (;;) {
    qse::Read_Result e = qse::next_element(r, level);
    if (!e.ok) return;
    const auto* key_object = std::get_if<qse::Object>(&e.value);
    if (!key_object) continue;  // anything else is skipped by the next call
    const int inner = key_object->level;
    // Optional, because the two tags may come in either order, or be absent or of the wrong type.
    std::optional<double> position;
    std::optional<std::array<double, 4>> value;
    for (qse::Read_Result k = qse::skip_to_end(r, inner); k.ok; k = qse::skip_to_end(r, inner)) {
      if (is_key(k.value, "position")) {
        qse::Value v = qse::read_value(r);
        if (const auto* d = std::get_if<double>(&v)) position = *d;
      } else if (is_key(k.value, "value")) {
        qse::Value v = qse::read_value(r);
        if (const auto* c = std::get_if<std::array<double, 4>>(&v)) value = *c;
      }
    }
    // A key lacking either half is dropped, which keeps the two arrays the same length.
    if (position && value) {
      g.key_positions.push_back(*position);
      g.key_colors.push_back(*value);
    }
  }
}

}  // namespace

std::string_view color_space_name(Color_Space s) {
  const auto i = size_t(s);
  return i < std::size(SPACE_NAMES) ? SPACE_NAMES[i] : std::string_view{};
}

// The old keys are always discarded, but the colour space stays as it was if the stream has no
// such tag.
bool load_color_gradient(qse::Reader& r, Color_Gradient& g, qse::Object object) {
  g.key_positions.clear();
  g.key_colors.clear();
  const int level = object.level;
  for (qse::Read_Result k = qse::skip_to_end(r, level); k.ok; k = qse::skip_to_end(r, level)) {
    if (is_key(k.value, "color_space")) {
      qse::Value v = qse::read_value(r);
      if (const auto* name = std::get_if<std::string_view>(&v)) {
        // An unknown name leaves this default in place.
        g.color_space = Color_Space::sRGB;
        for (size_t i = 0; i < std::size(SPACE_NAMES); ++i)
          if (*name == SPACE_NAMES[i]) g.color_space = Color_Space(i);
      }
    } else if (is_key(k.value, "keys")) {
      qse::Value v = qse::read_value(r);
      if (const auto* keys = std::get_if<qse::Array>(&v)) read_keys(r, g, keys->level);
    }
  }
  // True only if the reader has come out one level above the object, meaning the object was read
  // to its end.
  return r.level == level - 1;
}

bool write_color_gradient(qse::Writer& w, const Color_Gradient& g) {
  // Each later step runs only while ok holds, so the first failed write stops the rest.
  bool ok = qse::write_object_begin(w);
  ok = ok && qse::write_tag_and_string(w, "color_space");
  ok = ok && qse::write_tag_and_string(w, color_space_name(g.color_space));
  ok = ok && qse::write_tag_and_string(w, "keys") && qse::write_array_begin(w);
  const size_t n = std::min(g.key_positions.size(), g.key_colors.size());
  for (size_t i = 0; ok && i < n; ++i) {
    ok = qse::write_object_begin(w) && qse::write_tag_and_string(w, "position") &&
         qse::write_value(w, g.key_positions[i]) && qse::write_tag_and_string(w, "value") &&
         qse::write_value(w, g.key_colors[i]) && qse::write_end(w);
  }
  // Closes the key array, then the object.
  return ok && qse::write_end(w) && qse::write_end(w);
}

void delete_color_gradient(Color_Gradient& g) {
  // Swapping with an empty vector releases the memory, which clear() would keep as capacity.
  std::vector<double>().swap(g.key_positions);
  std::vector<Color>().swap(g.key_colors);
}

}  // namespace color_gradient
