// Technique compilation, permutation assembly, register assignment and the
// evaluation of technique programs into render-interface programs.
#include <gtest/gtest.h>

#include <random>

#include "core_support.h"
#include "qri/compiler.h"
#include "qri/program.h"
#include "qri_test_support.h"

namespace {

using namespace qri;
using qri_test::Core;

// Uses EXPECT, since the fatal ASSERT form cannot be used in a function that returns a value. A
// refused text therefore records a failure and returns null.
std::unique_ptr<Technique> parse(const std::string& text) {
  auto p = qri_test::technique_from(text, "t.glsl");
  EXPECT_TRUE(p.record) << (p.errors.empty() ? "" : p.errors[0]);
  return std::move(p.record);
}

// The shape of the debug techniques: two variants over three names, compute.
const char* DEBUG_TEXTURE =
    "#pragma QVX name debug_texture_2d\n"
    "#pragma QVX configuration variant FOR_F16\n"
    "#pragma QVX specialize FOR_F16 USE_R\n"
    "#pragma QVX specialize FOR_F16 USE_RG\n"
    "#pragma QVX specialize FOR_F16 USE_RGBA\n"
    "#pragma QVX configuration variant FOR_F32\n"
    "#pragma QVX specialize FOR_F32 USE_R\n"
    "#pragma QVX specialize FOR_F32 USE_RG\n"
    "#pragma QVX specialize FOR_F32 USE_RGBA\n"
    "#pragma QVX uniform image2D(r_f16:r) u_r when FOR_F16 && USE_R\n"
    "#pragma QVX uniform uint u_count\n"
    "#pragma QVX shader compute\n"
    "#pragma QVX local_size 8 8 1\n"
    "void main() {}\n";

// The shape of the UI technique: general, vertex and fragment.
const char* QUI =
    "#pragma QVX name qui\n"
    "#pragma QVX configuration general FOR_MAIN\n"
    "#pragma QVX uniform mat4x4 u_proj\n"
    "#pragma QVX uniform sampler2D(rgba_unorm8) u_sampler0\n"
    "#pragma QVX initial u_sampler0 0\n"
    "#pragma QVX uniform sampler2D(rgba_unorm8) u_sampler1\n"
    "#pragma QVX initial u_sampler1 1\n"
    "#pragma QVX shader vertex\n"
    "#pragma QVX input vec2 vs_position\n"
    "#pragma QVX output vec2 vs_uv\n"
    "void main() {}\n"
    "#pragma QVX shader fragment\n"
    "#pragma QVX input vec2 vs_uv\n"
    "#pragma QVX output vec4 fs_color\n"
    "void main() {}\n";

// "at" moves to just past each newline, so the first lines come back with their newlines: two
// lines of "a\nb\nc" are "a\nb\n". The text must hold at least that many newlines.
std::string head(const std::string& s, size_t lines) {
  size_t at = 0;
  for (size_t i = 0; i < lines && at != std::string::npos; ++i) at = s.find('\n', at) + 1;
  return s.substr(0, at);
}

// ---------------------------------------------------------------- compiling

TEST(Compile, VariantsGeneralAndLookup) {
  auto t = parse(DEBUG_TEXTURE);
  ASSERT_TRUE(technique_compile(*t, {}));
  // A variant configuration gives one program for each specialized name, in declaration order, so
  // index 1 is USE_RG.
  EXPECT_EQ(t->configurations.lookup("FOR_F16")->programs.size(), 3u);
  Technique_Program* p = find_technique_program(*t, "FOR_F16", 1);
  ASSERT_TRUE(p);
  const std::string& src = p->shaders[0].source;
  EXPECT_TRUE(src.starts_with("#define QVX_SHADER_COMPUTE 1\n")) << src;
  // The stage define is the first line and the two active names follow. Searching the first three
  // lines checks both without fixing their order.
  const std::string defines = head(src, 3);
  EXPECT_NE(defines.find("#define FOR_F16\n"), std::string::npos);
  EXPECT_NE(defines.find("#define USE_RG\n"), std::string::npos);
  // Names of the other configuration must not leak into this source.
  EXPECT_EQ(src.find("FOR_F32"), std::string::npos);
  // A compute program has a single stage, so the second shader slot stays unused.
  EXPECT_EQ(p->shaders[1].kind, Shader_Kind::NONE);
  // An index one past the last program and an unknown configuration both give null.
  EXPECT_FALSE(find_technique_program(*t, "FOR_F16", 3));
  EXPECT_FALSE(find_technique_program(*t, "FOR_NONE", 0));
  // The uniform guarded by FOR_F16 && USE_R is disabled outside that program
  // but keeps its place.
  EXPECT_FALSE(find_technique_program(*t, "FOR_F16", 0)->uniforms[0].disabled);
  EXPECT_TRUE(p->uniforms[0].disabled);
  // The disabled uniform is still counted. Its place is kept so that an index means the same
  // uniform in each program of the technique.
  EXPECT_EQ(p->uniform_count, 2);

  auto q = parse(QUI);
  ASSERT_TRUE(technique_compile(*q, {}));
  Technique_Program* main = find_technique_program(*q, "FOR_MAIN", 0);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->description, "[FOR_MAIN]");
  // A general configuration has exactly one program, at index 0.
  EXPECT_FALSE(find_technique_program(*q, "FOR_MAIN", 1));
  EXPECT_TRUE(main->shaders[0].source.starts_with(
      "#define QVX_SHADER_VERTEX 1\n#define FOR_MAIN\n// SECTION \"main\" lines [3, "))
      << main->shaders[0].source;
  EXPECT_TRUE(main->shaders[1].source.starts_with("#define QVX_SHADER_FRAGMENT 1\n#define FOR_MAIN\n"));
}

