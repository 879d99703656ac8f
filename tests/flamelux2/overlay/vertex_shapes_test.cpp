// The driver and the start-up procedure: the slot layout, the two uploads
// (read back from the GPU and written for the independent checker), and the
// rule that skips an upload.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>

#include "flamelux2/overlay/context.h"
#include "flamelux2/overlay/vertex_shapes.h"
#include "overlay_test_support.h"
#include "support/gl/gl_fixture.h"
#include "support/gl_compute/gl_spy.h"
#include "support/test_support.h"

namespace {

using namespace overlay;
using namespace overlay_test;

// The slots lie end to end in the order listed: each start is the start before it plus its count,
// as in 462 + 1368 = 1830. A mesh that gains or loses vertices therefore moves the start of every
// later row, and those rows must be updated with it.
TEST(Vertex_Shapes, SlotTableTotalsAndMultiplesOfSix) {
  const Built& b = built();
  const std::pair<Vertex_Shape, Shape_Slot> expected[] = {
      {Vertex_Shape::Plane, {0, 6}},
      {Vertex_Shape::Arrow_Normals, {6, 456}},
      {Vertex_Shape::Move, {462, 1368}},
      {Vertex_Shape::Rotate, {1830, 4488}},
      {Vertex_Shape::Scale, {6318, 1098}},
      {Vertex_Shape::Point_Light, {7416, 2394}},
      {Vertex_Shape::Dir_Light, {9810, 624}},
      {Vertex_Shape::Ambient_Light, {10434, 1818}},
      {Vertex_Shape::Spot_Light, {12252, 624}},
      {Vertex_Shape::Point_Force, {12876, 1818}},
      {Vertex_Shape::Line_Force, {14694, 2010}},
      {Vertex_Shape::Torus_Force, {16704, 5586}},
      {Vertex_Shape::Vector_Force, {22290, 102}},
      {Vertex_Shape::Vector_Force_Line, {22392, 18}},
      {Vertex_Shape::Bbox, {22410, 216}},
      {Vertex_Shape::Shape, {22626, 5016}},
  };
  // Indexed by enum value rather than by list position. Slots with no row keep the zero start and
  // count, so the loop also proves that the build records nothing in them.
  std::array<Shape_Slot, SHAPE_SLOT_COUNT> table{};
  for (const auto& [shape, slot] : expected) table[size_t(shape)] = slot;
  for (int i = 0; i < SHAPE_SLOT_COUNT; ++i) {
    EXPECT_EQ(b.ctx.shapes[size_t(i)], table[size_t(i)]) << "slot " << i;
    EXPECT_EQ(b.ctx.shapes[size_t(i)].start % 6, 0) << "slot " << i;
  }
  // These totals fix the upload sizes checked further down: at 16 bytes each, 27642 vertices make
  // 442272 bytes and 3836 line points make 61376.
  EXPECT_EQ(b.ctx.vertices.size(), 27642u);
  EXPECT_EQ(b.line_points.size(), 3836u);
  // The plane is placed as generated, w = 1.0 kept.
  EXPECT_EQ(b.ctx.vertices[0], (Packed_Vertex{-1, 1, -1, std::bit_cast<uint32_t>(1.0f)}));
  // Every line point has been finished with its colour.
  for (const Packed_Vertex& p : b.line_points) EXPECT_NE(p.word, std::bit_cast<uint32_t>(1.0f));
}

// The comparison is made on bytes because z of a line-quad vertex holds the bits of an index.
// Comparing those as floats would let different bit patterns such as 0 and -0 pass as equal.
TEST(Vertex_Shapes, ASecondBuildIsByteIdentical) {
  Context again;
  const Packed_List points = build_vertex_shapes(&again);
  const Built& b = built();
  // Both sizes must match before memcmp runs, otherwise it could read past the end of the shorter
  // list.
  ASSERT_EQ(again.vertices.size(), b.ctx.vertices.size());
  ASSERT_EQ(points.size(), b.line_points.size());
  EXPECT_EQ(std::memcmp(again.vertices.data(), b.ctx.vertices.data(), again.vertices.size() * 16), 0);
  EXPECT_EQ(std::memcmp(points.data(), b.line_points.data(), points.size() * 16), 0);
  EXPECT_EQ(again.shapes, b.ctx.shapes);
}

// One default vertex is enough to make the store count as filled.
TEST(Vertex_Shapes_Death, BuildingIntoAFilledStoreIsFatal) {
  Context ctx;
  ctx.vertices.push_back({});
  EXPECT_DEATH(build_vertex_shapes(&ctx), "built once, into an empty store");
}

TEST(Vertex_Shapes_Death, ALayoutOffItsTableIsFatalAndNamesTheSlot) {
  const Built& b = built();
  Context shifted;
  shifted.vertices = b.ctx.vertices;
  shifted.shapes = b.ctx.shapes;
  // This call runs in the test process itself, so a check that wrongly rejected the real layout
  // would end the whole run here.
  check_vertex_shapes_layout(&shifted, int64_t(b.line_points.size()));  // the real layout passes
  // A scale gizmo three vertices short: every later slot starts off a multiple of 6.
  shifted.slot(Vertex_Shape::Scale).count -= 3;
  // Only the recorded count was changed, so the start still reads 6318 and the count reads 1098 -
  // 3 = 1095. The parentheses are escaped because the expected text is a regular expression.
  EXPECT_DEATH(check_vertex_shapes_layout(&shifted, int64_t(b.line_points.size())),
               "gizmo mesh Scale \\(slot 30\\) holds 1095 vertices from 6318, expected 1098 from 6318");
  // With the slots restored, the line-point count, one short of 3836, is the only thing left that
  // can trigger the failure.
  shifted.shapes = b.ctx.shapes;
  EXPECT_DEATH(check_vertex_shapes_layout(&shifted, 3835), "3835 line points, expected 3836");
}

// Takes a size in bytes and needs a current GL context. The buffer stays bound to the shader
// storage target afterwards.
std::vector<uint8_t> read_buffer(uint32_t name, int64_t size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, name);
  gl::api.GetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(size), bytes.data());
  return bytes;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the function returns. An existing file is overwritten.
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class Vertex_Shapes_Gl : public test_support::Gl_Context_Test {};

