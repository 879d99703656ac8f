#pragma once
// What the simulator benchmarks share: one hidden window with a 4.5 core
// context for the whole run, and call counters spliced into the GL table.
#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <type_traits>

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

// Counts the calls of one entry point of the GL table while it lives, each
// call weighing 1 or what `weight` gives for its arguments (GenTextures
// counts the names it makes).
template <auto Entry>
class Gl_Call_Counter {
  using Proc = std::remove_reference_t<decltype(gl::api.*Entry)>;

 public:
  Gl_Call_Counter() : real_(gl::api.*Entry) {
    real() = real_;
    count() = 0;
    gl::api.*Entry = &Hook<Proc>::call;
  }
  ~Gl_Call_Counter() { gl::api.*Entry = real_; }
  Gl_Call_Counter(const Gl_Call_Counter&) = delete;
  Gl_Call_Counter& operator=(const Gl_Call_Counter&) = delete;
  int calls() const { return count(); }

 private:
  template <typename P>
  struct Hook;
  template <typename R, typename... A>
  struct Hook<R (*)(A...)> {
    static R call(A... a) {
      count() += weight(a...);
      return real()(a...);
    }
  };
  template <typename... A>
  static int weight(A...) {
    return 1;
  }
  static int weight(GLsizei n, GLuint*) { return int(n); }
  static Proc& real() {
    static Proc r = nullptr;
    return r;
  }
  static int& count() {
    static int c = 0;
    return c;
  }
  Proc real_;
};

// The longest span between two yields of a render, in seconds: the
// render's yield is `note_yield`, which finishes the GPU's work and notes
// the time; `start_yield_spans` before the render, `note_yield` once after.
namespace yield_spans {
inline double last = 0, longest = 0;
inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace yield_spans
inline void start_yield_spans() {
  yield_spans::longest = 0;
  yield_spans::last = yield_spans::now();
}
inline void note_yield() {
  gl::api.Finish();
  const double t = yield_spans::now();
  yield_spans::longest = std::max(yield_spans::longest, t - yield_spans::last);
  yield_spans::last = t;
}
inline double longest_yield_span() { return yield_spans::longest; }

using Dispatch_Counter = Gl_Call_Counter<&gl::Api::DispatchCompute>;
using Allocation_Counter = Gl_Call_Counter<&gl::Api::TexImage3D>;
using Texture_Counter = Gl_Call_Counter<&gl::Api::GenTextures>;

}  // namespace bench_gl
