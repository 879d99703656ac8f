#pragma once
// Helpers shared by the test suites.
#include <filesystem>
#include <string>

namespace test_support {

// The folder where a suite writes sample files for independent checks
// (build/test-output/<package>/), created on first use.
#ifdef FLAMELUX_TEST_OUTPUT
inline std::filesystem::path output_dir() {
  std::filesystem::path p = FLAMELUX_TEST_OUTPUT;
  std::filesystem::create_directories(p);
  return p;
}
#endif

// A fresh, empty folder below the system's temporary folder, unique to the
// calling test. The shared test main removes it when the test passes and
// keeps it for inspection when the test fails.
std::filesystem::path temp_dir();
// What the test main calls at the end of each test.
void remove_temp_dirs();
void keep_temp_dirs();

struct Command_Result {
  int status = -1;  // the exit status; -1 when the command did not exit normally
  std::string output;
};
// Runs a shell command and collects its standard output.
Command_Result run_command(const std::string& command);

}  // namespace test_support
