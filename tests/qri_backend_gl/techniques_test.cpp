// The render interface started on the OpenGL back end: every technique of
// the built-in archive compiles and links.
#include <gmock/gmock.h>

#include "backend_test_support.h"
#include "qri/lifecycle.h"
#include "qri/technique.h"

namespace {

using namespace qri;

class Techniques : public test_support::Gl_Window_Test {};

TEST_F(Techniques, EveryBuiltInTechniqueCompilesAndLinks) {
  qri_gl_test::Home home;
  ASSERT_TRUE(home.started);
  register_gl_backend();
  auto ctx = std::make_unique<Context>();
  Context_Description description;
  description.debug = true;
  description.window = window;
  description.qio_ctx = home.fs.get();
  description.options = {{"PARALLEL_SHADER_COMPILE", "0"}};
  test_support::Log_Recorder log;
  ASSERT_TRUE(init(*ctx, "qri-gl", {"render/modules"}, description, {"render/techniques"}));
  test_support::keep_gl_driver_loaded();
  ASSERT_FALSE(ctx->techniques.empty());
  size_t programs = 0;
  for (int frame = 0; frame < 4; ++frame) {
    for (auto& [name, technique] : ctx->techniques)
      for (size_t slot = 0; slot < decltype(technique->configurations)::capacity; ++slot) {
        if (!technique->configurations.is_occupied(slot)) continue;
        for (auto& program : technique->configurations.values[slot].programs) {
          auto [ready, ok] = technique_program_evaluate(*ctx, *program);
          EXPECT_FALSE(program->failed) << name;
          if (frame == 3) {
            EXPECT_TRUE(ok) << name;
            programs += ok;
          }
        }
      }
    EXPECT_TRUE(execute(*ctx));
  }
  EXPECT_GE(programs, 25u);  // the four debug techniques hold six each, "qui" one
  ASSERT_TRUE(ctx->techniques.contains("qui"));
  // llvmpipe is no known GPU; nothing else may be reported.
  EXPECT_THAT(log.errors(), testing::IsSubsetOf({"Could not determine GPU vendor", "Could not determine GPU platform"}));
  fini(ctx.get());
}

}  // namespace
