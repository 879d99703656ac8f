// Transfers of the OpenGL back end: round trips through the core's staging
// memory, the GL calls a level or a box takes, transfers that do not hold
// the bytes they name, the staging belt's fences, and recorder and replayer
// rings.
#include <gmock/gmock.h>

#include <numeric>

#include "backend_test_support.h"
#include "qri/texture.h"
#include "support/gl_compute/gl_spy.h"

namespace {

using namespace qri;
using qri_gl_test::Backend_Test;
using qri_gl_test::Commands;
using qri_gl_test::Slot;
using test_support::Gl_Spy;

// A core context whose staging memory is a plain array.
struct Staging {
  std::unique_ptr<Context> core = std::make_unique<Context>();
  std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 20, 0);
  // Both lists hold unique_ptrs, so a Transfer pointer handed out earlier, and the Promise it
  // refers to, stay where they are while later calls grow the vectors.
  std::vector<std::unique_ptr<Transfer>> transfers;
  std::vector<std::unique_ptr<Promise>> promises;
  Staging() {
    // The core context keeps a raw pointer into the vector's storage, so the vector must keep its
    // size from here on.
    core->staging_memory = memory.data();
    core->staging_memory_size = memory.size();
  }
  // Makes a transfer over [offset, offset + size) of the staging memory, with its promise at 0.
  // Nothing checks the range or keeps two transfers apart: the tests choose offsets such as 0,
  // 4096 and 8192 themselves. The promise is pushed first because the transfer takes its address
  // from promises.back().
  Transfer* transfer(uint64_t offset, uint64_t size) {
    promises.push_back(std::make_unique<Promise>(0));
    transfers.push_back(std::make_unique<Transfer>(Transfer{promises.back().get(), core.get(), offset, size}));
    return transfers.back().get();
  }
};

// 0 is the value transfer() starts with; the tests take 1 as done and 2 as failed.
uint8_t status(const Transfer* t) { return t->promise->load(); }

// Describes a texture of one tightly packed level; the GL side only comes with initialize(). A
// cube keeps layers at 1 and its six faces enter through the byte count: 32 x 32 in RGBA_UNORM8
// gives 32 * 32 * 1 * 6 * 32 / 8 = 24576 bytes. The cast on w keeps the whole product in 64 bits.
void make_texture(Texture& t, Texture_Kind kind, Texture_Format format, uint32_t w, uint32_t h, uint32_t layers = 1) {
  t.kind = kind;
  t.format = format;
  t.size = {w, h};
  t.layers = kind == Texture_Kind::TEXTURE_CM ? 1 : layers;
  const uint32_t faces = kind == Texture_Kind::TEXTURE_CM ? 6 : 1;
  const uint64_t bytes = uint64_t{w} * h * layers * faces * bits_per_texel(format) / 8;
  t.levels[0] = {0, bytes, w, h, layers};
  t.level_count = 1;
}

// Calls the back end's do_ functions directly for transfers, initialization and destruction, so a
// test can look at promises, GL calls and context state as soon as the call returns. start() has
// to succeed first, since the helpers dereference ctx.
class Transfer_Test : public Backend_Test {
 protected:
  void initialize(void* object, Resource_Tag tag) {
    Command_Initialize payload;
    payload.resource = {object, tag};
    do_initialize(*ctx, payload, heap_allocator());
  }
  void destroy(void* object, Resource_Tag tag) { do_destroy(*ctx, {{object, tag}}); }
  // Builds the payload for downloads as well as uploads: the tests hand the same struct to
  // do_download, where the transfer's bytes are the destination instead of the source.
  Command_Upload upload(Transfer* t, Resource r, Resource_Region region) {
    Command_Upload u;
    u.transfer = t;
    u.resource = r;
    u.region = region;
    return u;
  }
  Staging staging;
};

