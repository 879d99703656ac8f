#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "graph/parameter.h"
#include "graph/random.h"
#include "param_nodes.h"

using namespace graph;

namespace {

struct Params : ::testing::Test {
  Kinds_Registry t;
  Node_Kinds* n = new_node<Node_Kinds>(&t.registry);

  ~Params() override {
    delete_node(n);
    temp_reset();
  }
  void exponent(f64 e) { t.kinds_info.parameters[P_REAL].exponent = e; }
  void bounds(f64 lo, f64 hi) { n->bounds_overrides[P_REAL] = {lo, hi}; }
  f64 read(f64 v) {
    n->real = v;
    return get_component_as_normalized_f64(n, P_REAL, 0);
  }
  f64 write(f64 x) {
    set_component_from_normalized_f64(n, P_REAL, 0, x);
    return n->real;
  }
};

}  // namespace

TEST_F(Params, NumericReadAndWriteRules) {
  struct Row {
    f64 lo, hi, e;
    bool reading;  // else writing
    f64 in, out;
  };
  const Row rows[] = {
      {0, 100, 2, true, 25, 0.5},
      {0, 100, 2, false, 0.5, 25},
      {-10, 10, 1, true, 0, 0.5},
      {-10, 10, 1, true, -5, 0.25},
      {-10, 10, 1, true, 10, 1.0},
      {-2, 8, 1, true, -1, 0.1},
      {-2, 8, 1, true, 0, 0.2},
      {-2, 8, 1, true, 4, 0.6},
      {-2, 8, 1, false, 0.6, 4},
      {-2, 8, 2, true, 4, 0.2 + 0.8 * std::sqrt(0.5)},
      {-2, 8, 2, false, 0.6, 2},
      {0, 10, 1, true, 20, 2.0},  // reading does not clamp
      {0, 10, 1, false, 2.0, 10},  // writing does
      {0, 10, 1, false, -1, 0},
      // Degenerate bounds give their end points, not NaN.
      {-10, 0, 1, true, 0, 1},
      {-10, 0, 2, false, 1.0, 0},
      {-10, 0, 1, true, -5, 0.5},
      {5, 5, 1, true, 7, 0},
      {5, 5, 2, false, 0.7, 5},
      // Below a non-negative minimum, mirrored rather than NaN.
      {0, 10, 2, true, -2.5, -0.5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "[" << r.lo << ", " << r.hi << "] e " << r.e << (r.reading ? " read " : " write ")
                                    << r.in);
    exponent(r.e);
    bounds(r.lo, r.hi);
    EXPECT_NEAR(r.reading ? read(r.in) : write(r.in), r.out, 1e-12);
  }
}

TEST_F(Params, InsideTheBoundsTheTwoDirectionsAreInverse) {
  for (f64 e : {0.25, 1.0, 2.0, 4.0}) {
    exponent(e);
    for (auto [lo, hi] : {std::array<f64, 2>{-2, 8}, {0, 10}, {-10, 10}, {3, 7}}) {
      bounds(lo, hi);
      for (f64 v = lo; v <= hi; v += (hi - lo) / 16) EXPECT_NEAR(write(read(v)), v, 1e-9 * (hi - lo)) << lo << " " << e;
    }
  }
}

TEST(Normalised, NoNaNFromAnyBoundsValueOrExponent) {
  const std::array<f64, 2> bounds[] = {{-10, 0}, {0, 0}, {5, 5}, {0, 10}, {-2, 8}};
  for (auto [lo, hi] : bounds)
    for (f64 e : {0.25, 1.0, 2.0, 4.0})
      for (int v = -20; v <= 20; ++v) {
        EXPECT_FALSE(std::isnan(value_to_normalized(v, lo, hi, e))) << lo << " " << hi << " " << e << " " << v;
        EXPECT_FALSE(std::isnan(normalized_to_value(v / 10.0, lo, hi, e))) << lo << " " << hi << " " << e << " " << v;
      }
}

TEST_F(Params, BooleansAndEnumerationsUseBands) {
  struct Row {
    Tri member;
    f64 reads;
  };
  for (Row r : {Row{Tri::First, 5.0 / 6}, Row{Tri::Second, 0.5}, Row{Tri::Random_Saw, 1.0 / 6}}) {
    n->tri = r.member;
    EXPECT_NEAR(get_component_as_normalized_f64(n, P_TRI, 0), r.reads, 1e-12);
  }
  struct Write {
    f64 x;
    Tri member;
  };
  for (Write w : {Write{1.0, Tri::First}, Write{0.5, Tri::Second}, Write{0.0, Tri::Random_Saw},
                  Write{-0.5, Tri::Random_Saw}, Write{2.0, Tri::First}}) {
    set_component_from_normalized_f64(n, P_TRI, 0, w.x);
    EXPECT_EQ(n->tri, w.member) << w.x;
  }
  set_component_from_normalized_f64(n, P_FLAG, 0, 0.5);
  EXPECT_TRUE(n->flag);
  EXPECT_EQ(get_component_as_normalized_f64(n, P_FLAG, 0), 1.0);
  set_component_from_normalized_f64(n, P_FLAG, 0, 0.4999);
  EXPECT_FALSE(n->flag);
  EXPECT_EQ(get_component_as_normalized_f64(n, P_FLAG, 0), 0.0);
}

