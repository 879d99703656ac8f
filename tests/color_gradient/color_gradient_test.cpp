/*
 * Checks gradient evaluation, the packed text form, the value stream form and the release of key
 * storage. Small builders make gradients from literal or seeded random keys, and the tests compare
 * results with hand-worked values or with a Python script that is run on temporary text files.
 * Evaluation is also measured against a process-wide allocation counter, fed by sanitizer hooks or
 * by a replaced operator new depending on the build. The random cases use fixed seeds, so a
 * failing index can be reproduced.
 */
#include "color_gradient/color_gradient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qts/base64.h"
#include "support/test_support.h"

// Counts the heap allocations of the process.
static std::atomic<long> g_allocations{0};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime owns the allocator; its hooks see malloc and new
// alike.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
// Runs inside the allocator, so it must not allocate itself; an atomic increment is all it may
// safely do here.
static void count_malloc(const volatile void*, size_t) { ++g_allocations; }
static void count_free(const volatile void*) {}
// In a sanitizer build the counter stays at 0 until this call, so a test that measures allocations
// has to call it first.
static void start_counting() { __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free); }
#else
// Without a sanitizer the program's own operator new counts (the code
// under test allocates through new only). Out of line, so that no caller
// sees a new-expression's memory reach free().
[[gnu::noinline]] void* operator new(std::size_t n) {
  // Counting starts with the first allocation of the process, so readings make sense only as
  // differences between two loads.
  ++g_allocations;
  // malloc(0) may return null, which would look like exhausted memory and throw; asking for one
  // byte avoids that.
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both the plain and the sized delete
// have to be replaced to hand it to free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// Nothing to install here, but the function exists so that the test reads the same in both builds.
static void start_counting() {}
#endif

namespace {

using color_gradient::Color;
using color_gradient::Color_Gradient;
using color_gradient::Color_Space;
using color_gradient::get_color;

// Stores the arrays exactly as given, without sorting or comparing lengths. Tests rely on this to
// build unsorted, NaN and uneven gradients.
Color_Gradient make(Color_Space space, std::vector<double> pos, std::vector<Color> colors) {
  Color_Gradient g;
  g.color_space = space;
  g.key_positions = std::move(pos);
  g.key_colors = std::move(colors);
  return g;
}

// A tolerance of 0 asks for exact equality, for results that should be a key's colour untouched by
// any arithmetic.
void expect_color(const Color& got, const Color& want, double tol = 0) {
  for (size_t i = 0; i < 4; ++i) {
    if (tol == 0) {
      EXPECT_EQ(got[i], want[i]) << "channel " << i;
    } else {
      EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
    }
  }
}

const Color RED = {1, 0, 0, 1};
// The alpha of 0.5 makes alpha blending visible: a quarter of the way from RED it is 1 + 0.25 *
// (0.5 - 1) = 0.875.
const Color BLUE = {0, 0, 1, 0.5};
const Color GREEN = {0, 1, 0, 1};

TEST(Evaluation, Rows) {
  const Color_Gradient two = make(Color_Space::sRGB, {0, 1}, {RED, BLUE});
  // In sorted order this is RED at 0, GREEN at 0.5 and BLUE at 1, so x = 0.25 lies halfway between
  // RED and GREEN and gives (0.5, 0.5, 0, 1).
  const Color_Gradient unsorted = make(Color_Space::sRGB, {1, 0, 0.5}, {BLUE, RED, GREEN});
  // Two keys share position 0.5. Just below it the blend runs from RED to GREEN, and from 0.5 on
  // it starts at BLUE, the later of the two, so x = 0.75 is the mean of BLUE and RED.
  const Color_Gradient edge = make(Color_Space::sRGB, {0, 0.5, 0.5, 1}, {RED, GREEN, BLUE, RED});
  const Color_Gradient constant = make(Color_Space::Constant, {0, 1}, {RED, BLUE});
  // The keys sit at 0.2 and 0.8 to leave room on both sides: an unknown space spoils only the
  // blend between keys, while x outside them still gets the end key's colour.
  const Color_Gradient bad_space = make(Color_Space(7), {0.2, 0.8}, {RED, BLUE});
  struct Row {
    const char* what;
    // A reference, so the gradients above must outlive the table.
    const Color_Gradient& g;
    double x;
    Color want;
  } rows[] = {
      {"ends exact: first", two, 0, RED},
      {"ends exact: below", two, -3, RED},
      {"ends exact: last", two, 1, BLUE},
      {"ends exact: above", two, 7, BLUE},
      {"middle", two, 0.25, {0.75, 0, 0.25, 0.875}},
      {"unsorted: sorted order", unsorted, 0.25, {0.5, 0.5, 0, 1}},
      {"unsorted: inner key blends at t = 0", unsorted, 0.5, GREEN},
      {"unsorted: last", unsorted, 1, BLUE},
      {"hard edge: below", edge, 0.5 - 1e-12, {0, 1, 0, 1}},
      {"hard edge: at", edge, 0.5, BLUE},
      {"hard edge: above", edge, 0.75, {0.5, 0, 0.5, 0.75}},
      {"constant holds", constant, 0.999, RED},
      {"constant at 1", constant, 1, BLUE},
      {"space 7 between keys", bad_space, 0.5, {0, 0, 0, 0}},
      {"space 7 below", bad_space, 0.1, RED},
      {"space 7 above", bad_space, 0.9, BLUE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The tolerance has to cover the row at 0.5 - 1e-12, whose blend is about 2e-12 short of pure
    // GREEN.
    expect_color(get_color(row.g, row.x), row.want, 1e-9);
  }
  // The stored order is left as it was.
  EXPECT_EQ(unsorted.key_positions, (std::vector<double>{1, 0, 0.5}));
}

TEST(Evaluation, WithoutKeysAndWithOne) {
  Color_Gradient empty;
  // Without keys the result is an opaque grey whose level is x itself.
  expect_color(get_color(empty, 0.25), {0.25, 0.25, 0.25, 1});
  for (Color_Space s : {Color_Space::sRGB, Color_Space::RGB, Color_Space::HSV, Color_Space::Constant,
                        Color_Space::OKLab, Color_Space(9)}) {
    const Color c = {0.3, 0.6, 0.9, 0.4};
    const Color_Gradient one = make(s, {0.5}, {c});
    // Compared exactly: a lone key is returned as stored for every x and space, even an unknown
    // one. A trip through a gamma space and back could change the last bits.
    for (double x : {-1.0, 0.5, 0.7, 2.0}) expect_color(get_color(one, x), c);
  }
}

TEST(Evaluation, EqualColoursSurviveTheGammaSpaces) {
  const Color c = {0.2, 0.5, 0.8, 0.6};
  for (Color_Space s : {Color_Space::RGB, Color_Space::HSV}) {
    const Color_Gradient g = make(s, {0, 1}, {c, c});
    // Blending a colour with itself must give it back, so what is measured here is the error of
    // converting into the space and out again.
    expect_color(get_color(g, 0.37), c, 1e-12);
  }
  // The ten-decimal OKLab matrices are inverses only to about 1e-7.
  expect_color(get_color(make(Color_Space::OKLab, {0, 1}, {c, c}), 0.37), c, 1e-7);
  // Alpha is blended in the power-2.2 space as well.
  const Color_Gradient g = make(Color_Space::RGB, {0, 1}, {{0, 0, 0, 0}, {1, 1, 1, 1}});
  // The exponent is 1 / 2.2, so the expected alpha is about 0.73, where a plain linear blend would
  // give 0.5.
  EXPECT_DOUBLE_EQ(get_color(g, 0.5)[3], std::pow(0.5, 0.45454545454545453));
}

TEST(Evaluation, HsvTakesTheShortArc) {
  // Hue 0.9 (pink-red) to hue 0.1 (orange): the middle is hue 0, pure red.
  const auto a = color_gradient::hsv_to_rgb(0.9, 1, 1);
  const auto b = color_gradient::hsv_to_rgb(0.1, 1, 1);
  // Both directions are tried because the hue crosses the 1-to-0 seam upwards in one and downwards
  // in the other.
  for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    const Color_Gradient g = make(Color_Space::HSV, {0, 1}, {{from[0], from[1], from[2], 1}, {to[0], to[1], to[2], 1}});
    expect_color(get_color(g, 0.5), {1, 0, 0, 1}, 1e-12);
    const Color quarter = get_color(g, 0.25);
    const double h = color_gradient::rgb_to_hsv(quarter[0], quarter[1], quarter[2]).h;
    // The short arc is 0.2 long, so a quarter of it is 0.05: 0.9 + 0.05 = 0.95 one way and 0.1 -
    // 0.05 = 0.05 the other. The long arc would give 0.7 and 0.3.
    EXPECT_NEAR(h, from == a ? 0.95 : 0.05, 1e-12);
  }
}

TEST(Evaluation, NaNNeverReadsPastTheKeys) {
  // NaN compares false with everything, so a plain sort over these positions has no valid order.
  // What remains usable is RED at 0 and BLUE at 0.5, which makes x = 0.25 their mean.
  const Color_Gradient g = make(Color_Space::sRGB, {NAN, 0.5, NAN, 0}, {GREEN, BLUE, GREEN, RED});
  expect_color(get_color(g, 0.25), {0.5, 0, 0.5, 0.75});  // the NaN keys take no part
  expect_color(get_color(g, 0.75), BLUE);
  expect_color(get_color(g, NAN), RED);  // a NaN x: the first key in order
  // With no usable position either key's colour will do; the requirement is that the answer is one
  // of the stored colours and not memory beyond them.
  const Color_Gradient all_nan = make(Color_Space::OKLab, {NAN, NAN}, {BLUE, RED});
  for (double x : {0.0, double(NAN), 1.0}) {
    const Color c = get_color(all_nan, x);
    EXPECT_TRUE(c == BLUE || c == RED);
  }
  // Arrays of different lengths (a broken record): only whole keys count.
  const Color_Gradient uneven = make(Color_Space::sRGB, {0, 1, 2}, {RED, BLUE});
  // The third position has no colour, so the last whole key is BLUE at 1 and x = 5 is past the
  // end.
  expect_color(get_color(uneven, 5), BLUE);
}

TEST(Evaluation, AllocatesNothingOnTheHeap) {
  start_counting();
  for (size_t n : {8, 64, 256}) {
    Color_Gradient g;
    for (size_t i = 0; i < n; ++i) {
      // 37 is odd and each n is a power of two, so the products run through every remainder once:
      // for n = 8 the order is 0, 5, 2, 7, 4, 1, 6, 3. The positions are therefore distinct and
      // unsorted, which makes evaluation deal with ordering at each size.
      g.key_positions.push_back(double((i * 37) % n) / double(n));
      g.key_colors.push_back({double(i % 2), 0.5, 0.25, 1});
    }
    for (uint8_t s = 0; s <= 4; ++s) {
      g.color_space = Color_Space(s);
      // Read after the keys are in place, so that the growth of the vectors is not counted.
      const long before = g_allocations.load();
      double sum = 0;
      // The range goes past both ends to cover the clamped cases too. Summing the green channel,
      // and checking the sum below, keeps the calls from being optimised away.
      for (double x = -0.1; x < 1.1; x += 0.01) sum += get_color(g, x)[1];
      // Taken before any expectation runs, since the test framework may allocate.
      const long during = g_allocations.load() - before;
      EXPECT_EQ(during, 0) << n << " keys, space " << int(s);
      EXPECT_GT(sum, 0);
    }
  }
  // The counter does see allocations.
  // (A call of the operator itself, which unlike a new-expression the
  // compiler may not leave out.)
  const long before = g_allocations.load();
  ::operator delete(::operator new(100));
  // Guards against a dead counter, with which the zero checks above would pass without proving
  // anything.
  EXPECT_GT(g_allocations.load(), before);
}

// ---------------------------------------------------------------- references

std::vector<std::string> run_reference(const std::string& mode, const std::string& input) {
  const auto dir = test_support::temp_dir();
  const auto in = dir / "in.txt", out = dir / "out.txt";
  // The temporary stream is closed at the end of this statement, so the input is completely on
  // disk before Python starts.
  std::ofstream(in) << input;
  const std::string cmd = "python3 " + test_support::source_dir() + "/tests/color_gradient/reference.py " + mode +
                          " < " + in.string() + " > " + out.string();
  // A failing script is recorded but does not stop the function. Callers therefore assert the
  // number of lines before they index into the result.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

std::vector<double> reals(const std::string& line) {
  std::istringstream s(line);
  std::vector<double> v;
  // strtod also accepts words such as nan and inf, which stream extraction into a double does not
  // reliably do.
  for (std::string w; s >> w;) v.push_back(std::strtod(w.c_str(), nullptr));
  return v;
}

std::string repr(double d) {
  char buf[40];
  // Seventeen significant digits bring any double back bit for bit, so Python works on the same
  // inputs; 0.1 is written as 0.10000000000000001. The longest such text has 24 characters and
  // fits the buffer.
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

TEST(Reference, HsvAgreesWithColorsys) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  // The fixed cases cover what random numbers practically never hit: grey and black, where hue is
  // undefined, and channels that tie for the maximum, as in magenta.
  std::vector<std::array<double, 3>> cases = {{0.5, 0.5, 0.5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 0, 0}};
  for (int i = 0; i < 1000; ++i) cases.push_back({u(rng), u(rng), u(rng)});
  std::string input;
  for (auto& c : cases) input += repr(c[0]) + " " + repr(c[1]) + " " + repr(c[2]) + "\n";
  const auto lines = run_reference("hsv", input);
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto want = reals(lines[i]);
    const auto hsv = color_gradient::rgb_to_hsv(cases[i][0], cases[i][1], cases[i][2]);
    EXPECT_NEAR(hsv.h, want[0], 1e-12) << i;
    EXPECT_NEAR(hsv.s, want[1], 1e-12) << i;
    EXPECT_NEAR(hsv.v, want[2], 1e-12) << i;
    // Starts from Python's HSV and not from the result above, so that errors in the two
    // conversions cannot cancel. Each reference line holds h, s, v and then the three channels
    // converted back.
    const auto rgb = color_gradient::hsv_to_rgb(want[0], want[1], want[2]);
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], want[3 + c], 1e-12) << i;
  }
}

