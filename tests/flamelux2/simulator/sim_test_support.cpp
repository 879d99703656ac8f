/*
 * Gives simulator tests a log recorder, a fixture holding a simulator context, and helpers that
 * build programs and copy texels and buffer data to the GPU and back. Setup starts with the GL
 * fixture and teardown ends with it, so GL objects are released before the base fixture is torn
 * down. The helpers work through the shared ctx: build fills its program rows, make its texture
 * chains, and read copies a chain back.
 */
#include "sim_test_support.h"

#include <algorithm>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "support/gl_compute/compute_program.h"

namespace sim_test {

namespace {
// The line is stored before on_line runs, so the callback already finds it in lines. The reference
// it gets points into that vector and may dangle once another line is logged.
void capture(void* data, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
  auto* capture = static_cast<Log_Capture*>(data);
  capture->lines.push_back({level, std::string(text)});
  if (capture->on_line) capture->on_line(capture->lines.back());
}
}  // namespace

// The logger keeps this pointer, so the object must not move while installed. Nested captures must
// end in reverse order, since each restores the logger it found.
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

void Programs_Test::build(std::initializer_list<flamelux_simulator::Program_Type> types) {
  using namespace flamelux_simulator;
  // Resetting every row to its table entry drops handles from an earlier build.
  for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
  Compile_Options options;
  for (Program_Type t : types) options.only.set(size_t(t));
  splashscreen::Context splash;
  build_programs(*ctx, splash, options);
  for (Program_Type t : types) ASSERT_NE(program_handle(ctx->programs[size_t(t)]), 0u) << program_type_name(t);
}

void Programs_Test::make(flamelux_simulator::Texture_Name name, int w, int h, int d, const std::vector<Vec4>& texels,
                         bool linear, flamelux_simulator::Texture_Addressing_Mode addressing) {
  using namespace flamelux_simulator;
  Texture_Swap_Chain& chain = ctx->texture(name);
  if (chain.current_handle != 0) delete_texture_chain(chain);
  chain = make_texture_chain(Swap_Chain_Size::Single, name, Internal_Texture_Format::RGBA32F, w, h, d, linear,
                             addressing);
  texture_chain_upload(*ctx, chain, 0, w, h, d, texels.data());
}

std::vector<Vec4> Programs_Test::read(flamelux_simulator::Texture_Name name) {
  const flamelux_simulator::Texture_Swap_Chain& chain = ctx->texture(name);
  // A zero height or depth counts as one: 8 x 4 x 0 gives 32 texels.
  const size_t n = size_t(chain.w()) * std::max(chain.h(), 1u) * std::max(chain.d(), 1u);
  std::vector<Vec4> out(n);
  // Without the barrier, the readback could miss image or buffer writes made by shaders.
  gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
  gl::api.GetTextureImage(GLuint(chain.current_handle), 0, GL_RGBA, GL_FLOAT, GLsizei(n * sizeof(Vec4)), out.data());
  return out;
}

GLuint Programs_Test::buffer(const void* data, size_t bytes) {
  GLuint b = 0;
  gl::api.CreateBuffers(1, &b);
  gl::api.NamedBufferData(b, GLsizeiptr(bytes), data, GL_DYNAMIC_COPY);
  buffers_.push_back(b);
  return b;
}

void Programs_Test::forget_bindings() {
  ctx->current_texture_unit_handle = {};
  ctx->current_image_unit_handle = {};
}

void Programs_Test::TearDown() {
  if (!buffers_.empty() && context != nullptr) gl::api.DeleteBuffers(GLsizei(buffers_.size()), buffers_.data());
  buffers_.clear();
  Simulator_Test::TearDown();
}

void install_compute(flamelux_simulator::Context& ctx, flamelux_simulator::Program_Type type,
                     std::string_view source) {
  test_support::Built_Program built = test_support::build_compute_program(source);
  // A failed assertion returns from this function only, leaving the row as it was.
  ASSERT_NE(built.program, 0u) << built.log;
  flamelux_simulator::Program_Compute row;
  row.handle = built.program;
  for (test_support::Active_Uniform& u : test_support::active_uniforms(built.program))
    row.uniforms[u.name] = {u.location, u.size, u.type, u.name};
  std::array<GLint, 3> local = test_support::work_group_size(built.program);
  row.local_size = {uint32_t(local[0]), uint32_t(local[1]), uint32_t(local[2])};
  // The old row's program is not deleted here; rebuild_with deletes it before calling.
  ctx.programs[size_t(type)] = std::move(row);
}

}  // namespace sim_test
