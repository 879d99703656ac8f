/*
 * Puts real GL textures behind the headless UI so that tests can read back what programs wrote.
 * The back end is a copy of the null one with four texture callbacks replaced; they carry the GL
 * name in the texture pointer itself and share two counters of textures made and alive. Tear-down
 * goes from the UI to the simulator to the GL context, because the first two still delete GL
 * objects. Tests call build before drawing rows that need simulator programs.
 */
#include "panels_gl_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "flamelux2/startup.h"
#include "gl/gl.h"
#include "support/test_support.h"

namespace panels_test {

namespace qr = qui_renderer;
namespace fs = flamelux_simulator;

namespace {

int g_live = 0;
int g_made = 0;

// A texture is its GL name; ids for drawing are 2 + the name.
qr::Texture_Result create(void*, const qr::Image& image, qr::Texture_Filter, qr::Texture_Wrap, std::string_view) {
  GLuint name = 0;
  gl::api.CreateTextures(GL_TEXTURE_2D, 1, &name);
  // Only the image's size is used and no pixels are uploaded, so the contents are undefined until
  // something writes them.
  gl::api.TextureStorage2D(name, 1, GL_RGBA8, image.width, image.height);
  ++g_live;
  ++g_made;
  return {reinterpret_cast<qr::Texture*>(uintptr_t(name)), true};
}
void destroy(void*, qr::Texture* texture) {
  const GLuint name = GLuint(reinterpret_cast<uintptr_t>(texture));
  gl::api.DeleteTextures(1, &name);
  --g_live;
}
qr::Texture_Id_Result reference(void*, qr::Texture* texture) {
  return {qr::Texture_Id(2 + reinterpret_cast<uintptr_t>(texture)), true};
}
uintptr_t handle(void*, qr::Texture* texture) { return reinterpret_cast<uintptr_t>(texture); }

}  // namespace

void Panels_Gl_Test::SetUp() {
  Gl_Context_Test::SetUp();
  // The counters are globals that outlive a test, so each test starts them again from zero.
  g_live = g_made = 0;
  h = std::make_unique<ui_harness::Harness>();
  backend_ = qr::null_backend;
  backend_.texture_create = create;
  backend_.texture_destroy = destroy;
  backend_.texture_reference = reference;
  backend_.texture_handle = handle;
  // The UI context keeps a pointer to this member, which is why TearDown points it elsewhere
  // before the fixture goes.
  h->ctx->renderer.backend = &backend_;
  sim = std::make_unique<fs::Context>();
}

void Panels_Gl_Test::TearDown() {
  // A test that handed the program its simulator must not leave it behind.
  if (flamelux2::simulator_context == sim.get()) flamelux2::simulator_context = nullptr;
  // The UI's finalizers delete GL objects: they run while the context lives.
  if (h) {
    qui::fini_context(h->ctx);
    // What the harness still asks of its back end while being destroyed now goes to the null one,
    // not to GL.
    h->ctx->renderer.backend = &qr::null_backend;
  }
  h.reset();
  if (sim && context != nullptr) fs::shutdown_simulator(*sim);
  sim.reset();
  Gl_Context_Test::TearDown();
}

void Panels_Gl_Test::build(std::initializer_list<fs::Program_Type> types) {
  // The whole table is copied so that a program's type stays its index; options.only then limits
  // which rows are built.
  for (size_t i = 0; i < fs::PROGRAM_TYPE_COUNT; ++i) sim->programs[i] = fs::program_table()[i];
  fs::Compile_Options options;
  for (fs::Program_Type t : types) options.only.set(size_t(t));
  splashscreen::Context splash;
  fs::build_programs(*sim, splash, options);
  for (fs::Program_Type t : types)
    ASSERT_NE(fs::program_handle(sim->programs[size_t(t)]), 0u) << fs::program_type_name(t);
}

uint32_t Panels_Gl_Test::gl_name(qr::Texture* texture) { return uint32_t(reinterpret_cast<uintptr_t>(texture)); }

std::vector<uint8_t> Panels_Gl_Test::read_rgba(qr::Texture* texture, int w, int h) {
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  // Shader image writes are not ordered before later reads by themselves; without the barrier the
  // read could return older pixels.
  gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
  gl::api.GetTextureImage(gl_name(texture), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(out.size()), out.data());
  return out;
}

void Panels_Gl_Test::write_png(const std::string& name, const std::vector<uint8_t>& bottom_up, int w, int h) {
  std::vector<uint8_t> rgba(bottom_up.size());
  const size_t row = size_t(w) * 4;
  // Flips the picture, as PNG rows run from the top: with h = 3, output row 0 comes from input row
  // 2.
  for (size_t y = 0; y < size_t(h); ++y)
    std::copy_n(bottom_up.begin() + std::ptrdiff_t((size_t(h) - 1 - y) * row), row,
                rgba.begin() + std::ptrdiff_t(y * row));
  const std::filesystem::path out = test_support::output_dir() / "panels";
  std::filesystem::create_directories(out);
  const std::filesystem::path raw = test_support::temp_dir() / (name + ".rgba");
  // The temporary stream closes here, so the raw file is complete when Python reads it.
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
  const std::filesystem::path png = out / name;
  const test_support::Command_Result encode = test_support::run_command(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.frombytes('RGBA', (" + std::to_string(w) + ", " +
      std::to_string(h) + "), open(sys.argv[1], 'rb').read()).save(sys.argv[2])\" '" + raw.string() + "' '" +
      png.string() + "'");
  EXPECT_EQ(encode.status, 0) << name;
  EXPECT_EQ(test_support::run_command("pngcheck -v '" + png.string() + "' >/dev/null").status, 0) << name;
}

int Panels_Gl_Test::live_textures() { return g_live; }
int Panels_Gl_Test::textures_made() { return g_made; }

}  // namespace panels_test
