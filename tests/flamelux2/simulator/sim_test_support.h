#pragma once
// Shared pieces of the simulator suites: a GL context with a fresh simulator
// context, log capture and compute rows built from GLSL text.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/simulator/context.h"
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

// Builds `source` and stores it as the compute row `type` of the context,
// with its uniforms and work-group size.
void install_compute(flamelux_simulator::Context& ctx, flamelux_simulator::Program_Type type,
                     std::string_view source);

}  // namespace sim_test