TEST(Reference, OklabBlendsAgreeWithThePublishedMatrices) {
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> u(0, 1);
  // Each case is two colours of four channels followed by the position to evaluate.
  std::vector<std::array<double, 9>> cases;
  for (int i = 0; i < 1000; ++i) {
    std::array<double, 9> c;
    for (auto& x : c) x = u(rng);
    cases.push_back(c);
  }
  std::string input;
  for (auto& c : cases) {
    for (double x : c) input += repr(x) + " ";
    input += "\n";
  }
  const auto lines = run_reference("oklab", input);
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // With keys at 0 and 1 the ninth number is the blend fraction itself.
    const Color_Gradient g = make(Color_Space::OKLab, {0, 1}, {{c[0], c[1], c[2], c[3]}, {c[4], c[5], c[6], c[7]}});
    const auto want = reals(lines[i]);
    const Color got = get_color(g, c[8]);
    // Much tighter than the 1e-7 of the equal-colour test: the inexact inverse must leave the same
    // error on both sides, so a changed matrix digit would show here.
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << i;
  }
}

// ---------------------------------------------------------------- packed form

Color_Gradient random_gradient(std::mt19937_64& rng, size_t n) {
  std::uniform_real_distribution<double> u(0, 1);
  Color_Gradient g;
  g.color_space = Color_Space(rng() % 5);
  for (size_t i = 0; i < n; ++i) {
    g.key_positions.push_back(u(rng));
    // Braced initialisers are evaluated left to right, so the draws reach the channels in a fixed
    // order. Positions come out unsorted.
    g.key_colors.push_back({u(rng), u(rng), u(rng), u(rng)});
  }
  return g;
}

