#pragma once
// What the simulator benchmarks share: one hidden window with a 4.5 core
// context for the whole run, and a dispatch counter spliced into the GL
// table.
#include <SDL2/SDL.h>

#include "gl/gl.h"

namespace bench_gl {

inline bool gl_ready() {
  static bool ok = [] {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* w = SDL_CreateWindow("bench", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (w == nullptr || SDL_GL_CreateContext(w) == nullptr) return false;
    return gl::load().ok;
  }();
  return ok;
}

// Counts compute dispatches while it lives.
class Dispatch_Counter {
 public:
  Dispatch_Counter() : real_(gl::api.DispatchCompute) {
    real() = real_;
    count() = 0;
    gl::api.DispatchCompute = &counting;
  }
  ~Dispatch_Counter() { gl::api.DispatchCompute = real_; }
  Dispatch_Counter(const Dispatch_Counter&) = delete;
  Dispatch_Counter& operator=(const Dispatch_Counter&) = delete;
  int dispatches() const { return count(); }

 private:
  using Proc = decltype(gl::api.DispatchCompute);
  static Proc& real() {
    static Proc r = nullptr;
    return r;
  }
  static int& count() {
    static int c = 0;
    return c;
  }
  static void counting(GLuint x, GLuint y, GLuint z) {
    ++count();
    real()(x, y, z);
  }
  Proc real_;
};

}  // namespace bench_gl
