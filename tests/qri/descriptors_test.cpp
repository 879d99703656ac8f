// The one-word descriptors of uniforms, storage buffers and stage in/outs,
// and the literals of initial values.
#include <gtest/gtest.h>

#include "qri/descriptors.h"
#include "qri_test_support.h"

namespace {

using namespace qri;

const File g_file = qri_test::file_of("", "d.glsl");
const Preprocessor_Location g_loc{&g_file, 7, 0};

// Runs a parser and returns its result with the messages it logged (their
// location prefix removed).
template <typename F>
auto run(F&& parse) {
  // The recorder has to exist before the parser runs, and it lives until the messages are copied
  // out.
  test_support::Log_Recorder log;
  auto result = parse();
  std::vector<std::string> messages;
  for (const std::string& e : log.errors()) {
    EXPECT_TRUE(e.starts_with("d.glsl:7:0: ")) << e;
    // The prefix is 12 characters long: 6 for the file name and 6 for ":7:0: ". Changing g_file or
    // g_loc means changing this number too.
    messages.push_back(e.substr(12));
  }
  return std::make_pair(result, messages);
}

// Builds the expected access value from exactly the flags given. Nothing is added by default, so a
// case has to list RESTRICT itself wherever the parser adds it.
Value_Access access(std::initializer_list<Value_Access_Flag> a, std::initializer_list<Value_Memory_Flag> m) {
  Value_Access v;
  for (auto f : a) v.access.add(f);
  for (auto f : m) v.memory.add(f);
  return v;
}

TEST(Descriptors, UniformKindsThatParse) {
  using R = Value_Access_Flag;
  using M = Value_Memory_Flag;
  // RESTRICT is part of the result unless the text says "mayalias", which takes it away and adds
  // no flag of its own. The letters of the access mode may come in either order: "wr" and "rw"
  // both mean read and write.
  const struct {
    const char* text;
    Value_Properties expected;
  } cases[] = {
      {"mat4x4", {Value_Kind::MAT4X4, std::nullopt, std::nullopt}},
      {"bool", {Value_Kind::BOOL, std::nullopt, std::nullopt}},
      {"sampler2D(rgba_unorm8)", {Value_Kind::SAMPLER2D, Texture_Format::RGBA_UNORM8, std::nullopt}},
      {"samplerCM(d32f)", {Value_Kind::SAMPLERCM, Texture_Format::D32F, std::nullopt}},
      {"image2D(r_f16:r)", {Value_Kind::IMAGE2D, Texture_Format::R_F16, access({R::READ}, {M::RESTRICT})}},
      {"image3D(rgba_f32:wr)", {Value_Kind::IMAGE3D, Texture_Format::RGBA_F32, access({R::READ, R::WRITE}, {M::RESTRICT})}},
      {"image2D(r_f16:rw(coherent+volatile))",
       {Value_Kind::IMAGE2D, Texture_Format::R_F16,
        access({R::READ, R::WRITE}, {M::COHERENT, M::VOLATILE, M::RESTRICT})}},
      {"imageCM(rg_u8:w(mayalias))", {Value_Kind::IMAGECM, Texture_Format::RG_U8, access({R::WRITE}, {})}},
      // Text after the last ")" is not read.
      {"image1D(r_u8:r)(", {Value_Kind::IMAGE1D, Texture_Format::R_U8, access({R::READ}, {M::RESTRICT})}},
  };
  for (const auto& c : cases) {
    auto [result, messages] = run([&] { return parse_value_properties(g_loc, c.text); });
    // This has to be an ASSERT, because the next line dereferences the result. On failure it shows
    // the first logged message as the likely reason.
    ASSERT_TRUE(result) << c.text << ": " << (messages.empty() ? "" : messages[0]);
    EXPECT_EQ(*result, c.expected) << c.text;
    EXPECT_TRUE(messages.empty());
  }
}

// The messages are listed in the order they are logged, since one text can give more than one.
struct Failure {
  const char* text;
  std::vector<std::string> messages;
};

// The opening "(" and the last ")" mark off the parameters, and ":" parts the format from the
// access mode. In "image2D(r_f16)x:r" the format is therefore everything up to the colon,
// "r_f16)x", and the message quotes it in full.
TEST(Descriptors, UniformKindsThatFail) {
  const Failure cases[] = {
      {"sampler2D", {"Uniform kind \"sampler2D\" requires texture format"}},
      {"image2D", {"Uniform kind \"image2D\" requires texture format and access descriptor"}},
      {"samplerCube", {"Unknown uniform kind \"samplerCube\""}},
      {"float)", {"Unexpected closing ')'"}},
      {"image2D(r_f16", {"Missing closing ')'"}},
      {"image2D(r_f16)", {"Expected ':' proceeding image format"}},
      {"sampler2D(r_f16:r)", {"Uniform kind \"sampler2D\" cannot have an access qualifier"}},
      {"mat4x4(r_f16)", {"Uniform kind \"mat4x4\" isn't parameterizable"}},
      {"sampler2D(rgb8)", {"Unknown texture format \"rgb8\""}},
      {"image2D(r_f16:x)", {"Unknown access mode \"x\""}},
      {"image2D(r_f16:)", {"Unknown access mode \"\""}},
      {"image2D(r_f16:r())", {"Expected one or more memory qualifiers"}},
      {"image2D(r_f16:r(+coherent))", {"Expected memory qualifier proceeding '+'"}},
      {"image2D(r_f16:r(coherent+))", {"Expected memory qualifier proceeding '+'"}},
      {"image2D(r_f16:r(coherent++volatile))", {"Expected memory qualifier proceeding '+'"}},
      {"image2D(r_f16:r(mayalias+mayalias))", {"Duplicate qualifier \"mayalias\""}},
      {"image2D(r_f16:r(coherent+coherent))", {"Duplicate qualifier \"coherent\""}},
      {"image2D(r_f16:r(fast))", {"Unknown memory qualifier \"fast\""}},
      // Wrong in both parts: both are reported.
      {"image2D(r_f16:x(fast))", {"Unknown access mode \"x\"", "Unknown memory qualifier \"fast\""}},
      // Marks in odd places give a message without reading outside the word.
      {"sampler2D)x(", {"Unknown uniform kind \"sampler2D)x\""}},
      {"image2D(r_f16)x:r", {"Unknown texture format \"r_f16)x\""}},
      {"image2D(r_f16:r(coherent", {"Missing closing ')'"}},
      {"image2D()", {"Expected ':' proceeding image format"}},
      {"image2D(:r)", {"Unknown texture format \"\""}},
  };
  for (const Failure& c : cases) {
    auto [result, messages] = run([&] { return parse_value_properties(g_loc, c.text); });
    EXPECT_FALSE(result) << c.text;
    // The whole list is compared, so an extra message after the first fault fails the case as
    // surely as a missing one.
    EXPECT_EQ(messages, c.messages) << c.text;
  }
}

TEST(Descriptors, StorageBuffersAndInOuts) {
  // The number in the definition tells three forms apart: -1 for empty brackets, 0 for no
  // brackets, and otherwise the array size. As 0 already means "no array", the text "float[0]" is
  // refused as malformed. The size is read as an integer literal, so 0x10 gives 16, and text after
  // the closing bracket isn't read.
  const struct {
    const char* text;
    std::optional<Storage_Buffer_Definition> expected;
    std::vector<std::string> messages;
  } buffers[] = {
      {"float[]", Storage_Buffer_Definition{Storage_Buffer_Kind::FLOAT, -1}, {}},
      {"uvec4", Storage_Buffer_Definition{Storage_Buffer_Kind::UVEC4, 0}, {}},
      {"draw_indirect[16]", Storage_Buffer_Definition{Storage_Buffer_Kind::DRAW_INDIRECT, 16}, {}},
      {"float[0x10]x", Storage_Buffer_Definition{Storage_Buffer_Kind::FLOAT, 16}, {}},
      {"float[0]", std::nullopt, {"Malformed array size \"0\""}},
      {"float[n]", std::nullopt, {"Malformed array size \"n\""}},
      {"float[4", std::nullopt, {"Expected closing ']'"}},
      {"float]", std::nullopt, {"Unexpected ']'"}},
      {"float][", std::nullopt, {"Unknown storage buffer kind \"float]\""}},
      {"float[]]", Storage_Buffer_Definition{Storage_Buffer_Kind::FLOAT, -1}, {}},
      {"double[]", std::nullopt, {"Unknown storage buffer kind \"double\""}},
      {"mat4", std::nullopt, {"Unknown storage buffer kind \"mat4\""}},
  };
  for (const auto& c : buffers) {
    auto [result, messages] = run([&] { return parse_storage_buffer_definition(g_loc, c.text); });
    EXPECT_EQ(result, c.expected) << c.text;
    EXPECT_EQ(messages, c.messages) << c.text;
  }
  // An interpolant in parentheses is optional, and its absence is kept as nullopt and not replaced
  // by a default, so a caller can tell "not given" from a written choice.
  const struct {
    const char* text;
    std::optional<InOut> expected;
    std::vector<std::string> messages;
  } inouts[] = {
      {"float(flat)", InOut{Shader_InOut_Kind::FLOAT, Shader_InOut_Interpolant_Kind::FLAT}, {}},
      {"vec2", InOut{Shader_InOut_Kind::VEC2, std::nullopt}, {}},
      {"uvec3(noperspective)", InOut{Shader_InOut_Kind::UVEC3, Shader_InOut_Interpolant_Kind::NOPERSPECTIVE}, {}},
      {"vec2(sharp)", std::nullopt, {"Unknown interpolant \"sharp\" in output"}},
      {"mat4", std::nullopt, {"Unknown inout kind \"mat4\" in output"}},
      {"vec2)(", std::nullopt, {"Unknown inout kind \"vec2)\" in output"}},
      {"vec2)", std::nullopt, {"Unexpected closing ')'"}},
      {"vec2(flat", std::nullopt, {"Expected closing ')'"}},
  };
  for (const auto& c : inouts) {
    // The last argument names the direction and only shows up in the "Unknown ..." messages; the
    // messages about parentheses do without it.
    auto [result, messages] = run([&] { return parse_inout(g_loc, c.text, "output"); });
    EXPECT_EQ(result, c.expected) << c.text;
    EXPECT_EQ(messages, c.messages) << c.text;
  }
}

TEST(Descriptors, Literals) {
  // The prefixes 0b, 0o, 0d, 0z and 0x select base 2, 8, 10, 12 and 16, in lower case only. Thus
  // "0z1B" is 1 * 12 + 11 = 23. Underscores between digits are skipped, but at least one digit has
  // to remain.
  const struct {
    const char* text;
    std::optional<int64_t> value;
  } ints[] = {
      {"0", 0},       {"16", 16},       {"0x10", 16},   {"0X10", std::nullopt}, {"1_000", 1000}, {"-0b101", -5},
      {"+0o17", 15},  {"0z1B", 23},     {"0d99", 99},   {"0x", std::nullopt},   {"", std::nullopt},
      {"-", std::nullopt}, {"12a", std::nullopt}, {"_", std::nullopt},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}, {"0x1_0000_0000_0000_0000", std::nullopt},
  };
  // Both ends of the range are covered. The magnitude of INT64_MIN is one larger than INT64_MAX,
  // so the sign has to be known before a value is judged too large. An overflow gives nullopt, not
  // a wrapped number.
  for (const auto& c : ints) EXPECT_EQ(read_signed_literal(c.text), c.value) << c.text;
  EXPECT_EQ(read_unsigned_literal("18446744073709551615"), UINT64_MAX);
  // A minus sign is refused here, where a plain conversion would wrap -1 to the largest value.
  EXPECT_EQ(read_unsigned_literal("-1"), std::nullopt);
  EXPECT_EQ(read_float_literal("-1.5e2"), -150.0);
  EXPECT_EQ(read_float_literal("+.5"), 0.5);
  EXPECT_TRUE(std::isinf(*read_float_literal("-Infinity")));
  // NaN compares unequal even to itself, so the check has to use isnan and can't compare values.
  EXPECT_TRUE(std::isnan(*read_float_literal("NaN")));
  // Some of these would pass strtod, such as "nan(1)" and the hexadecimal "0x1p3", so the reader
  // is stricter than the C library.
  for (const char* bad : {"", "1.5f", "--1", "+-1", "nan(1)", "0x1p3"}) EXPECT_EQ(read_float_literal(bad), std::nullopt) << bad;

