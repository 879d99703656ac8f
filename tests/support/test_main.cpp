// The main of every test executable.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "support/test_support.h"

namespace {

// A passed test's temporary folders go; a failed one's stay to be looked at.
class Temp_Dir_Cleaner : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (info.result()->Failed())
      test_support::keep_temp_dirs();
    else
      test_support::remove_temp_dirs();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests fork; "threadsafe" re-executes the binary so that the child
  // does not inherit the parent's worker threads mid-flight.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::UnitTest::GetInstance()->listeners().Append(new Temp_Dir_Cleaner);
  const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  // The leak check runs now, while the GPU driver's worker threads are idle:
  // at exit it would run beside their teardown, and its tracer has crashed
  // on a thread going away under it. A leak still fails the program.
  __lsan_do_leak_check();
#endif
  return status;
}
