/*
 * Evaluates and edits arrays of keys sorted by position. An evaluation folds t into the keys'
 * range, finds the two keys around it and hands their fraction to the interpolation, which follows
 * the left key's out mode; a Bezier segment is solved for its parameter first, by closed form and
 * then by bisection. Adding a key sorts the array again and recomputes the automatic handles,
 * while removing one leaves the neighbours' handles as they were. Keys are single allocations, so
 * a key must go back to the allocator it came from.
 */
#include "curve/curve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace curve {

namespace {

// The default argument is evaluated at the call, so the report names the place of the failed
// check.
[[noreturn]] void broken(std::string_view message, std::source_location loc = std::source_location::current()) {
  qts::fatal_with_kind("Runtime assertion", message, loc);
}

// An absolute threshold: coefficients and discriminants this small count as zero, whatever the
// scale of the segment.
constexpr f64 EPS = 0.000001;

}  // namespace

// ---------------------------------------------------------------- evaluation

f64 evaluate_keys_array(std::span<Key* const> keys, Key_Loop_Mode loop_mode, f64 t, f64 tolerance) {
  // A single key gives its value at every t, in every loop mode. Below this line there are two
  // keys or more.
  if (keys.size() == 1) return keys[0]->value;
  const Key* first = keys.front();
  const Key* last = keys.back();
  // The loop modes never act before the first key.
  if (first->position > t) return first->value;
  f64 span = last->position - first->position;
  f64 tp = t;
  switch (loop_mode) {
    case Key_Loop_Mode::Loop:
      if (span <= 0) return last->value;
      // Keys from 2 to 6 and t = 11: fmod(9, 4) = 1, so tp = 3. At t = 6 the remainder is 0 and
      // the curve is back at its first key.
      tp = first->position + std::fmod(t - first->position, span);
      break;
    case Key_Loop_Mode::Ping_Pong: {
      if (span <= 0) return last->value;
      f64 m = std::fmod(t - first->position, 2 * span);
      // Keys from 2 to 6: t = 8 gives m = 6, past the span of 4, so tp = 2 + 8 - 6 = 4 on the way
      // back.
      tp = first->position + (m > span ? 2 * span - m : m);
      break;
    }
    default:
      if (t > last->position) return last->value;
      break;
  }
  for (size_t i = 1; i < keys.size(); ++i) {
    const Key* k = keys[i];
    if (k->position < tp) continue;
    if (tp + tolerance >= k->position) return k->value;
    const Key* prev = keys[i - 1];
    // The previous key is at or before tp and this one beyond tp + tolerance, so for a tolerance
    // of 0 or more the divisor is positive even where keys share positions.
    return get_interpolated_key_value(keys, i - 1, (tp - prev->position) / (k->position - prev->position));
  }
  // Without folding, the last key ends the loop; this serves a folded tp that rounding puts past
  // it.
  return last->value;
}

f64 get_interpolated_key_value(std::span<Key* const> keys, size_t i, f64 u) {
  // The size is tested first because size() - 1 wraps around for an empty span.
  if (keys.size() < 2 || i >= keys.size() - 1)
    broken(fmt::format("Expected key idx ({}) to be < len(keys)-1 ({})", i, static_cast<long long>(keys.size()) - 1));
  const Key& a = *keys[i];
  const Key& b = *keys[i + 1];
  // The in mode of b is not consulted; a Bezier segment uses only the offsets of b's in handle.
  switch (a.tangents[1].mode) {
    case Tangent_Mode::Linear:
      return (1 - u) * a.value + u * b.value;
    case Tangent_Mode::Smooth: {
      // At either end of the array the segment's own key stands in for the missing neighbour. Only
      // values enter the cubic, not the spacing of the keys: values 0, 0, 10, 0 give A = -10, B =
      // 10, C = 10, and 6.25 at u = 0.5.
      f64 y0 = i > 0 ? keys[i - 1]->value : a.value;
      f64 y1 = a.value;
      f64 y2 = b.value;
      f64 y3 = i + 2 < keys.size() ? keys[i + 2]->value : b.value;
      f64 A = y3 - y2 - y0 + y1;
      f64 B = y0 - y1 - A;
      f64 C = y2 - y0;
      return ((A * u + B) * u + C) * u + y1;
    }
    case Tangent_Mode::Bezier:
      return bezier_segment_value(a, b, u);
    default:  // Constant, and any unknown mode
      return a.value;
  }
}

