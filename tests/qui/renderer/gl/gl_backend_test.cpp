#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <Imath/half.h>

#include "qui/renderer/backend_gl.h"
#include "qui/renderer/draw_list.h"
#include "support/gl/gl_fixture.h"

namespace qr = qui_renderer;
using test_support::read_pixels_rgba;

namespace {

constexpr qr::Color BLACK{0, 0, 0, 255};

class GlBackend : public test_support::Gl_Window_Test {
 protected:
  void SetUp() override {
    width = height = 32;
    Gl_Window_Test::SetUp();
    if (HasFatalFailure()) return;
    qr::Backend_Options options;
    options.window = window;
    qr::Backend_Init_Result r = qr::gl_backend.init(options);
    ASSERT_TRUE(r.ok);
    ctx = r.ctx;
    test_support::install_gl_debug_callback();
    list = qr::create_draw_list(heap_allocator());
  }
  void TearDown() override {
    if (list != nullptr) qr::destroy_draw_list(list);
    if (ctx != nullptr) {
      EXPECT_EQ(gl::api.GetError(), GLenum(GL_NO_ERROR));
      gl::api.DebugMessageCallback(nullptr, nullptr);
      qr::gl_backend.fini(ctx);
    }
    Gl_Window_Test::TearDown();
  }

  void begin() {
    qr::reset_draw_list(list);
    qr::gl_backend.begin(ctx, {0, 0, 0, 1}, {uint32_t(width), uint32_t(height)});
  }
  template <typename Record>
  uint32_t add(qr::Prim_Kind kind, const Record& record) {
    uint32_t offset = qr::append_primitive_record(list, &record, sizeof record);
    qr::Vertex* v = qr::reserve_vertex_words(list, 6);
    EXPECT_NE(v, nullptr);
    if (v != nullptr) qr::write_quad_vertices(v, kind, offset);
    return offset;
  }
  void rect(float x, float y, float w, float h, qr::Color c, uint32_t clip = 0) {
    add(qr::Prim_Kind::Rect, qr::Prim_Rect{x, y, w, h, c, clip});
  }
  void textured(float x, float y, qr::Texture_Id id) {
    add(qr::Prim_Kind::Rect_Textured, qr::Prim_Rect_Textured{x, y, 1, 1, 0, 0, 1, 1, {255, 255, 255, 255}, id, 0});
  }
  // Draws the frame without presenting it and reads the whole back buffer.
  std::vector<uint8_t> draw() {
    qr::sort_draw_commands(list);
    qr::gl_backend_draw(ctx, *list);
    std::vector<uint8_t> px = read_pixels_rgba(height, 0, 0, width, height);
    qr::gl_backend_finish_frame(ctx);
    return px;
  }
  const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) { return &px[size_t(y * width + x) * 4]; }
  int lit(const std::vector<uint8_t>& px) {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += at(px, x, y)[0] > 0 || at(px, x, y)[1] > 0 || at(px, x, y)[2] > 0;
    return n;
  }
  qr::Texture* make_texture(qr::Channel_Kind kind, std::vector<uint8_t> bytes, int w = 1, int h = 1) {
    qr::Image image{w, h, kind, std::move(bytes)};
    qr::Texture_Result r = qr::gl_backend.texture_create(ctx, image, qr::Texture_Filter::NEAREST,
                                                         qr::Texture_Wrap::CLAMP, "test");
    EXPECT_TRUE(r.ok);
    return r.texture;
  }

  void* ctx = nullptr;
  qr::Draw_List* list = nullptr;
};

#define EXPECT_RGB(p, R, G, B)              \
  do {                                      \
    EXPECT_NEAR((p)[0], (R), 2) << "red";   \
    EXPECT_NEAR((p)[1], (G), 2) << "green"; \
    EXPECT_NEAR((p)[2], (B), 2) << "blue";  \
  } while (0)

TEST_F(GlBackend, RectanglesFillTheirPixelsAndBlendStraightAlpha) {
  begin();
  rect(0, 0, 1, 1, {255, 255, 255, 255});       // the top-left pixel alone
  rect(4, 2, 3, 2, {10, 200, 30, 255});          // 6 pixels, exact colour
  rect(10, 10, 2, 2, {255, 0, 0, 128});          // half over black
  rect(20, 20, 4, 4, {0, 0, 255, 255});
  rect(20, 20, 4, 4, {255, 255, 255, 64});       // a quarter white over blue
  std::vector<uint8_t> px = draw();
  EXPECT_RGB(at(px, 0, 0), 255, 255, 255);
  EXPECT_RGB(at(px, 1, 0), 0, 0, 0);
  EXPECT_RGB(at(px, 0, 1), 0, 0, 0);
  EXPECT_RGB(at(px, 4, 2), 10, 200, 30);
  EXPECT_RGB(at(px, 6, 3), 10, 200, 30);
  EXPECT_RGB(at(px, 7, 3), 0, 0, 0);
  EXPECT_RGB(at(px, 10, 10), 128, 0, 0);
  EXPECT_RGB(at(px, 21, 21), 64, 64, 255 * 191 / 255 + 64);
  EXPECT_EQ(lit(px), 1 + 6 + 4 + 16);
}

