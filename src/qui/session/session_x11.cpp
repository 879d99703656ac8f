// The "x11" session: the X11 client library is loaded at run time, so the
// program starts on desktops without it; it opens its own display
// connection, separate from SDL's.
#include <dlfcn.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// The library's function, not the header's macro of the same name.
#undef XDestroyImage

#include <algorithm>
#include <cstring>

#include "qts/runtime.h"
#include "qui/session/session.h"

namespace qui_session {

namespace {

struct X11 {
  decltype(&::XInitThreads) XInitThreads_ = nullptr;
  decltype(&::XOpenDisplay) XOpenDisplay_ = nullptr;
  decltype(&::XCloseDisplay) XCloseDisplay_ = nullptr;
  decltype(&::XGetImage) XGetImage_ = nullptr;
  int (*XDestroyImage_)(XImage*) = nullptr;
  decltype(&::XInternAtom) XInternAtom_ = nullptr;
  decltype(&::XChangeProperty) XChangeProperty_ = nullptr;
  // Beyond the capture and the dock: the root window and its size (a
  // rectangle outside the root is clamped to it), the error handler around
  // the capture, and the flush that sends the dock properties at once.
  decltype(&::XDefaultRootWindow) XDefaultRootWindow_ = nullptr;
  decltype(&::XGetGeometry) XGetGeometry_ = nullptr;
  decltype(&::XSetErrorHandler) XSetErrorHandler_ = nullptr;
  decltype(&::XSync) XSync_ = nullptr;
  decltype(&::XFlush) XFlush_ = nullptr;
  void* library = nullptr;
  Display* display = nullptr;
};

void x11_fini(void* instance) {
  auto* x = static_cast<X11*>(instance);
  if (x == nullptr) return;
  if (x->library != nullptr) {
    if (x->display != nullptr) x->XCloseDisplay_(x->display);
    dlclose(x->library);
  }
  delete x;
}

template <typename F>
bool link(X11* x, F* slot, const char* name) {
  *slot = reinterpret_cast<F>(dlsym(x->library, name));
  if (*slot != nullptr) return true;
  qlog::error("Failed to link '{}'", name);
  return false;
}

Init_Result x11_init(Context*) {
  auto* x = new X11{};
  // The versioned name first: the unversioned one comes only with the
  // development package.
  x->library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x->library == nullptr) x->library = dlopen("libX11.so", RTLD_NOW | RTLD_LOCAL);
  if (x->library == nullptr) {
    delete x;
    return {};
  }
  bool linked = link(x, &x->XInitThreads_, "XInitThreads") && link(x, &x->XOpenDisplay_, "XOpenDisplay") &&
                link(x, &x->XCloseDisplay_, "XCloseDisplay") && link(x, &x->XGetImage_, "XGetImage") &&
                link(x, &x->XDestroyImage_, "XDestroyImage") && link(x, &x->XInternAtom_, "XInternAtom") &&
                link(x, &x->XChangeProperty_, "XChangeProperty") &&
                link(x, &x->XDefaultRootWindow_, "XDefaultRootWindow") &&
                link(x, &x->XGetGeometry_, "XGetGeometry") && link(x, &x->XSetErrorHandler_, "XSetErrorHandler") &&
                link(x, &x->XSync_, "XSync") && link(x, &x->XFlush_, "XFlush");
  if (!linked) {
    x11_fini(x);
    return {};
  }
  x->XInitThreads_();
  x->display = x->XOpenDisplay_(nullptr);
  if (x->display == nullptr) {
    qlog::error("Could not open X11 display");
    x11_fini(x);
    return {};
  }
  return {x, true};
}

// Xlib's default handler ends the process on any error; while a capture runs
// errors are only counted.
int g_capture_errors = 0;
int count_error(Display*, XErrorEvent*) {
  ++g_capture_errors;
  return 0;
}

Screenshot x11_screenshot(void* instance, std::array<int32_t, 2> position, std::array<int32_t, 2> dimensions) {
  auto* x = static_cast<X11*>(instance);
  const int64_t w = dimensions[0], h = dimensions[1];
  if (x == nullptr || w <= 0 || h <= 0) return {};
  Window root = x->XDefaultRootWindow_(x->display);
  Window geometry_root = 0;
  int gx = 0, gy = 0;
  unsigned root_w = 0, root_h = 0, border = 0, depth = 0;
  if (!x->XGetGeometry_(x->display, root, &geometry_root, &gx, &gy, &root_w, &root_h, &border, &depth)) return {};

  // The part of the rectangle on the root window; the rest stays black.
  const int64_t x0 = std::max<int64_t>(position[0], 0), y0 = std::max<int64_t>(position[1], 0);
  const int64_t x1 = std::min<int64_t>(int64_t(position[0]) + w, root_w);
  const int64_t y1 = std::min<int64_t>(int64_t(position[1]) + h, root_h);
  if (x0 >= x1 || y0 >= y1) return {};

  g_capture_errors = 0;
  auto* previous = x->XSetErrorHandler_(count_error);
  XImage* image = x->XGetImage_(x->display, root, int(x0), int(y0), unsigned(x1 - x0), unsigned(y1 - y0),
                                ~0UL, ZPixmap);
  x->XSync_(x->display, False);
  x->XSetErrorHandler_(previous);
  if (image == nullptr) return {};

  Screenshot result;
  if (image->bits_per_pixel == 32 && g_capture_errors == 0 && image->width == x1 - x0 && image->height == y1 - y0) {
    result.pixels.assign(size_t(w * h * 4), 0);
    for (size_t i = 3; i < result.pixels.size(); i += 4) result.pixels[i] = 255;
    const size_t row_bytes = size_t(x1 - x0) * 4;
    for (int64_t row = y0; row < y1; ++row) {
      const uint8_t* src = reinterpret_cast<const uint8_t*>(image->data) + size_t(row - y0) * size_t(image->bytes_per_line);
      uint8_t* dst = result.pixels.data() + size_t((row - position[1]) * w + (x0 - position[0])) * 4;
      std::memcpy(dst, src, row_bytes);
      // The server's pad byte (0 on many servers) becomes opaque alpha.
      for (size_t i = 3; i < row_bytes; i += 4) dst[i] = 255;
    }
    result.ok = true;
  }
  x->XDestroyImage_(image);
  return result;
}

void x11_dock(void* instance, uint64_t window) {
  auto* x = static_cast<X11*>(instance);
  if (x == nullptr) return;
  Atom type = x->XInternAtom_(x->display, "_NET_WM_WINDOW_TYPE", False);
  Atom dock = x->XInternAtom_(x->display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  Atom motif = x->XInternAtom_(x->display, "_MOTIF_WM_HINTS", False);
  // Format-32 properties are passed as longs.
  long dock_item = long(dock);
  x->XChangeProperty_(x->display, Window(window), type, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&dock_item), 1);
  long hints[5] = {2, 0, 0, 0, 0};  // decorations field valid; no decorations
  x->XChangeProperty_(x->display, Window(window), motif, motif, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(hints), 5);
  x->XFlush_(x->display);
}

uint64_t x11_atom(void* instance, const char* name) {
  auto* x = static_cast<X11*>(instance);
  return x == nullptr ? 0 : uint64_t(x->XInternAtom_(x->display, name, False));
}

}  // namespace

const Backend x11_backend = {"x11", x11_init, x11_fini, x11_screenshot, x11_dock, x11_atom};

}  // namespace qui_session
