// The technique mode: placement, the directive handler, the records it
// fills, the end-of-file checks, the parse-time bounds and teardown.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "qri_test_support.h"

namespace {

using qri::Shader_Kind;
using qri::Technique;
using qri::Technique_Configuration_Kind;
using qri_test::technique_from;

// Joins lines with "\n"; a line starting with "@" is a directive
// ("@name t" is "#pragma QVX name t").
std::string lines(std::initializer_list<std::string> in) {
  std::string out;
  for (const std::string& l : in) out += (l.starts_with("@") ? "#pragma QVX " + l.substr(1) : l) + "\n";
  return out;
}

// The slot of that kind must be filled, as it is dereferenced unchecked; a kind the technique does
// not declare has an empty slot.
const qri::Technique_Shader_Definition& shader(const Technique& t, Shader_Kind k) { return *t.shaders[size_t(k)]; }

TEST(Technique, AWholeTechniqueFillsItsRecords) {
  auto p = technique_from(lines({
      "@name fill",                                                        // 1
      "@configuration variant FOR_F16",                                    // 2
      "@specialize FOR_F16 USE_R",                                         // 3
      "@configuration sequence FOR_SEQ",                                   // 4
      "@specialize FOR_SEQ SEQ_I 4",                                       // 5
      "@uniform image2D(r_f16:r) u_r_f16 when FOR_F16 && USE_R",           // 6
      "@uniform sampler2D(rgba_unorm8) u_sampler0",                        // 7
      "@initial x_sampler0 0x10",                                          // 8
      "@buffer float[] b_floats when USE_R",                               // 9
      "float before_any_shader;",                                          // 10
      "@shader vertex",                                                    // 11
      "@import common when USE_R",                                         // 12
      "@input vec2 vs_position",                                           // 13
      "@input vec2 vs_uv",                                                 // 14
      "@input vec4 vs_color",                                              // 15
      "@output float(flat) vs_thickness",                                  // 16
      "void main() {}",                                                    // 17
      "@shader fragment",                                                  // 18
      "@input float(flat) vs_thickness",                                   // 19
      "@output vec4 fs_color",                                             // 20
      "@repeat 3 x$y$",                                                    // 21
      "void main() {}",                                                    // 22
  }));
  ASSERT_TRUE(p.record) << (p.errors.empty() ? "" : p.errors[0]);
  const Technique& t = *p.record;
  EXPECT_EQ(t.name, "fill");
  EXPECT_EQ(t.file.name, "t.glsl");
  // Checked first because the lookups below are dereferenced at once.
  ASSERT_EQ(t.configurations.count, 2);
  const auto& f16 = *t.configurations.lookup("FOR_F16");
  EXPECT_EQ(f16.kind, Technique_Configuration_Kind::VARIANT);
  EXPECT_EQ(f16.specializations, std::vector<std::string>{"USE_R"});
  const auto& seq = *t.configurations.lookup("FOR_SEQ");
  EXPECT_EQ(seq.kind, Technique_Configuration_Kind::SEQUENCE);
  ASSERT_EQ(seq.permutations.size(), 1u);
  // A sequence keeps its count here, where a variant keeps the names of its specializations.
  EXPECT_TRUE(seq.permutations[0] == 4);

  const auto& u0 = *t.uniforms.lookup("u_r_f16");
  // The text after "when" is kept as written; parsing does not evaluate it.
  EXPECT_EQ(u0.predicate, "FOR_F16 && USE_R");
  // Uniforms are numbered in order of declaration, so the next one gets 1.
  EXPECT_EQ(u0.index, 0);
  EXPECT_EQ(u0.properties.kind, qri::Value_Kind::IMAGE2D);
  EXPECT_EQ(u0.properties.format, qri::Texture_Format::R_F16);
  const auto& u1 = *t.uniforms.lookup("u_sampler0");
  EXPECT_EQ(u1.index, 1);
  ASSERT_TRUE(u1.initial);  // named with another prefix, it still found the uniform
  // A sampler's initial value is held as int32_t, and std::get would throw for another type. The
  // literal is read as hexadecimal: 0x10 is 16.
  EXPECT_EQ(std::get<int32_t>(*u1.initial), 16);
  const auto& b = *t.storage_buffers.lookup("b_floats");
  EXPECT_EQ(b.definition.kind, qri::Storage_Buffer_Kind::FLOAT);
  // Empty brackets in "float[]" give an extent of -1, which marks an array without a stated size.
  EXPECT_EQ(b.definition.extent, -1);
  EXPECT_EQ(b.predicate, "USE_R");

  const auto& vs = shader(t, Shader_Kind::VERTEX);
  EXPECT_EQ(vs.line, 11);
  EXPECT_EQ(vs.filename, "t.glsl");
  ASSERT_EQ(vs.dependencies.size(), 1u);
  EXPECT_EQ(vs.dependencies[0].name, "common");
  EXPECT_EQ(vs.dependencies[0].predicate, "USE_R");
  // Inputs are numbered in the order of their directives: 0, 1, 2.
  EXPECT_EQ(vs.inputs.at("vs_position").index, 0);
  EXPECT_EQ(vs.inputs.at("vs_uv").index, 1);
  EXPECT_EQ(vs.inputs.at("vs_color").index, 2);
  EXPECT_EQ(vs.outputs.at("vs_thickness").interpolant, qri::Shader_InOut_Interpolant_Kind::FLAT);
  // GLSL before the first shader begins its text; technique-level
  // directives are kept nowhere.
  EXPECT_EQ(vs.source.contents, lines({"float before_any_shader;", "// #pragma QVX shader vertex",
                                       "// #pragma QVX import common when USE_R", "// #pragma QVX input vec2 vs_position",
                                       "// #pragma QVX input vec2 vs_uv", "// #pragma QVX input vec4 vs_color",
                                       "// #pragma QVX output float(flat) vs_thickness", "void main() {}"}));
  // One line of earlier GLSL, six directives turned into comments, and main: 1 + 6 + 1 = 8.
  EXPECT_EQ(vs.source.lines, 8);
  const auto& fs = shader(t, Shader_Kind::FRAGMENT);
  EXPECT_EQ(fs.line, 18);
  // A directive stays in the text as a comment, which keeps the lines in step. The repeat puts its
  // output first and its comment after it: the count 3 gives x0y0, x1y1 and x2y2, with both "$" in
  // the line replaced by the index.
  EXPECT_EQ(fs.source.contents,
            lines({"// #pragma QVX shader fragment", "// #pragma QVX input float(flat) vs_thickness",
                   "// #pragma QVX output vec4 fs_color", "x0y0", "x1y1", "x2y2", "// #pragma QVX repeat 3 x$y$",
                   "void main() {}"}));
  // Looks at the slot itself, since the helper above would dereference a null pointer.
  EXPECT_FALSE(t.shaders[size_t(Shader_Kind::COMPUTE)]);
}

// A compute shader stands alone, so no second shader is needed here. The general configuration
// goes without a specialization, unlike the sequence in the refused files below.
TEST(Technique, ShaderLevelDirectivesOfACompute) {
  auto p = technique_from(lines({"@name c", "@configuration general FOR_MAIN", "@configuration variant FOR_V",
                                 "@specialize FOR_V USE_A", "@configuration permute FOR_P", "@specialize FOR_P HAS_A",
                                 "@shader compute", "@local_size 512 1 1", "@local_size 8 0x8 1",
                                 "@feature subgroup_basic", "@feature subgroup_vote", "@repeat 0 never",
                                 "@repeat -2 never"}));
  ASSERT_TRUE(p.record) << (p.errors.empty() ? "" : p.errors[0]);
  const auto& cs = shader(*p.record, Shader_Kind::COMPUTE);
  // Local size is optional in the record, so it has to be present before the next line reads it.
  ASSERT_TRUE(cs.local_size);
  EXPECT_EQ(*cs.local_size, (std::array<uint32_t, 3>{8, 8, 1}));  // the later one replaces
  // The order in the file matters: basic comes before vote. The other way round is refused below
  // as a duplicate of subgroup_basic.
  EXPECT_TRUE(cs.features.has(qri::Shader_Feature::SUBGROUP_BASIC));
  EXPECT_TRUE(cs.features.has(qri::Shader_Feature::SUBGROUP_VOTE));
  // A count of 0 or less writes nothing but the directive's comment.
  EXPECT_EQ(cs.source.contents, lines({"// #pragma QVX shader compute", "// #pragma QVX local_size 512 1 1",
                                       "// #pragma QVX local_size 8 0x8 1", "// #pragma QVX feature subgroup_basic",
                                       "// #pragma QVX feature subgroup_vote", "// #pragma QVX repeat 0 never",
                                       "// #pragma QVX repeat -2 never"}));
}

// One file that must be refused, with the exact errors it must log.
struct Refusal {
  std::string text;
  std::vector<std::string> messages;  // each "t.glsl:<line>:0: <message>"
};

const std::string N = "@name t";
const std::string C = "@configuration general FOR_MAIN";

TEST(Technique, RefusedFilesLogTheirMessagesAndLeaveNothing) {
  const Refusal cases[] = {
      {"", {"t.glsl:0:0: Expected shader", "t.glsl:0:0: Missing name directive"}},
      {lines({C}), {"t.glsl:1:0: Missing name directive in technique"}},
      {lines({"@specialize FOR_S SEQ_A"}), {"t.glsl:1:0: Missing name directive in technique"}},
      {lines({N, N}), {"t.glsl:2:0: Multiple name directives not allowed"}},
      {lines({N, "@configuration bogus FOR_X"}), {"t.glsl:2:0: Unknown configuration kind: \"bogus\""}},
      {lines({N, "@configuration general MAIN"}), {"t.glsl:2:0: Configuration names must begin with \"FOR_\""}},
      {lines({N, C, C}), {"t.glsl:3:0: Duplicate configuration: \"FOR_MAIN\""}},
      {lines({N, "@specialize FOR_X USE_A"}),
       {"t.glsl:2:0: Undefined configuration \"FOR_X\" for specialization \"USE_A\""}},
      {lines({N, C, "@specialize FOR_MAIN USE_A"}),
       {"t.glsl:3:0: Cannot specialize general configuration: \"FOR_MAIN\""}},
      {lines({N, "@configuration variant FOR_V", "@specialize FOR_V HAS_A"}),
       {"t.glsl:3:0: Variant name must begin with \"USE_\""}},
      {lines({N, "@configuration permute FOR_P", "@specialize FOR_P USE_A"}),
       {"t.glsl:3:0: Permute name must begin with \"HAS_\""}},
      {lines({N, "@configuration sequence FOR_S", "@specialize FOR_S USE_A 2"}),
       {"t.glsl:3:0: Sequence name must begin with \"SEQ_\""}},
      {lines({N, "@configuration sequence FOR_S", "@specialize FOR_S SEQ_A 2", "@specialize FOR_S SEQ_B 2"}),
       {"t.glsl:4:0: Sequence can only have a single specialization"}},
      {lines({N, "@configuration sequence FOR_S", "@specialize FOR_S SEQ_A"}),
       {"t.glsl:3:0: Pragma \"specialize\" expected 3 arguments(s), 2 given"}},
      {lines({N, "@configuration sequence FOR_S", "@specialize FOR_S SEQ_A 0x2"}),
       {"t.glsl:3:0: Sequence count: \"0x2\" is invalid"}},
      {lines({N, "@configuration sequence FOR_S", "@specialize FOR_S SEQ_A -1"}),
       {"t.glsl:3:0: Sequence count: \"-1\" is invalid"}},
      {lines({N, "@configuration variant FOR_V", "@specialize FOR_V USE_R", "@specialize FOR_V USE_R"}),
       {"t.glsl:4:0: Duplication specialization \"USE_R\" in configuration \"FOR_V\""}},
      {lines({N, C, "@uniform float x"}), {"t.glsl:3:0: Uniform name must begin with \"u_\""}},
      {lines({N, C, "@uniform float u_a", "@uniform int u_a"}), {"t.glsl:4:0: Duplicate uniform \"u_a\""}},
      {lines({N, C, "@uniform samplerCube u_a"}), {"t.glsl:3:0: Unknown uniform kind \"samplerCube\""}},
      {lines({N, C, "@initial u_a 1"}), {"t.glsl:3:0: Uniform \"u_a\" not declared\n"}},
      {lines({N, C, "@uniform bool u_b", "@initial u_b TRUE"}), {"t.glsl:4:0: Malformed boolean literal \"TRUE\""}},
      {lines({N, C, "@uniform vec4 u_v", "@initial u_v 0"}), {"t.glsl:4:0: Unimplemented"}},
      {lines({N, C, "@buffer uvec4 b_data", "@buffer uvec4 b_data"}),
       {"t.glsl:4:0: Duplicate storage buffer \"b_data\""}},
      // A repeated name without its prefix is reported as the duplicate.
      {lines({N, C, "@buffer uvec4 b_data", "@buffer uvec4 x_data"}),
       {"t.glsl:4:0: Duplicate storage buffer \"x_data\""}},
      {lines({N, C, "@buffer uvec4 data"}), {"t.glsl:3:0: Storage buffer name must begin with \"b_\""}},
      {lines({N, C, "@buffer float[0] b_f"}), {"t.glsl:3:0: Malformed array size \"0\""}},
      {lines({N, C, "@shader geometry"}), {"t.glsl:3:0: Unknown shader kind \"geometry\""}},
      {lines({N, C, "@shader vertex", "@shader vertex"}), {"t.glsl:4:0: Duplicate shader \"vertex\""}},
      {lines({N, C, "@shader compute", "@shader vertex"}),
       {"t.glsl:4:0: Technique with compute shader cannot have any other shaders"}},
      {lines({N, C, "@shader fragment", "@shader compute"}),
       {"t.glsl:4:0: Technique with compute shader cannot have any other shaders"}},
      {lines({N, C, "@shader vertex"}), {"t.glsl:3:0: Missing fragment shader to accompany vertex shader"}},
      {lines({N, C, "@shader fragment"}), {"t.glsl:3:0: Missing vertex shader to accompany fragment shader"}},
      {lines({N, "@shader compute"}), {"t.glsl:2:0: Technique requires at least one configuration"}},
      {lines({N, "@configuration sequence FOR_S", "@shader compute"}),
       {"t.glsl:3:0: Sequence configuration \"FOR_S\" has no specialization"}},
      {lines({N, C, "@shader vertex", "@uniform float u_a"}),
       {"t.glsl:4:0: Pragma \"uniform\" must preceed a shader in a technique"}},
      {lines({N, C, "@import a"}), {"t.glsl:3:0: Pragma \"import\" must proceed a shader in a technique"}},
      {lines({N, C, "@shader fragment", "@local_size 1 1 1"}),
       {"t.glsl:4:0: Pragma \"local_size\" not allowed in fragment shader"}},
      {lines({N, C, "@shader compute", "@input float x"}),
       {"t.glsl:4:0: Pragma \"input\" not allowed in compute shader"}},
      {lines({N, C, "@shader compute", "@import a", "@import a when X"}), {"t.glsl:5:0: Duplicate import \"a\""}},
      {lines({N, C, "@shader vertex", "@output float x"}),
       {"t.glsl:4:0: Vertex output name must begin with \"vs_\""}},
      {lines({N, C, "@shader fragment", "@output float(flat) vs_thickness"}),
       {"t.glsl:4:0: Fragment output name must begin with \"fs_\""}},
      {lines({N, C, "@shader vertex", "@input vec2 a", "@input vec3 a"}), {"t.glsl:5:0: Duplicate input \"a\""}},
      {lines({N, C, "@shader vertex", "@output vec2 vs_a", "@output vec3 vs_a"}),
       {"t.glsl:5:0: Duplicate output \"vs_a\""}},
      {lines({N, C, "@shader vertex", "@input float(flat) vs_thickness"}),
       {"t.glsl:4:0: Vertex input cannot be interpolated"}},
      {lines({N, C, "@shader fragment", "@output vec4(smooth) fs_c"}),
       {"t.glsl:4:0: Fragment output cannot be interpolated"}},
      {lines({N, C, "@shader vertex", "@input vec5 a"}), {"t.glsl:4:0: Unknown inout kind \"vec5\" in input"}},
      {lines({N, C, "@shader compute", "@local_size 0 1 1"}), {"t.glsl:4:0: Malformed 'local_size'"}},
      {lines({N, C, "@shader compute", "@local_size 1 -1 1"}), {"t.glsl:4:0: Malformed 'local_size'"}},
      {lines({N, C, "@shader compute", "@local_size 1 1 0x100000000"}), {"t.glsl:4:0: Malformed 'local_size'"}},
      {lines({N, C, "@shader compute", "@feature subgroup_vote", "@feature subgroup_basic"}),
       {"t.glsl:5:0: Duplicate feature \"subgroup_basic\""}},
      {lines({N, C, "@shader compute", "@feature magic"}), {"t.glsl:4:0: Unknown feature 'magic'"}},
      {lines({N, C, "@shader compute", "@repeat x y"}), {"t.glsl:4:0: Malformed count \"x\" in repeat directive"}},
      // One line must not be able to exhaust memory.
      {lines({N, C, "@shader compute", "@repeat 4097 y"}),
       {"t.glsl:4:0: Malformed count \"4097\" in repeat directive"}},
      {lines({N, C, "@shader compute", "barrier();"}),
       {"t.glsl:4:0: The use of barrier() is banned, please use SYNC intrinsic instead"}},
  };
  for (const Refusal& c : cases) {
    auto p = technique_from(c.text);
    // Directives accepted before the bad one must not leave a partly filled record behind.
    EXPECT_FALSE(p.record) << c.text;
    EXPECT_EQ(p.errors, c.messages) << c.text;
  }
}

TEST(Technique, SpecializationsAndInitialsThatAreAccepted) {
  // USE_R appears under two configurations, which is allowed; a specialization must be unique just
  // within its own. FOR_S takes "+0", so a sign and a count of zero are both valid.
  auto p = technique_from(lines({N, "@configuration variant FOR_A", "@configuration variant FOR_B",
                                 "@specialize FOR_A USE_R", "@specialize FOR_B USE_R",
                                 "@configuration sequence FOR_S", "@specialize FOR_S SEQ_I +0",
                                 "@uniform float u_f", "@initial u_f -1.5e2", "@uniform uint u_u",
                                 "@initial u_u 1_000", "@uniform bool u_b", "@initial u_b false",
                                 "@initial u_b true", "@shader compute"}));
  ASSERT_TRUE(p.record) << (p.errors.empty() ? "" : p.errors[0]);
  const Technique& t = *p.record;
  EXPECT_EQ(t.configurations.lookup("FOR_B")->specializations, std::vector<std::string>{"USE_R"});
  EXPECT_TRUE(t.configurations.lookup("FOR_S")->permutations[0] == 0);
  // The type of the uniform decides which alternative holds the value: float, uint32_t or bool.
  // The float literal may have a sign and an exponent, so -1.5e2 is -150.
  EXPECT_EQ(std::get<float>(*t.uniforms.lookup("u_f")->initial), -150.0f);
  // An underscore may separate digits: 1_000 is 1000.
  EXPECT_EQ(std::get<uint32_t>(*t.uniforms.lookup("u_u")->initial), 1000u);
  EXPECT_EQ(std::get<bool>(*t.uniforms.lookup("u_b")->initial), true);  // the later one replaces
}

// Every bound: the technique at the bound is accepted, one more is refused.
struct Bound {
  // Names the case in the output when a check fails.
  const char* what;
  // The builders refer to `head` in the test by reference, so they may be called only while that
  // test runs.
  std::function<std::string(int)> build;  // a technique with n items
  // The largest count that is accepted; one more must be refused.
  int bound;
  std::string message;  // of the refusal
};

// Writes n directives, with each "#" in the pattern replaced by the index: "import m#" with n = 2
// gives m0 and m1. With n = 0 the result is empty.
std::string numbered(const std::string& pattern, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string line = pattern;
    for (size_t at; (at = line.find('#')) != std::string::npos;) line.replace(at, 1, std::to_string(i));
    out += "#pragma QVX " + line + "\n";
  }
  return out;
}