// The line the script reads: space, key count, then five numbers per key, so two keys make 12
// numbers. Both arrays must have the same length, because the colours are indexed by the count of
// positions.
std::string gradient_line(const Color_Gradient& g) {
  std::string s = std::to_string(int(g.color_space)) + " " + std::to_string(g.key_positions.size());
  for (size_t i = 0; i < g.key_positions.size(); ++i) {
    s += " " + repr(g.key_positions[i]);
    for (double c : g.key_colors[i]) s += " " + repr(c);
  }
  return s + "\n";
}

TEST(Packed, TextMatchesPythonStructAndDecodesInPython) {
  std::mt19937_64 rng(7);
  std::vector<Color_Gradient> gs;
  // Sizes run from 0 to 11, so gradients without keys are likely to be among them.
  for (int i = 0; i < 200; ++i) gs.push_back(random_gradient(rng, rng() % 12));
  // One key more than the cap of 1024, to exercise the cut.
  gs.push_back(random_gradient(rng, 1025));
  std::string input, texts;
  for (auto& g : gs) input += gradient_line(g);
  const auto lines = run_reference("pack", input);
  ASSERT_EQ(lines.size(), gs.size());
  const auto dir = test_support::output_dir();
  for (size_t i = 0; i < gs.size(); ++i) {
    const std::string text = color_gradient::to_string(gs[i]);
    EXPECT_EQ(text, lines[i]) << i;
    texts += text + "\n";
    if (i < 5 || i == gs.size() - 1) {
      // Binary mode keeps the file identical to the text, with no newline translation.
      std::ofstream(dir / ("gradient_" + std::to_string(i) + ".flarecg"), std::ios::binary) << text;
    }
  }
  // Python reads the texts back: the key count is capped at 1024, and every
  // value is what this side decodes.
  const auto decoded = run_reference("unpack", texts);
  ASSERT_EQ(decoded.size(), gs.size());
  for (size_t i = 0; i < gs.size(); ++i) {
    Color_Gradient back;
    ASSERT_TRUE(color_gradient::from_string(back, color_gradient::to_string(gs[i])));
    std::vector<double> mine = {double(back.color_space), double(back.key_positions.size())};
    for (size_t k = 0; k < back.key_positions.size(); ++k) {
      mine.push_back(back.key_positions[k]);
      for (double c : back.key_colors[k]) mine.push_back(c);
    }
    // Exact comparison is right here: both sides decode the same stored numbers, and a
    // half-precision value fits a double without loss.
    EXPECT_EQ(reals(decoded[i]), mine) << i;
  }
  EXPECT_EQ(reals(decoded.back())[1], 1024);
}