// Coverage of a rounded box at a pixel centre, as the fragment stage computes it.
double box_coverage(double px, double py, double w, double h, double radius) {
  double x = px - w / 2, y = py - h / 2;
  double bx = std::max(w / 2 - 0.5, 0.0), by = std::max(h / 2 - 0.5, 0.0);
  double qx = radius + std::abs(x) - bx, qy = radius + std::abs(y) - by;
  double d = std::min(std::max(qx, qy), 0.0) + std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) - radius;
  return std::clamp(1 - d, 0.0, 1.0);
}

TEST_F(GlBackend, ClipRecordCutsToItsRectangleAndRoundedClipCutsCorners) {
  begin();
  const qr::Clip_Rect square{5, 5, 4, 4};
  uint32_t clip = qr::append_primitive_record(list, &square, sizeof square);
  rect(0, 0, 20, 20, {255, 255, 255, 255}, clip);
  EXPECT_EQ(lit(draw()), 16);

  begin();
  qr::Clip_Rect_Rounded rounded{0, 0, 20, 20, 255, 15, {0, 0}};
  uint32_t rclip = qr::append_primitive_record(list, &rounded, sizeof rounded);
  rect(0, 0, 20, 20, {255, 255, 255, 255}, rclip | qr::CLIP_ROUNDED_BIT);
  std::vector<uint8_t> px = draw();
  EXPECT_RGB(at(px, 0, 0), 0, 0, 0);
  EXPECT_RGB(at(px, 19, 19), 0, 0, 0);
  EXPECT_RGB(at(px, 10, 10), 255, 255, 255);
  // The left edge pixel lies 0.05 outside the rounded corner's arc.
  double edge = box_coverage(0.5, 10.5, 20, 20, 10.0) * 255;
  EXPECT_RGB(at(px, 0, 10), edge, edge, edge);
}

TEST_F(GlBackend, RoundedRectFollowsTheBoxDistance) {
  begin();
  add(qr::Prim_Kind::Rect_Rounded,
      qr::Prim_Rect_Rounded{0, 0, 20, 20, {255, 255, 255, 255}, 255, 15, {0, 0}, 0});
  std::vector<uint8_t> px = draw();
  double radius = 20 / 2.0 * 255 / 255 - 0.5;
  EXPECT_RGB(at(px, 0, 0), 0, 0, 0);
  EXPECT_RGB(at(px, 10, 10), 255, 255, 255);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    double expected = box_coverage(i + 0.5, i + 0.5, 20, 20, radius) * 255;
    EXPECT_NEAR(at(px, i, i)[0], expected, 2);
  }
}

TEST_F(GlBackend, CircleDiscIsOpaqueToItsCentreAndRingHasAHole) {
  begin();
  add(qr::Prim_Kind::Circle, qr::Prim_Circle{8, 8, 0, 6, {255, 255, 255, 255}, 0});
  add(qr::Prim_Kind::Circle, qr::Prim_Circle{24, 24, 4, 7, {255, 255, 255, 255}, 0});
  std::vector<uint8_t> px = draw();
  EXPECT_RGB(at(px, 7, 7), 255, 255, 255);  // centre pixel of the disc
  EXPECT_RGB(at(px, 8, 8), 255, 255, 255);
  EXPECT_RGB(at(px, 0, 0), 0, 0, 0);
  EXPECT_RGB(at(px, 24, 24), 0, 0, 0);      // inside the ring's hole
  EXPECT_RGB(at(px, 24 + 5, 24), 255, 255, 255);  // on the ring
  EXPECT_RGB(at(px, 31, 31), 0, 0, 0);
}

