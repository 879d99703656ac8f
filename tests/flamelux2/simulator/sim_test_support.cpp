#include "sim_test_support.h"

#include "support/gl_compute/compute_program.h"

namespace sim_test {

namespace {
void capture(void* data, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
  auto* capture = static_cast<Log_Capture*>(data);
  capture->lines.push_back({level, std::string(text)});
  if (capture->on_line) capture->on_line(capture->lines.back());
}
}  // namespace

Log_Capture::Log_Capture() : saved_(context().logger) {
  context().logger = Logger{capture, this, Log_Level::DEBUG, 0};
}

Log_Capture::~Log_Capture() { context().logger = saved_; }

std::vector<std::string> Log_Capture::find(Log_Level level, std::string_view prefix) const {
  std::vector<std::string> out;
  for (const Log_Line& l : lines)
    if (l.level == level && std::string_view(l.text).starts_with(prefix)) out.push_back(l.text);
  return out;
}

void Simulator_Test::SetUp() {
  Gl_Context_Test::SetUp();
  ctx = std::make_unique<flamelux_simulator::Context>();
}

void Simulator_Test::TearDown() {
  if (ctx && context != nullptr) flamelux_simulator::shutdown_simulator(*ctx);
  ctx.reset();
  Gl_Context_Test::TearDown();
}

void install_compute(flamelux_simulator::Context& ctx, flamelux_simulator::Program_Type type,
                     std::string_view source) {
  test_support::Built_Program built = test_support::build_compute_program(source);
  ASSERT_NE(built.program, 0u) << built.log;
  flamelux_simulator::Program_Compute row;
  row.handle = built.program;
  for (test_support::Active_Uniform& u : test_support::active_uniforms(built.program))
    row.uniforms[u.name] = {u.location, u.size, u.type, u.name};
  std::array<GLint, 3> local = test_support::work_group_size(built.program);
  row.local_size = {uint32_t(local[0]), uint32_t(local[1]), uint32_t(local[2])};
  ctx.programs[size_t(type)] = std::move(row);
}

}  // namespace sim_test