// A permute over n names gives 2 to the power n programs. With no names that is still one, whose
// mask is 0.
TEST(Compile, PermutesAndSequences) {
  auto none = parse("#pragma QVX name p\n#pragma QVX configuration permute FOR_P\n#pragma QVX shader compute\n");
  ASSERT_TRUE(technique_compile(*none, {}));
  EXPECT_EQ(none->configurations.lookup("FOR_P")->programs.size(), 1u);
  EXPECT_EQ(none->configurations.lookup("FOR_P")->permutations, std::vector<u128>{0});

  auto t = parse(
      "#pragma QVX name p\n"
      "#pragma QVX configuration permute FOR_P\n"
      "#pragma QVX specialize FOR_P HAS_A\n"
      "#pragma QVX specialize FOR_P HAS_B\n"
      "#pragma QVX specialize FOR_P HAS_C\n"
      "#pragma QVX configuration sequence FOR_X\n"
      "#pragma QVX specialize FOR_X SEQ_N 3\n"
      "#pragma QVX configuration sequence FOR_Z\n"
      "#pragma QVX specialize FOR_Z SEQ_Z 0\n"
      "#pragma QVX configuration variant FOR_V\n"
      "#pragma QVX shader compute\n");
  ASSERT_TRUE(technique_compile(*t, {}));
  const Technique_Configuration& p = *t->configurations.lookup("FOR_P");
  ASSERT_EQ(p.programs.size(), 8u);
  // The program index is the mask itself, with bit i standing for the i-th specialized name.
  for (size_t k = 0; k < 8; ++k) EXPECT_TRUE(p.permutations[k] == k);
  // 5 is binary 101, which turns on HAS_A and HAS_C; 2 is binary 010, HAS_B alone.
  EXPECT_EQ(find_technique_program(*t, "FOR_P", 5)->description, "[FOR_P, HAS_A, HAS_C]");
  EXPECT_EQ(find_technique_program(*t, "FOR_P", 2)->description, "[FOR_P, HAS_B]");
  EXPECT_TRUE(t->configurations.lookup("FOR_V")->programs.empty());  // a variant without names
  EXPECT_TRUE(t->configurations.lookup("FOR_Z")->programs.empty());  // count 0
  const Technique_Configuration& x = *t->configurations.lookup("FOR_X");
  ASSERT_EQ(x.programs.size(), 3u);
  // A sequence of 3 runs from 0 to 2. Each program gets its number both as a value, "SEQ_N 2", and
  // as part of a name, "SEQ_N_2". Unlike a general or variant configuration, it does not define
  // its own name.
  const std::string& src = x.programs[2]->shaders[0].source;
  EXPECT_NE(src.find("#define SEQ_N 2\n"), std::string::npos);
  EXPECT_NE(src.find("#define SEQ_N_2\n"), std::string::npos);
  EXPECT_EQ(src.find("#define FOR_X"), std::string::npos);
  // The permute's names stay active for the configurations compiled after
  // it (slot order: FOR_P's slot comes first here only if it sorts first).
  const bool permute_first = t->configurations.find("FOR_P") < t->configurations.find("FOR_X");
  // Either outcome is right depending on the slot order, so the presence of HAS_A is compared with
  // that order and not with a fixed answer.
  EXPECT_EQ(src.find("#define HAS_A\n") != std::string::npos, permute_first);
}

