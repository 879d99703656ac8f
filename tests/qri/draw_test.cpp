// Draw and dispatch recording: validation messages, the packed uniform data
// behind the payload, the counters, the swap chain's resize, and timer
// samples.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "core_support.h"
#include "qri/draw.h"
#include "qri/texture.h"
#include "qri/timer.h"
#include "support/log_recorder.h"

namespace {

using namespace qri;
using qri_test::Core;
using test_support::Log_Recorder;
using ::testing::ElementsAre;
using ::testing::EndsWith;

// A program record made by hand: its registers' blocks are freed with it.
struct Test_Program {
  Program program;
  explicit Test_Program(Program_Kind kind, std::initializer_list<Value_Kind> registers = {}) {
    program.kind = kind;
    std::vector<uint32_t> used;
    // One register is added for each kind, in order, so the index in the initializer list is the
    // register number used in the tests.
    for (Value_Kind k : registers) allocate(Value_Properties{k, std::nullopt, std::nullopt}, program.registers, used);
  }
  ~Test_Program() {
    // The blocks were allocated with an alignment of 16, so they must be freed by the delete that
    // takes the same alignment.
    for (Uniform_Register& r : program.registers) ::operator delete[](r.data, std::align_val_t{16});
  }
  // A sampler uniform reading the unit in register `reg`.
  void sampler(std::string name, int64_t reg, Value_Kind kind, std::optional<Texture_Format> format) {
    program.registers[size_t(reg)].properties = {kind, format, std::nullopt};
    // The uniform keeps a pointer to the program inside this object, so a Test_Program must not be
    // copied or moved once a sampler has been added.
    program.uniforms.push_back({&program, std::move(name), reg, 0, {kind, format, std::nullopt}});
  }
};

// The span points at the argument and doesn't own anything, so the value has to outlive its use.
// Its length is that of the type, which has to match the register: a float[16] gives the 64 bytes
// of a MAT4X4.
template <typename T>
std::span<const uint8_t> bytes_of(const T& v) {
  return {reinterpret_cast<const uint8_t*>(&v), sizeof v};
}

// Supplies a target with two color attachments, RGBA_UNORM8 as number 0 and RGBA_F16 as number 1,
// and a buffer of 256 bytes. The objects are plain members and not taken from the pools, so only
// their labels need to be given back.
struct Draw_Fixture {
  Core core;
  Texture color{}, depth_texture{}, half{};
  Target target{};
  Heap heap{};
  Buffer buffer{};
  Draw_Fixture() {
    Context& ctx = *core.ctx;
    EXPECT_TRUE(create_texture_2d(color, ctx, {8, 8}, 1, Texture_Format::RGBA_UNORM8, false, "color"));
    EXPECT_TRUE(create_texture_2d(half, ctx, {8, 8}, 1, Texture_Format::RGBA_F16, false, "half"));
    const Target_Attachment attachments[] = {{&color, 0, std::nullopt}, {&half, 0, std::nullopt}};
    create_target(ctx, target, attachments, "target");
    buffer = Buffer{&ctx, &heap, 0, 256, 256};
  }
  ~Draw_Fixture() {
    destroy_label(color.label);
    destroy_label(half.label);
    destroy_label(target.label);
  }
};

TEST(Draws, ValidationReportsTheFirstFaultAndRecordsNothing) {
  Draw_Fixture f;
  Test_Program raster(Program_Kind::RASTER, {Value_Kind::SAMPLER2D, Value_Kind::SAMPLER2D});
  raster.sampler("u_sampler0", 0, Value_Kind::SAMPLER2D, Texture_Format::RGBA_UNORM8);
  const int32_t unit1 = 1;
  // A sampler register holds the number of a texture unit. Setting register 1 to 1 makes u_volume
  // read unit 1, while u_sampler0 keeps unit 0. It also marks the register as changed, which is
  // checked after the failed draws.
  set_register(raster.program, 1, bytes_of(unit1));
  raster.sampler("u_volume", 1, Value_Kind::SAMPLER3D, std::nullopt);
  Test_Program compute(Program_Kind::COMPUTE);

  // Each row starts from a fresh binding that would be accepted, so the one change it makes is the
  // only cause of its message.
  auto valid = [&] {
    Draw_Binding b;
    b.program = &raster.program;
    b.target = &f.target;
    b.attachments = {0};
    b.attachment_count = 1;
    return b;
  };
  struct Row {
    const char* what;
    std::function<void(Draw_Binding&)> change;
    const char* message;
  };
  const Row rows[] = {
      {"nil program", [](Draw_Binding& b) { b.program = nullptr; }, "nil program"},
      {"compute", [&](Draw_Binding& b) { b.program = &compute.program; },
       "expected 'RASTER' program, got COMPUTE instead"},
      {"nil target", [](Draw_Binding& b) { b.target = nullptr; }, "nil target"},
      {"no buffers", [](Draw_Binding& b) { b.attachment_count = 0; }, "missing draw buffers"},
      {"out of bounds",
       [](Draw_Binding& b) {
         // Draw buffer 1 asks for attachment 2, but the target has only 0 and 1.
         b.attachments = {0, 2}, b.attachment_count = 2;
       },
       "out of bounds draw buffer 1 (attachment 2), target only has 2 attachments"},
      {"srgb on f16", [](Draw_Binding& b) { b.attachments = {1}, b.state.blend[0].srgb = true; },
       "srgb in draw buffer 0 (attachment 1) blend state can only be applied to a RGBA_UNORM8 attachment, got "
       "RGBA_F16 attachment instead"},
      {"nil buffer", [](Draw_Binding& b) { b.buffer_count = 1; }, "buffer descriptor '0' contains nil buffer"},
      {"nil access",
       [&](Draw_Binding& b) {
         // The access value is 0, so the binding neither reads nor writes, although buffer and
         // range are fine.
         b.buffers[0] = {&f.buffer, 0, 0, 16}, b.buffer_count = 1;
       },
       "buffer descriptor '0' contains nil access"},
      {"past the end",
       [&](Draw_Binding& b) {
         // 200 + 57 = 257 is one byte past the end of the 256-byte buffer, so this is the smallest
         // overrun from that offset.
         b.buffers[0] = {&f.buffer, ACCESS_READ, 200, 57}, b.buffer_count = 1;
       },
       "buffer descriptor '0' contains out of bounds subregion (offset = 200, length = 57)"},
      {"nil texture", [](Draw_Binding& b) { b.texture_count = 1; }, "texture descriptor '0' contains nil texture"},
      {"format", [&](Draw_Binding& b) { b.textures[0].texture = &f.half, b.texture_count = 1; },
       "texture descriptor '0' contains texture with format 'RGBA_F16', expected format 'RGBA_UNORM8' for sampler "
       "'u_sampler0'"},
      {"kind",
       [&](Draw_Binding& b) {
         // Texture 0 is a proper match for u_sampler0, so that the check gets as far as texture 1.
         // u_volume has no expected format, which leaves the kind as the only mismatch.
         b.textures[0].texture = &f.color, b.textures[1].texture = &f.color, b.texture_count = 2;
       },
       "texture descriptor '1' is a ^Texture2D, expected ^Texture3D for sampler 'u_volume'"},
      {"nil image", [](Draw_Binding& b) { b.image_count = 1; }, "image descriptor '0' contains nil texture"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Draw_Binding b = valid();
    row.change(b);
    Log_Recorder log;
    EXPECT_FALSE(record_draw(*f.core.ctx, b, {3}));
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_THAT(log.errors()[0], EndsWith(std::string(": ") + row.message));
  }
  // Validation comes before any recording or counting, so a refused draw leaves no trace in
  // either.
  EXPECT_TRUE(f.core.commands().empty());
  EXPECT_EQ(statistic(*f.core.ctx, Statistic::DRAWS), 0u);
  // The changed register is still marked for the first recorded draw.
  EXPECT_TRUE(raster.program.dirty.test(1));

  Draw_Binding good = valid();
  good.textures[0].texture = &f.color;
  // Only unit 0 gets a texture although u_volume reads unit 1. A sampler whose unit has no
  // descriptor doesn't stop the draw.
  good.texture_count = 1;
  Log_Recorder log;
  EXPECT_TRUE(record_draw(*f.core.ctx, good, {3}));
  EXPECT_TRUE(log.errors().empty());
}

TEST(Draws, UniformDataPacksChangedRegistersAtTheirSteps) {
  Draw_Fixture f;
  Test_Program p(Program_Kind::RASTER, {Value_Kind::MAT4X4, Value_Kind::UINT, Value_Kind::VEC2, Value_Kind::BOOL});
  float matrix[16];
  // The sixteen values all differ, so an element in the wrong place would show in the comparison.
  for (int i = 0; i < 16; ++i) matrix[i] = float(i + 1);
  set_register(p.program, 0, bytes_of(matrix));
  const uint32_t u = 0xA1B2C3D4u;
  set_register(p.program, 1, bytes_of(u));
  const uint8_t flag = 1;
  set_register(p.program, 3, bytes_of(flag));
  // A step is the size of the value plus 3 bytes: 64 + 3 = 67, 4 + 3 = 7, 1 + 3 = 4 and 36 + 3 =
  // 39. Writer and reader of the packed data must use the same steps, as the data carries no
  // offsets.
  EXPECT_EQ(uniform_step(Value_Kind::MAT4X4), 67u);
  EXPECT_EQ(uniform_step(Value_Kind::UINT), 7u);
  EXPECT_EQ(uniform_step(Value_Kind::BOOL), 4u);
  EXPECT_EQ(uniform_step(Value_Kind::MAT3X3), 39u);

  Draw_Binding b;
  b.program = &p.program;
  b.target = &f.target;
  b.attachment_count = 1;
  b.primitive = Primitive::TRIANGLES;
  // The values are, in order, count, first, instance count, base vertex and base instance. They
  // all differ, so a swap of two fields would be noticed.
  ASSERT_TRUE(record_draw(*f.core.ctx, b, {6, 2, 4, 1, 3}));
  auto commands = f.core.commands();
  ASSERT_EQ(commands.size(), 1u);
  ASSERT_EQ(commands[0]->kind, Command_Kind::DRAW);
  const auto* draw = command_payload<Command_Draw>(commands[0]);
  // Bit i stands for register i, so registers 0, 1 and 3 give 0b1011. A reader walks the set bits
  // and moves on by the step of each; the unchanged register takes no space.
  EXPECT_EQ(draw->binding.mask[0], 0b1011u);  // the VEC2 register never changed
  EXPECT_EQ(draw->binding.mask[1], 0u);
  EXPECT_EQ(draw->count, 6u);
  EXPECT_EQ(draw->first, 2u);
  EXPECT_EQ(draw->instance_count, 4u);
  EXPECT_EQ(draw->base_vertex, 1u);
  EXPECT_EQ(draw->base_instance, 3u);
  const uint8_t* data = uniform_data(draw);
  EXPECT_EQ(std::memcmp(data, matrix, sizeof matrix), 0);
  uint32_t read = 0;
  // The value starts at offset 67, which isn't a multiple of 4, so it is copied out and not read
  // through a uint32_t pointer.
  std::memcpy(&read, data + 67, 4);
  EXPECT_EQ(read, u);
  // The BOOL follows at 67 + 7 = 74. No gap is left for the VEC2 register between them.
  EXPECT_EQ(data[67 + 7], 1);
  // The packed data takes 67 + 7 + 4 = 78 bytes behind the payload. The record may be larger than
  // the sum, hence the lower bound.
  EXPECT_GE(commands[0]->size, int64_t(sizeof(Command) + sizeof(Command_Draw) + 67 + 7 + 4));
  EXPECT_TRUE(p.program.dirty.none());
  // 6 vertices as 2 triangles, 4 instances.
  EXPECT_EQ(statistic(*f.core.ctx, Statistic::DRAWS), 1u);
  EXPECT_EQ(statistic(*f.core.ctx, Statistic::VERTICES), 24u);
  EXPECT_EQ(statistic(*f.core.ctx, Statistic::TRIANGLES), 8u);

  // Setting an equal value marks nothing: the next draw carries no data.
  set_register(p.program, 1, bytes_of(u));
  ASSERT_TRUE(record_draw(*f.core.ctx, b, {4}));
  commands = f.core.commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(command_payload<Command_Draw>(commands[1])->binding.mask[0], 0u);
}

TEST(Draws, DispatchesNeedAComputeProgram) {
  Draw_Fixture f;
  Test_Program raster(Program_Kind::RASTER);
  Test_Program compute(Program_Kind::COMPUTE, {Value_Kind::IVEC3});
  {
    Log_Recorder log;
    Dispatch_Binding b;
    // A default binding has no program, and that is reported before anything else is looked at.
    EXPECT_FALSE(record_dispatch(*f.core.ctx, b, {1, 1, 1}));
    b.program = &raster.program;
    EXPECT_FALSE(record_dispatch(*f.core.ctx, b, {1, 1, 1}));
    b.program = &compute.program;
    // The range starts at 0 but is 512 bytes long, twice the size of the buffer. Dispatches go
    // through the same range check as draws.
    b.buffers[0] = {&f.buffer, ACCESS_WRITE, 0, 512};
    b.buffer_count = 1;
    EXPECT_FALSE(record_dispatch(*f.core.ctx, b, {1, 1, 1}));
    ASSERT_EQ(log.errors().size(), 3u);
    EXPECT_THAT(log.errors()[0], EndsWith(": nil program"));
    EXPECT_THAT(log.errors()[1], EndsWith(": expected 'COMPUTE' program, got RASTER instead"));
    EXPECT_THAT(log.errors()[2], EndsWith("(offset = 0, length = 512)"));
  }
  const int32_t size[3] = {4, 5, 6};
  set_register(compute.program, 0, bytes_of(size));
  Dispatch_Binding b;
  b.program = &compute.program;
  ASSERT_TRUE(record_dispatch(*f.core.ctx, b, {2, 3, 4}));
  const auto commands = f.core.commands();
  // A single record shows that the three refused dispatches above left nothing behind.
  ASSERT_EQ(commands.size(), 1u);
  ASSERT_EQ(commands[0]->kind, Command_Kind::DISPATCH);
  const auto* d = command_payload<Command_Dispatch>(commands[0]);
  EXPECT_THAT(d->groups, ElementsAre(2u, 3u, 4u));
  EXPECT_EQ(d->binding.mask[0], 1u);
  EXPECT_EQ(std::memcmp(uniform_data(d), size, sizeof size), 0);
  EXPECT_EQ(statistic(*f.core.ctx, Statistic::DISPATCHES), 1u);
}

TEST(Swapchain, ResizeUpdatesSizesBytesAndTheFlag) {
  Core core;
  Context& ctx = *core.ctx;
  // Without a swap chain texture and target in the context there is nothing to resize, and the
  // call returns false.
  EXPECT_FALSE(resize_swapchain(ctx, 10, 10));
  Texture texture{};
  Target target{};
  ASSERT_TRUE(create_texture_2d(texture, ctx, {100, 50}, 1, Texture_Format::RGBA_UNORM8, false, "Swapchain"));
  const Target_Attachment color{&texture, 0, std::nullopt};
  create_target(ctx, target, {&color, 1}, "Swapchain");
  ctx.swapchain_texture = &texture;
  ctx.swapchain_target = &target;
  // 100 * 50 texels of 4 bytes are 20000 bytes.
  EXPECT_EQ(statistic(ctx, Statistic::TARGET_BYTES), 20000u);
  EXPECT_FALSE(ctx.swapchain_resized);
  ASSERT_TRUE(resize_swapchain(ctx, 30, 20));
  EXPECT_TRUE(ctx.swapchain_resized);
  EXPECT_THAT(texture.size, ElementsAre(30u, 20u));
  EXPECT_THAT(target.size, ElementsAre(30u, 20u));
  EXPECT_EQ(texture.levels[0].width, 30u);
  EXPECT_EQ(texture.levels[0].height, 20u);
  EXPECT_EQ(texture.levels[0].size, 2400u);
  // The old 20000 bytes are taken off before the new 30 * 20 * 4 = 2400 are added, so the counter
  // follows the present size and doesn't grow with each resize.
  EXPECT_EQ(statistic(ctx, Statistic::TARGET_BYTES), 2400u);
  // The texture and target are locals that end before core does, so the context must not keep
  // pointing at them.
  ctx.swapchain_texture = nullptr;
  ctx.swapchain_target = nullptr;
  destroy_label(texture.label);
  destroy_label(target.label);
}

TEST(Timers, SamplesKeepFiveSecondsAndTheSortedListStaysOrdered) {
  Timer timer;
  // Each sample moves the average by half its distance to the new value, starting from 0: 2.0
  // gives 1.0, 1.0 leaves it there, and 2.0 gives 1.5.
  timer.smoothing = 0.5;
  timer_add_sample(timer, {0.0, 2.0});
  timer_add_sample(timer, {0.1, 1.0});
  timer_add_sample(timer, {0.2, 2.0});
  // The newest of equal values stands first.
  ASSERT_EQ(timer.sorted.size(), 3u);
  EXPECT_EQ(timer.sorted[0].time, 0.1);
  EXPECT_EQ(timer.sorted[1].time, 0.2);
  EXPECT_EQ(timer.sorted[2].time, 0.0);
  EXPECT_DOUBLE_EQ(timer.average, 1.5);  // 0 → 1 → 1 → 1.5

  // A sample exactly five seconds older stays; one older than that goes,
  // and with it the sorted entry of the same time, not its equal value.
  timer_add_sample(timer, {5.0, 3.0});
  EXPECT_EQ(timer.samples.size(), 4u);
  // The limit is now 0.05, so the sample at 0.0 goes and the one at 0.1 stays. Three entries of
  // value 2.0 are in play, so the sorted entry to remove has to be found by its time as well.
  timer_add_sample(timer, {5.05, 2.0});
  ASSERT_EQ(timer.samples.size(), 4u);
  EXPECT_EQ(timer.samples.front().time, 0.1);
  ASSERT_EQ(timer.sorted.size(), 4u);
  for (const Timer_Sample& s : timer.sorted) EXPECT_NE(s.time, 0.0);
  EXPECT_TRUE(std::is_sorted(timer.sorted.begin(), timer.sorted.end(),
                             [](const Timer_Sample& a, const Timer_Sample& b) { return a.value < b.value; }));
}

TEST(Timers, ASteadySixtyPerSecondKeepsAboutThreeHundred) {
  Timer timer;
  timer.smoothing = 0.1;
  // Values repeat every seven samples, so the sorted list is full of equal values and each removal
  // has to pick the right one among them.
  for (int i = 0; i < 1000; ++i) timer_add_sample(timer, {i / 60.0, double(i % 7)});
  // Five seconds at 60 per second span 300 intervals, thus 301 samples with both ends included.
  // The bounds leave one either way, since times such as i / 60.0 are rounded.
  EXPECT_GE(timer.samples.size(), 300u);
  EXPECT_LE(timer.samples.size(), 302u);
  // The two lists hold the same samples in different orders, so a difference in length would mean
  // that a removal missed one of them.
  EXPECT_EQ(timer.samples.size(), timer.sorted.size());
  EXPECT_GE(timer.samples.front().time, timer.samples.back().time - 5.0);
}

}  // namespace
