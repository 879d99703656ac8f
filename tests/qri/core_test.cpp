// The render interface's core: commands, labels and validation errors,
// textures and targets, heaps and buffers, promises, staging, the null and
// debug back ends.
#include <gtest/gtest.h>

#include "core_support.h"
#include "qri/texture.h"
#include "support/log_recorder.h"

namespace {

using namespace qri;
using qri_test::Core;

// ---------------------------------------------------------------- commands

TEST(Commands, ARecordFillingTheRestFitsAndOneMoreStartsANewBuffer) {
  Core core;
  Context& ctx = *core.ctx;
  // This is the size of a record with an empty payload, and therefore the smallest step by which a
  // command buffer fills.
  const int64_t header = command_record_size(0);
  // Fill the buffer up to exactly one header-sized record short of the end.
  const size_t big = static_cast<size_t>(COMMAND_BUFFER_SIZE - 2 * header) - sizeof(Command);
  // The argument is the payload size, which is why sizeof(Command) was taken off: the whole record
  // ends two headers short of the end. The DRAW after it uses one of those headers, which leaves
  // room for exactly one more empty record.
  ASSERT_TRUE(push_command(ctx, Command_Kind::DEBUG, big, std::source_location::current()));
  ASSERT_TRUE(push_command(ctx, Command_Kind::DRAW, 0, std::source_location::current()));
  EXPECT_EQ(ctx.command_buffers.back().used, COMMAND_BUFFER_SIZE - header);
  ASSERT_TRUE(push_command(ctx, Command_Kind::CLEAR, 0, std::source_location::current()));  // exactly fills
  // The test for room has to be inclusive. A record that ends exactly at COMMAND_BUFFER_SIZE still
  // belongs to the first buffer, and a strict comparison would open a second one here.
  EXPECT_EQ(ctx.command_buffers.size(), 1u);
  EXPECT_EQ(ctx.command_buffers.back().used, COMMAND_BUFFER_SIZE);
  // Nothing is dropped: the next record opens a second buffer.
  ASSERT_TRUE(push_command(ctx, Command_Kind::DESTROY, 1, std::source_location::current()));
  ASSERT_EQ(ctx.command_buffers.size(), 2u);
  // The kinds come back in recording order across the boundary between the two buffers, so a
  // reader of the commands doesn't notice where one buffer ends.
  EXPECT_EQ(core.kinds(), (std::vector<Command_Kind>{Command_Kind::DEBUG, Command_Kind::DRAW, Command_Kind::CLEAR,
                                                     Command_Kind::DESTROY}));
}

TEST(Commands, DisplayNamesAndAFailedBufferPush) {
  EXPECT_EQ(command_kind_name(Command_Kind::CAPTURE), "Caputre");
  EXPECT_EQ(command_kind_name(Command_Kind::GENERATE_MIPMAPS), "Generate Mipmaps");
  EXPECT_EQ(command_kind_name(Command_Kind::DISPATCH_INDIRECT), "Dispatch Indirect");
  qri_test::Counting_Allocator a;
  // The very first allocation fails. The push then returns false, but an entry with capacity 0
  // stays in the list, so code that takes the last command buffer can meet one without memory. The
  // live count of 0 shows that nothing is left allocated.
  a.fail_at = 0;
  auto ctx = std::make_unique<Context>();
  EXPECT_FALSE(push_command_buffer(*ctx, a.allocator()));
  ASSERT_EQ(ctx->command_buffers.size(), 1u);
  EXPECT_EQ(ctx->command_buffers[0].capacity, 0);
  EXPECT_EQ(a.live, 0);
}

// ---------------------------------------------------------------- labels

std::string name(const Label* l) { return l ? l->name : "(none)"; }

// Labels that share both name and type form a group. A label alone in its group shows the bare
// name; once there are two or more, each shows its index in parentheses, and the indices stay
// dense from 0 as labels come and go.
TEST(Labels, NumberedWhileSharedAndRenumberedAsTheyGo) {
  Core core;
  Context& ctx = *core.ctx;
  Label* a = create_label(ctx, "N", Label_Type::TEXTURE_2D);
  EXPECT_EQ(name(a), "N");
  Label* b = create_label(ctx, "N", Label_Type::TEXTURE_2D);
  // Creating the second label also changes the text of the first, so a label's name has to be read
  // when it is needed and not kept from the time of creation.
  EXPECT_EQ(name(a), "N (0)");
  EXPECT_EQ(name(b), "N (1)");
  Label* c = create_label(ctx, "N", Label_Type::TEXTURE_2D);
  EXPECT_EQ(name(c), "N (2)");
  Label* program = create_label(ctx, "N", Label_Type::PROGRAM);
  EXPECT_EQ(name(program), "N");  // another kind of object
  // Taking out the middle label closes the gap: c moves from index 2 to 1, while a keeps index 0.
  destroy_label(b);
  EXPECT_EQ(name(c), "N (1)");
  destroy_label(a);
  // Only c is left in the group, so its suffix disappears altogether.
  EXPECT_EQ(name(c), "N");
  Label* d = create_label(ctx, "N", Label_Type::TEXTURE_2D);
  // The survivor keeps its place at the front, and the newcomer goes behind it. Age decides the
  // index, not the number a label once had.
  EXPECT_EQ(name(c), "N (0)");
  EXPECT_EQ(name(d), "N (1)");
  destroy_label(c);
  destroy_label(d);
  // The group that remains is the one of the PROGRAM label, which has the same name but another
  // type.
  EXPECT_EQ(ctx.labels.size(), 1u);  // the group went with its last label
  Label* fresh = create_label(ctx, "N", Label_Type::TEXTURE_2D);
  // With the old group gone, numbering starts again at 0 and remembers nothing of the earlier
  // labels.
  EXPECT_EQ(fresh->index, 0);
  destroy_label(fresh);
  destroy_label(program);
  // Null is accepted and changes nothing, so an owner whose object never got a label can call this
  // without a check.
  destroy_label(nullptr);
  EXPECT_TRUE(ctx.labels.empty());
  EXPECT_EQ(pool_taken_count(ctx.label_pool), 0u);
}

TEST(Labels, ErrorNamesTheCallersLocation) {
  test_support::Log_Recorder log;
  // This must be the line of the error call, so the two statements have to stay adjacent. A line
  // put between them would break the prefix check below.
  const int line = __LINE__ + 1;
  error("nil {}", "target");
  ASSERT_EQ(log.errors().size(), 1u);
  const std::string e = log.errors()[0];
  // The prefix is the path, then the line and a column in parentheses. The column is left out of
  // the comparison; the check only looks at the text before it and after it.
  EXPECT_TRUE(e.starts_with("Flamelux/tests/qri/core_test.cpp(" + std::to_string(line) + ":")) << e;
  EXPECT_TRUE(e.ends_with("): nil target")) << e;
  // Below the error level nothing is logged.
  context().logger.lowest_level = Log_Level::FATAL;
  error("quiet");
  EXPECT_EQ(log.errors().size(), 1u);
}

// ---------------------------------------------------------------- textures and targets

Texture* texture(Core& core, uint32_t w, uint32_t h, Texture_Format f, bool sampled, const char* n = "T") {
  auto* t = pool_new<Texture>(core.ctx->texture_2d_pool);
  // The sampled flag also selects the counter: a sampled texture adds to TEXTURE_2D_BYTES, an
  // attachment to TARGET_BYTES. If creation fails, the pool slot is given back here and the caller
  // gets null, which lets the tests check for refusal directly.
  if (!create_texture_2d(*t, *core.ctx, {w, h}, 1, f, sampled, n)) {
    pool_delete(core.ctx->texture_2d_pool, t);
    return nullptr;
  }
  return t;
}

TEST(Textures, ChecksSizesAndCountedBytes) {
  Core core;
  Context& ctx = *core.ctx;
  EXPECT_TRUE(texture(core, 4, 4, Texture_Format::RGBA_U32, true));  // anything can be sampled
  // The same integer format that was accepted for sampling is refused as an attachment, because it
  // can't be rendered to.
  EXPECT_FALSE(texture(core, 4, 4, Texture_Format::RGBA_U8, false));
  EXPECT_TRUE(texture(core, 4, 4, Texture_Format::D32F, false));
  // 16384 is the largest accepted side, and the next line shows that one texel more is refused.
  EXPECT_TRUE(texture(core, 16384, 1, Texture_Format::R_UNORM8, true));
  EXPECT_FALSE(texture(core, 16385, 1, Texture_Format::R_UNORM8, true));
  // The counters run on from the textures made above, so the checks compare differences and not
  // totals.
  const uint64_t targets = statistic(ctx, Statistic::TARGET_BYTES);
  Texture* t = texture(core, 1920, 1080, Texture_Format::RGBA_UNORM8, false);
  // 1920 * 1080 texels of 4 bytes each give 8,294,400 bytes.
  EXPECT_EQ(statistic(ctx, Statistic::TARGET_BYTES) - targets, 8'294'400u);
  EXPECT_EQ(t->levels[0].size, 8'294'400u);
  EXPECT_EQ(t->kind, Texture_Kind::TEXTURE_2D);
  const uint64_t sampled = statistic(ctx, Statistic::TEXTURE_2D_BYTES);
  texture(core, 16384, 16384, Texture_Format::RGBA_F32, true);
  // 16384 * 16384 * 16 bytes is 2^32, one more than 32 bits can hold. A size computed in 32-bit
  // arithmetic would wrap to 0 here.
  EXPECT_EQ(statistic(ctx, Statistic::TEXTURE_2D_BYTES) - sampled, 4'294'967'296u);
  Texture* f0 = texture(core, 1, 1, Texture_Format::R_UNORM8, true, "Font");
  Texture* f1 = texture(core, 1, 1, Texture_Format::R_UNORM8, true, "Font");
  Label* program = create_label(ctx, "Font", Label_Type::PROGRAM);
  EXPECT_EQ(name(f0->label), "Font (0)");
  EXPECT_EQ(name(f1->label), "Font (1)");
  EXPECT_EQ(name(program), "Font");
}

TEST(Targets, AttachmentRules) {
  Core core;
  Context& ctx = *core.ctx;
  Texture* color = texture(core, 1920, 1080, Texture_Format::RGBA_UNORM8, false);
  // The depth texture is wider but less high than the color texture, so that the size of the
  // target shows how each axis is chosen.
  Texture* depth = texture(core, 2048, 512, Texture_Format::D32F, false);
  Texture* depth2 = texture(core, 8, 8, Texture_Format::D32F, false);
  Texture* ds = texture(core, 8, 8, Texture_Format::D24_S8, false);
  Texture* sampled = texture(core, 8, 8, Texture_Format::RGBA_UNORM8, true);
  // An unsampled RGBA_U8 texture can't be created, so this one is made as sampled and its flag
  // cleared afterwards. With the flag left set, the case would stop at "Texture is not an
  // attachment" and never reach the format check.
  Texture* integer = texture(core, 8, 8, Texture_Format::RGBA_U8, true);
  integer->sampled = false;  // as an attachment it would still not render
  const struct {
    std::vector<Texture*> attachments;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {{color, depth}, nullptr},
      {{sampled}, "Texture is not an attachment"},
      {{depth, depth2}, "Cannot have two depth textures"},
      {{ds, depth}, "Cannot have separate depth and stencil textures"},
      {{depth, ds}, "Cannot have multiple depth textures"},
      {{integer}, "Texture format RGBA_U8 is not renderable"},
  };
  for (const auto& c : cases) {
    std::vector<Target_Attachment> list;
    // The order of the list matters. Attachments are judged one after the other, so the same
    // D24_S8 and D32F pair gives a different message depending on which of them comes first.
    for (Texture* t : c.attachments) list.push_back({t, 0, std::nullopt});
    test_support::Log_Recorder log;
    Target* target = pool_new<Target>(ctx.target_pool);
    create_target(ctx, *target, list, "Target");
    if (c.message) {
      ASSERT_EQ(log.errors().size(), 1u);
      EXPECT_TRUE(log.errors()[0].ends_with(std::string(": ") + c.message)) << log.errors()[0];
      // A refused target is left without a label. Together with the logged message, that is how
      // the refusal shows here.
      EXPECT_EQ(target->label, nullptr);
    } else {
      EXPECT_TRUE(log.errors().empty());
      // Each axis takes the larger value on its own: width 2048 from the depth texture, height
      // 1080 from the color texture.
      EXPECT_EQ(target->size, (std::array<uint32_t, 2>{2048, 1080}));
      EXPECT_EQ(target->color_count, 1u);
      EXPECT_EQ(target->depth, depth);
      EXPECT_EQ(target->stencil, nullptr);
      destroy_label(target->label);
    }
  }
  // The same texture may stand in the list several times. Of the nine entries, eight are counted
  // as color attachments.
  std::vector<Target_Attachment> nine(9, Target_Attachment{color, 0, std::nullopt});
  Target* wide = pool_new<Target>(ctx.target_pool);
  create_target(ctx, *wide, nine, "Wide");
  EXPECT_EQ(wide->color_count, 8u);
}

// ---------------------------------------------------------------- heaps and buffers

TEST(Heaps, ASharedHeapIsReplacedByALargerOneWithItsContentsCopied) {
  Core core;
  Context& ctx = *core.ctx;
  // The first heap is made exactly as large as the buffer, 4 MiB, so the second buffer can't fit
  // and forces a replacement.
  Buffer* first = create_buffer(ctx, 0, 4 << 20, core.heap);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->offset, 0u);
  EXPECT_EQ(first->heap->capacity, uint64_t{4} << 20);
  Heap* old_heap = first->heap;
  const uint64_t inits = statistic(ctx, Statistic::INITIALIZATIONS);
  Buffer* second = create_buffer(ctx, 0, 4 << 20, core.heap);
  ASSERT_TRUE(second);
  // The old contents keep their offsets in the larger heap, so the new buffer begins where the
  // first one ends. The offset of a buffer made earlier stays valid.
  EXPECT_EQ(second->offset, uint64_t{4} << 20);
  EXPECT_EQ(second->heap->capacity, uint64_t{8} << 20);
  // The old heap record points to its successor. A heap pointer kept from before must go through
  // current_heap, which follows that link to the heap in use.
  EXPECT_EQ(old_heap->replacement, second->heap);
  EXPECT_EQ(current_heap(first->heap), second->heap);
  EXPECT_EQ(statistic(ctx, Statistic::INITIALIZATIONS) - inits, 1u);
  EXPECT_EQ(statistic(ctx, Statistic::INITIALIZATIONS), 2u);
  EXPECT_EQ(statistic(ctx, Statistic::DESTRUCTIONS), 1u);
  EXPECT_EQ(statistic(ctx, Statistic::BLITS), 1u);
  EXPECT_EQ(ctx.command_buffers.size(), 2u);  // what follows runs after the copy
  // The order is essential: the new heap must exist before the copy, and the old one may be
  // destroyed only after it, since the copy reads from it.
  EXPECT_EQ(core.kinds(), (std::vector<Command_Kind>{Command_Kind::INITIALIZE, Command_Kind::INITIALIZE,
                                                     Command_Kind::BLIT, Command_Kind::DESTROY}));
  auto* blit = command_payload<Command_Blit>(core.commands()[2]);
  EXPECT_EQ(blit->source.object, old_heap);
  // The copy covers the 4 MiB capacity of the old heap, not the 8 MiB of the new one, which would
  // read past the end of the source.
  EXPECT_EQ(blit->source_region.heap_sub.length, uint64_t{4} << 20);
  ASSERT_EQ(ctx.destroy_list.size(), 1u);
  EXPECT_EQ(ctx.destroy_list[0].object, old_heap);
  // A buffer made before the replacement frees its range in the newest heap.
  destroy_buffer(first);
  Heap* now = second->heap;
  EXPECT_TRUE(now->arena.ranges[0].free);
  // The ranges moved to the new heap, so the old arena is empty. Freeing a range there would find
  // nothing to free.
  EXPECT_EQ(old_heap->arena.length, 0u);
  destroy_buffer(second);
}

TEST(Heaps, SizesKindsAndLimits) {
  Core core;
  Context& ctx = *core.ctx;
  Buffer* one = create_buffer(ctx, 0, 1, core.heap);
  // Sizes are rounded up to 256 bytes, but the requested size is kept next to the rounded one
  // because staging uses it. A request of exactly 256 isn't raised further.
  EXPECT_EQ(one->size, 256u);
  EXPECT_EQ(one->requested_size, 1u);
  EXPECT_EQ(create_buffer(ctx, 0, 256, core.heap)->size, 256u);
  // Buffers of kind 0 share a heap; those of kinds 2 and 6 get one each, even when they are as
  // small as here.
  for (uint8_t kind : {uint8_t{2}, uint8_t{6}}) {
    Buffer* a = create_buffer(ctx, kind, 16, core.heap);
    Buffer* b = create_buffer(ctx, kind, 16, core.heap);
    EXPECT_NE(a->heap, b->heap) << int(kind);  // each its own heap
  }
  // Exactly 2 GiB is still accepted. One byte more is refused below, and the unchanged pool count
  // shows that the refused buffer leaves no heap record behind.
  EXPECT_TRUE(create_heap(ctx, 0, uint64_t{2} << 30, core.heap));
  const size_t heaps = pool_taken_count(ctx.heap_pool);
  EXPECT_FALSE(create_buffer(ctx, 2, (uint64_t{2} << 30) + 1, core.heap));
  EXPECT_EQ(pool_taken_count(ctx.heap_pool), heaps);
}

TEST(Heaps, AFullBufferPoolChangesNothing) {
  Core core;
  Context& ctx = *core.ctx;
  std::vector<Buffer*> buffers;
  // The pool holds 512 buffers: the last one made here succeeds, and the next request fails.
  for (int i = 0; i < 512; ++i) buffers.push_back(create_buffer(ctx, 0, 256, core.heap));
  ASSERT_NE(buffers.back(), nullptr);
  // The heap may have been replaced while the buffers were made, so the current one is looked up
  // before its ranges are counted.
  Heap* heap = current_heap(buffers[0]->heap);
  const size_t ranges = heap->arena.length;
  const size_t commands = core.commands().size();
  // A refusal must leave neither a reserved range nor a recorded command, since no buffer would
  // exist through which the range could be freed later.
  EXPECT_EQ(create_buffer(ctx, 0, 256, core.heap), nullptr);
  EXPECT_EQ(heap->arena.length, ranges);
  EXPECT_EQ(core.commands().size(), commands);
  for (Buffer* b : buffers) destroy_buffer(b);
}

// ---------------------------------------------------------------- promises and staging

TEST(Promises, GroupsReleaseWhatIsDoneAndKeepWhatIsPending) {
  Core core;
  Context& ctx = *core.ctx;
  Promise* complete = take_promise(ctx);
  Promise* pending = take_promise(ctx);
  Promise* failed = take_promise(ctx);
  complete->store(uint8_t(Promise_State::COMPLETE));
  failed->store(uint8_t(Promise_State::FAILED));
  Promise_Group group;
  for (Promise* p : {complete, pending, failed}) promise_group_add(group, p);
  // Null is ignored on adding, so the group still holds three promises.
  promise_group_add(group, nullptr);
  EXPECT_EQ(group.promises.size(), 3u);
  promise_group_all_ready(group);
  // FAILED counts as finished just as COMPLETE does. Both are marked RELEASED and leave the group;
  // the pending one stays.
  EXPECT_EQ(group.promises, std::vector<Promise*>{pending});
  EXPECT_EQ(complete->load(), uint8_t(Promise_State::RELEASED));
  EXPECT_EQ(failed->load(), uint8_t(Promise_State::RELEASED));
  EXPECT_EQ(pending->load(), uint8_t(Promise_State::PENDING));
  // Releasing only marks a promise. This call is what returns it to the pool, after which just the
  // pending one is taken.
  reclaim_released_promises(ctx);
  EXPECT_EQ(pool_taken_count(ctx.promise_pool), 1u);
  promise_group_fini(group);
}

TEST(Promises, TransfersAndStagingAreReclaimed) {
  Core core;
  Context& ctx = *core.ctx;
  Buffer* buffer = create_buffer(ctx, 0, 100, core.heap);
  Staged a = allocate_buffer(*buffer);
  ASSERT_TRUE(a.transfer);
  EXPECT_EQ(a.size, 100u);  // not rounded like the buffer
  Staged b = allocate_buffer(*buffer);
  // Staging ranges are packed without padding: the first takes bytes 0 to 99, so the second begins
  // at 100.
  EXPECT_EQ(b.transfer->offset, 100u);
  EXPECT_EQ(b.bytes, ctx.staging_memory + 100);
  // The first is uploaded, completed and released; its range is reused.
  {
    std::lock_guard guard(ctx.command_lock);
    a.transfer->promise = take_promise(ctx);
  }
  ASSERT_TRUE(record_upload(ctx, a.transfer, {}, Resource_Region::whole_heap()));
  // Submitting to the null back end completes the promise of the upload, so the whole life of a
  // transfer can be run without a device.
  ASSERT_TRUE(null_submit(nullptr, ctx.command_buffers.back(), core.heap));
  EXPECT_EQ(a.transfer->promise->load(), uint8_t(Promise_State::COMPLETE));
  // The test plays the part of the waiting owner here. COMPLETE alone frees nothing; the reclaim
  // looks for RELEASED.
  a.transfer->promise->store(uint8_t(Promise_State::RELEASED));
  reclaim_released_promises(ctx);
  EXPECT_EQ(pool_taken_count(ctx.transfer_pool), 1u);
  Staged c = allocate_buffer(*buffer);
  EXPECT_EQ(c.transfer->offset, 0u);
  // A released promise whose range is already gone still frees both.
  {
    std::lock_guard guard(ctx.command_lock);
    b.transfer->promise = take_promise(ctx);
  }
  // The range of b is freed behind the back of its transfer, so the reclaim finds no range at
  // offset 100. It still has to return the transfer and the promise, or both would stay taken.
  arena_free(ctx.staging_ranges, *arena_find(ctx.staging_ranges, 100));
  b.transfer->promise->store(uint8_t(Promise_State::RELEASED));
  reclaim_released_promises(ctx);
  EXPECT_EQ(pool_taken_count(ctx.transfer_pool), 1u);
  EXPECT_EQ(pool_taken_count(ctx.promise_pool), 0u);
  // A transfer without staging memory and its pending promise go at frame end.
  Transfer* empty = pool_new<Transfer>(ctx.transfer_pool);
  empty->promise = take_promise(ctx);
  reclaim_transfers_without_staging(ctx);
  // The transfer still taken is that of c. It has staging memory, so this reclaim leaves it alone.
  EXPECT_EQ(pool_taken_count(ctx.transfer_pool), 1u);
  EXPECT_EQ(pool_taken_count(ctx.promise_pool), 0u);
  // Beyond the staging block: nothing, and the arena as it was.
  const size_t ranges = ctx.staging_ranges.length;
  // Staging goes by the requested size, so changing that field is enough to ask for the whole
  // block. With c still holding 100 bytes, it can't fit.
  buffer->requested_size = STAGING_MEMORY_SIZE;
  Staged too_big = allocate_buffer(*buffer);
  EXPECT_EQ(too_big.transfer, nullptr);
  EXPECT_EQ(too_big.bytes, nullptr);
  EXPECT_EQ(ctx.staging_ranges.length, ranges);
  EXPECT_EQ(pool_taken_count(ctx.transfer_pool), 1u);
}

// ---------------------------------------------------------------- back ends

TEST(Backends, NullAndDebugAreRegisteredAndReportNothing) {
  for (const char* n : {"qri-null", "qri-debug"}) {
    const Backend* b = find_backend(n);
    ASSERT_TRUE(b) << n;
    const Backend_Sizes s = b->sizes();
    // One sum covers all eight sizes: these back ends ask for no private storage for any kind of
    // object.
    EXPECT_EQ(s.context + s.texture + s.timer + s.target + s.heap + s.program + s.recorder + s.replayer, 0u);
    EXPECT_TRUE(b->device_info(nullptr).name.empty());
    EXPECT_TRUE(b->api_info(nullptr).name.empty());
    EXPECT_EQ(b->native_handle, nullptr);
  }
  // A back end may leave this entry empty, so a caller has to test it before calling.
  EXPECT_EQ(find_backend("qri-null")->update, nullptr);
  EXPECT_FALSE(find_backend("null"));  // names match in full
  Backend mine = null_backend();
  mine.name = "qri-test";
  register_backend(mine);
  EXPECT_TRUE(find_backend("qri-test"));
}

TEST(Backends, DebugPrintsEveryCommandWithItsRecordingSite) {
  Core core;
  Context& ctx = *core.ctx;
  Texture* t = texture(core, 4, 4, Texture_Format::RGBA_UNORM8, true);
  std::atomic<uint8_t> made{0};
  // The recording sites are captured beforehand and passed in explicitly, so the expected output
  // can be built from the same values. The printed line is that of the capture, not that of the
  // record call.
  const auto at_init = std::source_location::current();
  record_initialize(ctx, {t, Resource_Tag::TEXTURE}, &made, at_init);
  const auto at_bare = std::source_location::current();
  // The completion flag is optional: with null, the command is printed like the other one and
  // there is nothing to set.
  record_initialize(ctx, {t, Resource_Tag::TEXTURE}, nullptr, at_bare);
  // This transfer lives on the stack and not in transfer_pool, so its promise is handed back by
  // hand at the end of the test.
  Transfer transfer{take_promise(ctx), &ctx, 0, 0};
  const auto at_upload = std::source_location::current();
  record_upload(ctx, &transfer, {t, Resource_Tag::TEXTURE}, Resource_Region::of(Texture_Region{0}), at_upload);
  const auto at_draw = std::source_location::current();
  {
    std::lock_guard guard(ctx.command_lock);
    push_command(ctx, Command_Kind::DRAW, 0, at_draw);
    push_command(ctx, Command_Kind::CAPTURE, 0, at_draw);
  }
  testing::internal::CaptureStdout();
  EXPECT_TRUE(debug_submit(nullptr, ctx.command_buffers.back(), core.heap));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, format_location(at_init) + " Initialize\n" + format_location(at_bare) + " Initialize\n" +
                     format_location(at_upload) + " Upload\n" + format_location(at_draw) + " Draw\n" +
                     format_location(at_draw) + " Caputre\n");
  // Besides printing, the debug back end finishes its commands: the flag is set and the upload's
  // promise completed, so code waiting on them can go on.
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(transfer.promise->load(), uint8_t(Promise_State::COMPLETE));
  transfer.promise->store(0);
  pool_free(ctx.promise_pool, transfer.promise);
}

}  // namespace