TEST_F(Params, IntegersAreStoredWithTheFieldsOwnWidth) {
  i64 wide = (1ll << 40) + 2;
  set_parameter_integer(n, P_HUGE, wide);
  i64 stored;
  std::memcpy(&stored, &n->huge, 8);
  EXPECT_EQ(stored, wide);
  set_parameter_integer(n, P_TRI, 2);
  EXPECT_EQ(n->tri, Tri::Random_Saw);
  // Neither an integer nor an enumeration: unchanged.
  n->real = 1.5;
  set_parameter_integer(n, P_REAL, 7);
  EXPECT_EQ(n->real, 1.5);
  // A wide enumeration's band is written with all eight bytes too.
  std::memset(&n->huge, 0xFF, 8);
  set_component_from_normalized_f64(n, P_HUGE, 0, 0.0);
  EXPECT_EQ(n->huge, Huge::Giant);
}

TEST_F(Params, KindsComponentsAndNormalisedView) {
  struct Row {
    i64 index;
    i64 components;
    bool view;
  };
  const Row rows[] = {
      {P_REAL, 1, true},    {P_INTEGER, 1, true},  {P_PAIR, 2, true},       {P_IPAIR, 2, true},
      {P_MMF, 2, true},     {P_MMI, 2, true},      {P_DIMS, 2, true},       {P_TRIPLE, 3, true},
      {P_ITRIPLE, 3, true}, {P_RGB, 3, true},      {P_RGB_GRAD, 3, true},   {P_QUAD, 4, true},
      {P_RGBA, 4, true},    {P_RGBA_GRAD, 4, true}, {P_FLAG, 1, true},      {P_TRI, 1, true},
      {P_HUGE, 1, true},    {P_TEXT, 1, false},    {P_BOOLS, 1, false},     {P_IQUAD, 1, false},
  };
  for (const Row& r : rows) {
    const Parameter_Info* p = get_parameter_info(n->info, r.index);
    SCOPED_TRACE(p->name);
    EXPECT_EQ(get_parameter_component_count(n, r.index), r.components);
    EXPECT_EQ(has_normalized_view(p->type()), r.view);
    // Registration withholds overrides from the kinds without a view.
    EXPECT_EQ(p->no_overrides, !r.view);
  }
  EXPECT_EQ(get_generic_type(type_of<Tri>()), type_of<Parameter_Enum>());
  EXPECT_EQ(get_generic_type(type_of<Image_Dimensions>()), (type_of<std::array<f64, 2>>()));
}

TEST_F(Params, NormalisedViewOfATextIsABrokenInvariant) {
  EXPECT_DEATH(get_component_as_normalized_f64(n, P_TEXT, 0), "unhandled generic type string");
  EXPECT_DEATH(set_component_from_normalized_f64(n, P_IQUAD, 0, 0.5), "unhandled generic type \\[4\\]Integer");
}

TEST_F(Params, ComponentNames) {
  using L = std::vector<std::string>;
  auto names = [&](i64 i) {
    auto s = get_parameter_component_names(n, i);
    return L(s.begin(), s.end());
  };
  EXPECT_EQ(names(P_RGBA), (L{"R", "G", "B", "A"}));
  EXPECT_EQ(names(P_RGB_GRAD), (L{"R", "G", "B"}));
  EXPECT_EQ(names(P_ITRIPLE), (L{"X", "Y", "Z"}));  // through its generic type
  EXPECT_EQ(names(P_IPAIR), (L{"X", "Y"}));
  EXPECT_EQ(names(P_DIMS), (L{"W", "H"}));  // a named kind, not a plain pair
  EXPECT_EQ(names(P_MMF), (L{"Min", "Max"}));
  EXPECT_EQ(names(P_MMI), (L{"Min", "Max"}));
  EXPECT_EQ(names(P_REAL), L{});
  EXPECT_EQ(names(P_QUAD), L{});
  EXPECT_EQ(names(P_TRI), L{});
  t.kinds_info.parameters[P_RGB].component_labels = {"Hue", "Sat", "Val"};
  EXPECT_EQ(names(P_RGB), (L{"Hue", "Sat", "Val"}));
  EXPECT_EQ(parameter_component_labels().size(), 10u);
}

