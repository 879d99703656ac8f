// The main of every test executable.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <tuple>

#include "support/test_support.h"

namespace {

// A test still running shortly before CTest's timeout kills it prints where
// every thread of it stands (gdb, when there is one): a hang on a loaded
// machine is then a stack to read, not only a time-out.
void print_stacks_if_still_running() {
  const char* after = std::getenv("FLAMELUX_TEST_STACKS_AFTER");
  const int seconds = after != nullptr ? std::atoi(after) : 0;
  if (seconds <= 0) return;
  // Whatever a new thread allocates as it starts, it allocates before the
  // tests run: the allocation-counting tests count every thread.
  static std::latch started{1};
  std::thread([seconds] {
    started.count_down();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::fprintf(stderr, "\n=== still running after %d s; the stacks of its threads:\n", seconds);
    const std::string gdb = "command -v gdb >/dev/null && gdb -batch -p " + std::to_string(getpid()) +
                            " -ex 'thread apply all bt' </dev/null >&2 2>/dev/null";
    std::ignore = std::system(gdb.c_str());
  }).detach();
  started.wait();
}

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
  print_stacks_if_still_running();
  const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  // The leak check runs now, while the GPU driver's worker threads are idle:
  // at exit it would run beside their teardown, and its tracer has crashed
  // on a thread going away under it. A leak still fails the program.
  __lsan_do_leak_check();
#endif
  return status;
}