TEST(Packed, HalfPrecisionRounding) {
  struct Row {
    // Near 1 half-precision values are 2^-10 apart, so 1 + 2^-11 is a tie and drops to 1, while 1
    // + 3 * 2^-11 rises to 1 + 2^-9. In the 0.5 row the 2^-40 is lost on the way through single
    // precision, which leaves a tie that goes to 0.5; rounding straight from double would go up.
    double in, out;
  } rows[] = {
      {1.0, 1.0},
      {0.1, 0.0999755859375},
      {1 + 0x1p-11, 1.0},                 // a tie goes to the even neighbour
      {1 + 3 * 0x1p-11, 1 + 0x1p-9},      // and up when that one is even
      {0.5 + 0x1p-12 + 0x1p-40, 0.5},     // above the tie in double, a tie once in single precision
      {-2.0, -2.0},
      {65504, 65504},
  };
  for (const Row& row : rows) {
    // The value is used as position and as red channel, so both paths are held to the same
    // rounding.
    Color_Gradient g = make(Color_Space::sRGB, {row.in}, {{row.in, 0, 0, 1}});
    Color_Gradient back;
    ASSERT_TRUE(color_gradient::from_string(back, color_gradient::to_string(g)));
    EXPECT_EQ(back.key_positions[0], row.out) << row.in;
    EXPECT_EQ(back.key_colors[0][0], row.out) << row.in;
  }
}

