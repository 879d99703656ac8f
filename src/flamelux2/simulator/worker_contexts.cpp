#include "flamelux2/simulator/worker_contexts.h"

#include <SDL2/SDL.h>
#include <sched.h>

#include <string_view>

#include "qts/runtime.h"

namespace flamelux_simulator {

Worker_Contexts create_worker_contexts(int count) {
  Worker_Contexts out;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (count < 1 || driver == nullptr || std::string_view(driver) != "x11") return out;
  SDL_Window* window = SDL_GL_GetCurrentWindow();
  SDL_GLContext main = SDL_GL_GetCurrentContext();
  if (window == nullptr || main == nullptr) return out;
  int sharing = 0;
  SDL_GL_GetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, &sharing);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  out.window = window;
  for (int i = 0; i < count; ++i) {
    // SDL makes each new context current: the main one goes back before the
    // next is made, since the next must share with it.
    SDL_GLContext c = SDL_GL_CreateContext(window);
    if (c == nullptr) {
      qlog::debug("No further OpenGL context for the workers: {}", SDL_GetError());
      break;
    }
    out.contexts.push_back(c);
    if (SDL_GL_MakeCurrent(window, main) != 0) {
      // Without its own context the main thread could not go on; the
      // workers get none.
      qlog::error("Could not make the main OpenGL context current again: {}", SDL_GetError());
      destroy_worker_contexts(out);
      SDL_GL_MakeCurrent(window, main);
      break;
    }
  }
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, sharing);
  if (out.contexts.empty()) out.window = nullptr;
  return out;
}

void destroy_worker_contexts(Worker_Contexts& contexts) {
  for (void* c : contexts.contexts) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(c));
  contexts.contexts.clear();
  contexts.window = nullptr;
}

Current_Worker_Context::Current_Worker_Context(SDL_Window* window, void* context)
    : saved_window_(SDL_GL_GetCurrentWindow()), saved_context_(SDL_GL_GetCurrentContext()) {
  ok_ = SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(context)) == 0;
}

Current_Worker_Context::~Current_Worker_Context() {
  SDL_GL_MakeCurrent(saved_window_, static_cast<SDL_GLContext>(saved_context_));
}

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

}  // namespace flamelux_simulator
