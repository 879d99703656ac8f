#include "flamelux2/simulator/worker_contexts.h"

#include <SDL2/SDL.h>
#include <sched.h>

#include <mutex>
#include <string_view>

#include "qts/runtime.h"
#include "qts/sync.h"

namespace flamelux_simulator {

namespace {

// Under the display lock, which also keeps the workers from one another:
// SDL's X11 back end swaps the process's X error handler around each
// glXMakeCurrent, through variables of its own, so two threads making
// contexts current at once could leave its handler installed for good.
int make_current(SDL_Window* window, void* context) {
  std::lock_guard guard(display_mutex());
  return SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(context));
}

}  // namespace

qts::Mutex& display_mutex() {
  static qts::Mutex mutex;
  return mutex;
}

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
  ok_ = make_current(window, context) == 0;
}

Current_Worker_Context::~Current_Worker_Context() {
  make_current(saved_window_, saved_context_);
  // SDL keeps storage of its own for each thread that made a context
  // current, freed only for the threads SDL started; a worker outlives its
  // job, so the storage goes now. A thread with a context of its own keeps
  // it.
  if (saved_context_ == nullptr) SDL_TLSCleanup();
}

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

}  // namespace flamelux_simulator