TEST_F(Transfer_Test, TexturesRoundTripThroughLevelsAndBoxes) {
  ASSERT_TRUE(start());
  // Texels run from 1 byte (R_UNORM8) to 16 bytes (RGBA_F32), so an 8 x 4 level takes 32 to 512
  // bytes and the three transfers at 0, 4096 and 8192 never overlap.
  const Texture_Format formats[] = {Texture_Format::R_UNORM8, Texture_Format::RG_F16, Texture_Format::RGBA_UNORM8,
                                    Texture_Format::RGBA_F32, Texture_Format::R_U32,  Texture_Format::D32F};
  for (Texture_Format format : formats) {
    SCOPED_TRACE(texture_format_name(format));
    Slot<Texture> texture;
    make_texture(*texture, Texture_Kind::TEXTURE_2D, format, 8, 4);
    initialize(texture.record, Resource_Tag::TEXTURE);
    const uint64_t n = texture->levels[0].size;
    // Depth must stay in [0, 1]: small floats for D32F, a byte ramp else.
    std::vector<uint8_t> pixels(n);
    // D32F has 32 texels here, so the values run from 0 to 31/64, and each one is exact in a
    // float.
    if (format == Texture_Format::D32F) {
      for (uint64_t i = 0; i < n / 4; ++i) {
        const float v = float(i) / 64.0f;
        std::memcpy(pixels.data() + 4 * i, &v, 4);
      }
    } else {
      for (uint64_t i = 0; i < n; ++i) pixels[i] = uint8_t(i * 7 + 3);
      // In a little-endian half the odd byte holds the sign, the five exponent bits and two
      // mantissa bits. An exponent of all ones means infinity or NaN, whose bits need not survive
      // a round trip. The mask clears bit 2, the lowest exponent bit, so that cannot occur: byte
      // 109 is 766 mod 256 = 0xFE and becomes 0x3A.
      if (format == Texture_Format::RG_F16)  // finite halves only
        for (uint64_t i = 1; i < n; i += 2) pixels[i] &= 0x3B;
    }
    std::memcpy(staging.memory.data(), pixels.data(), n);
    Transfer* up = staging.transfer(0, n);
    do_upload(*ctx, upload(up, {texture.record, Resource_Tag::TEXTURE}, Resource_Region::of(Texture_Region{0})));
    EXPECT_EQ(status(up), 1);

    // A box read back lands where the whole-image layout puts it.
    Transfer* box = staging.transfer(4096, n);
    do_download(*ctx, upload(box, {texture.record, Resource_Tag::TEXTURE},
                             Resource_Region::of(Texture_Subregion{0, {2, 1, 0}, {3, 2, 1}, TextureCM_Face::RIGHT})));
    ASSERT_EQ(status(box), 1);
    const uint64_t texel = bits_per_texel(format) / 8;
    // The box starts at x = 2, y = 1 and is 3 texels wide and 2 high. Its rows keep the level's
    // pitch of 8 texels, so they begin at texels 10 and 18, which is bytes 40 and 72 for
    // RGBA_UNORM8. That is why a box needs a transfer as long as the level rather than one of 6
    // texels.
    for (uint32_t y = 1; y < 3; ++y) {
      const uint64_t at = (2 + 8 * y) * texel;
      EXPECT_EQ(std::memcmp(staging.memory.data() + 4096 + at, pixels.data() + at, 3 * texel), 0) << "row " << y;
    }

    // A whole level comes back through a pixel buffer 121 updates later.
    Transfer* level = staging.transfer(8192, n);
    do_download(*ctx, upload(level, {texture.record, Resource_Tag::TEXTURE}, Resource_Region::of(Texture_Region{0})));
    // Unlike the box, which is done when do_download returns, the whole level waits in
    // pending_downloads. Status 0 after 120 updates bounds the delay from below and status 1 after
    // one more bounds it from above, so a change to the back end's delay has to change this count
    // too.
    for (int i = 0; i < 120; ++i) ASSERT_TRUE(gl_backend().update(ctx, heap_allocator()));
    EXPECT_EQ(status(level), 0);
    ASSERT_TRUE(gl_backend().update(ctx, heap_allocator()));
    EXPECT_EQ(status(level), 1);
    EXPECT_EQ(std::memcmp(staging.memory.data() + 8192, pixels.data(), n), 0);
    EXPECT_TRUE(ctx->pending_downloads.empty());
    destroy(texture.record, Resource_Tag::TEXTURE);
  }
  EXPECT_FALSE(ctx->device_lost.load());
}

