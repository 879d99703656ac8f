#pragma once
// Shared pieces of the simulator suites: a GL context with a fresh simulator
// context, log capture and compute rows built from GLSL text.
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/texture.h"
#include "gl/gl.h"
#include "qts/runtime.h"
#include "support/gl/gl_fixture.h"

namespace sim_test {

struct Log_Line {
  Log_Level level;
  std::string text;
};

// Collects what the calling thread logs while it lives.
class Log_Capture {
 public:
  Log_Capture();
  ~Log_Capture();
  std::vector<Log_Line> lines;
  std::function<void(const Log_Line&)> on_line;  // called as each line arrives
  // Lines at `level` that begin with `prefix`.
  std::vector<std::string> find(Log_Level level, std::string_view prefix) const;

 private:
  Logger saved_;
};

class Simulator_Test : public test_support::Gl_Context_Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<flamelux_simulator::Context> ctx;
};

using Vec4 = std::array<float, 4>;

// Real programs of the table, built for a test, with RGBA32F chains and
// storage buffers made from host data and read back.
class Programs_Test : public Simulator_Test {
 protected:
  // Builds the rows of `types` from the embedded sources; each must link.
  void build(std::initializer_list<flamelux_simulator::Program_Type> types);
  // An RGBA32F chain of one texture (2D when d is 0) holding `texels`.
  void make(flamelux_simulator::Texture_Name name, int w, int h, int d, const std::vector<Vec4>& texels,
            bool linear = false,
            flamelux_simulator::Texture_Addressing_Mode addressing = flamelux_simulator::Texture_Addressing_Mode::Clamp);
  std::vector<Vec4> read(flamelux_simulator::Texture_Name name);
  // A storage buffer holding `bytes` of `data`, deleted after the test.
  GLuint buffer(const void* data, size_t bytes);
  template <typename T>
  std::vector<T> read_buffer(GLuint b, size_t count) {
    std::vector<T> out(count);
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetNamedBufferSubData(b, 0, GLsizeiptr(count * sizeof(T)), out.data());
    return out;
  }
  // Forgets which textures the context believes bound, so the next
  // bind_textures binds every unit again.
  void forget_bindings();
  void TearDown() override;

 private:
  std::vector<GLuint> buffers_;
};

// Builds `source` and stores it as the compute row `type` of the context,
// with its uniforms and work-group size.
void install_compute(flamelux_simulator::Context& ctx, flamelux_simulator::Program_Type type,
                     std::string_view source);

}  // namespace sim_test
