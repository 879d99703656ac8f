#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gl/gl.h"
#include "support/gl/gl_fixture.h"

namespace {

// A lookup that knows every name but one.
const char* g_unknown_name = nullptr;
int g_dummy;
void* all_but_one(const char* name) {
  if (std::strcmp(name, g_unknown_name) == 0) return nullptr;
  return &g_dummy;
}

TEST(GlLoader, MissingEntryPointFailsNamedAndLeavesTableEmpty) {
  // First, middle and last entries of the table each fail by their own name.
  for (const char* name : {"glCullFace", "glDrawElements", "glTextureBarrier"}) {
    SCOPED_TRACE(name);
    g_unknown_name = name;
    gl::Load_Result r = gl::load(all_but_one);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.missing, name);
    EXPECT_FALSE(gl::loaded());
    EXPECT_EQ(gl::api.CullFace, nullptr);
    EXPECT_EQ(gl::api.TextureBarrier, nullptr);
  }
  g_unknown_name = "none";
  gl::Load_Result r = gl::load(all_but_one);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.missing.empty());
  EXPECT_EQ(reinterpret_cast<void*>(gl::api.TextureBarrier), &g_dummy);
}

using GlContext = test_support::Gl_Context_Test;

TEST_F(GlContext, CallsThroughTheTableReachTheDriver) {
  GLint major = 0, minor = 0, profile = 0;
  gl::api.GetIntegerv(GL_MAJOR_VERSION, &major);
  gl::api.GetIntegerv(GL_MINOR_VERSION, &minor);
  gl::api.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  EXPECT_GE(major * 10 + minor, 45);
  EXPECT_NE(profile & GL_CONTEXT_CORE_PROFILE_BIT, 0);

  gl::api.ClearColor(1.0f, 0.5f, 0.0f, 1.0f);
  gl::api.Clear(GL_COLOR_BUFFER_BIT);
  std::vector<uint8_t> px = test_support::read_pixels_rgba(height, 3, 5, 1, 1);
  EXPECT_EQ(px, (std::vector<uint8_t>{255, 128, 0, 255}));
}

TEST_F(GlContext, DebugCallbackFailsTheTestOnAGlError) {
  EXPECT_NONFATAL_FAILURE(gl::api.BindBuffer(GL_ARRAY_BUFFER, 12345), "OpenGL error");
  {
    test_support::Allow_Gl_Errors allow;
    test_support::clear_gl_debug_messages();
    gl::api.Enable(GLenum(0x1234));
    ASSERT_FALSE(test_support::gl_debug_messages().empty());
    EXPECT_EQ(test_support::gl_debug_messages().back().type, GLenum(GL_DEBUG_TYPE_ERROR));
  }
  // The errors above were reported through the callback; the error flag is
  // still set and would fail TearDown.
  while (gl::api.GetError() != GL_NO_ERROR) {
  }
}

}  // namespace