TEST_F(GlBackend, SixteenTexturesAFrameEachWithItsOwnId) {
  std::vector<qr::Texture*> textures;
  for (int i = 0; i < 17; ++i)
    textures.push_back(make_texture(qr::Channel_Kind::RGBA, {uint8_t(10 * i + 5), uint8_t(100 + i), 7, 255}));
  begin();
  for (int i = 0; i < 16; ++i) {
    qr::Texture_Id_Result r = qr::gl_backend.texture_reference(ctx, textures[size_t(i)]);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.id, qr::Texture_Id(2 + i));
    textured(float(i), 0, r.id);
  }
  qr::Texture_Id_Result again = qr::gl_backend.texture_reference(ctx, textures[3]);
  EXPECT_EQ(again.id, 5u);
  qr::Texture_Id_Result seventeenth = qr::gl_backend.texture_reference(ctx, textures[16]);
  EXPECT_FALSE(seventeenth.ok);
  EXPECT_EQ(seventeenth.id, 0u);
  EXPECT_FALSE(qr::gl_backend.texture_reference(ctx, nullptr).ok);
  textured(0, 2, seventeenth.id);  // plain quad
  textured(1, 2, 1);               // the error colour
  textured(2, 2, 18);              // nothing
  std::vector<uint8_t> px = draw();
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_RGB(at(px, i, 0), 10 * i + 5, 100 + i, 7);
  }
  EXPECT_RGB(at(px, 0, 2), 255, 255, 255);
  EXPECT_RGB(at(px, 1, 2), 255, 0, 0);
  EXPECT_RGB(at(px, 2, 2), 0, 0, 0);
  // After the frame the list is empty again: the 17th gets the first id.
  EXPECT_EQ(qr::gl_backend.texture_reference(ctx, textures[16]).id, 2u);
  for (qr::Texture* t : textures) qr::gl_backend.texture_destroy(ctx, t);
}

TEST_F(GlBackend, TextureFormatsReadBackTheirValues) {
  using half = Imath::half;
  auto h = [](float v) {
    half x(v);
    uint16_t bits = x.bits();
    return std::vector<uint8_t>{uint8_t(bits), uint8_t(bits >> 8)};
  };
  auto cat = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* what;
    qr::Channel_Kind kind;
    std::vector<uint8_t> bytes;
    int r, g, b;  // drawn colour; missing channels read 0 (alpha 1)
  };
  const Case cases[] = {
      {"R8", qr::Channel_Kind::R, {200}, 200, 0, 0},
      {"RG8", qr::Channel_Kind::RG, {40, 160}, 40, 160, 0},
      {"RF16", qr::Channel_Kind::RF16, h(0.5f), 128, 0, 0},
      {"RGF16", qr::Channel_Kind::RGF16, cat({h(0.25f), h(1.0f)}), 64, 255, 0},
      {"RGBAF16", qr::Channel_Kind::RGBAF16, cat({h(1.0f), h(0.0f), h(0.75f), h(1.0f)}), 255, 0, 191},
  };
  std::vector<qr::Texture*> textures;
  begin();
  for (size_t i = 0; i < std::size(cases); ++i) {
    textures.push_back(make_texture(cases[i].kind, cases[i].bytes));
    textured(float(i), 0, qr::gl_backend.texture_reference(ctx, textures.back()).id);
  }
  std::vector<uint8_t> px = draw();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_RGB(at(px, int(i), 0), cases[i].r, cases[i].g, cases[i].b);
  }
  for (qr::Texture* t : textures) qr::gl_backend.texture_destroy(ctx, t);
}

TEST_F(GlBackend, InvalidImagesMakeNoTexture) {
  struct Case {
    const char* what;
    qr::Image image;
  };
  const Case cases[] = {
      {"kind NONE", {1, 1, qr::Channel_Kind::NONE, {}}},
      {"width 0", {0, 1, qr::Channel_Kind::RGBA, {}}},
      {"negative height", {1, -1, qr::Channel_Kind::RGBA, {}}},
      {"too few bytes", {2, 1, qr::Channel_Kind::RGBA, {1, 2, 3, 4}}},
      {"too many bytes", {1, 1, qr::Channel_Kind::R, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qr::Texture_Result r =
        qr::gl_backend.texture_create(ctx, c.image, qr::Texture_Filter::LINEAR, qr::Texture_Wrap::CLAMP, "bad");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.texture, nullptr);
  }
  // Nothing was taken from the pool: the next texture is the first entry.
  qr::Texture* t = make_texture(qr::Channel_Kind::R, {});
  qr::Texture* u = make_texture(qr::Channel_Kind::R, {});
  EXPECT_EQ(reinterpret_cast<char*>(u) - reinterpret_cast<char*>(t), ptrdiff_t(sizeof(GLuint) + 4));
  qr::gl_backend.texture_destroy(ctx, t);
  qr::gl_backend.texture_destroy(ctx, u);
}

TEST_F(GlBackend, PoolOf128AndDestroyFreesTheLowestEntry) {
  std::vector<qr::Texture*> textures;
  for (int i = 0; i < 128; ++i) textures.push_back(make_texture(qr::Channel_Kind::R, {}));
  qr::Texture_Result full = qr::gl_backend.texture_create(ctx, {1, 1, qr::Channel_Kind::R, {}},
                                                          qr::Texture_Filter::LINEAR, qr::Texture_Wrap::CLAMP, "");
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.texture, nullptr);
  EXPECT_FALSE(qr::gl_backend.texture_link(ctx, 999).ok);
  qr::gl_backend.texture_destroy(ctx, textures[40]);
  qr::gl_backend.texture_destroy(ctx, textures[7]);
  qr::Texture* again = make_texture(qr::Channel_Kind::R, {});
  EXPECT_EQ(again, textures[7]);
  textures[7] = again;
  textures.erase(textures.begin() + 40);
  for (qr::Texture* t : textures) qr::gl_backend.texture_destroy(ctx, t);
}