TEST_F(Transfer_Test, HeapsRoundTripWholeAndByRange) {
  ASSERT_TRUE(start());
  Slot<Heap> heap;
  heap->capacity = 1024;
  initialize(heap.record, Resource_Tag::HEAP);
  // The bytes wrap at 256, so heap byte i holds i mod 256.
  std::iota(staging.memory.begin(), staging.memory.begin() + 1024, uint8_t(0));
  Transfer* up = staging.transfer(0, 1024);
  do_upload(*ctx, upload(up, {heap.record, Resource_Tag::HEAP}, Resource_Region::whole_heap()));
  EXPECT_EQ(status(up), 1);
  Transfer* part = staging.transfer(2048, 64);
  // The middle number shifts both sides: heap bytes 256 + 16 to 256 + 47 land at transfer bytes 16
  // to 47. Heap byte 272 holds 16 and byte 303 holds 47, while transfer byte 48 keeps its initial
  // 0.
  do_download(*ctx, upload(part, {heap.record, Resource_Tag::HEAP}, Resource_Region::of(Heap_Subregion{256, 16, 32})));
  ASSERT_EQ(status(part), 1);
  EXPECT_EQ(staging.memory[2048 + 16], uint8_t(256 + 16));
  EXPECT_EQ(staging.memory[2048 + 47], uint8_t(256 + 47));
  EXPECT_EQ(staging.memory[2048 + 48], 0);
  // A shader's writes need a barrier before every read-back.
  gl_part(heap.record).shader_written = 1;
  Gl_Spy<&gl::Api::MemoryBarrier> barrier;
  // The flag is set once but two read-backs follow, so the count of 2 shows that the first one
  // does not use the flag up.
  for (int i = 0; i < 2; ++i) {
    Transfer* whole = staging.transfer(4096, 1024);
    do_download(*ctx, upload(whole, {heap.record, Resource_Tag::HEAP}, Resource_Region::whole_heap()));
    EXPECT_EQ(status(whole), 1);
  }
  EXPECT_EQ(barrier.calls, 2);
  EXPECT_EQ(staging.memory[4096 + 1023], uint8_t(1023));
  destroy(heap.record, Resource_Tag::HEAP);
}

TEST_F(Transfer_Test, ACubeLevelIsSixFaceUploads) {
  ASSERT_TRUE(start());
  Slot<Texture> cube;
  make_texture(*cube, Texture_Kind::TEXTURE_CM, Texture_Format::RGBA_UNORM8, 32, 32);
  ASSERT_EQ(cube->levels[0].size, 6u * 4096u);
  initialize(cube.record, Resource_Tag::TEXTURE);
  // The offset of 512 is there so that a back end that forgot to add the transfer's own offset
  // would give wrong pointers below.
  Transfer* t = staging.transfer(512, 6 * 4096);
  std::vector<std::pair<GLint, const void*>> calls;
  Gl_Spy<&gl::Api::TextureSubImage3D> sub;
  // Each call must cover one face: z is the face index, the depth is 1, and the pointer leads
  // straight into the staging memory. Face 3, for example, is read from 512 + 3 * 4096 = byte
  // 12800.
  sub.on_call = [&](GLuint, GLint, GLint, GLint, GLint z, GLsizei, GLsizei, GLsizei d, GLenum, GLenum, const void* p) {
    EXPECT_EQ(d, 1);
    calls.emplace_back(z, p);
  };
  do_upload(*ctx, upload(t, {cube.record, Resource_Tag::TEXTURE}, Resource_Region::of(Texture_Region{0})));
  EXPECT_EQ(status(t), 1);
  ASSERT_EQ(calls.size(), 6u);
  for (GLint f = 0; f < 6; ++f) {
    EXPECT_EQ(calls[size_t(f)].first, f);
    EXPECT_EQ(calls[size_t(f)].second, staging.memory.data() + 512 + f * 4096);
  }
  destroy(cube.record, Resource_Tag::TEXTURE);
}

