// Binding before dispatches and draws: merged memory barriers, the sampler
// and vertex-array caches, unit changes as single or multi-binds, storage
// ranges, draw buffers and the registers' packed values.
#include <gmock/gmock.h>

#include "backend_test_support.h"
#include "support/gl_compute/gl_spy.h"

namespace {

using namespace qri;
using qri_gl_test::Backend_Test;
using qri_gl_test::Slot;
using test_support::Gl_Spy;

// The helpers call the back end's initialize and destroy steps directly, without a command buffer.
// They dereference `ctx`, so `start` must have succeeded first. A `Slot` releases only the
// record's memory, so each texture made here must also be dropped to release its GL objects.
class Binding_Test : public Backend_Test {
 protected:
  void make(Texture& t, Texture_Format format = Texture_Format::RGBA_F32) {
    t.kind = Texture_Kind::TEXTURE_2D;
    t.format = format;
    t.size = {4, 4};
    t.layers = 1;
    t.level_count = 1;
    // One level of 4 x 4 texels. At the default format's 16 bytes a texel that is 256 bytes.
    t.levels[0] = {0, 256, 4, 4, 1};
    Command_Initialize payload;
    payload.resource = {&t, Resource_Tag::TEXTURE};
    do_initialize(*ctx, payload, heap_allocator());
  }
  void drop(Texture& t) { do_destroy(*ctx, {{&t, Resource_Tag::TEXTURE}}); }
};

// The steps share one texture and run in order, each starting from the state the one before left
// behind. Reordering them changes the barriers to expect.
TEST_F(Binding_Test, BarriersFollowRecordedWrites) {
  ASSERT_TRUE(start());
  Slot<Texture> image;
  make(*image);
  std::vector<GLbitfield> barriers;
  Gl_Spy<&gl::Api::MemoryBarrier> barrier;
  // The spy notes the bits of each barrier, so a step can check both how many were issued and
  // which kind.
  barrier.on_call = [&](GLbitfield bits) { barriers.push_back(bits); };

  Dispatch_Binding write;
  write.images[0] = {image.record, 0, ACCESS_WRITE};
  write.image_count = 1;
  Draw_Binding sample;
  sample.textures[0].texture = image.record;
  sample.texture_count = 1;

  struct Step {
    const char* what;
    bool dispatch;
    std::vector<GLbitfield> expected;
  };
  // The barrier depends on the coming use, not on the earlier one: an image write after a write
  // asks for the image bit, a sample after a write for the fetch bit. The second sample needs
  // none, because the first sample's barrier already made the write visible. A write after a
  // sample needs one again.
  const Step steps[] = {
      {"first write", true, {}},
      {"write after write", true, {GL_SHADER_IMAGE_ACCESS_BARRIER_BIT}},
      {"sample after write", false, {GL_TEXTURE_FETCH_BARRIER_BIT}},
      {"second sample", false, {}},
      {"write after sample", true, {GL_SHADER_IMAGE_ACCESS_BARRIER_BIT}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    barriers.clear();
    if (step.dispatch)
      bind_for_dispatch(*ctx, write, nullptr);
    else
      bind_for_draw(*ctx, sample, nullptr);
    EXPECT_EQ(barriers, step.expected);
  }
  // The comparison is for equality, so the last write must also have cleared what the samples
  // recorded.
  EXPECT_EQ(gl_part(image.record).barrier_flags, WRITE_PENDING);
  drop(*image);
  // A destroyed texture must leave both lists, or a later barrier would still deal with a record
  // that is gone.
  EXPECT_TRUE(ctx->textures_write_pending.empty());
  EXPECT_TRUE(ctx->textures_read_pending.empty());
}

TEST_F(Binding_Test, AStorageWriteBarriersTheNextVertexOrStorageUse) {
  ASSERT_TRUE(start());
  Slot<Heap> heap;
  heap->capacity = 4096;
  Command_Initialize payload;
  payload.resource = {heap.record, Resource_Tag::HEAP};
  do_initialize(*ctx, payload, heap_allocator());
  // The buffer spans the whole heap, from offset 0 to 4096. It is a plain local, as only the heap
  // is initialized on the GL side.
  Buffer buffer{nullptr, heap.record, 0, 4096, 4096};
  std::vector<GLbitfield> barriers;
  Gl_Spy<&gl::Api::MemoryBarrier> barrier;
  barrier.on_call = [&](GLbitfield bits) { barriers.push_back(bits); };

  Dispatch_Binding write;
  write.buffers[0] = {&buffer, ACCESS_WRITE, 0, 1024};
  write.buffer_count = 1;
  bind_for_dispatch(*ctx, write, nullptr);
  EXPECT_TRUE(barriers.empty());
  // The write is recorded on the heap and not on the buffer, so it counts for whatever else is
  // placed in that heap.
  EXPECT_EQ(gl_part(heap.record).shader_written, 1);

  Draw_Binding vertices;
  vertices.streams[0].buffer = &buffer;
  vertices.streams[0].attribute_count = 1;
  vertices.streams[0].stride = 16;
  bind_for_draw(*ctx, vertices, nullptr);
  // Reading the written bytes as vertices takes the vertex bit, although they were written as
  // storage. The barrier clears the heap's flag, which is why the repeated draw below adds nothing
  // and the count stays at 1.
  EXPECT_THAT(barriers, testing::ElementsAre(GLbitfield(GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT)));
  EXPECT_EQ(gl_part(heap.record).shader_written, 0);
  bind_for_draw(*ctx, vertices, nullptr);
  EXPECT_EQ(barriers.size(), 1u);

  // A read-only storage binding after a write: barrier, and the flag goes.
  bind_for_dispatch(*ctx, write, nullptr);
  Dispatch_Binding read = write;
  read.buffers[0].access = ACCESS_READ;
  // The vertex barrier from the draws is still in the list, so it is emptied to leave only what
  // the read causes.
  barriers.clear();
  bind_for_dispatch(*ctx, read, nullptr);
  EXPECT_THAT(barriers, testing::ElementsAre(GLbitfield(GL_SHADER_STORAGE_BARRIER_BIT)));
  EXPECT_EQ(gl_part(heap.record).shader_written, 0);
  do_destroy(*ctx, {{heap.record, Resource_Tag::HEAP}});
  // The draws above cached a vertex array that refers to the heap's GL buffer. Destroying the heap
  // has to remove it, or a later lookup could find an array built on a deleted buffer.
  EXPECT_EQ(ctx->vertex_array_cache.order.size(), 0u);
}

TEST_F(Binding_Test, TheSeventeenthSamplerEvictsTheOldestAndItsUnits) {
  ASSERT_TRUE(start());
  Slot<Texture> texture;
  make(*texture);
  Gl_Spy<&gl::Api::CreateSamplers> create;
  Gl_Spy<&gl::Api::DeleteSamplers> del;
  GLuint first = 0;
  for (int i = 0; i < 17; ++i) {
    Texture_Binding b{texture.record, {}};
    // The descriptions differ only in `max_lod`, from 0 to 16, which is enough to make 17 separate
    // samplers.
    b.sampler.max_lod = float(i);
    bind_textures(*ctx, &b, 1);
    // The name is taken while unit 0 still holds the first sampler, as the next pass binds another
    // one there.
    if (i == 0) first = ctx->sampler_units[0];
  }
  EXPECT_EQ(create.calls, 17);
  // One deletion for 17 creations means that the cache keeps 16 samplers.
  EXPECT_EQ(del.calls, 1);
  EXPECT_EQ(gl::api.IsSampler(first), GL_FALSE);
  // A description seen before is a hit.
  Texture_Binding again{texture.record, {}};
  // 16 is the value from the last pass of the loop, so this sampler is still cached and no
  // eighteenth one is created.
  again.sampler.max_lod = 16.0f;
  bind_textures(*ctx, &again, 1);
  EXPECT_EQ(create.calls, 17);
  // Clearing the cache forgets the units that hold its samplers, and only
  // those.
  ctx->sampler_units[5] = first;
  // `first` was deleted on eviction, so unit 5 holds a name that no cached sampler has and must
  // keep it. Unit 0 holds a sampler that is in the cache and is reset to 0.
  lru_clear(ctx->sampler_cache);
  EXPECT_EQ(ctx->sampler_units[5], first);
  EXPECT_EQ(ctx->sampler_units[0], 0u);
  drop(*texture);
}

TEST_F(Binding_Test, UnitChangesUseOneBindOrOneMultiBind) {
  ASSERT_TRUE(start());
  Slot<Texture> a, b, c, x, y, z;
  for (auto* t : {&a, &b, &c, &x, &y, &z}) make(**t);
  auto bind = [&](std::initializer_list<Texture*> list) {
    std::vector<Texture_Binding> bindings;
    for (Texture* t : list) bindings.push_back({t, {}});
    bind_textures(*ctx, bindings.data(), uint32_t(bindings.size()));
  };
  // This first binding fills the units before the spies exist, so the calls they see are changes
  // only.
  bind({a.record, x.record, c.record});
  std::vector<std::pair<GLuint, GLuint>> singles;
  std::vector<std::vector<GLuint>> multis;
  Gl_Spy<&gl::Api::BindTextureUnit> one;
  one.on_call = [&](GLuint unit, GLuint name) { singles.emplace_back(unit, name); };
  Gl_Spy<&gl::Api::BindTextures> many;
  many.on_call = [&](GLuint first, GLsizei n, const GLuint* names) {
    EXPECT_EQ(first, 0u);
    multis.emplace_back(names, names + n);
  };
  Gl_Spy<&gl::Api::BindSampler> sampler_one;
  Gl_Spy<&gl::Api::BindSamplers> sampler_many;
  // Only unit 1 differs, going from `x` to `b`, so a single bind is expected and units 0 and 2 are
  // left alone.
  bind({a.record, b.record, c.record});
  EXPECT_THAT(singles, testing::ElementsAre(std::pair<GLuint, GLuint>(1, gl_part(b.record).name)));
  EXPECT_TRUE(multis.empty());
  singles.clear();
  // All three units differ now: `a` to `y`, `b` to `x` and `c` to `z`. One multi-bind starting at
  // unit 0 replaces three single calls.
  bind({y.record, x.record, z.record});
  EXPECT_TRUE(singles.empty());
  EXPECT_THAT(multis, testing::ElementsAre(
                          std::vector<GLuint>{gl_part(y.record).name, gl_part(x.record).name, gl_part(z.record).name}));
  EXPECT_EQ(sampler_one.calls + sampler_many.calls, 0);  // one description throughout
  for (auto* t : {&a, &b, &c, &x, &y, &z}) drop(**t);
}

// The unit caches skip a bind when the unit already holds the name. GL may reuse a deleted name,
// so a stale entry would make a new texture look bound when it isn't.
TEST_F(Binding_Test, ADestroyedTexturesRecycledNameIsBoundAgain) {
  ASSERT_TRUE(start());
  Slot<Texture> first, second;
  make(*first);
  Texture_Binding b{first.record, {}};
  bind_textures(*ctx, &b, 1);
  Image_Binding image{first.record, 0, ACCESS_READ};
  bind_images(*ctx, &image, 1);
  drop(*first);
  // Both caches forget the name, so that the driver may hand it out again
  // and a texture receiving it is bound.
  EXPECT_EQ(ctx->texture_units[0], 0u);
  EXPECT_EQ(ctx->image_units[0].name, 0u);
  make(*second);
  // The spies start after the second texture is made, so they count only the two binds below. Each
  // must happen once whether or not the driver reused the first texture's name, because the units
  // were reset to 0.
  Gl_Spy<&gl::Api::BindTextureUnit> unit;
  Gl_Spy<&gl::Api::BindImageTexture> image_unit;
  b.texture = second.record;
  image.texture = second.record;
  bind_textures(*ctx, &b, 1);
  bind_images(*ctx, &image, 1);
  EXPECT_EQ(unit.calls, 1);
  EXPECT_EQ(image_unit.calls, 1);
  drop(*second);
}

TEST_F(Binding_Test, StorageRangesAreRenewedOnlyWhenTooSmallOrMoved) {
  ASSERT_TRUE(start());
  Slot<Heap> heap;
  heap->capacity = 8192;
  Command_Initialize payload;
  payload.resource = {heap.record, Resource_Tag::HEAP};
  do_initialize(*ctx, payload, heap_allocator());
  // The buffer starts 256 bytes into the heap and is 4096 bytes long, so offsets within the buffer
  // and within the heap differ.
  Buffer buffer{nullptr, heap.record, 256, 4096, 4096};
  std::vector<std::pair<GLintptr, GLsizeiptr>> calls;
  Gl_Spy<&gl::Api::BindBufferRange> range;
  range.on_call = [&](GLenum, GLuint, GLuint, GLintptr offset, GLsizeiptr size) { calls.emplace_back(offset, size); };
  struct Row {
    int64_t offset, length;
    bool call;
  };
  // Each row is compared with the range the row before left bound. 0 to 256 fits in 0 to 1024 and
  // needs no call, while 2048 bytes do not fit. The last row lies inside the bound range, but its
  // start moved from 0 to 16, so it is bound again.
  for (const Row& row : {Row{0, 1024, true}, Row{0, 256, false}, Row{0, 2048, true}, Row{16, 16, true}}) {
    calls.clear();
    Buffer_Binding b{&buffer, ACCESS_READ, row.offset, row.length};
    bind_storage_buffers(*ctx, &b, 1);
    EXPECT_EQ(calls.size(), row.call ? 1u : 0u) << row.offset << " " << row.length;
    if (row.call && !calls.empty()) {
      // GL counts from the start of the heap, so the last row is bound at 256 + 16 = 272.
      EXPECT_EQ(calls[0], std::make_pair(GLintptr(256 + row.offset), GLsizeiptr(row.length)));
    }
  }
  // Some drivers want the range to the buffer's end.
  ctx->device.vendor = Device_Vendor::INTEL;
  calls.clear();
  // Offset 64 differs from the 16 bound last, so a call is certain. The 16 bytes asked for must
  // grow to the 4096 - 64 = 4032 left in the buffer.
  Buffer_Binding b{&buffer, ACCESS_READ, 64, 16};
  bind_storage_buffers(*ctx, &b, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].second, GLsizeiptr(4096 - 64));
  do_destroy(*ctx, {{heap.record, Resource_Tag::HEAP}});
}

TEST_F(Binding_Test, DrawBuffersAndTheirSrgbViews) {
  ASSERT_TRUE(start());
  Slot<Texture> color0, color1;
  make(*color0, Texture_Format::RGBA_UNORM8);
  make(*color1, Texture_Format::RGBA_UNORM8);
  color0->sampled = color1->sampled = false;
  Slot<Target> target;
  target->colors[0] = {color0.record, 0, std::nullopt};
  target->colors[1] = {color1.record, 0, std::nullopt};
  target->color_count = 2;
  target->size = {4, 4};
  Command_Initialize payload;
  payload.resource = {target.record, Resource_Tag::TARGET};
  do_initialize(*ctx, payload, heap_allocator());
  const GLuint fb = gl_part(target.record).framebuffer;

  std::vector<GLenum> single;
  Gl_Spy<&gl::Api::NamedFramebufferDrawBuffer> draw_buffer;
  draw_buffer.on_call = [&](GLuint, GLenum b) { single.push_back(b); };
  Gl_Spy<&gl::Api::NamedFramebufferDrawBuffers> draw_buffers;
  // With no attachments listed, the single-buffer call is made with `GL_NONE`, which turns colour
  // output off.
  set_draw_buffers(*ctx, *target, nullptr, 0, 0);
  EXPECT_THAT(single, testing::ElementsAre(GLenum(GL_NONE)));
  const uint32_t both[] = {0, 1};
  set_draw_buffers(*ctx, *target, both, 2, 0);
  EXPECT_EQ(draw_buffers.calls, 1);
  EXPECT_TRUE(ctx->framebuffer_srgb);

  // Attachment 1 through its sRGB view, then back.
  set_draw_buffers(*ctx, *target, both, 2, 0b10);
  GLint attached = 0;
  // The attachment is read back from GL itself, so the check doesn't rely on what the back end has
  // recorded.
  gl::api.GetNamedFramebufferAttachmentParameteriv(fb, GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                                   &attached);
  EXPECT_EQ(GLuint(attached), gl_part(color1.record).view);
  gl::api.GetNamedFramebufferAttachmentParameteriv(fb, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                                   &attached);
  EXPECT_EQ(GLuint(attached), gl_part(color0.record).name);
  // The list of draw buffers is the same as before and only the mask changes, yet attachment 1 has
  // to be attached anew.
  set_draw_buffers(*ctx, *target, both, 2, 0);
  gl::api.GetNamedFramebufferAttachmentParameteriv(fb, GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                                   &attached);
  EXPECT_EQ(GLuint(attached), gl_part(color1.record).name);
  // The target goes before the textures it refers to.
  do_destroy(*ctx, {{target.record, Resource_Tag::TARGET}});
  drop(*color0);
  drop(*color1);
  EXPECT_FALSE(ctx->device_lost.load());
}

// The data layout gives every register its size plus 3 spare bytes: 64 + 3 = 67 for the matrix,
// then 4 + 3 = 7 for each scalar. The registers therefore start at 0, 67, 74 and 81.
TEST_F(Binding_Test, RegistersAreReadAtTheirPackedSteps) {
  ASSERT_TRUE(start());
  Slot<Program> program;
  std::vector<uint32_t> used;
  for (Value_Kind k : {Value_Kind::MAT4X4, Value_Kind::UINT, Value_Kind::SAMPLER2D, Value_Kind::VEC3})
    allocate({k, std::nullopt, std::nullopt}, program->registers, used);
  // One byte off alignment, as a command's data may be.
  alignas(16) uint8_t data[1 + 67 + 7 + 7 + 15] = {};
  uint8_t* p = data + 1;
  float matrix[16];
  for (int i = 0; i < 16; ++i) matrix[i] = float(i);
  std::memcpy(p, matrix, sizeof matrix);
  const uint32_t value = 0xC0FFEEu;
  // The values are copied in bytewise, since the packed positions needn't suit their types.
  std::memcpy(p + 67, &value, 4);
  const int32_t unit = 3;
  std::memcpy(p + 74, &unit, 4);
  Gl_Spy<&gl::Api::ProgramUniformMatrix4fv> mat;
  // The replacements stand in for the GL calls, as the program record here was never initialized
  // as a GL program.
  mat.replace = [&](auto, GLuint, GLint location, GLsizei, GLboolean transpose, const GLfloat* v) {
    EXPECT_EQ(location, 0);
    EXPECT_EQ(transpose, GL_FALSE);
    // The source is one byte past a 16-byte boundary, so an aligned pointer here shows that the
    // matrix was copied out before it was passed on.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % alignof(float), 0u);
    EXPECT_EQ(v[15], 15.0f);
  };
  Gl_Spy<&gl::Api::ProgramUniform1uiv> uint_spy;
  uint_spy.replace = [&](auto, GLuint, GLint location, GLsizei, const GLuint* v) {
    EXPECT_EQ(location, 1);
    EXPECT_EQ(*v, value);
  };
  Gl_Spy<&gl::Api::ProgramUniform1iv> int_spy;
  int_spy.replace = [&](auto, GLuint, GLint location, GLsizei, const GLint* v) {
    EXPECT_EQ(location, 2);
    EXPECT_EQ(*v, unit);
  };
  Gl_Spy<&gl::Api::ProgramUniform3fv> vec3;
  vec3.replace = [&](auto, GLuint, GLint, GLsizei, const GLfloat*) {};
  set_uniforms(*ctx, *program, 0b0111, 0, p);  // the VEC3 register is not in the mask
  EXPECT_EQ(mat.calls, 1);
  EXPECT_EQ(uint_spy.calls, 1);
  EXPECT_EQ(int_spy.calls, 1);
  EXPECT_EQ(vec3.calls, 0);
  // The program is never finished by the back end, so the test frees the registers' arrays itself,
  // with the same 16-byte alignment they were allocated with.
  for (Uniform_Register& r : program->registers) ::operator delete[](r.data, std::align_val_t{16});
}

}  // namespace