TEST_F(GlBackend, LinkedTexturesLiveOneFrameAndOwnedOnesStay) {
  GLuint foreign = 0;
  gl::api.CreateTextures(GL_TEXTURE_2D, 1, &foreign);
  gl::api.TextureStorage2D(foreign, 1, GL_RGBA8, 1, 1);
  const uint8_t green[4] = {0, 255, 0, 255};
  gl::api.TextureSubImage2D(foreign, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, green);
  qr::Texture* owned = make_texture(qr::Channel_Kind::RGBA, {0, 0, 255, 255});

  begin();
  qr::Texture_Id_Result a = qr::gl_backend.texture_link(ctx, foreign);
  qr::Texture_Id_Result b = qr::gl_backend.texture_link(ctx, foreign);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.id, b.id);
  qr::Texture_Id_Result c = qr::gl_backend.texture_link(ctx, qr::gl_backend.texture_handle(ctx, owned));
  EXPECT_EQ(c.id, a.id + 1);
  textured(0, 0, a.id);
  textured(1, 0, c.id);
  std::vector<uint8_t> px = draw();
  EXPECT_RGB(at(px, 0, 0), 0, 255, 0);
  EXPECT_RGB(at(px, 1, 0), 0, 0, 255);

  EXPECT_TRUE(gl::api.IsTexture(foreign));
  // The linked entry (the one after the owned texture) is free again; the
  // owned entry is still in use, so a new texture takes the linked one's.
  qr::Texture* next = make_texture(qr::Channel_Kind::R, {});
  EXPECT_EQ(reinterpret_cast<char*>(next) - reinterpret_cast<char*>(owned), ptrdiff_t(sizeof(GLuint) + 4));
  EXPECT_NE(qr::gl_backend.texture_handle(ctx, owned), 0u);
  qr::gl_backend.texture_destroy(ctx, next);
  qr::gl_backend.texture_destroy(ctx, owned);
  gl::api.DeleteTextures(1, &foreign);
}

TEST_F(GlBackend, EmptyFrameClearsAndPresents) {
  begin();
  qr::sort_draw_commands(list);
  EXPECT_TRUE(qr::gl_backend.end(ctx, *list));
  gl::api.ReadBuffer(GL_FRONT);
  std::vector<uint8_t> px = read_pixels_rgba(height, 0, 0, width, height);
  gl::api.ReadBuffer(GL_BACK);
  EXPECT_EQ(lit(px), 0);
}

TEST_F(GlBackend, FullFrameOfRectanglesDrawsTheLast) {
  // 174,762 six-word rectangles fill the 4 MiB primitive buffer's worth of
  // the draw list: 1,048,572 vertex words, just under the index buffer.
  begin();
  const int count = 174762;
  for (int i = 0; i < count - 1; ++i) rect(float(i % 16), 0, 1, 1, {1, 1, 1, 255});
  rect(30, 30, 1, 1, {255, 0, 255, 255});
  EXPECT_EQ(list->vertex_len, count * 6);
  std::vector<uint8_t> px = draw();
  EXPECT_RGB(at(px, 30, 30), 255, 0, 255);
}

TEST(GlBackendInit, BrokenShaderFailsInitAndPrintsTheLog) {
  SDL_Window* window = test_support::create_gl_window(16, 16);
  ASSERT_NE(window, nullptr);
  qr::Backend_Options options;
  options.window = window;
  std::string broken = qr::ui_fragment_shader_source() + "\nthis is not glsl\n";
  testing::internal::CaptureStderr();
  qr::Backend_Init_Result r = qr::gl_backend_init_with_sources(options, qr::ui_vertex_shader_source(), broken);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.ctx, nullptr);
  EXPECT_EQ(err.rfind("Error in fragment shader:\n", 0), 0u) << err;
  SDL_DestroyWindow(window);
}

}  // namespace