namespace {

struct Cubic {
  f64 A, B, C, D;
  f64 at(f64 s) const { return ((A * s + B) * s + C) * s + D; }
};

// The closed-form candidates of A s^3 + B s^2 + C s + D = 0 in their order;
// returns how many were written.
int cubic_candidates(const Cubic& c, f64 out[3]) {
  if (std::fabs(c.A) >= EPS) {
    // Divided by A and shifted by s = z - k, the equation becomes z^3 + 3pz + 2q = 0; every root
    // found below has k taken off again.
    f64 b = c.B / c.A, cc = c.C / c.A, d = c.D / c.A;
    f64 k = b / 3;
    f64 p = cc / 3 - k * k;
    f64 q = (2 * k * k * k - k * cc + d) / 2;
    f64 disc = q * q + p * p * p;
    if (std::fabs(disc) <= EPS) {
      f64 r = std::cbrt(-q);
      out[0] = 2 * r - k;
      out[1] = -r - k;
      return 2;
    }
    if (disc < 0) {
      // A negative disc means p^3 < -q^2, so p is negative and the argument of acos lies within
      // (-1, 1).
      f64 phi = std::acos(-q / std::sqrt(-p * p * p));
      f64 m = std::sqrt(-p);
      f64 c3 = std::cos(phi / 3);
      // This is sqrt(3) * sin(phi / 3), so the other two roots need no further cosines.
      f64 s3 = std::sqrt(3 - 3 * c3 * c3);
      out[0] = 2 * m * c3 - k;
      out[1] = -m * (c3 + s3) - k;
      out[2] = -m * (c3 - s3) - k;
      return 3;
    }
    // One real root. cbrt is defined for negative numbers, which either term may be.
    f64 w = std::sqrt(disc);
    out[0] = std::cbrt(w - q) + std::cbrt(-q - w) - k;
    return 1;
  }
  if (std::fabs(c.B) >= EPS) {
    f64 delta = c.C * c.C - 4 * c.B * c.D;
    int n = 0;
    // A delta within (0, EPS] writes this root and then both separate ones, so out needs its three
    // places here too.
    if (std::fabs(delta) <= EPS) out[n++] = -c.C / (2 * c.B);
    // The double root counts first; the two roots follow when it does not.
    if (delta > 0) {
      out[n++] = (-c.C - std::sqrt(delta)) / (2 * c.B);
      out[n++] = (std::sqrt(delta) - c.C) / (2 * c.B);
    }
    return n;
  }
  if (std::fabs(c.C) >= EPS) {
    out[0] = -c.D / c.C;
    return 1;
  }
  // All coefficients vanish: every s solves the equation, and 0 is taken.
  if (std::fabs(c.D) <= EPS) {
    out[0] = 0;
    return 1;
  }
  return 0;
}

// x(s) = t by bisection over [0, 1], keeping the sign change inside.
f64 bisect(const Cubic& c) {
  f64 lo = 0, hi = 1;
  bool lo_negative = c.at(0) < 0;
  // 80 halvings are more than a double's 53 bits can tell apart, so the count bounds the work, not
  // the accuracy.
  for (int i = 0; i < 80; ++i) {
    f64 mid = 0.5 * (lo + hi);
    f64 f = c.at(mid);
    if (f == 0) return mid;
    if ((f < 0) == lo_negative) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return 0.5 * (lo + hi);
}

}  // namespace

f64 bezier_segment_value(const Key& a, const Key& b, f64 u) {
  f64 span = b.position - a.position;
  if (std::fabs(span) < 0.001) return a.value;
  f64 t = (1 - u) * a.position + u * b.position;
  // Past these two tests t lies at least 0.001 inside both keys, so span and tx are positive
  // below.
  if (t - a.position < 0.001) return a.value;
  if (b.position - t < 0.001) return b.value;

  // Positions relative to a: the same curve, better conditioned far from 0.
  f64 x0 = 0, y0 = a.value;
  f64 x1 = a.tangents[1].delta_time, y1 = a.value + a.tangents[1].delta_value;
  f64 x3 = span, y3 = b.value;
  f64 x2 = span + b.tangents[0].delta_time, y2 = b.value + b.tangents[0].delta_value;
  f64 tx = t - a.position;

  f64 width = std::fabs(span);
  // A nearly flat segment skips the solver. The limits are per unit of position: over a span of
  // 10, differences below 0.01 count as flat.
  if (std::fabs(a.value - b.value) / width < 0.001 && std::fabs(y1 - y2) / width < 0.001 &&
      std::fabs(y2 - b.value) / width < 0.001)
    return (1 - u) * a.value + u * b.value;

  // A handle reaching past the other key is shortened along its direction.
  f64 d1x = x0 - x1, d1y = y0 - y1;
  f64 d2x = x3 - x2, d2y = y3 - y2;
  f64 w = x3 - x0;
  if (std::fabs(d1x) + std::fabs(d2x) != 0) {
    // With w = 4, a handle reaching (6, 3) becomes (4, 2). For handles that point inwards this
    // keeps x1 and x2 within [0, w], so x(s) never turns back and each t has one s.
    if (std::fabs(d1x) > w) {
      f64 f = w / std::fabs(d1x);
      x1 = x0 - f * d1x, y1 = y0 - f * d1y;
    }
    if (std::fabs(d2x) > w) {
      f64 f = w / std::fabs(d2x);
      x2 = x3 - f * d2x, y2 = y3 - f * d2y;
    }
  }

  // The powers of s in x(s) - tx. Evenly spaced handles, x = 0, 1, 2, 3, give A = B = 0 and C = 3,
  // so the linear case answers s = tx / 3.
  Cubic c{x3 - x0 + 3 * (x1 - x2), 3 * (x0 - 2 * x1 + x2), 3 * (x1 - x0), x0 - tx};
  // A root always lies in [0, 1] (x(0) <= t <= x(1)). The closed form is
  // exact on ordinary segments but picks a wrong root on near-degenerate
  // ones, so a candidate is taken only when it really solves the equation.
  f64 candidates[3];
  int n = cubic_candidates(c, candidates);
  f64 s = -1;
  for (int i = 0; i < n; ++i) {
    f64 r = candidates[i];
    // Written as a negation so that a NaN candidate is skipped too.
    if (!(r >= -EPS && r <= 1 + EPS)) continue;
    r = std::clamp(r, 0.0, 1.0);
    if (std::fabs(c.at(r)) <= 1e-12 * width) {
      s = r;
      break;
    }
  }
  if (s < 0) s = bisect(c);
  return y0 + 3 * (y1 - y0) * s + 3 * (y0 - 2 * y1 + y2) * s * s + (y3 - y0 + 3 * (y1 - y2)) * s * s * s;
}

// ---------------------------------------------------------------- handles

void calculate_auto_tangents(std::span<Key* const> keys) {
  size_t n = keys.size();
  if (n < 2) return;
  for (size_t i = 0; i < n; ++i) {
    Key& k = *keys[i];
    if (k.handle_type != Tangent_Handle_Type::Auto_Clamped && k.handle_type != Tangent_Handle_Type::Auto_Vectored)
      continue;
    Tangent& in = k.tangents[0];
    Tangent& out = k.tangents[1];
    // An end key gets flat handles on both sides, half the gap to its one neighbour but at most 3:
    // a gap of 4 gives 2, a gap of 10 gives 3.
    if (i == 0 || i == n - 1) {
      f64 g = i == 0 ? keys[1]->position - k.position : k.position - keys[i - 1]->position;
      f64 c = std::min(0.5 * g, 3.0);
      in.delta_time = -c, in.delta_value = 0;
      out.delta_time = c, out.delta_value = 0;
      continue;
    }
    const Key& prev = *keys[i - 1];
    const Key& next = *keys[i + 1];
    // The floor keeps the divisions below defined when both neighbours share a position. For
    // positions 0, 1, 4: h = 2, q = 1, wl = 0.707 and wr = 1, so the handles reach -0.707 and 1.
    f64 h = std::max(0.5 * std::fabs(next.position - prev.position), 0.001);
    f64 q = 0.5 * h;
    f64 wl = std::sqrt(std::min(std::fabs(prev.position - k.position) / h, 1.0));
    f64 wr = std::sqrt(std::min(std::fabs(k.position - next.position) / h, 1.0));
    in.delta_time = -std::min(q * wl, 3.0);
    in.delta_value = 0.5 * wl * (prev.value - k.value);
    out.delta_time = std::min(q * wr, 3.0);
    out.delta_value = 0.5 * wr * (next.value - k.value);
    // Auto_Clamped puts both handles on one line: slopes 1 and 2 become 1.5 on both sides.
    // Auto_Vectored keeps the two slopes, so the curve may bend sharply at the key.
    if (k.handle_type == Tangent_Handle_Type::Auto_Clamped) {
      // A handle of no length (a neighbour at the same position) has no
      // slope of its own; the other handle's slope is used.
      bool has_in = in.delta_time != 0, has_out = out.delta_time != 0;
      f64 slope = 0;
      if (has_in && has_out) {
        slope = (in.delta_value / in.delta_time + out.delta_value / out.delta_time) / 2;
      } else if (has_in) {
        slope = in.delta_value / in.delta_time;
      } else if (has_out) {
        slope = out.delta_value / out.delta_time;
      }
      in.delta_value = slope * in.delta_time;
      out.delta_value = slope * out.delta_time;
    }
    // Neighbours far apart in value a hair's breadth away in time, or at the
    // ends of the number range, overflow the handles: such a handle is flat
    // (and of no length where its length overflowed), never infinite or NaN.
    for (Tangent* t : {&in, &out}) {
      if (!std::isfinite(t->delta_time)) t->delta_time = 0;
      if (!std::isfinite(t->delta_value)) t->delta_value = 0;
    }
  }
}

// ---------------------------------------------------------------- editing

Key* new_key(Allocator allocator) {
  void* p = allocator.alloc(sizeof(Key), alignof(Key));
  if (!p) return nullptr;
  // Zeroed first: the padding is written to files as it is.
  std::memset(p, 0, sizeof(Key));
  // No constructor runs, so the defaults in Key do not apply: handle_type is 0, Aligned, until the
  // caller sets it.
  return static_cast<Key*>(p);
}

void free_key(Key* key, Allocator allocator) {
  if (key) allocator.free(key, sizeof(Key));
}

Key* add_key_to_array(Key_Array& keys, bool constant, f64 position, f64 value, Allocator allocator) {
  Key* key = new_key(allocator);
  qts::ensure(key != nullptr, "out of memory for a key");
  key->position = position;
  key->value = value;
  key->handle_type = Tangent_Handle_Type::Auto_Clamped;
  key->tangents[0].mode = Tangent_Mode::Bezier;
  key->tangents[0].delta_time = -3;
  key->tangents[1].mode = Tangent_Mode::Bezier;
  key->tangents[1].delta_time = 3;
  if (constant) {
    key->tangents[0].mode = Tangent_Mode::Constant;
    key->tangents[1].mode = Tangent_Mode::Constant;
  } else if (!keys.empty()) {
    const Key* q = keys.front();
    // A position before all keys leaves q at the first key, whose modes are then used.
    for (const Key* k : keys)
      if (k->position <= position) q = k;
    key->tangents[0].mode = q->tangents[1].mode;
    key->tangents[1].mode = q->tangents[0].mode;
  }
  keys.push_back(key);
  // The sort is not stable: keys that share a position have no promised order. It moves pointers
  // only, so key stays valid.
  std::sort(keys.begin(), keys.end(), [](const Key* a, const Key* b) { return a->position < b->position; });
  calculate_auto_tangents(keys);
  return key;
}

// The key is found by its address, not its position. Without free_key_too it passes to the caller.
void remove_key_from_array(Key_Array& keys, Key* key, bool free_key_too, Allocator allocator) {
  auto it = std::find(keys.begin(), keys.end(), key);
  if (it == keys.end()) broken(fmt::format("Key does not exist in array: {}", static_cast<const void*>(key)));
  keys.erase(it);
  if (free_key_too) free_key(key, allocator);
}

void clear_keys_array(Key_Array& keys, Allocator allocator) {
  for (Key* k : keys) free_key(k, allocator);
  keys.clear();
}

void delete_keys_array(Key_Array& keys, Allocator allocator) {
  clear_keys_array(keys, allocator);
  // clear() keeps the capacity; swapping with an empty temporary releases it.
  Key_Array().swap(keys);
}

// Key holds no pointers, so the copied records stand alone, in the machine's byte order.
std::vector<unsigned char> serialize_keys_to_slice(std::span<Key* const> keys) {
  std::vector<unsigned char> out(keys.size() * sizeof(Key));
  for (size_t i = 0; i < keys.size(); ++i) std::memcpy(out.data() + i * sizeof(Key), keys[i], sizeof(Key));
  return out;
}

}  // namespace curve
