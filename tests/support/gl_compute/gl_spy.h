#pragma once
// Wraps one entry of the gl::api table for as long as the spy lives: every
// call is counted, shown to `on_call` with its arguments, and forwarded to
// the driver unless `replace` answers instead. Spies of the same entry nest.
//
//   test_support::Gl_Spy<&gl::Api::UseProgram> use;
//   ...code under test...
//   EXPECT_EQ(use.calls, 1);
#include <functional>
#include <type_traits>

#include "gl/gl.h"

namespace test_support {

template <auto Member, typename Fn = std::remove_pointer_t<std::remove_reference_t<decltype(gl::api.*Member)>>>
class Gl_Spy;

template <auto Member, typename R, typename... A>
class Gl_Spy<Member, R(A...)> {
 public:
  using Real = R (*)(A...);

  Gl_Spy() : previous_(active_), real_(gl::api.*Member) {
    active_ = this;
    gl::api.*Member = &call;
  }
  ~Gl_Spy() {
    gl::api.*Member = real_;
    active_ = previous_;
  }
  Gl_Spy(const Gl_Spy&) = delete;
  Gl_Spy& operator=(const Gl_Spy&) = delete;

  int calls = 0;
  std::function<void(A...)> on_call;
  std::function<R(Real real, A...)> replace;

 private:
  static R call(A... a) {
    Gl_Spy* s = active_;
    ++s->calls;
    if (s->on_call) s->on_call(a...);
    if (s->replace) return s->replace(s->real_, a...);
    return s->real_(a...);
  }

  static inline Gl_Spy* active_ = nullptr;
  Gl_Spy* previous_;
  Real real_;
};

}  // namespace test_support