std::string packed(std::vector<uint8_t> bytes) { return qts::base64_encode(bytes); }

TEST(Packed, DamagedTextsAreHandled) {
  std::mt19937_64 rng(8);
  const Color_Gradient original = random_gradient(rng, 3);
  // Two kinds of failure are told apart: texts refused outright leave the gradient alone, while
  // texts that break off inside the keys return false but still replace it with the whole keys
  // found. The 30-byte row keeps 2 keys, and the cut text, 20 characters or 15 bytes, keeps 1.
  struct Row {
    const char* what;
    std::string text;
    bool ok;
    bool unchanged;
    size_t keys;
  } rows[] = {
      {"not base64", "@@@@", false, true, 3},
      {"bad length", "AAAAA", false, true, 3},
      {"empty", "", false, true, 3},
      {"three bytes", packed({0, 0, 1}), false, true, 3},
      {"count 65535 with 30 bytes", packed({1, 0, 0xFF, 0xFF, 0, 60, 0, 60, 0, 60, 0, 60, 0, 60, 0, 56, 0, 56, 0, 56,
                                            0, 56, 0, 56, 1, 2, 3, 4, 5, 6}),
       false, false, 2},
      {"truncated base64", color_gradient::to_string(original).substr(0, 20), false, false, 1},
      {"no keys", packed({2, 9, 0, 0}), true, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh copy for each row, since a failed call may already have replaced the keys.
    Color_Gradient g = original;
    EXPECT_EQ(color_gradient::from_string(g, row.text), row.ok);
    EXPECT_EQ(g.key_positions.size(), row.keys);
    EXPECT_EQ(g.key_colors.size(), row.keys);
    if (row.unchanged) {
      EXPECT_EQ(g.key_positions, original.key_positions);
      EXPECT_EQ(g.color_space, original.color_space);
    }
  }
  // The space byte is taken as it is; 7 evaluates to (0, 0, 0, 0) between keys.
  Color_Gradient g;
  ASSERT_TRUE(color_gradient::from_string(
      g, packed({7, 0, 2, 0, 0, 0, 0, 60, 0, 0, 0, 0, 0, 60, 0, 60, 0, 0, 0, 0, 0, 60, 0, 60})));
  EXPECT_EQ(int(g.color_space), 7);
  expect_color(get_color(g, 0.5), {0, 0, 0, 0});
  expect_color(get_color(g, 2), {0, 0, 1, 1});
  expect_color(get_color(g, -1), {1, 0, 0, 1});
}

TEST(Packed, KeepsTheStoredOrder) {
  const Color_Gradient g = make(Color_Space::HSV, {1, 0, 0.5}, {BLUE, RED, GREEN});
  Color_Gradient back;
  ASSERT_TRUE(color_gradient::from_string(back, color_gradient::to_string(g)));
  // Equality is exact because 1, 0 and 0.5 have exact half-precision forms. Sorting belongs to
  // evaluation and must not leak into the stored data.
  EXPECT_EQ(back.key_positions, g.key_positions);
  EXPECT_EQ(back.color_space, Color_Space::HSV);
  EXPECT_EQ(back.key_colors[0], BLUE);
}

// ---------------------------------------------------------------- value stream

TEST(ValueStream, WrittenGradientLoadsBack) {
  const Color_Gradient g = make(Color_Space::OKLab, {1, 0, 0.5}, {BLUE, RED, GREEN});
  qse::Writer w = qse::make_writer();
  ASSERT_TRUE(color_gradient::write_color_gradient(w, g));
  // A marker behind the object; reading it back at the end shows that loading consumed exactly the
  // object and nothing more.
  qse::write_value(w, true);
  qse::Reader r = qse::make_reader(qse::writer_bytes(w));
  // Reading the value takes the object's opening from the stream, and the loader then continues
  // from there with this handle.
  const auto obj = std::get<qse::Object>(qse::read_value(r));
  Color_Gradient back;
  EXPECT_TRUE(color_gradient::load_color_gradient(r, back, obj));
  EXPECT_EQ(back.color_space, g.color_space);
  EXPECT_EQ(back.key_positions, g.key_positions);
  EXPECT_EQ(back.key_colors, g.key_colors);
  EXPECT_EQ(std::get<bool>(qse::read_value(r)), true);  // the reader is just past the object
  qse::destroy_writer(w);
}

// Members of unexpected kinds are skipped; a key needs both parts.
TEST(ValueStream, UnexpectedMembersAreSkipped) {
  qse::Writer w = qse::make_writer();
  auto str = [&](const char* s) { qse::write_tag_and_string(w, s); };
  qse::write_object_begin(w);
  str("color_space"), str("HSV");
  // The nested object has its own keys member. It must be skipped as a whole, or its empty array
  // would be taken for the gradient's.
  str("extra"), qse::write_object_begin(w), str("keys"), qse::write_array_begin(w), qse::write_end(w),
      qse::write_end(w);
  // The value has to be skipped along with its odd key, otherwise 1.0 would be read as the next
  // key and the pairs would shift.
  qse::write_value(w, int64_t(5)), qse::write_value(w, 1.0);  // a key that is not a string
  str("keys"), qse::write_array_begin(w);
  qse::write_value(w, 3.0);                                    // not an object
  qse::write_array_begin(w), qse::write_value(w, 1.0), qse::write_end(w);
  qse::write_object_begin(w), str("position"), qse::write_value(w, 0.25), qse::write_end(w);  // no value
  qse::write_object_begin(w), str("value"), qse::write_value(w, std::array<double, 4>{1, 1, 1, 1}),
      qse::write_end(w);                                       // no position
  qse::write_object_begin(w), str("position"), qse::write_value(w, std::string_view("x")), str("value"),
      qse::write_value(w, std::array<double, 4>{1, 1, 1, 1}), qse::write_end(w);  // position of a wrong kind
  // The nested object between the two parts checks that skipping it does not lose the value
  // already read.
  qse::write_object_begin(w), str("value"), qse::write_value(w, std::array<double, 4>{0, 0, 1, 1}), str("other"),
      qse::write_object_begin(w), qse::write_end(w), str("position"), qse::write_value(w, 0.75),
      qse::write_end(w);                                       // a whole key, value first
  qse::write_end(w);
  str("color_space"), qse::write_value(w, 2.0);                // wrong kind: the space stays
  qse::write_end(w);

  qse::Reader r = qse::make_reader(qse::writer_bytes(w));
  const auto obj = std::get<qse::Object>(qse::read_value(r));
  // Starts with another space and two keys, so the single key expected below shows that loading
  // replaces the old keys and does not append.
  Color_Gradient g = make(Color_Space::RGB, {0.1, 0.2}, {RED, RED});
  EXPECT_TRUE(color_gradient::load_color_gradient(r, g, obj));
  EXPECT_EQ(g.color_space, Color_Space::HSV);
  EXPECT_EQ(g.key_positions, (std::vector<double>{0.75}));
  ASSERT_EQ(g.key_colors.size(), 1u);
  EXPECT_EQ(g.key_colors[0], (Color{0, 0, 1, 1}));

  // An unknown space name gives sRGB; a cut stream loads what it holds.
  qse::Writer w2 = qse::make_writer();
  // Neither this object nor the array below is closed, which is what makes the loader return
  // false. The space was read before the break and is still applied.
  qse::write_object_begin(w2);
  qse::write_tag_and_string(w2, "color_space");
  qse::write_tag_and_string(w2, "Lab");
  qse::write_tag_and_string(w2, "keys");
  qse::write_array_begin(w2);
  const auto bytes = qse::writer_bytes(w2);
  qse::Reader r2 = qse::make_reader(bytes);
  Color_Gradient g2 = make(Color_Space::RGB, {}, {});
  EXPECT_FALSE(color_gradient::load_color_gradient(r2, g2, std::get<qse::Object>(qse::read_value(r2))));
  EXPECT_EQ(g2.color_space, Color_Space::sRGB);
  qse::destroy_writer(w);
  qse::destroy_writer(w2);
}

TEST(Lifecycle, DeleteReleasesTheKeys) {
  std::mt19937_64 rng(9);
  Color_Gradient g = random_gradient(rng, 100);
  color_gradient::delete_color_gradient(g);
  // Checks capacity and not size, because clear() alone would empty the vectors but keep their
  // memory.
  EXPECT_EQ(g.key_positions.capacity(), 0u);
  EXPECT_EQ(g.key_colors.capacity(), 0u);
}

}  // namespace