TEST(Compile, FailuresAndPredicatesOverConfigurations) {
  // The second configuration's shader imports a module guarded by the first
  // configuration's name: inactive there, so it is left out.
  Module_Table modules;
  auto t = parse(
      "#pragma QVX name f\n"
      "#pragma QVX configuration general FOR_A\n"
      "#pragma QVX configuration general FOR_B\n"
      "#pragma QVX shader compute\n"
      "#pragma QVX import missing when FOR_A\n");
  ASSERT_TRUE(t);
  // Compiling FOR_A needs "missing": the technique fails, and whichever
  // configuration compiled first keeps its program.
  test_support::Log_Recorder log;
  EXPECT_FALSE(technique_compile(*t, modules));
  // The import is reported once, by FOR_A; under FOR_B its predicate is false and the module is
  // not looked up.
  EXPECT_EQ(log.errors(), std::vector<std::string>{"Dependency \"missing\" not found\n"});
  const bool b_first = t->configurations.find("FOR_B") < t->configurations.find("FOR_A");
  // Compilation stops at the first failure. If FOR_B comes first its program is already stored and
  // stays; if FOR_A comes first, FOR_B is not reached and has none.
  EXPECT_EQ(t->configurations.lookup("FOR_B")->programs.size(), b_first ? 1u : 0u);
  EXPECT_TRUE(t->configurations.lookup("FOR_A")->programs.empty());

  // A fragment stage that cannot resolve releases the vertex record and
  // appends nothing (LSan checks the release).
  auto r = parse(
      "#pragma QVX name r\n#pragma QVX configuration general FOR_MAIN\n#pragma QVX shader vertex\nvoid main(){}\n"
      "#pragma QVX shader fragment\n#pragma QVX import absent\n");
  test_support::Log_Recorder quiet;
  EXPECT_FALSE(technique_compile(*r, modules));
  // A program is stored only when all its stages compile, so the good vertex stage leaves no
  // half-built entry.
  EXPECT_TRUE(r->configurations.lookup("FOR_MAIN")->programs.empty());
}

// Indices follow the declarations, predicates or not: vs_a 0, vs_r 1, vs_b 2. Without USE_R the
// table holds two entries but the highest index is still 2, so the count must not be used as the
// next free index.
TEST(Compile, OutputsUnderPredicatesKeepTheirIndices) {
  auto t = parse(
      "#pragma QVX name o\n#pragma QVX configuration variant FOR_V\n"
      "#pragma QVX specialize FOR_V USE_R\n#pragma QVX specialize FOR_V USE_G\n"
      "#pragma QVX shader vertex\n"
      "#pragma QVX output float vs_a\n#pragma QVX output float vs_r when USE_R\n#pragma QVX output float vs_b\n"
      "#pragma QVX shader fragment\n");
  ASSERT_TRUE(technique_compile(*t, {}));
  const Shader& r = find_technique_program(*t, "FOR_V", 0)->shaders[0];
  const Shader& g = find_technique_program(*t, "FOR_V", 1)->shaders[0];
  EXPECT_TRUE(r.outputs.find("vs_r"));
  EXPECT_FALSE(g.outputs.find("vs_r"));
  EXPECT_EQ(g.outputs.lookup("vs_b")->index, 2);  // a gap remains
  EXPECT_EQ(g.outputs.count, 2);
}