TEST_F(Params, EnumerationDisplayStrings) {
  EXPECT_EQ(get_parameter_enum_strings(n, P_TRI), (std::vector<std::string>{"First", "Second", "Random Saw"}));
  t.kinds_info.parameters[P_TRI].enum_names = {{1, "The second"}};
  EXPECT_EQ(get_parameter_enum_string(n, P_TRI, 1), "The second");
  EXPECT_EQ(get_parameter_enum_info(n, P_TRI), type_of<Tri>());
  EXPECT_DEATH(get_parameter_enum_info(n, P_REAL), "Invalid type assertion from f64 to enum");
}

TEST_F(Params, TimelineText) {
  bounds(0, 100);
  g_value_axis_parameter = {n, P_REAL};
  EXPECT_EQ(parameter_value_to_string(0.5), "50 %");
  EXPECT_EQ(parameter_value_to_string(1.5), "100 %");
  EXPECT_EQ(parameter_value_to_string(1.0 / 3), "33.33 %");  // read off an axis: short
  EXPECT_EQ(parameter_value_to_string(0.000123456), "0.01235 %");
  bounds(0, 100000);
  EXPECT_EQ(parameter_value_to_string(0.123456), "12346 %");
  bounds(0, 100);
  g_value_axis_parameter = {n, P_FLAG};
  EXPECT_EQ(parameter_value_to_string(0.5), "true");
  EXPECT_EQ(parameter_value_to_string(0.2), "false");
  g_value_axis_parameter = {n, P_TRI};
  EXPECT_EQ(parameter_value_to_string(0.0), "Random Saw");
  EXPECT_EQ(parameter_value_to_string(0.9), "First");
  g_value_axis_parameter = {n, P_TEXT};
  EXPECT_EQ(parameter_value_to_string(0.5), "");
  g_value_axis_parameter = {};
}

TEST_F(Params, Randomisation) {
  seed_default_random(7);
  for (int i = 0; i < 200; ++i) {
    randomize_parameter(n, P_MMF);
    randomize_parameter(n, P_MMI);
    ASSERT_LE(n->mmf.min, n->mmf.max);
    ASSERT_LE(n->mmi.min, n->mmi.max);
  }
  randomize_parameter(n, P_RGBA);
  EXPECT_NE(n->rgba.r, 0.1);
  EXPECT_NE(n->rgba.g, 0.2);
  EXPECT_NE(n->rgba.b, 0.3);
  EXPECT_NE(n->rgba.a, 0.4);
  int trues = 0;
  std::array<int, 3> members{};
  for (int i = 0; i < 3000; ++i) {
    randomize_parameter(n, P_FLAG);
    randomize_parameter(n, P_TRI);
    trues += n->flag;
    ++members[size_t(n->tri)];
  }
  EXPECT_NEAR(trues, 1500, 150);
  for (int c : members) EXPECT_NEAR(c, 1000, 150);
  // Kinds without a normalised view stay as they were.
  randomize_parameter(n, P_TEXT);
  randomize_parameter(n, P_BOOLS);
  randomize_parameter(n, P_IQUAD);
  EXPECT_EQ(n->text, "hello");
  EXPECT_EQ(n->bools, (std::array<bool, 3>{true, false, true}));
  EXPECT_EQ(n->iquad[3].value, 4);
}

TEST_F(Params, Copies) {
  Node_Kinds* other = new_node<Node_Kinds>(&t.registry);
  n->text = std::string(100, 'x');  // beyond any small-string buffer
  n->rgb = {0.7, 0.8, 0.9};
  copy_parameter(n, other, P_TEXT);
  copy_parameter(n, other, P_RGB);
  n->text[0] = 'y';
  EXPECT_EQ(other->text, std::string(100, 'x'));
  EXPECT_EQ(other->rgb.b, 0.9);
  copy_parameter(n, n, P_TEXT);
  EXPECT_EQ(n->text[0], 'y');

  // Real to colour: red from the real, green and blue to their minimum.
  n->real = 2.5;  // 0.25 of [0, 10]
  copy_parameter_normalized(n, P_REAL, other, P_RGB);
  EXPECT_DOUBLE_EQ(other->rgb.r, 0.25);
  EXPECT_EQ(other->rgb.g, 0.0);
  EXPECT_EQ(other->rgb.b, 0.0);
  // Across different bounds: the same place in each range.
  n->pair = {5, 10};
  copy_parameter_normalized(n, P_PAIR, other, P_DIMS);
  EXPECT_DOUBLE_EQ(other->dims.w.value, 2048);
  EXPECT_DOUBLE_EQ(other->dims.h.value, 4096);
  delete_node(other);
}
