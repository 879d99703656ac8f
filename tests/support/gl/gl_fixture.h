#pragma once
// A hidden SDL window with an OpenGL 4.5 core-profile debug context for
// tests that draw. The KHR_debug callback is synchronous: every message is
// kept for the test to inspect, and a message of type error fails the
// running test where it happened. Under scripts/test the tests run on Xvfb
// with Mesa's llvmpipe: exact, but slow, so keep images small.
#include <SDL2/SDL_video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gl/gl.h"

namespace test_support {

struct Gl_Debug_Message {
  GLenum source = 0;
  GLenum type = 0;
  GLuint id = 0;
  GLenum severity = 0;
  std::string text;
};

// Initialises SDL's video once per process, sets the context attributes
// (OpenGL 4.5 core, debug flag, double-buffered RGBA8) and opens a hidden
// window of the given size. Null (with a test failure) when that fails.
SDL_Window* create_gl_window(int width, int height);

// Turns on synchronous debug output for the current context (gl::api must be
// loaded) and installs the recording callback.
void install_gl_debug_callback();

// Keeps Mesa's driver mapped until the process ends (for code that makes its
// own, non-debug context and then shuts SDL down).
void keep_gl_driver_loaded();

// The messages recorded since the last clear, oldest first.
const std::vector<Gl_Debug_Message>& gl_debug_messages();
void clear_gl_debug_messages();

// While one of these lives, GL errors are recorded but do not fail the test
// (for tests that provoke them on purpose).
struct Allow_Gl_Errors {
  Allow_Gl_Errors();
  ~Allow_Gl_Errors();
  Allow_Gl_Errors(const Allow_Gl_Errors&) = delete;
  Allow_Gl_Errors& operator=(const Allow_Gl_Errors&) = delete;
};

// RGBA8 pixels of the current read buffer (the back buffer by default),
// rows from the top of the rectangle (x, y, w, h) given in window
// coordinates with y down.
std::vector<uint8_t> read_pixels_rgba(int window_height, int x, int y, int w, int h);

// A hidden window; the code under test makes its own context on it (as the
// UI back end does), then calls install_gl_debug_callback().
class Gl_Window_Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  int width = 64;
  int height = 64;
  SDL_Window* window = nullptr;
};

// A hidden window with a current 4.5 core debug context, the entry points
// loaded and the callback installed. TearDown also checks glGetError.
class Gl_Context_Test : public Gl_Window_Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  SDL_GLContext context = nullptr;
};

}  // namespace test_support