TEST(Compile, TechniqueProgramFiniTwiceReleasesAndRecordsNothingMore) {
  Core core;
  auto t = parse(QUI);
  ASSERT_TRUE(technique_compile(*t, {}));
  Technique_Program& tp = *find_technique_program(*t, "FOR_MAIN", 0);
  // One evaluation is enough to create the pending program. Nothing is submitted, so the release
  // below meets a program that is still waiting.
  technique_program_evaluate(*core.ctx, tp);
  const size_t commands = core.commands().size();
  technique_program_fini(tp);
  EXPECT_EQ(core.commands().size(), commands + 1);  // the pending program's Destroy
  // The second call must find no program left to destroy, or the same program would be destroyed
  // twice.
  technique_program_fini(tp);
  EXPECT_EQ(core.commands().size(), commands + 1);
  EXPECT_TRUE(tp.description.empty());
}

// ---------------------------------------------------------------- registers

struct Layout {
  int64_t reg;
  int64_t offset;
};

// Builds a bare program with one uniform for each kind and lays out its registers. Positions
// listed in "disabled" get register index -1, which assign_registers leaves alone. The caller must
// release the result with free_registers.
Program program_with(std::initializer_list<Value_Kind> kinds, std::initializer_list<size_t> disabled = {}) {
  Program p;
  size_t i = 0;
  for (Value_Kind k : kinds) {
    const bool off = std::find(disabled.begin(), disabled.end(), i) != disabled.end();
    p.uniforms.push_back({&p, "u", off ? -1 : 0, 0, {k, std::nullopt, std::nullopt}});
    ++i;
  }
  assign_registers(p);
  return p;
}

// The register blocks are released by hand because these programs are plain locals and not pool
// records. The alignment of 16 has to match the one used for their allocation.
void free_registers(Program& p) {
  for (Uniform_Register& r : p.registers) ::operator delete[](r.data, std::align_val_t{16});
}