  // The cases fix the stored type as well as the value: INT and SAMPLER2D give int32_t, UINT gives
  // uint32_t, FLOAT gives float and BOOL gives bool. A sampler's initial value is a plain integer
  // like that of an INT.
  const struct {
    const char* text;
    Value_Kind kind;
    std::optional<Technique_Uniform_Variant> value;
    const char* message;
  } variants[] = {
      {"0x10", Value_Kind::INT, Technique_Uniform_Variant{int32_t{16}}, nullptr},
      {"3", Value_Kind::SAMPLER2D, Technique_Uniform_Variant{int32_t{3}}, nullptr},
      {"4294967295", Value_Kind::INT, Technique_Uniform_Variant{int32_t{-1}}, nullptr},  // the low 32 bits
      {"1_000", Value_Kind::UINT, Technique_Uniform_Variant{uint32_t{1000}}, nullptr},
      {"0.25", Value_Kind::FLOAT, Technique_Uniform_Variant{0.25f}, nullptr},
      {"true", Value_Kind::BOOL, Technique_Uniform_Variant{true}, nullptr},
      {"x", Value_Kind::INT, std::nullopt, "Malformed signed integer literal \"x\""},
      {"-1", Value_Kind::UINT, std::nullopt, "Malformed unsigned integer literal \"-1\""},
      {"1.0.0", Value_Kind::FLOAT, std::nullopt, "Malformed floating-point literal \"1.0.0\""},
      {"TRUE", Value_Kind::BOOL, std::nullopt, "Malformed boolean literal \"TRUE\""},
      {"0", Value_Kind::VEC4, std::nullopt, "Unimplemented"},
      {"0", Value_Kind::MAT4X3, std::nullopt, "Unimplemented"},
  };
  for (const auto& c : variants) {
    auto [result, messages] = run([&] { return parse_uniform_variant(g_loc, c.text, c.kind); });
    EXPECT_EQ(result, c.value) << c.text;
    // A null message in the table stands for an empty list: a value that parses must not log
    // anything.
    EXPECT_EQ(messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}) << c.text;
  }
}

}  // namespace
