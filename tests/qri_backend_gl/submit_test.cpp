// Command submission of the OpenGL back end: the walk and its history, the
// draw entry point each combination reaches, clears and blits, debug groups,
// timestamps and captures, Destroy's rules, and what `update` collects.
#include <gmock/gmock.h>

#include "backend_test_support.h"
#include "qri/timer.h"
#include "qri/validate.h"
#include "support/gl_compute/gl_spy.h"
#include "support/log_recorder.h"

namespace {

using namespace qri;
using qri_gl_test::Backend_Test;
using qri_gl_test::Commands;
using qri_gl_test::Slot;
using test_support::Gl_Spy;
using test_support::Log_Recorder;

class Submit_Test : public Backend_Test {
 protected:
  // Calls the back end's initialization directly, without a command buffer. A null status leaves
  // the command without a completion to signal.
  void initialize(void* object, Resource_Tag tag, Promise* status = nullptr) {
    Command_Initialize payload;
    payload.resource = {object, tag};
    payload.completion = status;
    do_initialize(*ctx, payload, heap_allocator());
  }
  void destroy(void* object, Resource_Tag tag) { do_destroy(*ctx, {{object, tag}}); }
};

// Every draw entry point, counted and kept from the driver.
struct Draw_Spies {
  // The members stand in the order in which counts() lists them, array draws first, then indexed
  // draws, then the two indirect ones.
  Gl_Spy<&gl::Api::DrawArrays> arrays;
  Gl_Spy<&gl::Api::DrawArraysInstanced> arrays_instanced;
  Gl_Spy<&gl::Api::DrawArraysInstancedBaseInstance> arrays_instanced_base_instance;
  Gl_Spy<&gl::Api::DrawElements> elements;
  Gl_Spy<&gl::Api::DrawElementsBaseVertex> elements_base_vertex;
  Gl_Spy<&gl::Api::DrawElementsInstanced> elements_instanced;
  Gl_Spy<&gl::Api::DrawElementsInstancedBaseVertex> elements_instanced_base_vertex;
  Gl_Spy<&gl::Api::DrawElementsInstancedBaseInstance> elements_instanced_base_instance;
  Gl_Spy<&gl::Api::DrawElementsInstancedBaseVertexBaseInstance> elements_all;
  Gl_Spy<&gl::Api::DrawArraysIndirect> arrays_indirect;
  Gl_Spy<&gl::Api::DrawElementsIndirect> elements_indirect;
  Draw_Spies() {
    // A replacement runs in place of the driver's function. The generic lambda takes any
    // arguments, so one form fits every signature.
    arrays.replace = [](auto...) {};
    arrays_instanced.replace = [](auto...) {};
    arrays_instanced_base_instance.replace = [](auto...) {};
    elements.replace = [](auto...) {};
    elements_base_vertex.replace = [](auto...) {};
    elements_instanced.replace = [](auto...) {};
    elements_instanced_base_vertex.replace = [](auto...) {};
    elements_instanced_base_instance.replace = [](auto...) {};
    elements_all.replace = [](auto...) {};
    arrays_indirect.replace = [](auto...) {};
    elements_indirect.replace = [](auto...) {};
  }
  // A position in this vector is the number that Row::entry refers to; adding or moving an entry
  // point means renumbering the rows and changing the 11 in the expected vectors.
  std::vector<int> counts() const {
    return {arrays.calls,
            arrays_instanced.calls,
            arrays_instanced_base_instance.calls,
            elements.calls,
            elements_base_vertex.calls,
            elements_instanced.calls,
            elements_instanced_base_vertex.calls,
            elements_instanced_base_instance.calls,
            elements_all.calls,
            arrays_indirect.calls,
            elements_indirect.calls};
  }
};

// Each row submits one draw and expects exactly one call, at the entry point its nonzero counts
// call for. The program is never initialized, which is enough because the spies keep the draws
// from the driver.
TEST_F(Submit_Test, EachDrawCombinationReachesItsEntryPoint) {
  ASSERT_TRUE(start());
  auto core = std::make_unique<Context>();
  Slot<Target> window;
  window->context = core.get();
  window->size = {16, 16};
  window->color_count = 1;
  // Naming the target as its context's swapchain target makes it stand for the window, so it is
  // drawn to without ever being initialized.
  core->swapchain_target = window.record;
  Slot<Program> program;
  Slot<Heap> heap;
  heap->capacity = 4096;
  initialize(heap.record, Resource_Tag::HEAP);
  // The indices start 512 bytes into the heap. The offsets expected below include this, since the
  // driver sees only the heap's buffer.
  Buffer index{core.get(), heap.record, 512, 256, 256};

  struct Row {
    const char* what;
    bool indexed;
    // In the rows the numbers are count, first, instance count, base vertex and base instance, in
    // that order.
    Draw_Counts counts;
    size_t entry;  // position in Draw_Spies::counts
  };
  const Row rows[] = {
      {"arrays", false, {3, 0, 0, 0, 0}, 0},
      {"arrays instanced", false, {3, 0, 2, 0, 0}, 1},
      {"arrays instanced base instance", false, {3, 0, 2, 0, 5}, 2},
      {"arrays base instance alone draws one instance", false, {3, 0, 0, 0, 5}, 2},
      {"elements", true, {3, 1, 0, 0, 0}, 3},
      {"elements base vertex", true, {3, 0, 0, 4, 0}, 4},
      {"elements instanced", true, {3, 0, 2, 0, 0}, 5},
      {"elements instanced base vertex", true, {3, 0, 2, 4, 0}, 6},
      {"elements instanced base instance", true, {3, 0, 2, 0, 5}, 7},
      {"elements with everything", true, {3, 0, 2, 4, 5}, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // New spies for each row start their counts at zero, so calls from earlier rows cannot add up.
    Draw_Spies spies;
    const void* offset = nullptr;
    spies.elements.on_call = [&](GLenum, GLsizei, GLenum, const void* o) { offset = o; };
    GLsizei instances = -1;
    spies.arrays_instanced_base_instance.on_call = [&](GLenum, GLint, GLsizei, GLsizei n, GLuint) { instances = n; };
    Commands commands;
    auto* draw = commands.add<Command_Draw>(Command_Kind::DRAW);
    draw->binding.program = program.record;
    draw->binding.target = window.record;
    draw->binding.attachment_count = 1;
    draw->binding.index_buffer = row.indexed ? &index : nullptr;
    draw->binding.index_kind = Index_Kind::U32;
    draw->count = row.counts.count;
    draw->first = row.counts.first;
    draw->instance_count = row.counts.instance_count;
    draw->base_vertex = row.counts.base_vertex;
    draw->base_instance = row.counts.base_instance;
    ASSERT_TRUE(commands.submit(*ctx));
    // One at the expected entry and zero elsewhere, which also catches a draw that is issued twice
    // or through a second entry point.
    std::vector<int> expected(11, 0);
    expected[row.entry] = 1;
    EXPECT_EQ(spies.counts(), expected);
    // Only the plain indexed row has a nonzero first index. One index of 4 bytes past the buffer's
    // start at 512 gives 516.
    if (row.entry == 3) {
      EXPECT_EQ(offset, reinterpret_cast<const void*>(uintptr_t(512 + 4)));
    }
    // Two rows share this entry point. The one with an instance count of 0 must still draw 1
    // instance, because the base instance forces an instanced call and 0 there would draw nothing.
    if (row.entry == 2) {
      EXPECT_EQ(instances, row.counts.instance_count ? GLsizei(row.counts.instance_count) : 1);
    }
  }

  // A base vertex without indices has no entry point: reported, not drawn.
  Draw_Spies spies;
  Log_Recorder log;
  Commands commands;
  auto* draw = commands.add<Command_Draw>(Command_Kind::DRAW);
  draw->binding.program = program.record;
  draw->binding.target = window.record;
  draw->count = 3;
  draw->base_vertex = 2;
  // The draw is dropped but the submission itself still succeeds; the single logged error is the
  // only sign of it.
  ASSERT_TRUE(commands.submit(*ctx));
  EXPECT_EQ(spies.counts(), std::vector<int>(11, 0));
  ASSERT_EQ(log.errors().size(), 1u);
  // The message has to name this source file, where the command was added, so that a user can find
  // the faulty draw.
  EXPECT_THAT(log.errors()[0], testing::HasSubstr("submit_test.cpp"));
  EXPECT_THAT(log.errors()[0], testing::HasSubstr("base vertex without an index buffer"));

  // Indirect draws choose by the index buffer.
  auto* indirect = commands.add<Command_Draw_Indirect>(Command_Kind::DRAW_INDIRECT);
  indirect->binding.program = program.record;
  indirect->binding.target = window.record;
  indirect->binding.index_buffer = &index;
  // One buffer serves as both the index and the argument buffer. The pointer passed to the driver
  // is the argument offset within the heap, 512 + 16 = 528.
  indirect->indirect = &index;
  indirect->indirect_offset = 16;
  const void* at = nullptr;
  spies.elements_indirect.on_call = [&](GLenum, GLenum, const void* o) { at = o; };
  ASSERT_TRUE(commands.submit(*ctx));
  EXPECT_EQ(spies.elements_indirect.calls, 1);
  EXPECT_EQ(at, reinterpret_cast<const void*>(uintptr_t(512 + 16)));
  destroy(heap.record, Resource_Tag::HEAP);
  EXPECT_FALSE(ctx->device_lost.load());
}

// Clears one attachment of four and depth, then checks the calls, the cached render state and the
// texels. The colour list of a clear is numbered by position in its buffer list, not by
// attachment.
TEST_F(Submit_Test, TargetClearsNumberEntriesByPosition) {
  Log_Recorder log;
  ASSERT_TRUE(start());
  Slot<Texture> colors[4], depth, stencil_depth;
  for (Slot<Texture>& c : colors) {
    c->kind = Texture_Kind::TEXTURE_2D;
    c->format = Texture_Format::RGBA_F32;
    c->size = {4, 4};
    c->level_count = 1;
    initialize(c.record, Resource_Tag::TEXTURE);
  }
  depth->format = Texture_Format::D32F;
  depth->size = {4, 4};
  depth->level_count = 1;
  initialize(depth.record, Resource_Tag::TEXTURE);
  Slot<Target> target;
  for (uint32_t i = 0; i < 4; ++i) target->colors[i] = {colors[i].record, 0, std::nullopt};
  target->color_count = 4;
  target->depth = depth.record;
  target->size = {4, 4};
  initialize(target.record, Resource_Tag::TARGET);
  // Entry 0 blends; its cached state must survive the clear apart from the
  // write mask.
  Render_State cached;
  // Blending on and only red writable is the state the clear finds. A clear obeys the colour write
  // mask, so unless the mask is widened only the red channel would be cleared.
  cached.blend[0].enabled = true;
  cached.blend[0].write_mask = 0x1;
  apply_render_state(*ctx, cached, 1);

  std::vector<GLint> color_buffers;
  Gl_Spy<&gl::Api::ClearNamedFramebufferfv> clear_fv;
  std::vector<GLenum> fv_kinds;
  // on_call only watches: the clear still reaches the driver, and the texels read back below
  // depend on it.
  clear_fv.on_call = [&](GLuint, GLenum kind, GLint buffer, const GLfloat*) {
    fv_kinds.push_back(kind);
    if (kind == GL_COLOR) color_buffers.push_back(buffer);
  };
  Gl_Spy<&gl::Api::ClearNamedFramebufferfi> clear_fi;
  Gl_Spy<&gl::Api::NamedFramebufferDrawBuffer> draw_buffer;
  std::vector<GLenum> draw_buffers;
  draw_buffer.on_call = [&](GLuint, GLenum b) { draw_buffers.push_back(b); };
  Commands commands;
  auto* clear = commands.add<Command_Clear>(Command_Kind::CLEAR);
  clear->resource = {target.record, Resource_Tag::TARGET};
  clear->region.tag = Region_Tag::TARGET;
  // The list has one entry, attachment 3, so colors[0] and the COLOR0 bit below both mean
  // attachment 3.
  clear->region.target.buffers = {3};
  clear->region.target.count = 1;
  clear->data.tag = Command_Clear_Data::Tag::TARGET;
  // Stencil is asked for although the target has no stencil texture, so that the test shows the
  // request being dropped rather than turned into a combined depth and stencil clear.
  clear->data.target.clears = (1u << uint32_t(Target_Attachment_Kind::COLOR0)) |
                              (1u << uint32_t(Target_Attachment_Kind::DEPTH)) |
                              (1u << uint32_t(Target_Attachment_Kind::STENCIL));
  clear->data.target.colors[0] = {0.25f, 0.5f, 0.75f, 1.0f};
  clear->data.target.depth = 0.5f;
  ASSERT_TRUE(commands.submit(*ctx));
  // Attachment 3 alone is draw buffer 0: one blend entry, one colour clear.
  EXPECT_THAT(draw_buffers, testing::ElementsAre(GLenum(GL_COLOR_ATTACHMENT3)));
  EXPECT_THAT(color_buffers, testing::ElementsAre(0));
  // The mask was widened in the cache as well as for the clear, while the blend switch next to it
  // kept its value. A later state change is compared with this cache, so it has to match the
  // driver.
  EXPECT_EQ(ctx->render_state.blend[0].write_mask, 0xF);
  EXPECT_TRUE(ctx->render_state.blend[0].enabled);
  // Separate depth (no stencil texture): depth only.
  EXPECT_EQ(clear_fi.calls, 0);
  EXPECT_EQ(std::count(fv_kinds.begin(), fv_kinds.end(), GLenum(GL_DEPTH)), 1);
  EXPECT_TRUE(ctx->render_state.depth.test);
  EXPECT_EQ(ctx->render_state.viewport.width, 4u);

  float texel[4] = {};
  // Green is the telling channel: 0.5 shows both that attachment 3 was cleared and that the old
  // red-only mask did not apply. Attachment 0, read next, must still hold 0.
  gl::api.GetTextureSubImage(gl_part(colors[3].record).name, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, sizeof texel,
                             texel);
  EXPECT_EQ(texel[1], 0.5f);
  gl::api.GetTextureSubImage(gl_part(colors[0].record).name, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, sizeof texel,
                             texel);
  EXPECT_EQ(texel[1], 0.0f);
  // The target goes first, while the textures it refers to still exist.
  destroy(target.record, Resource_Tag::TARGET);
  for (Slot<Texture>& c : colors) destroy(c.record, Resource_Tag::TEXTURE);
  destroy(depth.record, Resource_Tag::TEXTURE);
  EXPECT_FALSE(ctx->device_lost.load());
  EXPECT_THAT(log.errors(), testing::IsEmpty());
}

// Checks the translation from a texel kind to the three GL enums of a buffer clear, and the byte
// range that goes with them.
TEST_F(Submit_Test, ValueClearsPassTheirTexelsFormat) {
  ASSERT_TRUE(start());
  Slot<Heap> heap;
  heap->capacity = 256;
  initialize(heap.record, Resource_Tag::HEAP);
  struct Row {
    Clear_Texel texel;
    GLenum internal, format, type;
  };
  // Integer texels need the _INTEGER formats, while normalized and float texels use the plain
  // ones. SRGBA differs from an ordinary RGBA byte texel only in its internal format.
  const Row rows[] = {
      {Clear_Texel::R_UNORM8, GL_R8, GL_RED, GL_UNSIGNED_BYTE},
      {Clear_Texel::R_I16, GL_R16I, GL_RED_INTEGER, GL_SHORT},
      {Clear_Texel::RG_F16, GL_RG16F, GL_RG, GL_HALF_FLOAT},
      {Clear_Texel::RGB_U32, GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT},
      {Clear_Texel::RGBA_F32, GL_RGBA32F, GL_RGBA, GL_FLOAT},
      {Clear_Texel::RGBA_U8, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE},
      {Clear_Texel::SRGBA, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
  };
  for (const Row& row : rows) {
    Gl_Spy<&gl::Api::ClearNamedBufferSubData> spy;
    // Replaced rather than watched, since one range is used for all rows: 64 bytes is not a whole
    // number of 12-byte RGB_U32 texels, which the driver would refuse.
    spy.replace = [&](auto, GLuint, GLenum internal, GLintptr offset, GLsizeiptr size, GLenum format, GLenum type,
                      const void*) {
      EXPECT_EQ(internal, row.internal);
      EXPECT_EQ(format, row.format);
      EXPECT_EQ(type, row.type);
      EXPECT_EQ(offset, 48);
      EXPECT_EQ(size, 64);
    };
    Commands commands;
    auto* clear = commands.add<Command_Clear>(Command_Kind::CLEAR);
    clear->resource = {heap.record, Resource_Tag::HEAP};
    // Starts at 32 + 16 = 48 and covers 64 bytes, ending at 112 in a heap of 256.
    clear->region = Resource_Region::of(Heap_Subregion{32, 16, 64});
    clear->data.tag = Command_Clear_Data::Tag::VALUE;
    clear->data.value.texel = row.texel;
    ASSERT_TRUE(commands.submit(*ctx));
    // The comparisons above sit inside the replacement, so without this count a clear that never
    // arrived would pass.
    EXPECT_EQ(spy.calls, 1) << int(row.texel);
  }
  destroy(heap.record, Resource_Tag::HEAP);
}

TEST_F(Submit_Test, DebugGroupsOnlyWithDebugOutputAndTheHistoryFollowsTheWalk) {
  ASSERT_TRUE(start());
  Gl_Spy<&gl::Api::PushDebugGroup> push;
  Gl_Spy<&gl::Api::PopDebugGroup> pop;
  Commands commands;
  // Adds a pair: the command with a message opens the group, and the one left at its defaults
  // closes it.
  auto group = [&] {
    auto* begin = commands.add<Command_Debug>(Command_Kind::DEBUG);
    begin->group = 7;
    begin->message = "Blur";
    commands.add<Command_Debug>(Command_Kind::DEBUG);
  };
  group();
  ASSERT_TRUE(commands.submit(*ctx));
  EXPECT_EQ(push.calls, 1);
  EXPECT_EQ(pop.calls, 1);
  // One history entry for each command walked, so the opening and the closing both count. The
  // entries stay after the submission until the next update empties them.
  EXPECT_EQ(ctx->command_history.size(), 2u);
  ASSERT_TRUE(gl_backend().update(ctx, heap_allocator()));
  EXPECT_TRUE(ctx->command_history.empty());

  ctx->debug_output = false;
  group();
  ASSERT_TRUE(commands.submit(*ctx));
  // The counts are still those of the first submission: without debug output the same pair reaches
  // neither the driver nor the history.
  EXPECT_EQ(push.calls, 1);
  EXPECT_EQ(pop.calls, 1);
  EXPECT_TRUE(ctx->command_history.empty());
  // An empty buffer does nothing and answers by the device.
  EXPECT_TRUE(commands.submit(*ctx));
  // Only the flag is changed, not the device, and it is put back before the test ends.
  ctx->device_lost = true;
  EXPECT_FALSE(commands.submit(*ctx));
  ctx->device_lost = false;
}

struct Capture_Table {
  // The counters are static because the table holds plain function pointers, which cannot carry
  // any state of their own.
  static inline int starts = 0, ends = 0;
  static void start(void* device, void* window) {
    // Null for both is how RenderDoc is told to capture whichever device and window is active.
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(window, nullptr);
    ++starts;
  }
  static void end(void*, void*) { ++ends; }
};

TEST_F(Submit_Test, CapturesReachTheDebuggersTable) {
  ASSERT_TRUE(start());
  Commands commands;
  // A capture command with `begin` set starts a capture; left at its default it ends one.
  commands.add<Command_Capture>(Command_Kind::CAPTURE)->begin = true;
  commands.add<Command_Capture>(Command_Kind::CAPTURE);
  // Cleared by hand, since start() may have found a debugger library on the machine running the
  // test.
  ctx->renderdoc = nullptr;
  ASSERT_TRUE(commands.submit(*ctx));  // no table: nothing happens
  // The back end picks functions from the table by index. All entries but the two set here are
  // null, so calling through a wrong index would crash instead of passing unnoticed.
  void (*table[32])(void*, void*) = {};
  table[19] = Capture_Table::start;
  table[21] = Capture_Table::end;
  ctx->renderdoc = table;
  commands.add<Command_Capture>(Command_Kind::CAPTURE)->begin = true;
  commands.add<Command_Capture>(Command_Kind::CAPTURE);
  ASSERT_TRUE(commands.submit(*ctx));
  // The table is a local array, so the context must let go of it before it goes out of scope.
  ctx->renderdoc = nullptr;
  EXPECT_EQ(Capture_Table::starts, 1);
  EXPECT_EQ(Capture_Table::ends, 1);
}

// Updates step through four query slots, and a timer's query is read when its slot comes round
// again. That leaves the driver several frames to finish it.
TEST_F(Submit_Test, TimersAreReadInTheFourthUpdateAfterTheirQueries) {
  ASSERT_TRUE(start());
  Slot<Timer> timer, idle;
  // With a smoothing of 1 the average is simply the newest sample, which the equality check below
  // uses.
  timer->smoothing = 1.0;
  initialize(timer.record, Resource_Tag::TIMER);
  initialize(idle.record, Resource_Tag::TIMER);
  std::vector<uint32_t> slots;
  Commands commands;
  for (int frame = 0; frame < 6; ++frame) {
    // The update comes first in each frame and moves to the next slot, so the queries of frame 0
    // land in slot 1 and frame 4 is the next to reach slot 1.
    ASSERT_TRUE(gl_backend().update(ctx, heap_allocator()));
    slots.push_back(ctx->timer_slot);
    if (frame == 0) {
      auto* begin = commands.add<Command_Profile>(Command_Kind::PROFILE);
      begin->begin = 1;
      begin->timer = timer.record;
      commands.add<Command_Profile>(Command_Kind::PROFILE)->timer = timer.record;
      ASSERT_TRUE(commands.submit(*ctx));
      // `pending` keeps one bit for each slot with an unread query: for slot 1 the value is 2. The
      // bit is cleared once the result has been read.
      EXPECT_EQ(gl_part(timer.record).pending, uint64_t{1} << ctx->timer_slot);
    }
    // Frames 1 to 3 leave it; frame 4 reads it.
    EXPECT_EQ(timer->samples.size(), frame >= 4 ? 1u : 0u) << "frame " << frame;
  }
  EXPECT_THAT(slots, testing::ElementsAre(1u, 2u, 3u, 0u, 1u, 2u));
  EXPECT_EQ(gl_part(timer.record).pending, 0u);
  ASSERT_EQ(timer->samples.size(), 1u);
  // A duration of zero is accepted, as an empty span may take less time than the clock can
  // resolve.
  EXPECT_GE(timer->samples[0].value, 0.0);
  EXPECT_EQ(timer->average, timer->samples[0].value);
  // A timer that was initialized but never used in a command must not gain samples from the same
  // updates.
  EXPECT_TRUE(idle->samples.empty());
  destroy(timer.record, Resource_Tag::TIMER);
  destroy(idle.record, Resource_Tag::TIMER);
  // Destroying a timer also takes it off the context's list, which would otherwise keep a pointer
  // to a dead record.
  EXPECT_TRUE(ctx->timers.empty());
}

constexpr const char* COMPUTE = "layout(local_size_x = 1) in;\nvoid main() {}\n";
constexpr const char* VERTEX = "void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
constexpr const char* FRAGMENT = "layout(location = 0) out vec4 o_color;\nvoid main() { o_color = vec4(1.0); }\n";

// Holds a program together with everything its compilation refers to. The program points at the
// label in the same object, so a record must stay where it was built and outlive the compile.
struct Pending_Program_Record {
  Slot<Program> slot;
  Label label{"Reduce", 0, nullptr, nullptr};
  Promise status{0};
  explicit Pending_Program_Record(bool compute) {
    Program& p = *slot;
    p.label = &label;
    p.description = "reduce.glsl FOR_MAIN";
    p.kind = compute ? Program_Kind::COMPUTE : Program_Kind::RASTER;
    const InOut_Table none;
    if (compute) {
      // A compute program fills only the first shader slot. The second stays empty, a case the
      // polling has to handle.
      shader_init(p.shaders[0], Shader_Kind::COMPUTE, COMPUTE, none, none, std::array<uint32_t, 3>{1, 1, 1}, {});
    } else {
      shader_init(p.shaders[0], Shader_Kind::VERTEX, VERTEX, none, none, std::nullopt, {});
      shader_init(p.shaders[1], Shader_Kind::FRAGMENT, FRAGMENT, none, none, std::nullopt, {});
    }
  }
  // Frees both slots whatever the program's kind, and deletes the GL program only if the record
  // still holds a name. It makes GL calls, so it must run while the context is alive.
  ~Pending_Program_Record() {
    shader_fini(slot->shaders[0]);
    shader_fini(slot->shaders[1]);
    if (gl_part(slot.record).program) gl::api.DeleteProgram(gl_part(slot.record).program);
  }
};

// Follows two programs from initialization to completion, counting the GL calls that updates make
// for them. It is skipped where the driver offers no parallel compile, as nothing would be left
// pending.
TEST_F(Submit_Test, AFinishedParallelCompileIsLinkedLabelledAndRemoved) {
  ASSERT_TRUE(start({{"PARALLEL_SHADER_COMPILE", "1"}}));
  if (!ctx->parallel_compile) GTEST_SKIP() << "the driver compiles in one thread";
  Pending_Program_Record compute(true), raster(false);
  initialize(compute.slot.record, Resource_Tag::PROGRAM, &compute.status);
  initialize(raster.slot.record, Resource_Tag::PROGRAM, &raster.status);
  ASSERT_EQ(ctx->pending_programs.size(), 2u);
  std::vector<GLuint> polled;
  Gl_Spy<&gl::Api::GetShaderiv> shader_query;
  shader_query.on_call = [&](GLuint shader, GLenum pname, GLint*) {
    // Other shader queries, such as the compile result, pass through the same function and are not
    // counted as polls.
    if (pname == GL_COMPLETION_STATUS_ARB) polled.push_back(shader);
  };
  Gl_Spy<&gl::Api::LinkProgram> link;
  Gl_Spy<&gl::Api::ObjectLabel> label;
  Gl_Spy<&gl::Api::DeleteShader> del;
  // One update finishes both when the driver is done with them at once
  // (llvmpipe); a driver still compiling leaves them for later updates.
  ASSERT_TRUE(qri_gl_test::update_until_no_program_pends(*ctx));
  // The compute program's empty second slot is never polled.
  EXPECT_GE(polled.size(), 3u);
  // Shader name 0 would mean an empty slot was queried, which GL reports as an error.
  EXPECT_EQ(std::count(polled.begin(), polled.end(), 0u), 0);
  // One link and one label for each of the two programs. Three shaders are deleted: one from the
  // compute program and two from the raster program.
  EXPECT_EQ(link.calls, 2);
  EXPECT_EQ(label.calls, 2);
  EXPECT_EQ(del.calls, 3);
  // A status of 1 means built. It starts at 0 and becomes 2 on failure.
  EXPECT_EQ(compute.status.load(), 1);
  EXPECT_EQ(raster.status.load(), 1);
  EXPECT_TRUE(ctx->pending_programs.empty());
}

// No update runs between initialization and destruction, so the program is still pending even if
// the driver has already finished compiling it.
TEST_F(Submit_Test, DestroyingAProgramStillCompilingFailsItsStatus) {
  ASSERT_TRUE(start({{"PARALLEL_SHADER_COMPILE", "1"}}));
  if (!ctx->parallel_compile) GTEST_SKIP() << "the driver compiles in one thread";
  Pending_Program_Record raster(false);
  initialize(raster.slot.record, Resource_Tag::PROGRAM, &raster.status);
  ASSERT_EQ(ctx->pending_programs.size(), 1u);
  Gl_Spy<&gl::Api::DeleteShader> del;
  Gl_Spy<&gl::Api::DeleteProgram> del_program;
  destroy(raster.slot.record, Resource_Tag::PROGRAM);
  // The vertex and fragment shaders and the program object must all be released here, because the
  // update that would have finished them no longer finds the program.
  EXPECT_EQ(del.calls, 2);
  EXPECT_EQ(del_program.calls, 1);
  // Set to the failed value instead of staying at 0, so that code waiting on the promise does not
  // wait forever.
  EXPECT_EQ(raster.status.load(), 2);
  EXPECT_TRUE(ctx->pending_programs.empty());
}

}  // namespace

namespace {

class Blit_Test : public Submit_Test {
 protected:
  // Sets up a square RGBA8 texture in a record the caller owns. The layer count stays 1 for a cube
  // map too, whose six faces come from its kind.
  void texture(Texture& t, Texture_Kind kind, uint32_t side, uint32_t levels = 1) {
    t.kind = kind;
    t.format = Texture_Format::RGBA_UNORM8;
    t.size = {side, side};
    t.layers = 1;
    t.level_count = levels;
    initialize(&t, Resource_Tag::TEXTURE);
  }
  // Reads one texel straight from the driver, independent of the back end's own downloads. For a
  // cube map z selects the face.
  std::array<uint8_t, 4> texel(const Texture& t, GLint level, GLint x, GLint y, GLint z = 0) {
    std::array<uint8_t, 4> p{};
    gl::api.GetTextureSubImage(gl_part(const_cast<Texture*>(&t)).name, level, x, y, z, 1, 1, 1, GL_RGBA,
                               GL_UNSIGNED_BYTE, 4, p.data());
    return p;
  }
  // Clears a whole level through a command buffer of its own, so commands a test has already
  // collected are not submitted by it. All four channels get the same value, which is why the
  // checks look at the first byte only.
  void fill(Texture& t, uint8_t value, uint32_t level = 0) {
    Commands commands;
    auto* clear = commands.add<Command_Clear>(Command_Kind::CLEAR);
    clear->resource = {&t, Resource_Tag::TEXTURE};
    clear->region = Resource_Region::of(Texture_Region{level});
    clear->data.tag = Command_Clear_Data::Tag::VALUE;
    clear->data.value.texel = Clear_Texel::RGBA_UNORM8;
    clear->data.value.bytes = {value, value, value, value};
    ASSERT_TRUE(commands.submit(*ctx));
  }
};

TEST_F(Blit_Test, TexturesHeapsAndTargetsAreCopied) {
  ASSERT_TRUE(start());
  // A 2D texture into a cube map's face: each with its own target.
  Slot<Texture> flat, cube;
  texture(*flat, Texture_Kind::TEXTURE_2D, 4);
  texture(*cube, Texture_Kind::TEXTURE_CM, 4);
  fill(*flat, 9);
  fill(*cube, 1);
  Commands commands;
  auto* blit = commands.add<Command_Blit>(Command_Kind::BLIT);
  blit->source = {flat.record, Resource_Tag::TEXTURE};
  blit->destination = {cube.record, Resource_Tag::TEXTURE};
  // The offset is (1, 1) and the size 2 x 2 x 1, which lies within the 4 x 4 source.
  blit->source_region = Resource_Region::of(Texture_Subregion{0, {1, 1, 0}, {2, 2, 1}, TextureCM_Face::RIGHT});
  // The destination gives only a place: its size is zero and the copy takes the source's. The z of
  // 3 picks the cube face, so the box covers x and y from 0 to 1 on face 3.
  blit->destination_region = Resource_Region::of(Texture_Subregion{0, {0, 0, 3}, {0, 0, 0}, TextureCM_Face::RIGHT});
  ASSERT_TRUE(commands.submit(*ctx));
  EXPECT_EQ(texel(*cube, 0, 1, 1, 3)[0], 9);
  EXPECT_EQ(texel(*cube, 0, 2, 2, 3)[0], 1);  // outside the 2 x 2 box
  EXPECT_EQ(texel(*cube, 0, 1, 1, 2)[0], 1);  // another face

  // A heap range, as a replaced heap's contents are carried over.
  Slot<Heap> from, to;
  from->capacity = to->capacity = 1024;
  initialize(from.record, Resource_Tag::HEAP);
  initialize(to.record, Resource_Tag::HEAP);
  std::vector<uint8_t> bytes(1024);
  // The bytes repeat every 256, so a byte's value tells its offset within such a block: offset 272
  // holds 16.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  gl::api.NamedBufferSubData(gl_part(from.record).buffer, 0, 1024, bytes.data());
  blit = commands.add<Command_Blit>(Command_Kind::BLIT);
  blit->source = {from.record, Resource_Tag::HEAP};
  blit->destination = {to.record, Resource_Tag::HEAP};
  // 256 + 16 = 272 is the first byte copied and 335 the last. The source holds 80 at offset 336,
  // so a copy one byte too long would show up as something other than 0.
  blit->source_region = blit->destination_region = Resource_Region::of(Heap_Subregion{256, 16, 64});
  ASSERT_TRUE(commands.submit(*ctx));
  std::vector<uint8_t> copied(1024);
  gl::api.GetNamedBufferSubData(gl_part(to.record).buffer, 0, 1024, copied.data());
  EXPECT_EQ(copied[272], uint8_t(272));
  EXPECT_EQ(copied[335], uint8_t(335));
  EXPECT_EQ(copied[336], 0);

  // Targets: colour attachment 1 of one into attachment 0 of another; the
  // source's read buffer is set once.
  Slot<Texture> a0, a1, b0;
  for (Slot<Texture>* t : {&a0, &a1, &b0}) texture(**t, Texture_Kind::TEXTURE_2D, 4);
  // Only attachment 1 gets the value 200, so reading from the default attachment 0 would not
  // produce it.
  fill(*a1, 200);
  fill(*b0, 0);
  Slot<Target> source, destination;
  source->colors[0] = {a0.record, 0, std::nullopt};
  source->colors[1] = {a1.record, 0, std::nullopt};
  source->color_count = 2;
  source->size = {4, 4};
  destination->colors[0] = {b0.record, 0, std::nullopt};
  destination->color_count = 1;
  destination->size = {4, 4};
  initialize(source.record, Resource_Tag::TARGET);
  initialize(destination.record, Resource_Tag::TARGET);
  // Installed after both targets are initialized, so it counts only the calls the blits make.
  Gl_Spy<&gl::Api::NamedFramebufferReadBuffer> read_buffer;
  // The same blit twice: the first selects attachment 1 for reading, and the second finds that
  // choice remembered in the target's record and skips the call.
  for (int i = 0; i < 2; ++i) {
    blit = commands.add<Command_Blit>(Command_Kind::BLIT);
    blit->source = {source.record, Resource_Tag::TARGET};
    blit->destination = {destination.record, Resource_Tag::TARGET};
    blit->source_region.tag = blit->destination_region.tag = Region_Tag::TARGET;
    blit->source_region.target.buffers = {1};
    blit->source_region.target.count = 1;
    blit->destination_region.target.buffers = {0};
    blit->destination_region.target.count = 1;
    blit->data.has_target = true;
    // The bit counts positions in the two buffer lists, as for clears: COLOR0 here pairs source
    // attachment 1 with destination attachment 0.
    blit->data.target.attachments = 1u << uint32_t(Target_Attachment_Kind::COLOR0);
  }
  ASSERT_TRUE(commands.submit(*ctx));
  EXPECT_EQ(read_buffer.calls, 1);
  EXPECT_EQ(gl_part(source.record).read_buffer, 1u);
  EXPECT_EQ(texel(*b0, 0, 3, 3)[0], 200);

  // Mipmaps from level 0.
  Slot<Texture> mipped;
  texture(*mipped, Texture_Kind::TEXTURE_2D, 4, 3);
  fill(*mipped, 60);
  // Level 2 is overwritten with 0 after level 0 was set to 60, so a 60 there afterwards can only
  // come from the generation. Averaging equal texels keeps the value exact.
  fill(*mipped, 0, 2);
  commands.add<Command_Generate_Mipmaps>(Command_Kind::GENERATE_MIPMAPS)->texture = mipped.record;
  ASSERT_TRUE(commands.submit(*ctx));
  EXPECT_EQ(texel(*mipped, 2, 0, 0)[0], 60);

  // Targets are destroyed before the textures attached to them.
  for (Slot<Target>* t : {&source, &destination}) destroy(t->record, Resource_Tag::TARGET);
  for (Slot<Texture>* t : {&flat, &cube, &a0, &a1, &b0, &mipped}) destroy(t->record, Resource_Tag::TEXTURE);
  for (Slot<Heap>* h : {&from, &to}) destroy(h->record, Resource_Tag::HEAP);
  EXPECT_FALSE(ctx->device_lost.load());
}

}  // namespace