TEST_F(Transfer_Test, ABoxSetsTheRowLengthAndAWholeLevelResetsIt) {
  ASSERT_TRUE(start());
  Slot<Texture> texture;
  make_texture(*texture, Texture_Kind::TEXTURE_2D, Texture_Format::RGBA_UNORM8, 16, 8);
  initialize(texture.record, Resource_Tag::TEXTURE);
  std::vector<std::pair<GLenum, GLint>> stores;
  // The spy starts after initialize(), so only the pixel store calls of the two uploads are
  // recorded. ElementsAre then also rules out extra calls.
  Gl_Spy<&gl::Api::PixelStorei> store;
  store.on_call = [&](GLenum name, GLint value) { stores.emplace_back(name, value); };
  Transfer* box = staging.transfer(0, 16 * 8 * 4);
  do_upload(*ctx, upload(box, {texture.record, Resource_Tag::TEXTURE},
                         Resource_Region::of(Texture_Subregion{0, {1, 1, 0}, {4, 4, 1}, TextureCM_Face::RIGHT})));
  EXPECT_EQ(status(box), 1);
  // The box is 4 texels wide but its rows lie 16 texels apart in the transfer, so GL has to be
  // told the level's width.
  EXPECT_THAT(stores, testing::ElementsAre(std::pair<GLenum, GLint>(GL_UNPACK_ROW_LENGTH, 16)));
  stores.clear();
  Transfer* whole = staging.transfer(0, 16 * 8 * 4);
  do_upload(*ctx, upload(whole, {texture.record, Resource_Tag::TEXTURE}, Resource_Region::of(Texture_Region{0})));
  // The row length is GL state that outlives a call. A whole level is tightly packed and needs 0,
  // which makes GL use the upload's own width; a stale 16 would shear the next level of another
  // width.
  EXPECT_THAT(stores, testing::ElementsAre(std::pair<GLenum, GLint>(GL_UNPACK_ROW_LENGTH, 0)));
  destroy(texture.record, Resource_Tag::TEXTURE);
}