TEST(Technique, ParseTimeBounds) {
  const std::string head = lines({N, C});
  // Each builder must stay valid in all other respects, so that the count alone decides.
  // Configurations start from the name line alone, since the general one in `head` would add one
  // to the count. Inputs go into a vertex shader that is then followed by a fragment shader, and
  // outputs go into the fragment shader, which comes last.
  const Bound bounds[] = {
      {"uniforms", [&](int n) { return head + numbered("uniform float u_#", n) + lines({"@shader compute"}); }, 128,
       "Too many uniforms (at most 128)"},
      {"buffers", [&](int n) { return head + numbered("buffer float b_#", n) + lines({"@shader compute"}); }, 16,
       "Too many storage buffers (at most 16)"},
      {"configurations", [&](int n) { return lines({N}) + numbered("configuration general FOR_#", n) + lines({"@shader compute"}); },
       256, "Too many configurations (at most 256)"},
      {"inputs",
       [&](int n) {
         return head + lines({"@shader vertex"}) + numbered("input float i#", n) + lines({"@shader fragment"});
       },
       16, "Too many inputs (at most 16)"},
      {"outputs",
       [&](int n) {
         return head + lines({"@shader vertex", "@shader fragment"}) + numbered("output float fs_#", n);
       },
       16, "Too many outputs (at most 16)"},
      {"imports", [&](int n) { return head + lines({"@shader compute"}) + numbered("import m#", n); }, 128,
       "Too many imports (at most 128)"},
      {"permute names",
       [&](int n) { return lines({N, "@configuration permute FOR_P"}) + numbered("specialize FOR_P HAS_#", n) + lines({"@shader compute"}); },
       10, "Too many specializations in configuration \"FOR_P\" (at most 10)"},
  };
  for (const Bound& b : bounds) {
    // Accepting the exact bound and refusing one more pins the limit from both sides; a limit that
    // is off by one fails one of the two.
    auto at = technique_from(b.build(b.bound));
    EXPECT_TRUE(at.record) << b.what << ": " << (at.errors.empty() ? "" : at.errors[0]);
    auto over = technique_from(b.build(b.bound + 1));
    EXPECT_FALSE(over.record) << b.what;
    // Stops the test here if the list is empty, because the next line reads its first entry.
    ASSERT_EQ(over.errors.size(), 1u) << b.what;
    EXPECT_TRUE(over.errors[0].ends_with(": " + b.message)) << over.errors[0];
  }
  // Takes the count as text, as it is the value written in the directive that is bounded here and
  // not the number of lines.
  const auto count = [&](const char* n) {
    return technique_from(lines({N, "@configuration sequence FOR_S", std::string("@specialize FOR_S SEQ_I ") + n,
                                 "@shader compute"}));
  };
  // The limit of a sequence is 1024. One more gets the same "is invalid" message as a malformed
  // number and not a "too many" one.
  EXPECT_TRUE(count("1024").record);
  EXPECT_EQ(count("1025").errors, std::vector<std::string>{"t.glsl:3:0: Sequence count: \"1025\" is invalid"});
}

