#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "curve/curve.h"

using namespace curve;

// Counts every allocation through operator new in this program. The
// replacements pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long> g_allocations{0};
void* operator new(size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using M = Tangent_Mode;

struct Keys {
  Key_Array keys;
  ~Keys() { delete_keys_array(keys); }
  Key* add(f64 position, f64 value, M mode = M::Linear) {
    Key* k = add_key_to_array(keys, false, position, value);
    k->tangents[0].mode = k->tangents[1].mode = mode;
    return k;
  }
  f64 at(f64 t, Key_Loop_Mode loop = Key_Loop_Mode::None, f64 tolerance = 0) const {
    return evaluate_keys_array(keys, loop, t, tolerance);
  }
};

// A Bezier segment from (0, a) to (w, b) with free handles.
struct Segment {
  Key a{}, b{};
  Segment(f64 w, f64 va, f64 vb, std::array<f64, 2> out, std::array<f64, 2> in) {
    a.value = va, b.value = vb, b.position = w;
    a.tangents[1] = {M::Bezier, out[0], out[1]};
    b.tangents[0] = {M::Bezier, in[0], in[1]};
  }
  f64 at(f64 u) const { return bezier_segment_value(a, b, u); }
};

}  // namespace

TEST(Curve, EvaluationAndLoopModes) {
  Keys k;
  k.add(0, 0);
  k.add(1, 10);
  struct Row {
    Key_Loop_Mode loop;
    f64 t, value;
  };
  using L = Key_Loop_Mode;
  const Row rows[] = {
      {L::None, 0.5, 5},       {L::None, -1, 0},  {L::Loop, -1, 0},      {L::Ping_Pong, -1, 0},
      {L::None, 2, 10},        {L::Loop, 1.25, 2.5}, {L::Ping_Pong, 1.25, 7.5}, {L::Ping_Pong, 2.5, 5},
      {L::Loop, 3.75, 7.5},    {L::None, 1, 10},
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(k.at(r.t, r.loop), r.value) << int(r.loop) << " at " << r.t;
  // Within the tolerance of a key, that key's value exactly.
  EXPECT_EQ(k.at(0.995, L::None, 0.01), 10);
  EXPECT_NEAR(k.at(0.995, L::None, 0.001), 9.95, 1e-12);

  Keys c;
  c.add(0, 0, M::Constant);
  c.add(1, 10, M::Constant);
  for (f64 t : {0.0, 0.3, 0.999999}) EXPECT_EQ(c.at(t), 0) << t;
  EXPECT_EQ(c.at(1), 10);

  Keys one;
  one.add(5, 3);
  EXPECT_EQ(one.at(-100, L::Loop), 3);
  // All keys at one position: a looped curve gives the last value, not NaN.
  Keys same;
  same.add(1, 2);
  same.add(1, 4);
  EXPECT_EQ(same.at(3, L::Loop), same.keys.back()->value);
  EXPECT_EQ(same.at(3, L::Ping_Pong), same.keys.back()->value);
}

TEST(Curve, SmoothUsesTheNeighboursValues) {
  Keys k;
  k.add(0, 1, M::Smooth);
  k.add(1, 3, M::Smooth);
  // First segment of two keys: y0 = y1 = 1, y3 = y2 = 3, so A = B = 0, C = 2.
  EXPECT_DOUBLE_EQ(get_interpolated_key_value(k.keys, 0, 0.25), 1.5);
  k.add(2, 0, M::Smooth);
  k.add(3, 5, M::Smooth);
  // Inner segment: y0 = 1, y1 = 3, y2 = 0, y3 = 5.
  f64 A = 5 - 0 - 1 + 3, B = 1 - 3 - A, C = 0 - 1;
  EXPECT_DOUBLE_EQ(get_interpolated_key_value(k.keys, 1, 0.25), A / 64 + B / 16 + C / 4 + 3);
}

TEST(Curve, BezierThresholdsClampAndFlatSegments) {
  Segment s(1, 0, 1, {0.25, 0}, {-0.25, 0});
  EXPECT_EQ(s.at(0.0005), 0);
  EXPECT_EQ(s.at(0.9995), 1);
  EXPECT_NEAR(s.at(0.5), 0.5, 1e-12);
  // A handle reaching 5 along x on a segment of width 1 is shortened to reach
  // exactly the other key's position.
  Segment far(1, 0, 1, {5, 5}, {-0.25, 0});
  Segment clamped(1, 0, 1, {1, 1}, {-0.25, 0});
  for (f64 u : {0.1, 0.3, 0.6, 0.9}) EXPECT_NEAR(far.at(u), clamped.at(u), 1e-12) << u;
  // Values and handles within 0.001 per unit of width: linear.
  Segment flat(10, 0, 0.005, {3, 0.009}, {-3, 0.001});
  EXPECT_DOUBLE_EQ(flat.at(0.3), 0.3 * 0.005);
  // Too short a segment gives the first value.
  Segment tiny(0.0005, 1, 2, {0.0001, 0}, {-0.0001, 0});
  EXPECT_EQ(tiny.at(0.5), 1);
}

TEST(Curve, BezierMatchesAnIndependentSolver) {
  std::mt19937_64 rng(1234);
  std::uniform_real_distribution<f64> value(-10, 10), unit(0, 1), width(0.1, 20), frac(0.01, 0.99);
  int checked = 0;
  for (int i = 0; i < 10000; ++i) {
    f64 w = width(rng);
    // Forward handles within the segment, so no clamping applies.
    Segment s(w, value(rng), value(rng), {unit(rng) * w, value(rng)}, {-unit(rng) * w, value(rng)});
    f64 u = frac(rng);
    f64 x[4] = {0, s.a.tangents[1].delta_time, w + s.b.tangents[0].delta_time, w};
    f64 y[4] = {s.a.value, s.a.value + s.a.tangents[1].delta_value, s.b.value + s.b.tangents[0].delta_value,
                s.b.value};
    if (std::fabs(y[0] - y[3]) / w < 0.001 && std::fabs(y[1] - y[2]) / w < 0.001 && std::fabs(y[2] - y[3]) / w < 0.001)
      continue;  // the flat rule, not the curve
    auto bern = [](const f64 p[4], f64 s) {
      f64 r = 1 - s;
      return r * r * r * p[0] + 3 * r * r * s * p[1] + 3 * r * s * s * p[2] + s * s * s * p[3];
    };
    f64 t = u * w, lo = 0, hi = 1;
    for (int k = 0; k < 200; ++k) {
      f64 mid = 0.5 * (lo + hi);
      (bern(x, mid) < t ? lo : hi) = mid;
    }
    f64 expected = bern(y, 0.5 * (lo + hi));
    f64 got = s.at(u);
    f64 range = *std::max_element(y, y + 4) - *std::min_element(y, y + 4);
    ASSERT_NEAR(got, expected, 1e-9 * range) << "segment " << i;
    ASSERT_GE(got, *std::min_element(y, y + 4) - 1e-12);
    ASSERT_LE(got, *std::max_element(y, y + 4) + 1e-12);
    ++checked;
  }
  EXPECT_GT(checked, 9900);
}

TEST(Curve, AutomaticTangents) {
  struct Row {
    std::array<f64, 3> positions, values;
    std::array<f64, 4> middle;  // in (dt, dv), out (dt, dv)
    std::array<f64, 2> ends;    // first key's out dt, last key's in dt
  };
  const Row rows[] = {
      {{0, 1, 2}, {0, 1, 0}, {-0.5, 0, 0.5, 0}, {0.5, -0.5}},
      {{0, 1, 2}, {0, 1, 2}, {-0.5, -0.5, 0.5, 0.5}, {0.5, -0.5}},
      {{0, 10, 20}, {0, 1, 0}, {-3, 0, 3, 0}, {3, -3}},  // keys 10 s apart: handles reach 3 s
      {{0, 1, 1}, {0, 1, 3}, {-0.25, -0.5, 0, 0}, {0.5, 0}},  // a neighbour at the same position
  };
  for (const Row& r : rows) {
    Keys k;
    for (size_t i = 0; i < 3; ++i) k.add(r.positions[i], r.values[i], M::Bezier);
    const Key& m = *k.keys[1];
    SCOPED_TRACE(testing::Message() << r.positions[1] << " " << r.values[2]);
    EXPECT_NEAR(m.tangents[0].delta_time, r.middle[0], 1e-12);
    EXPECT_NEAR(m.tangents[0].delta_value, r.middle[1], 1e-12);
    EXPECT_NEAR(m.tangents[1].delta_time, r.middle[2], 1e-12);
    EXPECT_NEAR(m.tangents[1].delta_value, r.middle[3], 1e-12);
    EXPECT_EQ(k.keys[0]->tangents[1].delta_time, r.ends[0]);
    EXPECT_EQ(k.keys[0]->tangents[0].delta_value, 0);
    EXPECT_EQ(k.keys[2]->tangents[0].delta_time, r.ends[1]);
  }
  // Vectored handles keep their own slopes; free handles are left alone.
  Keys k;
  k.add(0, 0, M::Bezier);
  Key* mid = k.add(1, 1, M::Bezier);
  Key* last = k.add(2, 3, M::Bezier);
  mid->handle_type = Tangent_Handle_Type::Auto_Vectored;
  last->handle_type = Tangent_Handle_Type::Free;
  last->tangents[0] = {M::Bezier, -0.1, 7};
  calculate_auto_tangents(k.keys);
  EXPECT_EQ(mid->tangents[0].delta_value, -0.5);
  EXPECT_EQ(mid->tangents[1].delta_value, 1.0);
  EXPECT_EQ(last->tangents[0].delta_value, 7);
}

// Keys a hair apart in time with values far apart, or spread over the whole
// number range, overflow the automatic handles' arithmetic; the handles stay
// finite (flat) instead of carrying infinities or NaN into every evaluation.
TEST(Curve, AutomaticTangentsStayFiniteAtTheEndsOfTheNumberRange) {
  const struct {
    std::array<f64, 3> positions, values;
  } rows[] = {
      {{0, 0, 1e-300}, {0, 0, -1.7e308}},
      {{-1e308, 0, 1e308}, {0, 1, 0}},
      {{0, 1e-310, 2e-310}, {-1e308, 0, 1e308}},
  };
  for (const auto& r : rows) {
    Keys k;
    for (size_t i = 0; i < 3; ++i) k.add(r.positions[i], r.values[i], M::Bezier);
    calculate_auto_tangents(k.keys);
    for (const Key* key : k.keys)
      for (const Tangent& t : key->tangents) {
        SCOPED_TRACE(testing::Message() << r.positions[2] << " " << r.values[2] << " key at " << key->position);
        EXPECT_TRUE(std::isfinite(t.delta_time)) << t.delta_time;
        EXPECT_TRUE(std::isfinite(t.delta_value)) << t.delta_value;
      }
    EXPECT_TRUE(std::isfinite(k.at(r.positions[1] / 2 + r.positions[2] / 2)));
  }
}

TEST(Curve, InsertionTakesModesCrosswise) {
  Keys k;
  Key* a = add_key_to_array(k.keys, false, 0, 0);
  EXPECT_EQ(a->tangents[0].delta_time, -3);  // alone: the insertion handles
  EXPECT_EQ(a->tangents[1].delta_time, 3);
  EXPECT_EQ(a->handle_type, Tangent_Handle_Type::Auto_Clamped);
  a->tangents[0].mode = M::Linear;
  a->tangents[1].mode = M::Constant;
  Key* b = add_key_to_array(k.keys, false, 1, 5);
  EXPECT_EQ(b->tangents[0].mode, M::Constant);
  EXPECT_EQ(b->tangents[1].mode, M::Linear);
  // Before every key: crosswise from the first.
  Key* c = add_key_to_array(k.keys, false, -1, 5);
  EXPECT_EQ(c->tangents[0].mode, M::Constant);
  EXPECT_EQ(k.keys.front(), c);
  // A constant key holds its value up to the next one.
  Key* d = add_key_to_array(k.keys, true, 2, 8);
  EXPECT_EQ(d->tangents[0].mode, M::Constant);
  EXPECT_EQ(d->tangents[1].mode, M::Constant);
  add_key_to_array(k.keys, false, 3, 0);
  EXPECT_EQ(k.at(2.9), 8);
  EXPECT_TRUE(std::is_sorted(k.keys.begin(), k.keys.end(), [](Key* x, Key* y) { return x->position < y->position; }));
}

TEST(Curve, RemovingAndClearing) {
  Keys k;
  Key* a = k.add(0, 0);
  Key* b = k.add(1, 1);
  Key* c = k.add(2, 2);
  remove_key_from_array(k.keys, b, true);
  EXPECT_EQ(k.keys, (Key_Array{a, c}));
  Key stranger{};
  EXPECT_DEATH(remove_key_from_array(k.keys, &stranger, false), "Key does not exist in array: 0x");
  EXPECT_DEATH(get_interpolated_key_value(k.keys, 1, 0.5), "Expected key idx \\(1\\) to be < len\\(keys\\)-1 \\(1\\)");
  size_t capacity = k.keys.capacity();
  clear_keys_array(k.keys);
  EXPECT_TRUE(k.keys.empty());
  EXPECT_EQ(k.keys.capacity(), capacity);
}

TEST(Curve, KeysAreStoredAsSeventyTwoBytes) {
  Keys k;
  Key* key = k.add(1.5, 0.25, M::Smooth);
  key->handle_type = Tangent_Handle_Type::Free;
  std::vector<unsigned char> bytes = serialize_keys_to_slice(k.keys);
  ASSERT_EQ(bytes.size(), 72u);
  auto u32_at = [&](size_t o) {
    uint32_t v;
    std::memcpy(&v, &bytes[o], 4);
    return v;
  };
  auto f64_at = [&](size_t o) {
    f64 v;
    std::memcpy(&v, &bytes[o], 8);
    return v;
  };
  EXPECT_EQ(u32_at(0), 1u);
  EXPECT_EQ(u32_at(24), 1u);
  EXPECT_EQ(u32_at(48), 1u);  // Free
  EXPECT_EQ(f64_at(56), 0.25);
  EXPECT_EQ(f64_at(64), 1.5);
  EXPECT_EQ(f64_at(8), -3);
  for (size_t pad : {4, 28, 52}) EXPECT_EQ(u32_at(pad), 0u) << pad;
}

TEST(Curve, EvaluationAllocatesNothing) {
  Keys k;
  for (int i = 0; i < 16; ++i) k.add(i, std::sin(i), M(i % 4));
  long before = g_allocations.load();
  f64 sum = 0;
  for (int i = 0; i < 10000; ++i) {
    auto loop = Key_Loop_Mode(i % 3);
    sum += evaluate_keys_array(k.keys, loop, i * 0.0037 - 2, 0);
  }
  EXPECT_EQ(g_allocations.load() - before, 0);
  EXPECT_TRUE(std::isfinite(sum));
  // The counter does see allocations.
  Key_Array grow;
  grow.reserve(4);
  EXPECT_GT(g_allocations.load() - before, 0);
}
