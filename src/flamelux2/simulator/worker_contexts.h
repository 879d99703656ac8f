#pragma once
// OpenGL contexts for task-system workers. Each shares its objects (shaders,
// programs, buffers, textures) with the context that was current on the
// thread that made it, so that a worker can compile and link programs that
// the main thread then uses. The contexts are made on the main thread (SDL
// shares only with the calling thread's current context) and made current
// on the worker, on the main window's drawable; they never draw.
//
// X11 only: elsewhere the start-up keeps to the main thread, where the
// driver's own background compilation (when it has one) is what runs in
// parallel.
#include <vector>

#include "qts/sync.h"

struct SDL_Window;

namespace flamelux_simulator {

// SDL's X11 connection while the programs build: the workers' make-current
// calls (each an XSync and GLX requests on SDL's display) and the calling
// thread's event pump and splash window take turns under this lock. The one
// lock taken inside it is the splash screen's canvas lock, whose other
// holder (the splash thread) makes no window-system call and takes no other
// lock. Xlib's own locking (on by default in this libX11) does not make
// concurrent use safe: a blocking call on one thread (the wait for a
// window's map in SDL_ShowWindow) holds the display while another thread's
// XSync waits for it, and the event the first waits for may already have
// been taken off the queue by a third thread's event pump.
qts::Mutex& display_mutex();

struct Worker_Contexts {
  SDL_Window* window = nullptr;  // the drawable they are made current on
  std::vector<void*> contexts;   // SDL_GLContext values
};

// Up to `count` contexts sharing objects with the calling thread's current
// one, which stays current. None when the video driver is not X11, when no
// context is current, or when the driver refuses the first; fewer when it
// refuses a later one.
Worker_Contexts create_worker_contexts(int count);
void destroy_worker_contexts(Worker_Contexts& contexts);

// Makes `context` current on the calling thread for the life of the scope
// and puts back what was current before (nothing, on a worker).
class Current_Worker_Context {
 public:
  Current_Worker_Context(SDL_Window* window, void* context);
  ~Current_Worker_Context();
  Current_Worker_Context(const Current_Worker_Context&) = delete;
  Current_Worker_Context& operator=(const Current_Worker_Context&) = delete;
  bool ok() const { return ok_; }

 private:
  SDL_Window* saved_window_ = nullptr;
  void* saved_context_ = nullptr;
  bool ok_ = false;
};

// The processors this process may run on (its affinity mask, so `taskset`
// counts), at least 1.
int usable_processors();

}  // namespace flamelux_simulator
