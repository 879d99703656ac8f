/*
 * Opens hidden SDL windows with OpenGL debug contexts and turns errors the driver reports into
 * test failures. Set-up has a fixed order: window, context made current, entry points loaded,
 * debug callback installed; the callback and context go before the window at the end. Messages
 * collect in one process-wide list, emptied when the callback is installed, and a process-wide
 * counter decides whether an error also fails the running test.
 */
#include "support/gl/gl_fixture.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>

namespace test_support {

namespace {

std::vector<Gl_Debug_Message> g_messages;
// A count and not a flag, so that Allow_Gl_Errors scopes can nest: errors fail tests again only
// when the last one has ended.
int g_allow_errors = 0;

void APIENTRY on_debug_message(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                               const GLchar* message, const void*) {
  std::string text = length >= 0 ? std::string(message, size_t(length)) : std::string(message);
  if (type == GL_DEBUG_TYPE_ERROR && g_allow_errors == 0) ADD_FAILURE() << "OpenGL error: " << text;
  g_messages.push_back({source, type, id, severity, std::move(text)});
}

bool init_video() {
  static bool ok = [] {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      ADD_FAILURE() << "SDL video: " << SDL_GetError();
      return false;
    }
    // SDL_Quit also closes the D-Bus connection that video start-up opens,
    // which LeakSanitizer would otherwise report.
    std::atexit(SDL_Quit);
    return true;
  }();
  return ok;
}

}  // namespace

// SDL_Quit unloads the GL library at exit, and with it Mesa's driver, whose
// globals still point at blocks it allocated: LeakSanitizer then no longer
// sees those roots and reports the blocks, from frames it cannot name. Keeping
// the driver (and so its own libraries) mapped until the process ends leaves
// the roots in place; nothing is suppressed.
void keep_gl_driver_loaded() {
  static bool done = false;
  if (done) return;
  // Only the first call walks the libraries, so it has to come once the driver is loaded, as it is
  // when a context is current.
  done = true;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const char* name = info->dlpi_name;
        // RTLD_NOLOAD reaches only a library that is already mapped and RTLD_NODELETE pins it, so
        // the returned handle can be dropped.
        if (name != nullptr && (std::strstr(name, "_dri.so") != nullptr || std::strstr(name, "libgallium") != nullptr))
          dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}


SDL_Window* create_gl_window(int width, int height) {
  if (!init_video()) return nullptr;
  // SDL keeps these attributes globally and reads them for the window here and again in
  // SDL_GL_CreateContext, so values left by other code are reset first.
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_NO_ERROR, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_Window* w = SDL_CreateWindow("flamelux test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (w == nullptr) ADD_FAILURE() << "SDL window: " << SDL_GetError();
  return w;
}

void install_gl_debug_callback() {
  ASSERT_TRUE(gl::loaded()) << "the OpenGL entry points are not loaded";
  keep_gl_driver_loaded();
  GLint flags = 0;
  gl::api.GetIntegerv(GL_CONTEXT_FLAGS, &flags);
  EXPECT_NE(flags & GL_CONTEXT_FLAG_DEBUG_BIT, 0) << "not a debug context";
  EXPECT_EQ(flags & GL_CONTEXT_FLAG_NO_ERROR_BIT, 0) << "a no-error context reports nothing";
  gl::api.Enable(GL_DEBUG_OUTPUT);
  gl::api.Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  // Low-severity messages are off by default; this turns on every source, type and severity.
  gl::api.DebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
  gl::api.DebugMessageCallback(on_debug_message, nullptr);
  g_messages.clear();
}

const std::vector<Gl_Debug_Message>& gl_debug_messages() { return g_messages; }
void clear_gl_debug_messages() { g_messages.clear(); }

Allow_Gl_Errors::Allow_Gl_Errors() { ++g_allow_errors; }
Allow_Gl_Errors::~Allow_Gl_Errors() { --g_allow_errors; }

std::vector<uint8_t> read_pixels_rgba(int window_height, int x, int y, int w, int h) {
  std::vector<uint8_t> bottom_up(size_t(w) * size_t(h) * 4);
  // Rows must be packed tightly to fit the buffer: under an alignment of 8 left by other code, a
  // row of 3 pixels would take 16 bytes and not 12.
  gl::api.PixelStorei(GL_PACK_ALIGNMENT, 1);
  // GL counts rows from the bottom: with window_height 64, y 10 and h 4 the read starts at row 50,
  // and the loop below then reverses the rows.
  gl::api.ReadPixels(x, window_height - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  std::vector<uint8_t> top_down(bottom_up.size());
  const size_t row = size_t(w) * 4;
  for (int r = 0; r < h; ++r)
    std::copy_n(bottom_up.data() + size_t(h - 1 - r) * row, row, top_down.data() + size_t(r) * row);
  return top_down;
}

void Gl_Window_Test::SetUp() {
  window = create_gl_window(width, height);
  ASSERT_NE(window, nullptr);
}

void Gl_Window_Test::TearDown() {
  if (window != nullptr) SDL_DestroyWindow(window);
  window = nullptr;
}

void Gl_Context_Test::SetUp() {
  Gl_Window_Test::SetUp();
  // A failed ASSERT returns only from the base SetUp, so this one has to stop by itself before it
  // uses a null window.
  if (HasFatalFailure()) return;
  context = SDL_GL_CreateContext(window);
  ASSERT_NE(context, nullptr) << SDL_GetError();
  ASSERT_EQ(SDL_GL_MakeCurrent(window, context), 0) << SDL_GetError();
  ASSERT_TRUE(gl::load().ok);
  install_gl_debug_callback();
}

void Gl_Context_Test::TearDown() {
  if (context != nullptr) {
    // GL's error flag stays set until it is read, so a test that provokes an error under
    // Allow_Gl_Errors has to call GetError itself before it ends.
    EXPECT_EQ(gl::api.GetError(), GLenum(GL_NO_ERROR));
    gl::api.DebugMessageCallback(nullptr, nullptr);
    SDL_GL_DeleteContext(context);
    context = nullptr;
  }
  Gl_Window_Test::TearDown();
}

}  // namespace test_support
