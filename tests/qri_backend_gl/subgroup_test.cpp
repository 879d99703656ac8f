// The prelude's emulated subgroup reductions run on the driver: one
// 64-invocation dispatch through `submit` computes every reduction and scan
// of int, uint and float values, and each lane's results equal a CPU
// reference over the lanes of its subgroup, at the size the shader reports.
#include <gmock/gmock.h>

#include <map>

#include "backend_test_support.h"

namespace {

using namespace qri;
using qri_gl_test::Backend_Test;
using qri_gl_test::Commands;
using qri_gl_test::Slot;

// The single workgroup is this wide, so gl_LocalInvocationID.x numbers the lanes 0 to 63. The
// checks need it to be a multiple of the reported subgroup size, so that no subgroup is left
// partly filled.
constexpr uint32_t LANES = 64;
// Per lane: subgroup size, invocation id, then the results below.
constexpr const char* RESULTS[] = {
    "SUBGROUP_ADD(vi)", "SUBGROUP_INCLUSIVE_ADD(vi)", "SUBGROUP_EXCLUSIVE_ADD(vi)",
    "SUBGROUP_MIN(vi)", "SUBGROUP_MAX(vi)",           "SUBGROUP_XOR(vi)",
    "SUBGROUP_ADD(vu)", "SUBGROUP_INCLUSIVE_ADD(vu)", "SUBGROUP_EXCLUSIVE_ADD(vu)",
    "SUBGROUP_MIN(vu)", "SUBGROUP_MAX(vu)",           "SUBGROUP_XOR(vu)",
    "SUBGROUP_ADD(vf)", "SUBGROUP_INCLUSIVE_ADD(vf)", "SUBGROUP_EXCLUSIVE_ADD(vf)",
    "SUBGROUP_MIN(vf)", "SUBGROUP_MAX(vf)",
};
// Words each lane writes: 2 header words and 17 results make 19, so lane 3 starts at word 57. The
// shader text and the readers below share this stride.
constexpr uint32_t SLOTS = 2 + std::size(RESULTS);

// These three functions must stay equal to vi, vu and vf in the shader text, since the reference
// is computed from them. The remainder is taken unsigned and cast before the subtraction, which
// gives values from -6 to 6: lane 2 has 14 % 13 - 6 = -5.
int32_t int_value(uint32_t lane) { return int32_t(lane * 7u % 13u) - 6; }
// The product wraps modulo 2^32 in C++ and in GLSL alike. Many values have the top bit set, so a
// minimum or maximum that compared them as signed would differ.
uint32_t uint_value(uint32_t lane) { return lane * 2654435761u; }
// Multiples of 0.5 from -1 to 1 have exact sums in a float, whatever order the driver adds them
// in. That is what lets the results be compared for equality.
float float_value(uint32_t lane) { return float(lane % 5u) * 0.5f - 1.0f; }

std::string shader_text() {
  std::string s =
      "void main() {\n"
      "  uint lane = gl_LocalInvocationID.x;\n"
      "  int vi = int(lane * 7u % 13u) - 6;\n"
      "  uint vu = lane * 2654435761u;\n"
      "  float vf = float(lane % 5u) * 0.5 - 1.0;\n"
      "  uint at = lane * " +
      std::to_string(SLOTS) +
      "u;\n"
      "  b_out(at) = uint(SUBGROUP_SIZE);\n"
      "  b_out(at + 1u) = uint(SUBGROUP_INVOCATION_ID);\n";
  // Result i goes to word i + 2 of its lane, so the order of RESULTS is also the order in which
  // the checks read them.
  for (size_t i = 0; i < std::size(RESULTS); ++i) {
    const std::string v = RESULTS[i];
    // The output buffer holds uints. Floats are stored by their bits, as a plain uint() would
    // convert the value and lose the sign and fraction; for ints uint() already keeps the bits.
    const std::string stored = v.find("(vf)") != std::string::npos   ? "floatBitsToUint(" + v + ")"
                               : v.find("(vi)") != std::string::npos ? "uint(" + v + ")"
                                                                     : v;
    s += "  b_out(at + " + std::to_string(i + 2) + "u) = " + stored + ";\n";
  }
  return s + "}\n";
}

TEST_F(Backend_Test, EmulatedSubgroupReductionsMatchACpuReference) {
  // With parallel compilation off, the program is finished inside do_initialize, which the check
  // of `built` right after it depends on.
  ASSERT_TRUE(start({{"PARALLEL_SHADER_COMPILE", "0"}}));
  Slot<Program> program;
  program->kind = Program_Kind::COMPUTE;
  // The features are set before shader_init, which receives them along with the text.
  program->features.add(Shader_Feature::SUBGROUP_BASIC);
  program->features.add(Shader_Feature::SUBGROUP_BALLOT);
  program->features.add(Shader_Feature::SUBGROUP_ARITHMETIC);
  program->storage_buffers = {{"b_out", Storage_Buffer_Kind::UINT, -1, 0}};
  const std::string text = shader_text();
  const InOut_Table none;
  shader_init(program->shaders[0], Shader_Kind::COMPUTE, text, none, none, std::array<uint32_t, 3>{LANES, 1, 1},
              program->features);
  Promise built{0};
  Command_Initialize init;
  init.resource = {program.record, Resource_Tag::PROGRAM};
  init.completion = &built;
  do_initialize(*ctx, init, heap_allocator());
  ASSERT_EQ(built.load(), 1) << "the prelude has no subgroup path on this driver";

  // 64 lanes of 19 words of 4 bytes: 4864 bytes. Placed at heap offset 4096 they end at 8960, well
  // inside the heap's 65536.
  const uint64_t bytes = uint64_t{LANES} * SLOTS * 4;
  Slot<Heap> heap;
  heap->capacity = 65536;
  Command_Initialize heap_init;
  heap_init.resource = {heap.record, Resource_Tag::HEAP};
  do_initialize(*ctx, heap_init, heap_allocator());
  Buffer buffer{nullptr, heap.record, 4096, bytes, bytes};

  Commands commands;
  auto* dispatch = commands.add<Command_Dispatch>(Command_Kind::DISPATCH);
  dispatch->binding.program = program.record;
  dispatch->binding.buffers[0] = {&buffer, ACCESS_WRITE, 0, int64_t(bytes)};
  dispatch->binding.buffer_count = 1;
  dispatch->groups = {1, 1, 1};
  ASSERT_TRUE(commands.submit(*ctx));

  auto core = std::make_unique<Context>();
  // The download writes into this vector through the context's staging pointer, so it has to stay
  // alive and keep its size until `read` is set.
  std::vector<uint8_t> memory(bytes);
  core->staging_memory = memory.data();
  Promise read{0};
  Transfer transfer{&read, core.get(), 0, bytes};
  Command_Download download;
  download.transfer = &transfer;
  download.resource = {heap.record, Resource_Tag::HEAP};
  // The first number is where the buffer starts in the heap, the second an offset within the
  // buffer.
  download.region = Resource_Region::of(Heap_Subregion{4096, 0, bytes});
  do_download(*ctx, download);
  ASSERT_EQ(read.load(), 1);
  std::vector<uint32_t> out(LANES * SLOTS);
  std::memcpy(out.data(), memory.data(), bytes);

  // Lane 0 reports the size for all. It is checked for zero before it is used as a divisor.
  const uint32_t size = out[0];
  ASSERT_GT(size, 0u);
  ASSERT_EQ(LANES % size, 0u);
  // The lanes of each subgroup by their invocation ids.
  std::map<uint32_t, std::vector<uint32_t>> members;
  // Subgroups are taken as runs of consecutive lanes: at size 8, lane 13 belongs to group 1 with
  // lanes 8 to 15. Every lane must report the same size for this grouping to hold.
  for (uint32_t lane = 0; lane < LANES; ++lane) {
    ASSERT_EQ(out[lane * SLOTS], size);
    members[lane / size].push_back(lane);
  }
  for (uint32_t lane = 0; lane < LANES; ++lane) {
    SCOPED_TRACE(lane);
    // Scans run in the order of the invocation ids the shader reported, not in lane order, so the
    // prefixes below are chosen by comparing ids.
    const uint32_t inv = out[lane * SLOTS + 1];
    // Each accumulator starts at the identity of its operation. The subgroup's first invocation
    // therefore expects 0 from an exclusive add.
    int32_t si = 0, ii = 0, ei = 0, mini = INT32_MAX, maxi = INT32_MIN, xi = 0;
    uint32_t su = 0, iu = 0, eu = 0, minu = UINT32_MAX, maxu = 0, xu = 0;
    float sf = 0, inf = 0, ef = 0, minf = 1e30f, maxf = -1e30f;
    for (uint32_t other : members[lane / size]) {
      const uint32_t other_inv = out[other * SLOTS + 1];
      const int32_t a = int_value(other);
      const uint32_t b = uint_value(other);
      const float c = float_value(other);
      si += a, su += b, sf += c;
      // The inclusive scan counts the lane itself, the exclusive one stops before it. With lanes 0
      // to 3 in id order and values -6, 1, -5, 2, lane 2 expects -10 inclusive and -5 exclusive.
      if (other_inv <= inv) ii += a, iu += b, inf += c;
      if (other_inv < inv) ei += a, eu += b, ef += c;
      mini = std::min(mini, a), maxi = std::max(maxi, a), xi ^= a;
      minu = std::min(minu, b), maxu = std::max(maxu, b), xu ^= b;
      minf = std::min(minf, c), maxf = std::max(maxf, c);
    }
    // Skips the two header words, so r[i] is the result of RESULTS[i].
    const uint32_t* r = &out[lane * SLOTS + 2];
    const auto f = [](uint32_t bits) {
      float v;
      std::memcpy(&v, &bits, 4);
      return v;
    };
    EXPECT_THAT((std::vector<int32_t>{int32_t(r[0]), int32_t(r[1]), int32_t(r[2]), int32_t(r[3]), int32_t(r[4]),
                                      int32_t(r[5])}),
                testing::ElementsAre(si, ii, ei, mini, maxi, xi));
    EXPECT_THAT((std::vector<uint32_t>{r[6], r[7], r[8], r[9], r[10], r[11]}),
                testing::ElementsAre(su, iu, eu, minu, maxu, xu));
    // Exact equality is intended here, because sums of these half steps carry no rounding error.
    EXPECT_THAT((std::vector<float>{f(r[12]), f(r[13]), f(r[14]), f(r[15]), f(r[16])}),
                testing::ElementsAre(sf, inf, ef, minf, maxf));
  }
  shader_fini(program->shaders[0]);
  do_destroy(*ctx, {{program.record, Resource_Tag::PROGRAM}});
  do_destroy(*ctx, {{heap.record, Resource_Tag::HEAP}});
  EXPECT_FALSE(ctx->device_lost.load());
}

}  // namespace