TEST(Technique, FiniReleasesEverythingAndASecondCallNothing) {
  // Fills as many kinds of record as one technique can hold, most of them with a predicate, so
  // that teardown meets the strings, tables and lists inside them.
  auto p = technique_from(lines({N, "@configuration variant FOR_V", "@specialize FOR_V USE_A",
                                 "@uniform float u_a when USE_A", "@buffer uint[4] b_a when USE_A",
                                 "@buffer uint b_b when !USE_A", "@shader vertex", "@import m when USE_A",
                                 "@input vec2 p when USE_A", "@output vec2 vs_p", "@shader fragment",
                                 "@output vec4 fs_c"}));
  ASSERT_TRUE(p.record);
  Technique& t = *p.record;
  // A compiled program hangs off the configuration.
  auto program = std::make_unique<qri::Technique_Program>();
  program->name = t.name;
  program->description = "[FOR_V, USE_A]";
  qri::shader_init(program->shaders[0], Shader_Kind::VERTEX, "void main() {}", {}, {}, std::nullopt, {});
  // The count set next says how many entries of the array are in use, so it has to agree with the
  // one filled here.
  program->uniforms[0].uniform = *t.uniforms.lookup("u_a");
  program->uniform_count = 1;
  // Ownership passes to the configuration, so technique_fini has to reach the program through it;
  // `program` is null from here on.
  t.configurations.lookup("FOR_V")->programs.push_back(std::move(program));

  qri::technique_fini(t);
  EXPECT_TRUE(t.name.empty());
  EXPECT_TRUE(t.file.name.empty());
  EXPECT_EQ(t.configurations.count, 0);
  EXPECT_EQ(t.uniforms.count, 0);
  EXPECT_EQ(t.storage_buffers.count, 0);
  // All slots must be empty, those of the two declared shaders as well as the one never used.
  for (const auto& s : t.shaders) EXPECT_FALSE(s);
  qri::technique_fini(t);  // a zeroed record releases nothing

  // A program that was never filled can be torn down, and more than once: its shaders keep the
  // kind NONE and its strings stay empty.
  qri::Technique_Program zeroed;
  qri::technique_program_fini(zeroed);
  qri::technique_program_fini(zeroed);
  EXPECT_TRUE(zeroed.description.empty());
  EXPECT_EQ(zeroed.shaders[0].kind, Shader_Kind::NONE);
}

}  // namespace