TEST_F(Transfer_Test, TransfersThatDoNotHoldTheirBytesFailWithoutAGlCall) {
  ASSERT_TRUE(start());
  Slot<Texture> texture;
  make_texture(*texture, Texture_Kind::TEXTURE_2D, Texture_Format::RGBA_UNORM8, 8, 8);  // 256 bytes
  initialize(texture.record, Resource_Tag::TEXTURE);
  Slot<Heap> heap;
  heap->capacity = 256;
  initialize(heap.record, Resource_Tag::HEAP);
  Slot<Target> target;
  const Resource tex{texture.record, Resource_Tag::TEXTURE}, hp{heap.record, Resource_Tag::HEAP};
  Resource_Region target_region;
  target_region.tag = Region_Tag::TARGET;
  struct Row {
    const char* what;
    bool download;
    uint64_t length;
    Resource resource;
    Resource_Region region;
  };
  // Where the length is 4096 the transfer is large enough, so the failure has to come from the
  // resource or the region. The boxes that overrun end at byte (3 * 8 + 8) * 4 = 128, past 100.
  // The box outside the level reaches x = 6 + 4 = 10 of 8. The heap ranges end at 16 + 32 = 48,
  // past 32, and at 200 + 64 = 264, past 256.
  const Row rows[] = {
      {"empty upload", false, 0, tex, Resource_Region::of(Texture_Region{0})},
      {"empty download", true, 0, hp, Resource_Region::whole_heap()},
      {"level past the transfer", false, 255, tex, Resource_Region::of(Texture_Region{0})},
      {"level read back past the transfer", true, 255, tex, Resource_Region::of(Texture_Region{0})},
      {"missing level", false, 4096, tex, Resource_Region::of(Texture_Region{1})},
      {"box past the transfer", false, 100, tex,
       Resource_Region::of(Texture_Subregion{0, {0, 3, 0}, {8, 1, 1}, TextureCM_Face::RIGHT})},
      {"box read back past the transfer", true, 100, tex,
       Resource_Region::of(Texture_Subregion{0, {0, 3, 0}, {8, 1, 1}, TextureCM_Face::RIGHT})},
      {"box outside the level", true, 4096, tex,
       Resource_Region::of(Texture_Subregion{0, {6, 0, 0}, {4, 1, 1}, TextureCM_Face::RIGHT})},
      {"range past the transfer", false, 32, hp, Resource_Region::of(Heap_Subregion{0, 16, 32})},
      {"range past the heap", true, 4096, hp, Resource_Region::of(Heap_Subregion{200, 0, 64})},
      {"whole heap past the transfer", true, 255, hp, Resource_Region::whole_heap()},
      {"target attachments", false, 4096, {target.record, Resource_Tag::TARGET}, target_region},
  };
  // The spies start after both initialize() calls, so setup is not counted. CreateBuffers is among
  // them because a level read-back that got as far as making its pixel buffer would show up there.
  Gl_Spy<&gl::Api::TextureSubImage2D> sub;
  Gl_Spy<&gl::Api::GetTextureSubImage> get_sub;
  Gl_Spy<&gl::Api::GetTextureImage> get;
  Gl_Spy<&gl::Api::NamedBufferSubData> buffer_sub;
  Gl_Spy<&gl::Api::GetNamedBufferSubData> get_buffer;
  Gl_Spy<&gl::Api::CreateBuffers> create;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The staging memory goes on for a megabyte behind these short transfers, so an overrun would
    // not crash; only the status and the call counts reveal it.
    Transfer* t = staging.transfer(0, row.length);
    if (row.download)
      do_download(*ctx, upload(t, row.resource, row.region));
    else
      do_upload(*ctx, upload(t, row.resource, row.region));
    // A rejected transfer still has to settle its promise, or whoever polls it would read 0
    // forever.
    EXPECT_EQ(status(t), 2);
  }
  EXPECT_EQ(sub.calls + get_sub.calls + get.calls + buffer_sub.calls + get_buffer.calls + create.calls, 0);
  EXPECT_TRUE(ctx->pending_downloads.empty());
  destroy(texture.record, Resource_Tag::TEXTURE);
  destroy(heap.record, Resource_Tag::HEAP);
}

TEST_F(Transfer_Test, DestroyingATextureFailsItsDownloadInFlight) {
  ASSERT_TRUE(start());
  Slot<Texture> texture;
  make_texture(*texture, Texture_Kind::TEXTURE_2D, Texture_Format::RGBA_UNORM8, 4, 4);
  initialize(texture.record, Resource_Tag::TEXTURE);
  Transfer* t = staging.transfer(0, 64);
  do_download(*ctx, upload(t, {texture.record, Resource_Tag::TEXTURE}, Resource_Region::of(Texture_Region{0})));
  ASSERT_EQ(ctx->pending_downloads.size(), 1u);
  // The name is saved now because destroying the texture removes the pending entry that holds it.
  const GLuint pbo = ctx->pending_downloads[0].buffer;
  EXPECT_EQ(ctx->buffer_bindings[2], pbo);
  destroy(texture.record, Resource_Tag::TEXTURE);
  EXPECT_TRUE(ctx->pending_downloads.empty());
  EXPECT_EQ(status(t), 2);
  EXPECT_EQ(gl::api.IsBuffer(pbo), GL_FALSE);
  // GL may hand out a deleted buffer name again. If the cached binding kept the old name, a new
  // buffer with that name would be taken as already bound.
  EXPECT_EQ(ctx->buffer_bindings[2], 0u);
}

