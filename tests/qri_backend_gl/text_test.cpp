// The OpenGL back end's text work, checked without GL: option, vendor,
// model and driver parsing, the prelude, the subgroup section, stage texts,
// program keys and cache entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <new>

#include "qri/backend_gl/backend_gl.h"
#include "support/test_support.h"

namespace {

using namespace qri;
using K = Value_Kind;

// Counts matches that do not overlap, since each search resumes past the whole previous match. The
// searched text must not be empty: an empty one matches where it stands and the loop would never
// advance.
size_t count_of(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The newline anchors the end of the line but nothing anchors its start, so the tail of a longer
// line matches too. A last line without a newline is not found.
bool has_line(std::string_view text, std::string_view line) {
  return text.find(std::string(line) + "\n") != std::string_view::npos;
}

// A program whose uniforms are placed by the register assignment; frees its
// register blocks on destruction.
struct Test_Program {
  Program p;
  // Each uniform stores the address of this object's own program, so the object has to stay where
  // it was built; a copy's uniforms would still point at the first one. Assignment runs last
  // because it needs the full list of uniforms to pack them.
  explicit Test_Program(std::initializer_list<std::pair<const char*, K>> uniforms) {
    for (auto [name, kind] : uniforms) p.uniforms.push_back({&p, name, 0, 0, {kind, std::nullopt, std::nullopt}});
    assign_registers(p);
  }
  ~Test_Program() {
    // The blocks are released with the aligned form of delete, which must name the same 16-byte
    // alignment they were allocated with.
    for (Uniform_Register& r : p.registers) ::operator delete[](r.data, std::align_val_t{16});
  }
};

// Each row sets a single option but all four numbers are compared, so a value that leaks into
// another option shows up. Untouched options stay at 16, 16, 3 and 3.
TEST(GlOptions, ReadAndClamped) {
  struct Row {
    const char* name;
    const char* text;
    uint64_t sampler, vertex_arrays;
    int64_t replayer, recorder;
  };
  // Text that is no number keeps the default, and numbers outside the range move to its nearest
  // end: 1000 samplers become 64, and 0x10 replayer buffers, which is 16, become 8. Signs, base
  // prefixes and underscores are accepted, so +0b1_01 reads as 5. The last row is 2^64-1, which
  // has the bits of -1 as a signed number and so ends at the lower limit of 2.
  const Row rows[] = {
      {"SAMPLER_CACHE_SIZE", "8", 16, 16, 3, 3},   {"SAMPLER_CACHE_SIZE", "1000", 64, 16, 3, 3},
      {"SAMPLER_CACHE_SIZE", "abc", 16, 16, 3, 3}, {"SAMPLER_CACHE_SIZE", "0x20", 32, 16, 3, 3},
      {"VERTEX_ARRAY_CACHE_SIZE", "0", 16, 1, 3, 3}, {"REPLAYER_PBOS", "0x10", 16, 16, 8, 3},
      {"REPLAYER_PBOS", "1", 16, 16, 2, 3},        {"RECORDER_PBOS", "+0b1_01", 16, 16, 3, 5},
      {"RECORDER_PBOS", "0z7", 16, 16, 3, 7},      {"RECORDER_PBOS", "18446744073709551615", 16, 16, 3, 2},
  };
  for (const Row& r : rows) {
    const Backend_Options o = read_backend_options({{r.name, r.text}});
    EXPECT_EQ(o.sampler_cache_size, r.sampler) << r.name << " " << r.text;
    EXPECT_EQ(o.vertex_array_cache_size, r.vertex_arrays) << r.name << " " << r.text;
    EXPECT_EQ(o.replayer_pbos, r.replayer) << r.name << " " << r.text;
    EXPECT_EQ(o.recorder_pbos, r.recorder) << r.name << " " << r.text;
  }
  EXPECT_FALSE(read_backend_options({{"PARALLEL_SHADER_COMPILE", "0"}}).parallel_shader_compile);
  // Unreadable text leaves a switch at its default of true, while any spelling of zero that
  // parses, such as 0x0 below, turns it off.
  EXPECT_TRUE(read_backend_options({{"PARALLEL_SHADER_COMPILE", "x"}}).parallel_shader_compile);
  EXPECT_FALSE(read_backend_options({{"USE_BINARY_PROGRAMS", "0x0"}}).use_binary_programs);
}

// NVIDIA Corporation matches but NVIDIAX does not, so a name has to end at a word boundary. An
// unrecognised or empty string gives UNKNOWN instead of a guess.
TEST(GlDriverStrings, Vendors) {
  const std::pair<const char*, Device_Vendor> rows[] = {
      {"Advanced Micro Devices, Inc.", Device_Vendor::UNKNOWN}, {"ATI Technologies Inc.", Device_Vendor::AMD},
      {"NVIDIAX", Device_Vendor::UNKNOWN},                      {"nouveau", Device_Vendor::NVIDIA},
      {"NVIDIA Corporation", Device_Vendor::NVIDIA},            {"Intel", Device_Vendor::INTEL},
      {"Mesa", Device_Vendor::UNKNOWN},                         {"", Device_Vendor::UNKNOWN},
  };
  for (auto [text, vendor] : rows) EXPECT_EQ(parse_vendor(text), vendor) << text;
}

// The vendor words, the bus suffix and closed parentheses are dropped, and spelling is evened out:
// RX6600 becomes RX 6600 and Super becomes SUPER. The result may be empty when nothing but filler
// words remains, and a parenthesis that never closes is kept as text.
TEST(GlDriverStrings, Models) {
  const std::tuple<const char*, Device_Vendor, const char*> rows[] = {
      {"NVIDIA GeForce GTX 1080/PCIe/SSE2", Device_Vendor::NVIDIA, "GeForce GTX 1080"},
      {"NVIDIA GeForce RTX 3080/PCIe/SSE2", Device_Vendor::NVIDIA, "GeForce RTX 3080"},
      {"NVIDIA GeForce RTX 2070 Super/PCIe/SSE2", Device_Vendor::NVIDIA, "GeForce RTX 2070 SUPER"},
      {"AMD Radeon RX 580", Device_Vendor::AMD, "Radeon RX 580"},
      {"AMD Radeon RX6600 (navi23, LLVM 15.0.7)", Device_Vendor::AMD, "Radeon RX 6600"},
      {"AMD Radeon RX", Device_Vendor::AMD, "Radeon RX"},
      {"Mesa Intel(R) UHD Graphics 630 (CML GT2)", Device_Vendor::INTEL, "UHD Graphics 630"},
      {"NVIDIA Graphics GPU Series", Device_Vendor::NVIDIA, ""},
      {"llvmpipe (LLVM 15.0.7, 256 bits)", Device_Vendor::UNKNOWN, "llvmpipe"},
      {"(unclosed model", Device_Vendor::UNKNOWN, "(unclosed model"},
  };
  for (auto [renderer, vendor, model] : rows) EXPECT_EQ(parse_model(renderer, vendor), model) << renderer;
}

// The leading number is the GL version and does not count as a driver version, so 4.6 alone yields
// nothing. When several dotted numbers follow, the last one wins, as in the row that ends in
// 30.0.14011.3017. Digits are read as numbers, so 05 is 5, and a suffix such as -0ubuntu1 is cut
// off.
TEST(GlDriverStrings, DriverVersions) {
  struct Row {
    const char* version;
    std::vector<uint64_t> digits;  // empty: absent
  };
  const Row rows[] = {
      {"4.6.0 NVIDIA 535.104.05", {535, 104, 5}},
      {"4.6 (Core Profile) Mesa 23.1.4", {23, 1, 4}},
      {"4.6.14761 Compatibility Profile Context 21.40.11.03 30.0.14011.3017", {30, 0, 14011, 3017}},
      {"4.6 (Core Profile) Mesa 23.0.4-0ubuntu1", {23, 0, 4}},
      {"4.6", {}},
      {"4.6.0 NVIDIA", {}},
      {"", {}},
  };
  for (const Row& r : rows) {
    const std::optional<Driver> d = parse_driver(r.version);
    // Rows without digits expect an absent result and must leave the loop here, before the
    // optional is dereferenced below.
    if (r.digits.empty()) {
      EXPECT_FALSE(d.has_value()) << r.version;
      continue;
    }
    ASSERT_TRUE(d.has_value()) << r.version;
    // The length is asserted before the loop so that a short result ends the test instead of
    // having digits compared that were never parsed.
    ASSERT_EQ(d->length, int64_t(r.digits.size())) << r.version;
    for (size_t i = 0; i < r.digits.size(); ++i) EXPECT_EQ(d->digits[i], r.digits[i]) << r.version << " " << i;
  }
}

// ---------------------------------------------------------------- prelude

TEST(GlPrelude, UniformMacrosFollowTheRegisterLayout) {
  // Placement goes by size, not by declaration order: e fills register 0, then b takes xy and a
  // takes z of register 1. The two bools share w as bits 0 and 1, so five uniforms need just two
  // locations. The macros still come out in the order a to e.
  Test_Program t({{"a", K::FLOAT}, {"b", K::VEC2}, {"c", K::BOOL}, {"d", K::BOOL}, {"e", K::VEC4}});
  // The program asks for no subgroup features, so empty driver flags are enough for a prelude and
  // the optional can be dereferenced directly.
  const std::string prelude = *generate_shader_prelude({}, t.p);
  EXPECT_EQ(prelude,
            "layout(location = 0) uniform vec4 u_reg0;\n"
            "layout(location = 1) uniform uvec4 u_reg1;\n"
            "#define a uintBitsToFloat(u_reg1.z)\n"
            "#define b uintBitsToFloat(u_reg1.xy)\n"
            "#define c bool((u_reg1.w & (1u << 0u)) != 0)\n"
            "#define d bool((u_reg1.w & (1u << 1u)) != 0)\n"
            "#define e (u_reg0)\n");

  // A uniform alone in its register gets a scalar instead of a uvec4. Numbers are stored as uint
  // and converted by the macro, while a lone bool is declared as bool and needs no bit mask.
  const std::pair<K, const char*> singles[] = {
      {K::INT, "layout(location = 0) uniform uint u_reg0;\n#define x int(u_reg0)\n"},
      {K::BOOL, "layout(location = 0) uniform bool u_reg0;\n#define x (u_reg0)\n"},
      {K::FLOAT, "layout(location = 0) uniform uint u_reg0;\n#define x uintBitsToFloat(u_reg0)\n"},
  };
  for (auto [kind, expected] : singles) {
    Test_Program one({{"x", kind}});
    EXPECT_EQ(*generate_shader_prelude({}, one.p), expected);
  }
}

// The registers are filled in by hand with null data, so no register assignment runs and there are
// no blocks to free; a plain Program is enough here.
TEST(GlPrelude, ImageSamplerAndBufferDeclarations) {
  Program p;
  auto reg = [](K kind, std::optional<Texture_Format> format, std::optional<Value_Access> access) {
    return Uniform_Register{{kind, format, access}, nullptr};
  };
  Value_Access write_restrict;
  write_restrict.access.add(Value_Access_Flag::WRITE);
  write_restrict.memory.add(Value_Memory_Flag::RESTRICT);
  // With both READ and WRITE set, neither readonly nor writeonly is printed, as the expected line
  // for u_reg3 shows. The memory flags appear in a fixed order, volatile before coherent, although
  // they are added the other way round.
  Value_Access read_write_coherent;
  read_write_coherent.access.add(Value_Access_Flag::READ);
  read_write_coherent.access.add(Value_Access_Flag::WRITE);
  read_write_coherent.memory.add(Value_Memory_Flag::COHERENT);
  read_write_coherent.memory.add(Value_Memory_Flag::VOLATILE);
  // The format picks the GLSL type prefix: R_U32 gives usampler2D, RGBA_F16 gives image2D and R_U8
  // gives uimage3D. A sampler without a format falls back to the float type.
  p.registers = {reg(K::SAMPLER2D, Texture_Format::R_U32, std::nullopt), reg(K::SAMPLER3D, std::nullopt, std::nullopt),
                 reg(K::IMAGE2D, Texture_Format::RGBA_F16, write_restrict),
                 reg(K::IMAGE3D, Texture_Format::R_U8, read_write_coherent)};
  // The third value is the element count: -1 declares an unsized array, 0 a single value and 8 an
  // array of that length. Arrays get a macro that takes an index, single values a plain one. The
  // fourth value is the binding, which also numbers the block and its member.
  p.storage_buffers = {{"counts", Storage_Buffer_Kind::UINT, -1, 4},
                       {"args", Storage_Buffer_Kind::COMPUTE_INDIRECT, 0, 2},
                       {"cells", Storage_Buffer_Kind::VEC4, 8, 3},
                       {"draws", Storage_Buffer_Kind::DRAW_INDIRECT, 0, 5},
                       {"many_draws", Storage_Buffer_Kind::DRAW_INDIRECT, -1, 6}};
  const std::string prelude = *generate_shader_prelude({}, p);
  for (const char* line : {
           "layout(location = 0) uniform usampler2D u_reg0;",
           "layout(location = 1) uniform sampler3D u_reg1;",
           "layout(location = 2, rgba16f) restrict writeonly uniform image2D u_reg2;",
           "layout(location = 3, r8ui) volatile coherent uniform uimage3D u_reg3;",
           "layout(std430, binding = 4) buffer buffer_4 { uint b_reg4[]; };",
           "layout(std430, binding = 2) buffer buffer_2 { uvec4 b_reg2; };",
           "layout(std430, binding = 3) buffer buffer_3 { vec4 b_reg3[8]; };",
           "layout(std430, binding = 5) buffer buffer_5 { uint[5] b_reg5; };",
           "layout(std430, binding = 6) buffer buffer_6 { uint[5] b_reg6[]; };",
           "#define counts(index) b_reg4[(index)]",
           "#define args b_reg2.xyz",
           "#define cells(index) b_reg3[(index)]",
           "#define draws b_reg5",
       })
    EXPECT_TRUE(has_line(prelude, line)) << line << "\n---\n" << prelude;
}

TEST(GlPrelude, StageTextsWriteInputsAndOutputsInLocationOrder) {
  Shader s;
  s.kind = Shader_Kind::VERTEX;
  s.source = "void main() {}\n";
  s.inputs.set_key_procedures(wide_key_procedures());
  s.outputs.set_key_procedures(wide_key_procedures());
  // Locations 0, 1 and 4: a filtered entry left a gap, so a location can
  // exceed the entry count.
  s.outputs.insert("v_late", {"v_late", Shader_InOut_Kind::VEC4, std::nullopt, 4});
  // Entries are inserted as 4, 1, 0 and expected as 0, 1, 4, so the writer has to order them by
  // location and not by insertion.
  s.outputs.insert("v_id", {"v_id", Shader_InOut_Kind::UINT, Shader_InOut_Interpolant_Kind::FLAT, 1});
  s.outputs.insert("v_uv", {"v_uv", Shader_InOut_Kind::VEC2, Shader_InOut_Interpolant_Kind::NOPERSPECTIVE, 0});
  s.inputs.insert("a_pos", {"a_pos", Shader_InOut_Kind::VEC3, std::nullopt, 0});
  // The version directive must come first in GLSL. The SYNC macros are written for a vertex stage
  // too, which does no harm because an unused macro is never expanded.
  const std::string text = stage_text("#version 450 core", "", s);
  EXPECT_EQ(text,
            "#version 450 core\n"
            "#define SYNC()        barrier()\n"
            "#define SYNC_SHARED() memoryBarrierShared(); barrier()\n"
            "#define SYNC_GLOBAL() memoryBarrier();       barrier()\n"
            "#define SYNC_GROUP()  groupMemoryBarrier();  barrier()\n"
            "#define SYNC_IMAGE()  memoryBarrierImage();  barrier()\n"
            "#define SYNC_BUFFER() memoryBarrierBuffer(); barrier()\n"
            "layout(location = 0) in vec3 a_pos;\n"
            "layout(location = 0) out noperspective vec2 v_uv;\n"
            "layout(location = 1) out flat uint v_id;\n"
            "layout(location = 4) out vec4 v_late;\n"
            "void main() {}\n");

  Shader compute;
  compute.kind = Shader_Kind::COMPUTE;
  compute.local_size = std::array<uint32_t, 3>{8, 4, 1};
  EXPECT_TRUE(has_line(stage_text("#version 460 core", "", compute),
                       "layout(local_size_x = 8, local_size_y = 4, local_size_z = 1) in;"));
  // An absent local size is written out as three zeros; the layout line itself is still present.
  compute.local_size.reset();
  EXPECT_TRUE(has_line(stage_text("#version 460 core", "", compute),
                       "layout(local_size_x = 0, local_size_y = 0, local_size_z = 0) in;"));
}

// ---------------------------------------------------------------- subgroups

Shader_Features features_of(std::initializer_list<Shader_Feature> list) {
  Shader_Features f;
  for (Shader_Feature x : list) f.add(x);
  return f;
}
const Shader_Features ALL_FEATURES =
    features_of({Shader_Feature::SUBGROUP_BASIC, Shader_Feature::SUBGROUP_VOTE, Shader_Feature::SUBGROUP_BALLOT,
                 Shader_Feature::SUBGROUP_ARITHMETIC});

Subgroup_Flags khr_flags() {
  Subgroup_Flags f;
  f.khr_subgroup = f.khr_subgroup_basic = f.khr_subgroup_vote = f.khr_subgroup_arithmetic = f.khr_subgroup_ballot = true;
  return f;
}

// Walks through the driver paths: direct KHR mapping, the NV thread group, ARB ballot with
// emulated arithmetic, and NV shuffle. It ends with drivers that offer nothing.
TEST(GlSubgroups, PathsByDriver) {
  std::string none;
  // Asking for no features succeeds and adds no text, even on a driver that supports all of them.
  EXPECT_TRUE(write_subgroup_section(khr_flags(), {}, none));
  EXPECT_EQ(none, "");

  Subgroup_Flags nv;
  nv.nv_shader_thread_group = true;
  std::string nv_text;
  ASSERT_TRUE(write_subgroup_section(
      nv, features_of({Shader_Feature::SUBGROUP_BASIC, Shader_Feature::SUBGROUP_BALLOT}), nv_text));
  // Basic and ballot both come from the same NV extension, which must be required once and not
  // once per feature.
  EXPECT_EQ(count_of(nv_text, "#extension"), 1u);
  EXPECT_TRUE(has_line(nv_text, "#extension GL_NV_shader_thread_group : require"));
  EXPECT_TRUE(has_line(nv_text, "#define SUBGROUP_LT_MASK  gl_ThreadLtMaskNV"));
  EXPECT_TRUE(has_line(nv_text, "#define SUBGROUP_BALLOT   ballotThreadNV"));

  std::string khr;
  ASSERT_TRUE(write_subgroup_section(khr_flags(), ALL_FEATURES, khr));
  EXPECT_TRUE(has_line(khr, "#define SUBGROUP_XOR(value)           subgroupXor(value)"));
  EXPECT_TRUE(has_line(khr, "#define SUBGROUP_INCLUSIVE_ADD(value) subgroupInclusiveAdd(value)"));
  // 4 basic, 2 vote, 6 ballot and 7 operations x 3 variants.
  EXPECT_EQ(count_of(khr, "#define SUBGROUP_"), 4u + 2u + 6u + 21u) << khr;
  // One line each for basic, vote, ballot and arithmetic.
  EXPECT_EQ(count_of(khr, "#extension"), 4u);

  Subgroup_Flags arb;
  arb.arb_shader_ballot = arb.arb_shader_group_vote = true;
  std::string emulated;
  ASSERT_TRUE(write_subgroup_section(arb, ALL_FEATURES, emulated));
  // The int64 extension is needed because ballotARB returns its mask as a uint64_t.
  for (const char* line : {"#extension GL_ARB_shader_ballot : require", "#extension GL_ARB_shader_group_vote : require",
                           "#extension GL_ARB_gpu_shader_int64 : require",
                           "#define SUBGROUP_ANY(value) anyInvocationARB(value)",
                           "#define SUBGROUP_BALLOT   ballotARB", "#define SUBGROUP_SIZE          gl_SubGroupSizeARB"})
    EXPECT_TRUE(has_line(emulated, line)) << line;
  EXPECT_EQ(count_of(emulated, "#extension"), 3u);
  // ARB has no arithmetic, so each operation becomes real functions, overloaded by type because
  // GLSL has no templates. Every body ends in the same return, which makes this a count of
  // functions: 216, or 72 for each of the three variants.
  EXPECT_EQ(count_of(emulated, "\treturn result;\n}\n"), 216u);
  EXPECT_TRUE(has_line(emulated, "ivec2 SUBGROUP_INCLUSIVE_ADD(ivec2 value) {"));
  // The mask is a factor on the lane's value, so a lane with mask zero adds nothing to the sum.
  EXPECT_TRUE(has_line(emulated, "\t\t\tresult += readInvocationARB(value, i) * mask;"));
  // Lanes 32 to 63 test their own bit: a 32-bit shift would be undefined.
  EXPECT_EQ(count_of(emulated, "active_invocations & (uint64_t(1) << i)"), 216u);
  EXPECT_EQ(count_of(emulated, "1u << i"), 0u);

  Subgroup_Flags shuffle;
  shuffle.nv_shader_thread_shuffle = shuffle.nv_shader_thread_group = true;
  std::string nv_emulated;
  ASSERT_TRUE(write_subgroup_section(shuffle, features_of({Shader_Feature::SUBGROUP_ARITHMETIC}), nv_emulated));
  // The same emulation works with shuffleNV as the way to read another lane's value, in place of
  // readInvocationARB.
  EXPECT_NE(nv_emulated.find("shuffleNV(value, i, SUBGROUP_SIZE)"), std::string::npos);

  const std::pair<Subgroup_Flags, Shader_Feature> impossible[] = {
      {Subgroup_Flags{}, Shader_Feature::SUBGROUP_BASIC},
      {Subgroup_Flags{}, Shader_Feature::SUBGROUP_VOTE},
      {Subgroup_Flags{}, Shader_Feature::SUBGROUP_BALLOT},
      {Subgroup_Flags{}, Shader_Feature::SUBGROUP_ARITHMETIC},
  };
  // Without any driver flags each feature has to fail by itself, so each is requested alone with a
  // fresh output string.
  for (auto [flags, feature] : impossible) {
    std::string out;
    EXPECT_FALSE(write_subgroup_section(flags, features_of({feature}), out)) << int(feature);
  }
  // The failure must also travel upward: the prelude becomes an empty optional instead of a text
  // that lacks the macros.
  Program p;
  p.features = features_of({Shader_Feature::SUBGROUP_VOTE});
  EXPECT_FALSE(generate_shader_prelude({}, p).has_value());
}

// The KHR path, which llvmpipe lacks, passes the reference compiler.
TEST(GlSubgroups, KhrComputeStagePassesTheReferenceCompiler) {
  // The shell returns non-zero when the tool is not installed, and the test is then skipped
  // instead of failed.
  if (std::system("command -v glslangValidator > /dev/null 2>&1") != 0) GTEST_SKIP() << "glslangValidator missing";
  Program p;
  p.kind = Program_Kind::COMPUTE;
  p.features = ALL_FEATURES;
  Shader s;
  s.kind = Shader_Kind::COMPUTE;
  s.local_size = std::array<uint32_t, 3>{64, 1, 1};
  // A macro's body is compiled only where it is used, so the source calls on every feature group:
  // the ids for basic, ANY and ALL for vote, BALLOT, and two arithmetic variants.
  s.source =
      "layout(std430, binding = 0) buffer out_buffer { uint values[]; };\n"
      "void main() {\n"
      "  uint id = SUBGROUP_INVOCATION_ID + SUBGROUP_ID * SUBGROUP_SIZE;\n"
      "  uvec4 ballot = SUBGROUP_BALLOT(SUBGROUP_ANY(id > 3u));\n"
      "  values[id] = SUBGROUP_ADD(id) + SUBGROUP_EXCLUSIVE_MAX(id) + ballot.x + uint(SUBGROUP_ALL(true));\n"
      "}\n";
  const std::string text = stage_text("#version 450 core", *generate_shader_prelude(khr_flags(), p), s);
  // The validator picks the shader stage from the file extension, so the name has to end in .comp.
  const std::filesystem::path file = test_support::temp_dir() / "khr.comp";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the validator opens the file.
  std::ofstream(file) << text;
  const std::string command = "glslangValidator " + file.string() + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << text;
}

// ---------------------------------------------------------------- keys and entries

TEST(GlProgramKeys, CoverTheWholeStageTextsAndTheDriver) {
  // Both programs share the name u_scale and the same source; float against vec2 changes the
  // prelude alone. A key taken from the source would be equal for both and could fetch the wrong
  // binary.
  Test_Program scalar({{"u_scale", K::FLOAT}});
  Test_Program pair({{"u_scale", K::VEC2}});
  Shader s;
  s.kind = Shader_Kind::COMPUTE;
  s.source = "void main() {}\n";
  // The same source with a changed uniform kind: only the prelude differs.
  const std::string a = stage_text("#version 450 core", *generate_shader_prelude({}, scalar.p), s);
  const std::string b = stage_text("#version 450 core", *generate_shader_prelude({}, pair.p), s);
  const Program_Key ka = program_key(a, "", "Mesa\nllvmpipe\n4.5");
  const Program_Key kb = program_key(b, "", "Mesa\nllvmpipe\n4.5");
  // Keys count as different as soon as one half differs, so the halves are compared together and
  // not one by one.
  EXPECT_FALSE(ka.low == kb.low && ka.high == kb.high);
  const Program_Key other_driver = program_key(a, "", "Mesa\nllvmpipe\n4.6");
  EXPECT_FALSE(ka.low == other_driver.low && ka.high == other_driver.high);
  // Both pairs join to abc, so the key has to mark where one stage text ends and the next begins.
  const Program_Key moved = program_key("ab", "c", ""), moved2 = program_key("a", "bc", "");
  EXPECT_FALSE(moved.low == moved2.low && moved.high == moved2.high);
  // Equal input must give an equal key, or a stored entry could never be found again.
  const Program_Key again = program_key(a, "", "Mesa\nllvmpipe\n4.5");
  EXPECT_TRUE(ka.low == again.low && ka.high == again.high);

  // The braces hold the low half first, but the name prints the high half first. A zero high half
  // is left out; otherwise the low half is padded to 16 digits, so high 1 and low 2 give 17
  // digits. Without the padding that key would read 12, the same as a key with low 0x12 and high
  // 0.
  EXPECT_EQ(program_key_name({0x1505, 0}), "1505");
  EXPECT_EQ(program_key_name({0x2, 0x1}), "10000000000000002");
  EXPECT_EQ(program_key_name({~uint64_t{0}, 0xabc}), "abcffffffffffffffff");
  const std::string name = program_key_name(ka);
  // 128 bits make at most 32 hex digits, and leading zeros are not printed.
  EXPECT_TRUE(!name.empty() && name.size() <= 32 && name[0] != '0' &&
              name.find_first_not_of("0123456789abcdef") == std::string::npos)
      << name;
}

TEST(GlProgramKeys, CacheEntryLayout) {
  const std::vector<uint8_t> binary = {1, 2, 3, 4, 5};
  const std::vector<uint8_t> entry = cache_entry(0x8741, binary);
  // The header takes 24 bytes, eight of tag and four 32-bit fields, and the 5 bytes of binary
  // bring it to 29. The size is asserted because the reads below index without bounds checks.
  ASSERT_EQ(entry.size(), 29u);
  EXPECT_EQ(std::string(entry.begin(), entry.begin() + 8), "QVXCACHE");
  // Builds the value byte by byte, lowest first, so the check fixes the stored order as
  // little-endian whatever the host uses.
  auto get32 = [&](size_t at) {
    return uint32_t(entry[at]) | uint32_t(entry[at + 1]) << 8 | uint32_t(entry[at + 2]) << 16 |
           uint32_t(entry[at + 3]) << 24;
  };
  EXPECT_EQ(get32(8), 512u);
  // The checksum covers the binary alone, not the header fields around it.
  EXPECT_EQ(get32(12), 0x470B99F4u);  // CRC-32 of 01 02 03 04 05
  // The binary format passed in is stored beside the data, followed by the length of the binary in
  // bytes.
  EXPECT_EQ(get32(16), 0x8741u);
  EXPECT_EQ(get32(20), 5u);
  EXPECT_EQ(std::vector<uint8_t>(entry.begin() + 24, entry.end()), binary);
}

}  // namespace
