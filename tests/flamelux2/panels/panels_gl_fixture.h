#pragma once
// The panels' GL tests: a GL 4.5 context, a UI context on the scripted
// harness whose back end makes real RGBA8 textures (so that programs can
// write them and tests read them back), and a simulator context with only
// the programs under test built.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader_programs.h"
#include "qui/renderer/backend.h"
#include "support/gl/gl_fixture.h"
#include "support/ui/ui_harness.h"

namespace panels_test {

class Panels_Gl_Test : public test_support::Gl_Context_Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the rows of `types` from the embedded sources; each must link.
  void build(std::initializer_list<flamelux_simulator::Program_Type> types);
  // The texture's GL name and its RGBA8 pixels, rows from the bottom.
  static uint32_t gl_name(qui_renderer::Texture* texture);
  static std::vector<uint8_t> read_rgba(qui_renderer::Texture* texture, int w, int h);
  // Writes pixels (rows from the bottom) as a PNG under the test output
  // folder's "panels" and checks it with pngcheck.
  static void write_png(const std::string& name, const std::vector<uint8_t>& bottom_up, int w, int h);

  // Textures the back end made and has not destroyed.
  static int live_textures();
  static int textures_made();

  std::unique_ptr<ui_harness::Harness> h;
  std::unique_ptr<flamelux_simulator::Context> sim;

 private:
  qui_renderer::Backend backend_{};
};

}  // namespace panels_test