TEST(Registers, TheRowsOfTheAssignment) {
  using K = Value_Kind;
  // Wider kinds are placed first, whatever the declaration order. VEC4 fills register 0; in
  // register 1 come VEC2 at bit 0, FLOAT at 64 and the two BOOLs at 96 and 97. That uses 98 bits,
  // more than the 96 of a UVEC3, so the register becomes a UVEC4.
  Program p = program_with({K::FLOAT, K::VEC2, K::BOOL, K::BOOL, K::VEC4});
  ASSERT_EQ(p.registers.size(), 2u);
  EXPECT_EQ(p.registers[0].properties.kind, K::VEC4);
  EXPECT_EQ(p.registers[1].properties.kind, K::UVEC4);  // 98 bits used
  // Register index and bit offset of each uniform, in declaration order.
  const std::vector<std::pair<int64_t, int64_t>> expected = {{1, 64}, {1, 0}, {1, 96}, {1, 97}, {0, 0}};
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(std::make_pair(p.uniforms[i].register_index, p.uniforms[i].offset), expected[i]) << i;
  free_registers(p);

  // A shared register takes the smallest kind that holds its used bits: 1 bit is a BOOL, 32 a
  // UINT, 64 a UVEC2. The type of the uniform itself is not kept, which is why INT becomes UINT.
  for (auto [kind, narrowed] : {std::pair{K::INT, K::UINT}, {K::BOOL, K::BOOL}, {K::VEC2, K::UVEC2}}) {
    Program one = program_with({kind});
    ASSERT_EQ(one.registers.size(), 1u);
    EXPECT_EQ(one.registers[0].properties.kind, narrowed);
    free_registers(one);
  }

  // Samplers are not packed: each has a register of its own that also carries its format. The
  // matrix is declared last but still takes register 0, which pushes the samplers to 1 to 6.
  Program samplers;
  for (int i = 0; i < 6; ++i)
    samplers.uniforms.push_back({&samplers, "s", 0, 0, {K::SAMPLER2D, Texture_Format::RGBA_UNORM8, std::nullopt}});
  samplers.uniforms.push_back({&samplers, "m", 0, 0, {K::MAT4X4, std::nullopt, std::nullopt}});
  assign_registers(samplers);
  EXPECT_EQ(samplers.uniforms[6].register_index, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(samplers.uniforms[size_t(i)].register_index, i + 1);
  EXPECT_EQ(samplers.registers[1].properties.format, Texture_Format::RGBA_UNORM8);
  free_registers(samplers);

  // A disabled uniform takes no bits. The third FLOAT therefore starts at 32, straight after the
  // first, and not at 64.
  Program gap = program_with({K::FLOAT, K::FLOAT, K::FLOAT}, {1});
  EXPECT_EQ(gap.uniforms[1].register_index, -1);
  EXPECT_EQ(gap.uniforms[2].offset, 32);
  free_registers(gap);

  // Two VEC3 need 192 bits, more than the 128 of a four-component register, so they cannot share
  // one. Each register then narrows to the 96 bits in use.
  Program vec3s = program_with({K::VEC3, K::VEC3, K::VEC3});
  ASSERT_EQ(vec3s.registers.size(), 3u);
  for (const Uniform_Register& r : vec3s.registers) EXPECT_EQ(r.properties.kind, K::UVEC3);
  free_registers(vec3s);
}

// Checks the layout rules on random lists: uniforms stay inside their register, do not overlap,
// and land in the same places when the same list is laid out again.
TEST(Registers, RandomListsNeverOverlapAndRebuildAlike) {
  std::mt19937 rng(11);
  for (int round = 0; round < 10000; ++round) {
    std::vector<Value_Kind> kinds(1 + rng() % 12);
    for (Value_Kind& k : kinds) k = Value_Kind(rng() % 30);
    // The disabled flags are drawn from rng during the build, so an identical list needs the
    // generator in the same state.
    const auto build = [&] {
      Program p;
      for (size_t i = 0; i < kinds.size(); ++i)
        p.uniforms.push_back({&p, "u", (rng() % 7 == 0) ? -1 : 0, 0, {kinds[i], std::nullopt, std::nullopt}});
      return p;
    };
    // The seed comes from the generator itself. Setting it before both builds gives equal lists,
    // while the rounds still differ and the whole run stays repeatable.
    const uint32_t seed = rng();
    rng.seed(seed);
    Program p = build();
    assign_registers(p);
    // One bit map for each register, 512 wide to hold the largest kind, a MAT4X4 of 16 times 32
    // bits.
    std::vector<std::vector<bool>> bits(p.registers.size(), std::vector<bool>(512));
    for (const Program_Uniform& u : p.uniforms) {
      if (u.register_index < 0) continue;
      const uint32_t size = value_kind_bits(u.properties.kind);
      // Measured against the final kind of the register, so narrowing that cuts off a uniform
      // would show here.
      ASSERT_LE(u.offset + size, value_kind_bits(p.registers[size_t(u.register_index)].properties.kind));
      // Anything of 32 bits or more must start on a 32-bit boundary; only smaller kinds may sit at
      // any bit.
      if (size >= 32) {
        ASSERT_EQ(u.offset % 32, 0);
      }
      for (uint32_t b = 0; b < size; ++b) {
        ASSERT_FALSE(bits[size_t(u.register_index)][size_t(u.offset) + b]) << "overlap in round " << round;
        bits[size_t(u.register_index)][size_t(u.offset) + b] = true;
      }
    }
    rng.seed(seed);
    Program again = build();
    assign_registers(again);
    // Setting values and copying registers between programs rely on equal lists getting equal
    // places.
    for (size_t i = 0; i < p.uniforms.size(); ++i) {
      ASSERT_EQ(p.uniforms[i].register_index, again.uniforms[i].register_index);
      ASSERT_EQ(p.uniforms[i].offset, again.uniforms[i].offset);
    }
    free_registers(p);
    free_registers(again);
  }
}

// ---------------------------------------------------------------- evaluation

size_t count_kind(Core& core, Command_Kind kind) {
  size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (Command* c : core.commands()) n += c->kind == kind;
  return n;
}

// Runs the null back end over the context's command buffers. This completes the recorded
// INITIALIZE commands, so the next evaluation can find its program ready.
void submit(Core& core) {
  for (Command_Buffer& b : core.ctx->command_buffers) null_submit(nullptr, b, core.heap);
}

TEST(Evaluate, EmptyWaitingReadyAndLabels) {
  Core core;
  auto t = parse(QUI);
  ASSERT_TRUE(technique_compile(*t, {}));
  Technique_Program& tp = *find_technique_program(*t, "FOR_MAIN", 0);
  // The first call on an empty record creates the pending program and records its INITIALIZE, but
  // still returns null.
  auto [none, ready0] = technique_program_evaluate(*core.ctx, tp);
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(ready0);
  EXPECT_EQ(count_kind(core, Command_Kind::INITIALIZE), 1u);
  // While the build is waiting the pending program is returned with false. The command count below
  // stays at 1, so asking again does not start a second build.
  auto [pending, ready1] = technique_program_evaluate(*core.ctx, tp);
  EXPECT_NE(pending, nullptr);
  EXPECT_FALSE(ready1);
  EXPECT_EQ(core.commands().size(), 1u);
  submit(core);
  auto [program, ready2] = technique_program_evaluate(*core.ctx, tp);
  // Becoming ready promotes the pending program itself; the pointer a caller got earlier stays the
  // same.
  EXPECT_EQ(program, pending);
  EXPECT_TRUE(ready2);
  // The technique has a single program, so the label is the plain name, without a number.
  EXPECT_EQ(program->label->name, "qui");
  EXPECT_EQ(program->kind, Program_Kind::RASTER);
  EXPECT_FALSE(program->local_size);
  // The projection is uniform 0 and, the only MAT4X4, register 0; the
  // samplers' initial units sit in their own registers, which start dirty.
  EXPECT_EQ(program->uniforms[0].register_index, 0);
  // Starts at a value that is neither initial unit, so reading 1 shows that the bytes really came
  // from the register.
  uint32_t unit = 7;
  std::memcpy(&unit, program->registers[size_t(program->uniforms[2].register_index)].data, 4);
  EXPECT_EQ(unit, 1u);
  EXPECT_TRUE(program->dirty.test(size_t(program->uniforms[2].register_index)));
  // The projection has no initial value, so nothing marks its register dirty.
  EXPECT_FALSE(program->dirty.test(0));
  technique_program_fini(tp);
}

// Takes six programs through evaluation, failure and release. Labels are numbered in the order of
// evaluation, so the loop order here decides them and not the slot order of the configurations.
TEST(Evaluate, ComputeLabelsInEvaluationOrderAndFailure) {
  Core core;
  auto t = parse(DEBUG_TEXTURE);
  ASSERT_TRUE(technique_compile(*t, {}));
  std::vector<Technique_Program*> all;
  for (const char* c : {"FOR_F16", "FOR_F32"})
    for (int i = 0; i < 3; ++i) all.push_back(find_technique_program(*t, c, i));
  for (Technique_Program* tp : all) technique_program_evaluate(*core.ctx, *tp);
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(all[i]->pending->label->name, "debug_texture_2d (" + std::to_string(i) + ")");
  EXPECT_EQ(all[0]->pending->kind, Program_Kind::COMPUTE);
  EXPECT_EQ(all[0]->pending->local_size, (std::array<uint32_t, 3>{8, 8, 1}));
  // A failed build: nothing for good, and the pending program destroyed once.
  all[0]->promise->store(uint8_t(Promise_State::FAILED));
  // The first of these calls drops the pending program and marks the record failed. The other two
  // must neither build again nor destroy again, which is why the DESTROY count stays at 1.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(technique_program_evaluate(*core.ctx, *all[0]), std::make_pair((Program*)nullptr, false));
  EXPECT_EQ(count_kind(core, Command_Kind::DESTROY), 1u);
  EXPECT_TRUE(all[0]->failed);
  // Four ready and one waiting: finishing the technique destroys five.
  submit(core);
  // Promotes programs 1 to 4. Program 5 is left pending and its promise is set back to 0, since
  // the submit had completed it.
  for (size_t i = 1; i < 5; ++i) technique_program_evaluate(*core.ctx, *all[i]);
  all[5]->promise->store(0);  // still waiting
  const size_t destroys = count_kind(core, Command_Kind::DESTROY);
  technique_fini(*t);
  // Four ready programs and one pending make five. The failed one adds nothing, because its
  // program was already destroyed.
  EXPECT_EQ(count_kind(core, Command_Kind::DESTROY) - destroys, 5u);
}

TEST(Evaluate, InitialBoolsSetAndClearOnlyTheirBits) {
  Core core;
  auto t = parse(
      "#pragma QVX name b\n#pragma QVX configuration general FOR_MAIN\n"
      "#pragma QVX uniform float u_f\n#pragma QVX initial u_f 1.5\n"
      "#pragma QVX uniform bool u_on\n#pragma QVX initial u_on true\n"
      "#pragma QVX uniform bool u_off\n#pragma QVX initial u_off false\n"
      "#pragma QVX shader compute\n");
  ASSERT_TRUE(technique_compile(*t, {}));
  Technique_Program& tp = *find_technique_program(*t, "FOR_MAIN", 0);
  technique_program_evaluate(*core.ctx, tp);
  Program& p = *tp.pending;
  // 32 bits for the float and one for each bool make 34, so all three uniforms share one register.
  ASSERT_EQ(p.registers.size(), 1u);
  const uint8_t* block = p.registers[0].data;
  float f = 0;
  std::memcpy(&f, block, 4);
  EXPECT_EQ(f, 1.5f);
  // Byte 4 holds bits 32 to 39. The mask keeps only the two bools, so the check says nothing about
  // the unused bits.
  EXPECT_EQ(block[4] & 0x3, 0x1);  // u_on at bit 32 set, u_off at bit 33 clear
  technique_program_fini(tp);
}

TEST(Evaluate, AReplacementCopiesRegistersAndAFailedOneKeepsTheOld) {
  Core core;
  // Two separate compilations of the same text: the second one supplies the replacement programs
  // that are moved into the first.
  auto t = parse(QUI);
  auto t2 = parse(QUI);
  ASSERT_TRUE(technique_compile(*t, {}) && technique_compile(*t2, {}));
  Technique_Program& live = *find_technique_program(*t, "FOR_MAIN", 0);
  Technique_Program& fresh = *find_technique_program(*t2, "FOR_MAIN", 0);
  technique_program_evaluate(*core.ctx, live);
  submit(core);
  Program* old = technique_program_evaluate(*core.ctx, live).first;
  ASSERT_TRUE(old);
  // Stands in for values set by the application. The replacement must take them over, or a reload
  // would lose the state of its uniforms.
  std::memset(old->registers[0].data, 0x5A, REGISTER_BYTES);  // the projection, a MAT4X4
  // What the hot reload does: a new pending program moved into the live record.
  technique_program_evaluate(*core.ctx, fresh);
  {
    // The program and its promise move together under the lock, so an evaluation cannot see one
    // without the other. Clearing them in "fresh" leaves a single owner and makes that record
    // empty for its next use.
    std::lock_guard guard(live.lock);
    live.pending = fresh.pending;
    live.promise = fresh.promise;
    fresh.pending = nullptr;
    fresh.promise = nullptr;
  }
  // While the replacement waits, the program in use is still returned as ready, so drawing goes on
  // without a gap.
  EXPECT_EQ(technique_program_evaluate(*core.ctx, live), std::make_pair(old, true));  // still the old one
  submit(core);
  Program* now = technique_program_evaluate(*core.ctx, live).first;
  ASSERT_NE(now, old);
  // Byte 63 is the last of the 64 in a MAT4X4, so the whole matrix was copied. The register is
  // also marked dirty, because the new program has not yet received these values.
  EXPECT_EQ(now->registers[0].data[63], 0x5A);
  EXPECT_TRUE(now->dirty.test(0));
  // A second replacement that fails keeps the program in use.
  technique_program_evaluate(*core.ctx, fresh);  // fresh is Empty again: a new pending
  {
    std::lock_guard guard(live.lock);
    live.pending = fresh.pending;
    live.promise = fresh.promise;
    fresh.pending = nullptr;
    fresh.promise = nullptr;
  }
  live.promise->store(uint8_t(Promise_State::FAILED));
  // A failed replacement does not take the old program away: the result is still ready, and only
  // the failed flag tells of the error.
  EXPECT_EQ(technique_program_evaluate(*core.ctx, live), std::make_pair(now, true));
  EXPECT_TRUE(live.failed);
  technique_program_fini(live);
}

TEST(Evaluate, FullPoolsLeaveTheRecordEmptyAndNothingTaken) {
  Core core;
  Context& ctx = *core.ctx;
  auto t = parse(DEBUG_TEXTURE);
  ASSERT_TRUE(technique_compile(*t, {}));
  // A program pool of 2 for three records.
  pool_fini(ctx.program_pool, core.heap);
  ASSERT_TRUE(pool_init(ctx.program_pool, record_stride(sizeof(Program)), 2, "Program", core.heap));
  Technique_Program* a = find_technique_program(*t, "FOR_F16", 0);
  Technique_Program* b = find_technique_program(*t, "FOR_F16", 1);
  Technique_Program* c = find_technique_program(*t, "FOR_F16", 2);
  technique_program_evaluate(ctx, *a);
  technique_program_evaluate(ctx, *b);
  technique_program_evaluate(ctx, *c);
  // With both slots taken the third record stays empty instead of failed, so a later evaluation
  // may try again.
  EXPECT_FALSE(c->pending);
  // program_fini gets only the program and cannot clear the record that points to it. The test
  // resets both pointers, so the record reads as empty again.
  program_fini(a->pending);
  a->pending = nullptr;
  a->promise = nullptr;
  technique_program_evaluate(ctx, *c);
  EXPECT_TRUE(c->pending);
  // A full promise pool: the record stays Empty with nothing kept.
  Technique_Program* d = find_technique_program(*t, "FOR_F32", 0);
  // Frees a program slot first, so that the promise pool is the only reason the next evaluation
  // can fail.
  program_fini(b->pending);
  b->pending = nullptr;
  b->promise = nullptr;
  std::vector<void*> promises;
  while (void* slot = pool_alloc(ctx.promise_pool)) promises.push_back(slot);
  // Counted before the attempt, so a label kept after the failure would show as a difference.
  const size_t labels = pool_taken_count(ctx.label_pool);
  technique_program_evaluate(ctx, *d);
  EXPECT_FALSE(d->pending);
  // The one slot taken belongs to c; the slot d needed during its attempt must have been given
  // back.
  EXPECT_EQ(pool_taken_count(ctx.program_pool), 1u);
  EXPECT_EQ(pool_taken_count(ctx.label_pool), labels);
  // With the promises returned the same record succeeds, which shows that the failed attempt left
  // no lasting mark on it.
  for (void* p : promises) pool_free(ctx.promise_pool, p);
  technique_program_evaluate(ctx, *d);
  EXPECT_TRUE(d->pending);
  technique_fini(*t);
}

}  // namespace
