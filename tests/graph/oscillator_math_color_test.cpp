/*
 * Checks the Oscillator, Math and colour nodes, and finally that the record descriptions of the
 * node kinds match the debug information. Expected values come from hand-worked rows, from the
 * library's own helpers, or from small python3 programs that model the same arithmetic
 * independently. Storage is tested by writing one node through its vtable and reading the result
 * into a fresh one, both as qse objects and as raw metadata bytes. Tests that need python3 or
 * pahole skip themselves when the tool is not available.
 */
#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "expr_lang/expr_lang.h"
#include "graph/parameter.h"
#include "modulator_fixture.h"
#include "qse/qse.h"
#include "support/pahole.h"
#include "support/test_support.h"

using namespace graph;

namespace {

Signal output(Node* n, double t = 0) { return n->vtable->modulator_output(n, t); }

// Output of a python3 program, or nothing when python3 cannot run.
std::string python(const std::string& program) {
  // A folder of this test's own: tests run in parallel and each writes a model.
  std::string path = (test_support::temp_dir() / "model.py").string();
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return {};
  std::fputs(program.c_str(), f);
  // Closed before python3 starts, so that the whole program has reached the file.
  std::fclose(f);
  // popen starts a shell, which succeeds even without python3. A missing interpreter therefore
  // shows as empty output and not as a null stream, and callers test for the empty string.
  FILE* p = popen(("python3 " + path).c_str(), "r");
  if (!p) return {};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// An oscillator whose output component 0 is the waveform itself.
Node_Oscillator* plain(Node_Oscillator* o, Waveform w) {
  o->waveforms = {w, w, w};
  o->amount = {100, 100, 100};
  o->attenuation = 100;
  // Frequency and phase stay as a new node has them. The rows that use this helper rely on
  // component 0 running one period per second from p = 0.
  o->base = {0, 0, 0};
  return o;
}

// ---------------------------------------------------------------- Oscillator

TEST_F(Modulators, OscillatorNoiseEqualsAnIndependentModel) {
  // Python integers do not overflow, so the masks imitate 32-bit unsigned wraparound, also for
  // negative seeds. The last mask keeps 31 bits, and dividing by 2^30 puts the result above -1 and
  // at most at 1. repr prints enough digits to restore the exact double, which is why the
  // comparison below can demand equality.
  const std::string model = python(
      "for m in range(-500, 500):\n"
      "    u = m & 0xffffffff\n"
      "    a = ((u << 13) ^ u) & 0xffffffff\n"
      "    h = (a * ((a * a * 15731 + 789221) & 0xffffffff) + 1376312589) & 0x7fffffff\n"
      "    print(repr(1 - h / 1073741824))\n");
  if (model.empty()) GTEST_SKIP() << "python3 is not available";
  std::istringstream lines(model);
  for (int m = -500; m < 500; ++m) {
    double expected = 0;
    // Stops at the first number that is missing, since every later line would be compared with the
    // wrong seed.
    ASSERT_TRUE(lines >> expected);
    EXPECT_EQ(oscillator_noise(m), expected) << m;
  }
}

TEST_F(Modulators, OscillatorWaveforms) {
  auto* o = add<Node_Oscillator>();
  struct Row {
    Waveform w;
    double t, expected;
  } rows[] = {
      {Waveform::Saw, 0, -1},
      {Waveform::Saw, 0.75, 0.5},
      {Waveform::Pulse, 0.25, -1},
      {Waveform::Pulse, 0.75, 1},
      {Waveform::Sine, 0.25, 1},
      {Waveform::None, 0.3, 0},
      {Waveform::Random_Step, 0.1, oscillator_noise(0)},
      {Waveform::Random_Step, 0.9, oscillator_noise(0)},
      {Waveform::Random_Step, 1.1, oscillator_noise(1)},
      {Waveform::Random_Pulse, 0.2, -1},
      {Waveform::Random_Pulse, 2.7, oscillator_noise(2)},
      {Waveform::Random_Saw, 3.5, (oscillator_noise(3) + 1) / 2 - 1},
      {Waveform::Noise, 0, oscillator_noise(1)},  // the cubic starts at c1
  };
  // With p the fraction of t, Saw is 2 * p - 1 and Pulse is -1 in the first half and 1 in the
  // second. The random shapes take their seed from the whole part of t: Random_Step holds that
  // noise for the period, Random_Pulse shows it only in the second half, and Random_Saw climbs
  // from -1 towards it, so at 3.5 it is halfway there.
  for (const Row& r : rows) {
    plain(o, r.w);
    EXPECT_NEAR(output(o, r.t)[0], r.expected, 1e-12) << int(r.w) << " at " << r.t;
  }
  // If neighbouring seeds gave the same noise, the Random_Step rows could not tell one period from
  // the next.
  EXPECT_NE(oscillator_noise(0), oscillator_noise(1));
  plain(o, Waveform::Saw);
  o->attenuation = 0;
  o->base = {30, 30, 30};
  EXPECT_NEAR(output(o, 0.4)[0], 0.3, 1e-12);  // attenuation 0 leaves only the base
}

TEST_F(Modulators, OscillatorSeedsNeverConvertOutOfRange) {
  // Converting a double to an integer type that cannot hold it is undefined in C++, so the value
  // is cut towards zero and wrapped modulo 2^32 first. 2^31 becomes the lowest i32, and one below
  // the lowest becomes the highest. NaN and infinity have no remainder and give 0.
  struct Row {
    double x;
    i32 expected;
  } rows[] = {{0, 0},
              {-1.5, -1},
              {4294967296.0 + 7, 7},
              {2147483648.0, INT32_MIN},
              {-2147483649.0, INT32_MAX},
              {NAN, 0},
              {INFINITY, 0},
              {1e300, i32(uint32_t(std::fmod(1e300, 4294967296.0)))}};
  for (const Row& r : rows) EXPECT_EQ(wrap_to_i32(r.x), r.expected) << r.x;
  auto* o = plain(add<Node_Oscillator>(), Waveform::Random_Step);
  // Each component gets a phase far beyond the integer range or no number at all, and still has to
  // produce a finite signal.
  o->phase = {1e300, NAN, -1e300};
  o->frequency = {1e30, 1, 1};
  for (double v : output(o, 1e10)) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(Modulators, DrawnWaveform) {
  auto* o = plain(add<Node_Oscillator>(), Waveform::Custom);
  // The default drawing (0, 0)-(1, 1) read right to left: +1 at p = 0.
  EXPECT_NEAR(output(o, 0)[0], 1, 1e-12);
  // The drawing is read at 1 - p and its 0 to 1 is stretched to -1 to 1: at p = 0.25 the line is
  // at 0.75, and 2 * 0.75 - 1 = 0.5.
  EXPECT_NEAR(output(o, 0.25)[0], 0.5, 1e-12);
  EXPECT_NEAR(output(o, 0.999)[0], -0.998, 1e-9);
  o->custom_waveform_positions = {};
  o->custom_waveform_values = {};
  // Without points the result is silence at 0, not the -1 that a drawn value of 0 would give.
  EXPECT_EQ(output(o, 0.3)[0], 0);
  o->custom_waveform_positions = {0.4};
  o->custom_waveform_values = {0.8};
  // A single point holds everywhere: 2 * 0.8 - 1 = 0.6.
  EXPECT_NEAR(output(o, 0.3)[0], 0.6, 1e-12);
  // Unsorted points are sorted by position; outside them the end values hold.
  o->custom_waveform_positions = {0.9, 0.1, 0.5};
  o->custom_waveform_values = {0.0, 1.0, 0.5};
  // This function mirrors its argument too but returns the drawn value unstretched. 1 - 0.3
  // therefore asks for position 0.3, halfway between (0.1, 1.0) and (0.5, 0.5), which is 0.75.
  EXPECT_NEAR(get_custom_waveform_value(o, 1 - 0.3), 0.75, 1e-12);
  EXPECT_EQ(get_custom_waveform_value(o, 1 - 0.05), 1.0);
  EXPECT_EQ(get_custom_waveform_value(o, 0.0), 0.0);
  // Arrays of different lengths: only the common points are read.
  o->custom_waveform_positions = {0.0, 1.0, 0.5};
  o->custom_waveform_values = {0.2, 0.6};
  // The third position has no value and is dropped, so the middle of (0, 0.2) and (1, 0.6) is 0.4.
  EXPECT_NEAR(get_custom_waveform_value(o, 0.5), 0.4, 1e-12);
  // A position that is not a number (a foreign file's) is passed over,
  // wherever it stands; with one number left, its point is the value.
  const double nan = std::nan("");
  // NaN compares false with everything, so leaving it in would break the ordering that a sort
  // needs. The two remaining points form a rising line, which the mirrored reading turns into 1 -
  // p.
  o->custom_waveform_positions = {nan, 1.0, 0.0, nan};
  o->custom_waveform_values = {0.9, 1.0, 0.0, 0.9};
  for (double p : {0.0, 0.25, 0.75, 1.0}) EXPECT_NEAR(get_custom_waveform_value(o, p), 1 - p, 1e-12) << p;
  o->custom_waveform_positions = {nan, 0.5};
  o->custom_waveform_values = {0.9, 0.25};
  EXPECT_EQ(get_custom_waveform_value(o, 0.3), 0.25);
}

qse::Reader reader_over(const qse::Writer& w) { return qse::make_reader(writer_bytes(w)); }

TEST_F(Modulators, OscillatorDataRoundTripsAndReplacesTheInitialPoints) {
  auto* a = add<Node_Oscillator>();
  a->custom_waveform_positions = {0.0, 0.3, 1.0};
  a->custom_waveform_values = {0.5, 0.1, 0.9};
  qse::Writer w = qse::make_writer();
  // write_data adds only the node's fields, so the caller has to open the object before it and
  // close it after.
  qse::write_object_begin(w);
  a->vtable->write_data(a, &w);
  qse::write_end(w);
  auto* b = add<Node_Oscillator>();
  // A new node already has two points. Loading must replace them, or the three stored ones would
  // be added behind.
  EXPECT_EQ(b->custom_waveform_positions, (std::vector<double>{0, 1}));
  qse::Reader r = reader_over(w);
  qse::Value v = qse::read_value(r);
  ASSERT_TRUE(std::holds_alternative<qse::Object>(v));
  b->vtable->read_data(b, &r, &std::get<qse::Object>(v));
  EXPECT_EQ(b->custom_waveform_positions, a->custom_waveform_positions);
  EXPECT_EQ(b->custom_waveform_values, a->custom_waveform_values);
  // The writer is kept until the last read, since the reader was made over its bytes.
  qse::destroy_writer(w);
}

TEST_F(Modulators, MalformedDrawnWaveformDataKeepsThePoints) {
  // Builds an object whose "custom_waveform" field holds whatever `body` writes. A second field
  // follows, so the reader has something to reach after the malformed value.
  auto write = [](auto&& body) {
    qse::Writer w = qse::make_writer();
    qse::write_object_begin(w);
    qse::write_tag_and_string(w, "custom_waveform");
    body(w);
    qse::write_tag_and_string(w, "other");
    qse::write_value(w, 3.0);
    qse::write_end(w);
    return w;
  };
  // The field is in turn a plain number, an array and an object. In the array the first point is
  // well formed and the second has three reals; the good one must not be taken over alone.
  qse::Writer cases[] = {
      write([](qse::Writer& w) { qse::write_value(w, 2.0); }),
      write([](qse::Writer& w) {
        qse::write_array_begin(w);
        qse::write_value(w, std::array<double, 2>{0.5, 0.5});
        qse::write_value(w, std::array<double, 3>{1, 2, 3});
        qse::write_end(w);
      }),
      write([](qse::Writer& w) {
        qse::write_object_begin(w);
        qse::write_end(w);
      }),
  };
  for (qse::Writer& w : cases) {
    auto* o = add<Node_Oscillator>();
    qse::Reader r = reader_over(w);
    qse::Value v = qse::read_value(r);
    o->vtable->read_data(o, &r, &std::get<qse::Object>(v));
    EXPECT_EQ(o->custom_waveform_positions, (std::vector<double>{0, 1}));
    EXPECT_EQ(o->custom_waveform_values, (std::vector<double>{0, 1}));
    // Each case owns its writer, which is released once its node has been read and checked.
    qse::destroy_writer(w);
  }
}

std::string hex(std::span<const u8> bytes) {
  std::string s;
  for (u8 b : bytes) s += fmt::format("{:02x}", b);
  return s;
}

TEST_F(Modulators, MetadataBytesArePackedLittleEndianDoubles) {
  auto* o = add<Node_Oscillator>();
  o->custom_waveform_positions = {0.0, 0.25, 1.0};
  o->custom_waveform_values = {-1.5, 1e-300, 3.141592653589793};
  Metadata_Handler h;
  o->vtable->write_metadata(o, &h);
  ASSERT_EQ(h.entries.size(), 2u);
  EXPECT_EQ(h.entries[0].key, "custom_waveform_positions");
  EXPECT_EQ(h.entries[1].key, "custom_waveform_values");
  // In the format, "<" means little-endian without padding and "d" a double of 8 bytes, so three
  // reals give 24 bytes or 48 hex digits.
  const std::string model = python(
      "import struct\n"
      "for v in ([0.0, 0.25, 1.0], [-1.5, 1e-300, 3.141592653589793]):\n"
      "    print(struct.pack('<%dd' % len(v), *v).hex())\n");
  if (model.empty()) GTEST_SKIP() << "python3 is not available";
  std::istringstream lines(model);
  std::string positions, values;
  lines >> positions >> values;
  // The span is copied out of the entry, because that entry is replaced below and the vector of
  // entries grows.
  const std::span<const u8> stored = std::get<std::span<const u8>>(h.entries[1].value);
  EXPECT_EQ(hex(std::get<std::span<const u8>>(h.entries[0].value)), positions);
  EXPECT_EQ(hex(stored), values);

  // Read back, with a trailing partial real, an entry of another kind and an
  // unknown key passed over.
  std::vector<u8> longer(stored.begin(), stored.end());
  // Now 25 bytes: three whole reals and one byte left over, which must not become a fourth value.
  longer.push_back(0xff);
  const std::vector<u8> zeros(8, 0);
  h.entries[1].value = std::span<const u8>(longer);
  // The same key again but without bytes. It must not clear the positions that the first entry has
  // supplied.
  h.entries.push_back({"custom_waveform_positions", std::monostate{}});
  h.entries.push_back({"unknown", std::span<const u8>(zeros)});
  auto* b = add<Node_Oscillator>();
  b->vtable->read_metadata(b, &h);
  EXPECT_EQ(b->custom_waveform_positions, o->custom_waveform_positions);
  EXPECT_EQ(b->custom_waveform_values, o->custom_waveform_values);
}

// ---------------------------------------------------------------- Math

TEST_F(Modulators, MathSumsLinkedInputsUnclamped) {
  auto* m = add<Node_Math>();
  EXPECT_EQ(output(m), (Signal{0, 0, 0}));
  // This value serves only while the input has no link. Once linked, the first result is 0.5 and
  // not 0.9 or 1.4.
  m->ins[0] = {0.9, 0.9, 0.9};
  for (double expected : {0.5, 1.0, 1.5}) {
    // Each pass adds one more Constant to the same pin, and the sum is allowed to go past 1.
    drive(constant({50, 50, 50}), m, 0);
    EXPECT_NEAR(output(m)[0], expected, 1e-12);
  }
}

TEST_F(Modulators, MathVariablesAndFailures) {
  auto* m = add<Node_Math>();
  // The three rows of numbers are the variables a, b and c, each with one value per component.
  m->ins = {{{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}}};
  struct Row {
    const char* expression;
    size_t component;
    double t, expected;
  } rows[] = {
      {"a", 1, 0, 0.2},
      {"A[2]", 0, 0, 0.3},
      {"b.y", 2, 0, 0.5},
      {"C.x", 0, 0, 0.7},
      {"c", 2, 0, 0.9},
      {"t", 0, 2.5, 2.5},
      {"T*2", 1, 1, 2},
      {"2*b.y - 1", 0, 0, 0},
      {"sin(t)", 0, 1, std::sin(1.0)},
      {"foo", 0, 0, 0},
      {"1/t", 2, 2, 0.5},
      {"e", 0, 0, std::exp(1.0)},
      {"pi + a[0]", 0, 0, 3.141592653589793 + 0.1},
  };
  // A bare name gives the value of the component being computed, so "a" in component 1 is 0.2,
  // while "b.y" or "A[2]" picks a fixed one. Names work in either case. An expression that cannot
  // be evaluated, such as "foo", gives 0.
  for (const Row& r : rows) {
    // The other two components are reset so that only the row's expression matters.
    m->expressions = {"0", "0", "0"};
    m->expressions[r.component] = r.expression;
    EXPECT_NEAR(output(m, r.t)[r.component], r.expected, 1e-12) << r.expression;
  }
  m->expressions = {"foo", "a.x", "1/t"};
  std::vector<std::string> list;
  m->vtable->get_parameters(m, "", &list);
  ASSERT_EQ(list.size(), 7u);
  // The message is taken from the evaluator itself, so the test does not depend on its wording.
  const std::string foo_message(expr_lang::evaluate_expression("foo").message);
  EXPECT_EQ(list[4], "#attention expressions.0 " + foo_message);
  // An expression without an error appears under its plain name, between two that carry the
  // attention prefix and a message.
  EXPECT_EQ(list[5], "expressions.1");
  EXPECT_TRUE(list[6].starts_with("#attention expressions.2 ")) << list[6];
  EXPECT_EQ(output(m, 4)[2], 0.25);  // marked, yet driving at t > 0
}

TEST_F(Modulators, MathTimeThroughATimeShift) {
  auto* m = add<Node_Math>();
  m->expressions = {"t", "t", "t"};
  auto* shift = add<Node_Time_Shift>();
  shift->offset = 0.5;
  link(m, shift, 0);
  // The Math node must see the shifted time and not the time of the outer call: 1 * 1 + 0.5 = 1.5.
  EXPECT_NEAR(output(shift, 1)[0], 1.5, 1e-12);
}

// A chain whose nodes each read the node before several times (a Math node
// through three variables of one input, a Combine node through both inputs)
// evaluates each node once per outermost read: the root below it is asked
// once per read of the top, not a power of the chain's length (which would be
// 3^10 and 2^16 here). A Math node reads each input once per run, however
// many of its names read it.
int counted_evaluations = 0;
// The node keeps a pointer to its vtable, and it lives until the fixture's destructor. The changed
// table must outlive it, so it cannot be a local of the test.
graph::Node_Vtable counted_vtable;
Signal counted_output(Node* n, double t) {
  ++counted_evaluations;
  return graph::node_constant_modulator_output(n, t);
}

TEST_F(Modulators, ChainsEvaluateEachNodeOncePerRead) {
  struct Row {
    const char* shape;
    int length;
    // Chosen so that the value passes through the chain unchanged. The Math nodes copy 0.6 as it
    // is, but each multiplying Combine squares its input, and 1 is a value that squaring leaves
    // alone.
    double root_percent;
    int reads_of_the_top;  // outermost sums when the top is evaluated
  } rows[] = {{"Math", 10, 60, 1}, {"Combine", 16, 100, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.shape);
    graph::Node_Constant* root = constant({r.root_percent, r.root_percent, r.root_percent});
    counted_vtable = *root->vtable;
    counted_vtable.modulator_output = counted_output;
    root->vtable = &counted_vtable;
    graph::Node* top = root;
    for (int i = 0; i < r.length; ++i) {
      graph::Node* next = nullptr;
      // Compared as text, since comparing two character pointers would compare addresses.
      if (r.shape == std::string_view("Math")) {
        next = add<Node_Math>();  // "a.x", "a.y", "a.z": three reads of input A
        drive(top, next, 0);
      } else {
        auto* c = add<Node_Combine>();
        c->mode = Combine_Mode::Multiply;
        c->mix = 0;
        link(top, c, 0);
        link(top, c, 1);
        next = c;
      }
      top = next;
    }
    // Reset after the chain is built, so that only the one read below is counted.
    counted_evaluations = 0;
    const Signal out = output(top, 1);
    const double v = r.root_percent / 100;
    EXPECT_EQ(out, (Signal{v, v, v}));
    // A Combine sums its inputs A and B separately, so its top node makes two outermost reads,
    // while the Math node reads its only linked input once.
    EXPECT_EQ(counted_evaluations, r.reads_of_the_top);
  }
}

// ---------------------------------------------------------------- colours

TEST_F(Modulators, ColorConstantWritesByColorKind) {
  auto* target = add<Node_Target>();
  auto* c = add<Node_Color>();
  drive(c, target, RGBA);
  update();
  EXPECT_EQ(target->rgba.r + target->rgba.g + target->rgba.b + target->rgba.a, 4);  // opaque white
  c->RGBA = {0.2, 0.4, 0.6, 0.8};
  // The same node now drives both colour kinds: rgba receives four components, and rgb the first
  // three without the alpha.
  drive(c, target, RGB);
  update();
  EXPECT_NEAR(target->rgba.a, 0.8, 1e-12);
  EXPECT_NEAR(target->rgb.r, 0.2, 1e-12);
  EXPECT_NEAR(target->rgb.g, 0.4, 1e-12);
  EXPECT_NEAR(target->rgb.b, 0.6, 1e-12);
}

TEST_F(Modulators, ColorSelectorReadsItsGradient) {
  auto* target = add<Node_Target>();
  auto* g = add<Node_Color_Gradient>();
  g->color_gradient.color_space = color_gradient::Color_Space::RGB;
  g->color_gradient.key_positions = {0, 1};
  // Opaque red at 0 and half transparent blue at 1, so a mixed-up end, channel or alpha shows in
  // the result.
  g->color_gradient.key_colors = {{1, 0, 0, 1}, {0, 0, 1, 0.5}};
  auto* s = add<Node_Color_Selector>();
  link(g, s, 0);
  link(s, target, 0);  // the static pin: not a parameter, passed over
  drive(s, target, RGBA);
  drive(s, target, RGB);
  struct Row {
    double position;
    color_gradient::Color expected;
  } rows[] = {{0, {1, 0, 0, 1}}, {100, {0, 0, 1, 0.5}}};
  for (const Row& r : rows) {
    // The position is a percentage, so 100 reads the gradient at 1.
    s->position = r.position;
    update();
    const double rgba[] = {target->rgba.r, target->rgba.g, target->rgba.b, target->rgba.a};
    const double rgb[] = {target->rgb.r, target->rgb.g, target->rgb.b};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(rgba[i], r.expected[i], 1e-9) << r.position << " " << i;
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], r.expected[i], 1e-9) << r.position << " " << i;
  }
  // The target still holds the blue of the last row, whose components sum to 1.5. The selector
  // must overwrite it with zeros when its gradient is gone, not leave it.
  unlink_pin(g->outputs[0], s->inputs[0]);
  update();
  EXPECT_EQ(target->rgba.r + target->rgba.g + target->rgba.b + target->rgba.a, 0);
}

// Selectors keep a gradient's keys in order from one update to the next; an
// edit of the keys in place between updates is followed at the next one.
TEST_F(Modulators, ColorSelectorsFollowTheirGradientsEdits) {
  auto* g = add<Node_Color_Gradient>();
  color_gradient::Color_Gradient& keys = g->color_gradient;
  keys.color_space = color_gradient::Color_Space::RGB;
  // Stored out of order on purpose: by position the keys are red at 0.1, green at 0.5 and blue at
  // 0.9.
  keys.key_positions = {0.9, 0.1, 0.5};
  keys.key_colors = {{0, 0, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  struct Reader {
    Node_Target* target;
    Node_Color_Selector* selector;
  };
  std::vector<Reader> readers;
  // Four selectors share the one gradient, and their positions lie before, between and after the
  // keys.
  for (double position : {5.0, 30.0, 70.0, 95.0}) {
    auto* target = add<Node_Target>();
    auto* s = add<Node_Color_Selector>();
    s->position = position;
    link(g, s, 0);
    drive(s, target, RGBA);
    readers.push_back({target, s});
  }
  // The edits build on each other, as all of them change the same gradient. The first does nothing
  // and gives every selector an order to keep. The second moves red from 0.1 to 0.8, which makes
  // the order green, red, blue. The last leaves four colours with a single position.
  const std::function<void(color_gradient::Color_Gradient&)> edits[] = {
      [](color_gradient::Color_Gradient&) {},
      [](color_gradient::Color_Gradient& k) { k.key_positions[1] = 0.8; },  // the first key moves past the middle
      [](color_gradient::Color_Gradient& k) { k.key_colors[2] = {1, 1, 1, 0.5}; },
      [](color_gradient::Color_Gradient& k) {
        k.key_positions.push_back(0.3);
        k.key_colors.push_back({0.2, 0.2, 0.2, 1});
      },
      [](color_gradient::Color_Gradient& k) { k.key_positions = {0.4}; },  // fewer positions than colours
  };
  for (size_t e = 0; e < std::size(edits); ++e) {
    // Changes the vectors directly and tells no one, so the update has to notice the edit by
    // itself.
    edits[e](keys);
    update();
    for (const Reader& r : readers) {
      // The reference is computed afresh from the current keys. The comparison is exact, so the
      // kept order must lead to the very same arithmetic.
      const color_gradient::Color expected = color_gradient::get_color(keys, r.selector->position / 100);
      const double got[] = {r.target->rgba.r, r.target->rgba.g, r.target->rgba.b, r.target->rgba.a};
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], expected[i]) << "edit " << e << ", at " << r.selector->position;
    }
  }
}

TEST_F(Modulators, ColorSelectorOnANonColorParameterIsABrokenInvariant) {
  auto* target = add<Node_Target>();
  auto* s = add<Node_Color_Selector>();
  // The pin lists refuse this link; it is made by hand, as a foreign file could.
  Input_Pin* pin = add_parameter_pin(target, LEVEL);
  // A link is recorded at both of its ends, so both lists have to be filled by hand.
  s->outputs[0]->outputs.push_back(pin);
  pin->inputs.push_back(s->outputs[0]);
  // The update is called directly, without the graph. The message names the target's label and the
  // index of the parameter, 0 for LEVEL.
  EXPECT_DEATH(node_color_selector_update(s), "bad generic type for parameter Target:0");
}

TEST_F(Modulators, GradientDataAndMetadataRoundTrip) {
  auto* a = add<Node_Color_Gradient>();
  EXPECT_EQ(a->color_gradient.color_space, color_gradient::Color_Space::RGB);
  // Differs from the initial RGB, so that a colour space lost in storage would be seen. The
  // positions are out of order and must come back in the order given.
  a->color_gradient.color_space = color_gradient::Color_Space::OKLab;
  a->color_gradient.key_positions = {0.7, 0.2};
  a->color_gradient.key_colors = {{0.1, 0.2, 0.3, 0.4}, {0.5, 0.6, 0.7, 0.8}};
  qse::Writer w = qse::make_writer();
  qse::write_object_begin(w);
  a->vtable->write_data(a, &w);
  qse::write_end(w);
  auto* b = add<Node_Color_Gradient>();
  qse::Reader r = reader_over(w);
  qse::Value v = qse::read_value(r);
  b->vtable->read_data(b, &r, &std::get<qse::Object>(v));
  EXPECT_EQ(b->color_gradient.color_space, color_gradient::Color_Space::OKLab);
  EXPECT_EQ(b->color_gradient.key_positions, a->color_gradient.key_positions);
  EXPECT_EQ(b->color_gradient.key_colors, a->color_gradient.key_colors);
  qse::destroy_writer(w);

  Metadata_Handler h;
  a->vtable->write_metadata(a, &h);
  ASSERT_EQ(h.entries.size(), 2u);
  EXPECT_EQ(h.entries[0].key, "key_positions");
  // Two positions of 8 bytes make 16, and two colours of four doubles make 64. The colour space
  // has no entry here, so it is not compared for the node read from metadata.
  EXPECT_EQ(std::get<std::span<const u8>>(h.entries[0].value).size(), 16u);
  EXPECT_EQ(h.entries[1].key, "key_colors");
  EXPECT_EQ(std::get<std::span<const u8>>(h.entries[1].value).size(), 64u);
  auto* c = add<Node_Color_Gradient>();
  c->vtable->read_metadata(c, &h);
  EXPECT_EQ(c->color_gradient.key_positions, a->color_gradient.key_positions);
  EXPECT_EQ(c->color_gradient.key_colors, a->color_gradient.key_colors);
}

TEST_F(Modulators, GradientMetadataOfUnevenCounts) {
  auto* g = add<Node_Color_Gradient>();
  std::vector<double> reals(12, 0.25);
  // A colour takes 32 bytes, so 70 bytes hold two and a rest of 6.
  const std::span<const u8> colors = reals_to_temp_bytes(reals).first(70);  // two colours and 6 stray bytes
  Metadata_Handler h;
  h.entries = {{"key_positions", reals_to_temp_bytes(std::vector<double>{0.1, 0.5, 0.9})}, {"key_colors", colors}};
  g->vtable->read_metadata(g, &h);
  // Positions and colours must stay paired. With three positions but only two whole colours, the
  // third position is dropped.
  EXPECT_EQ(g->color_gradient.key_colors.size(), 2u);
  EXPECT_EQ(g->color_gradient.key_positions, (std::vector<double>{0.1, 0.5}));
}

// ---------------------------------------------------------------- records

TEST_F(Modulators, RecordDescriptionsEqualTheDebugInformation) {
  if (const std::string why = test_support::pahole_missing(); !why.empty()) GTEST_SKIP() << why;
  // The kinds to compare are listed by hand, so a new kind is covered only once it is added here.
  const Type_Id records[] = {type_of<Node_Constant>(),       type_of<Node_Combine>(),       type_of<Node_Time_Shift>(),
                             type_of<Node_Cycle>(),          type_of<Node_Adsr>(),          type_of<Node_Oscillator>(),
                             type_of<Node_Math>(),           type_of<Node_Midi>(),          type_of<Node_Color>(),
                             type_of<Node_Color_Selector>(), type_of<Node_Color_Gradient>()};
  std::vector<std::string> names;
  auto plain_name = [](Type_Id t) {
    std::string n(t->name);
    // Cuts the name at the first parenthesis to get the plain name used for the lookup; a name
    // without one stays whole, because substr accepts npos as a length.
    return n.substr(0, n.find('('));
  };
  for (Type_Id t : records) names.push_back(plain_name(t));
  auto layouts = test_support::pahole_layouts(names, "node");
  for (Type_Id t : records) {
    // Checked first, because operator[] would quietly insert an empty layout for a missing name.
    ASSERT_TRUE(layouts.count(plain_name(t))) << plain_name(t);
    EXPECT_EQ(layouts[plain_name(t)], dump_record_layout(t)) << plain_name(t);
  }
}

}  // namespace