TEST_F(Transfer_Test, ABeltWaitTakesOnlyTheFencesItOverlaps) {
  ASSERT_TRUE(start());
  Commands commands;
  const std::pair<int64_t, int64_t> ranges[] = {{0, 100}, {100, 100}, {200, 100}, {300, 100}};
  for (auto [offset, length] : ranges) {
    auto* lock = commands.add<Command_Belt>(Command_Kind::BELT);
    lock->offset = offset;
    lock->length = length;
    // Numbers the fences 0 to 3, so that a list entry can be matched to its range after the list
    // has been rebuilt.
    lock->flags[1] = uint8_t(offset / 100);
  }
  ASSERT_TRUE(commands.submit(*ctx));
  ASSERT_EQ(ctx->belt_fences.size(), 4u);
  // The handles are copied before the wait, since the entries move when the two fences between
  // them are removed.
  const GLsync kept_first = ctx->belt_fences[0].fence, kept_last = ctx->belt_fences[3].fence;
  std::vector<GLsync> deleted;
  Gl_Spy<&gl::Api::DeleteSync> del;
  del.on_call = [&](GLsync s) { deleted.push_back(s); };
  Gl_Spy<&gl::Api::ClientWaitSync> client;
  Gl_Spy<&gl::Api::WaitSync> gpu;
  auto* wait = commands.add<Command_Belt>(Command_Kind::BELT);
  wait->wait = true;
  wait->offset = 150;  // half-open: touches [100, 200) and [200, 300), not [300, 400)
  wait->length = 150;
  // This flag makes the wait go through ClientWaitSync; the second wait below leaves it unset.
  wait->flags[0] = 1;
  ASSERT_TRUE(commands.submit(*ctx));
  EXPECT_EQ(deleted.size(), 2u);
  // A client wait may time out and be issued again, so two fences give at least two calls, not
  // exactly two.
  EXPECT_GE(client.calls, 2);
  EXPECT_EQ(gpu.calls, 0);
  ASSERT_EQ(ctx->belt_fences.size(), 2u);
  EXPECT_EQ(ctx->belt_fences[0].fence, kept_first);
  EXPECT_EQ(ctx->belt_fences[1].fence, kept_last);
  // The last entry moved from index 3 to index 1 and must have kept its flags along with its
  // fence.
  EXPECT_EQ(ctx->belt_fences[1].flags[1], 3);

  // A GPU-side wait over nothing rebuilds the list and waits for nothing.
  auto* none = commands.add<Command_Belt>(Command_Kind::BELT);
  none->wait = true;
  none->offset = 1000;
  none->length = 10;
  ASSERT_TRUE(commands.submit(*ctx));
  EXPECT_EQ(ctx->belt_fences.size(), 2u);
  EXPECT_EQ(gpu.calls, 0);
  EXPECT_FALSE(ctx->device_lost.load());
}

TEST_F(Transfer_Test, DestroyingTheBeltUnmapsItAndDeletesItsFencesFirst) {
  ASSERT_TRUE(start());
  Slot<Heap> belt;
  belt->ctx = staging.core.get();
  belt->capacity = 1 << 16;
  // The heap is registered as the core's belt before initialize(), and belt_mapping is expected to
  // be set right after it.
  staging.core->belt.heap = belt.record;
  initialize(belt.record, Resource_Tag::HEAP);
  ASSERT_NE(ctx->belt_mapping, nullptr);
  Commands commands;
  // One belt command without wait leaves one fence behind, which gives the destruction below
  // something to delete.
  commands.add<Command_Belt>(Command_Kind::BELT)->length = 64;
  ASSERT_TRUE(commands.submit(*ctx));
  std::vector<std::string> order;
  Gl_Spy<&gl::Api::UnmapNamedBuffer> unmap;
  unmap.on_call = [&](GLuint) { order.push_back("unmap"); };
  Gl_Spy<&gl::Api::DeleteSync> del;
  del.on_call = [&](GLsync) { order.push_back("fence"); };
  Gl_Spy<&gl::Api::DeleteBuffers> delete_buffers;
  delete_buffers.on_call = [&](GLsizei, const GLuint*) { order.push_back("buffer"); };
  destroy(belt.record, Resource_Tag::HEAP);
  // The exact list also shows that each step happens once. The cached mapping must go with the
  // buffer, because its pointer means nothing after the unmap.
  EXPECT_THAT(order, testing::ElementsAre("unmap", "fence", "buffer"));
  EXPECT_TRUE(ctx->belt_fences.empty());
  EXPECT_EQ(ctx->belt_mapping, nullptr);
}