// Also writes the two uploads, as the GPU holds them, for
// check_gizmo_buffers.py, which CTest runs after this test.
TEST_F(Vertex_Shapes_Gl, StartUpUploadsBothBuffersOnceAndMakesTheVertexArray) {
  // The spy must be in place before create_context, which performs both uploads. Each call is
  // recorded in order, so the later comparison checks order as well as size: line points first,
  // then mesh vertices.
  test_support::Gl_Spy<&gl::Api::BufferData> buffer_data;
  std::vector<std::pair<GLsizeiptr, GLenum>> uploads;
  buffer_data.on_call = [&](GLenum target, GLsizeiptr size, const void*, GLenum usage) {
    EXPECT_EQ(target, GLenum(GL_SHADER_STORAGE_BUFFER));
    uploads.push_back({size, usage});
  };
  Context* ctx = create_context();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(uploads, (std::vector<std::pair<GLsizeiptr, GLenum>>{{61376, GL_STATIC_DRAW}, {442272, GL_STATIC_DRAW}}));
  EXPECT_EQ(ctx->line_buffer.size, 61376);
  EXPECT_EQ(ctx->vertex_buffer.size, 442272);
  EXPECT_NE(ctx->line_buffer.name, 0u);
  EXPECT_NE(ctx->vertex_buffer.name, ctx->line_buffer.name);
  EXPECT_NE(ctx->vao, 0u);
  gl::api.BindVertexArray(ctx->vao);  // a generated name becomes an object when first bound
  EXPECT_TRUE(gl::api.IsVertexArray(ctx->vao));
  gl::api.BindVertexArray(0);

  const std::vector<uint8_t> vertices = read_buffer(ctx->vertex_buffer.name, ctx->vertex_buffer.size);
  const std::vector<uint8_t> points = read_buffer(ctx->line_buffer.name, ctx->line_buffer.size);
  const Built& b = built();
  EXPECT_EQ(std::memcmp(vertices.data(), b.ctx.vertices.data(), vertices.size()), 0);
  EXPECT_EQ(std::memcmp(points.data(), b.line_points.data(), points.size()), 0);
  EXPECT_EQ(ctx->shapes, b.ctx.shapes);

  const std::filesystem::path out = test_support::output_dir();
  // Old results go first, so a write that fails leaves no file instead of one from an earlier run.
  // Removing a file that does not exist is not an error.
  std::filesystem::remove(out / "vertices.bin");
  std::filesystem::remove(out / "line_points.bin");
  write_file(out / "vertices.bin", vertices);
  write_file(out / "line_points.bin", points);
  destroy_context(ctx);
}

// An upload is skipped only when there is no data and the size equals the recorded one. The second
// and third rows each break one of the two conditions, and both must upload.
TEST_F(Vertex_Shapes_Gl, NoDataOfTheSizeAlreadyUploadedSkipsTheUpload) {
  test_support::Gl_Spy<&gl::Api::BufferData> buffer_data;
  struct Case {
    const char* what;
    int64_t recorded;
    bool with_data;
    int64_t size;
    int uploads;
  } cases[] = {
      {"empty list on a fresh buffer", 0, false, 0, 0},
      {"no data, another size", 0, false, 32, 1},
      {"data of the recorded size", 32, true, 32, 1},
  };
  const Packed_Vertex data[2] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The spy outlives the loop, so its count starts again for each row.
    buffer_data.calls = 0;
    // The name starts at zero. The check after the call shows that a buffer is generated even when
    // the upload is skipped.
    Gpu_Buffer buffer{0, c.recorded};
    create_storage_buffer(buffer, c.with_data ? data : nullptr, c.size);
    EXPECT_NE(buffer.name, 0u);
    EXPECT_EQ(buffer_data.calls, c.uploads);
    EXPECT_EQ(buffer.size, c.uploads ? c.size : c.recorded);
    gl::api.DeleteBuffers(1, &buffer.name);
  }
}

}  // namespace
