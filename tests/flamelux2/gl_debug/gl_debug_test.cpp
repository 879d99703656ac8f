// Texture labels as the driver reads them back.
#include <gtest/gtest.h>

#include "flamelux2/gl_debug/gl_debug.h"
#include "gl/gl.h"
#include "support/gl/gl_fixture.h"

namespace {

// Needs a live context from the fixture, since the labels are read from the driver itself.
class Gl_Debug : public test_support::Gl_Context_Test {};

TEST_F(Gl_Debug, LabelsReadBackFromTheDriver) {
  GLuint texture = 0;
  gl::api.CreateTextures(GL_TEXTURE_2D, 1, &texture);
  for (const std::string label : {"Velocity", ""}) {
    gl_debug::set_object_label(texture, label);
    // No label in the loop gives this text or the length -1, so a query that writes nothing cannot
    // pass.
    char back[64] = "unchanged";
    GLsizei length = -1;
    gl::api.GetObjectLabel(GL_TEXTURE, texture, sizeof back, &length, back);
    EXPECT_EQ(length, GLsizei(label.size()));
    EXPECT_EQ(std::string(back, size_t(length)), label);
  }
  gl::api.DeleteTextures(1, &texture);
}

}  // namespace