// User data of the recorder and replayer callbacks. record() copies each frame, because the tests
// compare the bytes long after the callback has returned. replay() fills frame n, counted from 0,
// with 0x40 + n; when it refuses, it neither writes nor counts.
struct Frames {
  std::vector<std::vector<uint8_t>> delivered;
  int replays = 0;
  bool accept = true;
  static void record(void* user, const uint8_t* bytes, int64_t count, Allocator) {
    static_cast<Frames*>(user)->delivered.emplace_back(bytes, bytes + count);
  }
  static bool replay(void* user, uint8_t* bytes, int64_t count, bool, Allocator) {
    auto* self = static_cast<Frames*>(user);
    if (!self->accept) return false;
    std::memset(bytes, 0x40 + self->replays++, size_t(count));
    return true;
  }
};

TEST_F(Transfer_Test, ARecorderDeliversFramesTwoRecordsLateAndTheRestOnDestroy) {
  ASSERT_TRUE(start({{"RECORDER_PBOS", "3"}}));
  Slot<Texture> texture;
  make_texture(*texture, Texture_Kind::TEXTURE_2D, Texture_Format::RGBA_UNORM8, 2, 2);
  initialize(texture.record, Resource_Tag::TEXTURE);
  Frames frames;
  Slot<Recorder> recorder;
  recorder->frame_size = 16;
  recorder->source = {texture.record, Resource_Tag::TEXTURE};
  recorder->callback = Frames::record;
  recorder->user = &frames;
  initialize(recorder.record, Resource_Tag::RECORDER);
  Commands commands;
  for (uint8_t frame = 1; frame <= 4; ++frame) {
    Command_Clear clear;
    clear.resource = {texture.record, Resource_Tag::TEXTURE};
    clear.region = Resource_Region::of(Texture_Region{0});
    clear.data.tag = Command_Clear_Data::Tag::VALUE;
    clear.data.value.texel = Clear_Texel::RGBA_UNORM8;
    // Every texel byte holds the frame's number, so a frame delivered late, twice or out of order
    // can be told by its content.
    clear.data.value.bytes = {frame, frame, frame, frame};
    *commands.add<Command_Clear>(Command_Kind::CLEAR) = clear;
    commands.add<Command_Record>(Command_Kind::RECORD)->recorder = recorder.record;
    ASSERT_TRUE(commands.submit(*ctx));
    // With three buffers, record n hands over frame n - 2: nothing after records 1 and 2, one
    // frame after record 3, two after record 4.
    EXPECT_EQ(frames.delivered.size(), frame < 3 ? 0u : frame - 2u) << "after record " << int(frame);
  }
  // Frames 3 and 4 are still in the ring here and are delivered by the destruction itself, so the
  // callback and its user data must still be alive.
  destroy(recorder.record, Resource_Tag::RECORDER);
  ASSERT_EQ(frames.delivered.size(), 4u);
  for (uint8_t frame = 1; frame <= 4; ++frame)
    EXPECT_EQ(frames.delivered[frame - 1u], std::vector<uint8_t>(16, frame)) << "frame " << int(frame);
  destroy(texture.record, Resource_Tag::TEXTURE);
}

