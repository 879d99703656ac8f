// The debugger's in-application library is found by name: run once without
// it on the library path and once with a stand-in there.
#include <cstdlib>
#include <string_view>

#include "backend_test_support.h"
#include "support/test_support.h"

namespace {

using qri_gl_test::Backend_Test;

TEST_F(Backend_Test, TheDebuggersTableIsKeptWhenItsLibraryLoads) {
  ASSERT_TRUE(start());
  const char* path = std::getenv("LD_LIBRARY_PATH");
  if (path != nullptr &&
      std::string_view(path).find(test_support::build_path("FAKE_RENDERDOC_DIR")) != std::string_view::npos) {
    ASSERT_NE(ctx->renderdoc, nullptr);
    EXPECT_EQ(static_cast<uintptr_t*>(ctx->renderdoc)[0], 0x5eedu);
  } else {
    EXPECT_EQ(ctx->renderdoc, nullptr);
  }
}

}  // namespace