TEST_F(Transfer_Test, AReplayerThatWritesNothingNeitherAdvancesNorUploads) {
  ASSERT_TRUE(start({{"REPLAYER_PBOS", "2"}}));
  Slot<Texture> texture;
  make_texture(*texture, Texture_Kind::TEXTURE_2D, Texture_Format::RGBA_UNORM8, 2, 2);
  initialize(texture.record, Resource_Tag::TEXTURE);
  Frames frames;
  Slot<Replayer> replayer;
  replayer->frame_size = 16;
  replayer->destination = {texture.record, Resource_Tag::TEXTURE};
  replayer->callback = Frames::replay;
  replayer->user = &frames;
  initialize(replayer.record, Resource_Tag::REPLAYER);
  Gl_Spy<&gl::Api::TextureSubImage2D> sub;
  Commands commands;
  auto replay = [&] {
    commands.add<Command_Replay>(Command_Kind::REPLAY)->replayer = replayer.record;
    ASSERT_TRUE(commands.submit(*ctx));
  };
  // With two buffers the first replay only fills one. The second fills the other with 0x41 and
  // uploads the 0x40 frame from the first.
  replay();
  EXPECT_EQ(sub.calls, 0);
  replay();
  EXPECT_EQ(sub.calls, 1);  // the first frame, from the first buffer
  frames.accept = false;
  replay();
  EXPECT_EQ(sub.calls, 1);
  // The counters stay at 2 and 1 after the refused replay. A write of 2 with two buffers also
  // shows that the counter runs on and is not a slot index.
  EXPECT_EQ(gl_part(replayer.record).write, 2);
  EXPECT_EQ(gl_part(replayer.record).read, 1);
  uint8_t pixels[16] = {};
  // Reads the texture directly from GL: it must still hold the 0x40 frame, not the 0x41 one that
  // is waiting in the ring.
  gl::api.GetTextureImage(gl_part(texture.record).name, 0, GL_RGBA, GL_UNSIGNED_BYTE, sizeof pixels, pixels);
  EXPECT_EQ(pixels[0], 0x40);
  EXPECT_EQ(pixels[15], 0x40);
  destroy(replayer.record, Resource_Tag::REPLAYER);
  destroy(texture.record, Resource_Tag::TEXTURE);
  EXPECT_FALSE(ctx->device_lost.load());
}

}  // namespace

namespace {

TEST_F(Transfer_Test, ARecorderReadsATargetsAttachment) {
  ASSERT_TRUE(start({{"RECORDER_PBOS", "2"}}));
  Slot<Texture> color;
  make_texture(*color, Texture_Kind::TEXTURE_2D, Texture_Format::RGBA_UNORM8, 2, 2);
  initialize(color.record, Resource_Tag::TEXTURE);
  Slot<Target> target;
  target->colors[0] = {color.record, 0, std::nullopt};
  target->color_count = 1;
  target->size = {2, 2};
  initialize(target.record, Resource_Tag::TARGET);
  Frames frames;
  Slot<Recorder> recorder;
  recorder->frame_size = 16;
  recorder->source = {target.record, Resource_Tag::TARGET};
  recorder->callback = Frames::record;
  recorder->user = &frames;
  initialize(recorder.record, Resource_Tag::RECORDER);
  Commands commands;
  auto* clear = commands.add<Command_Clear>(Command_Kind::CLEAR);
  clear->resource = {target.record, Resource_Tag::TARGET};
  clear->region.tag = Region_Tag::TARGET;
  clear->region.target.buffers = {0};
  clear->region.target.count = 1;
  clear->data.tag = Command_Clear_Data::Tag::TARGET;
  clear->data.target.colors[0] = {1.0f, 0.0f, 0.0f, 1.0f};
  // The mask has one bit per attachment kind, and only the first color is marked for clearing.
  clear->data.target.clears = 1u << uint32_t(Target_Attachment_Kind::COLOR0);
  // With two buffers the second record delivers the first frame, so one submission with two
  // records gives exactly one delivery; the other frame follows when the recorder is destroyed.
  for (int i = 0; i < 2; ++i) commands.add<Command_Record>(Command_Kind::RECORD)->recorder = recorder.record;
  ASSERT_TRUE(commands.submit(*ctx));
  ASSERT_EQ(frames.delivered.size(), 1u);
  EXPECT_EQ(frames.delivered[0],
            (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}));
  // The recorder reads through the target's own framebuffer, and the context's cached read binding
  // has to agree with that.
  EXPECT_EQ(ctx->read_framebuffer, gl_part(target.record).framebuffer);
  destroy(recorder.record, Resource_Tag::RECORDER);
  EXPECT_EQ(frames.delivered.size(), 2u);
  destroy(target.record, Resource_Tag::TARGET);
  destroy(color.record, Resource_Tag::TEXTURE);
  EXPECT_FALSE(ctx->device_lost.load());
}

}  // namespace
