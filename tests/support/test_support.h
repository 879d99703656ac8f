#pragma once
// Helpers shared by the test suites.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A file or folder the test program reads or runs, by the name its
// flamelux_test call gives it under PATHS (a script of the source tree, a
// program of the build tree). Throws std::runtime_error naming the path when
// the program was built without it.
const std::string& build_path(std::string_view name);

// The root of the source tree.
inline const std::string& source_dir() { return build_path("FLAMELUX_SOURCE_DIR"); }

// The folder where a suite writes sample files for independent checks
// (build/test-output/<package>/), created on first use.
std::filesystem::path output_dir();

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

// The processes that have not ended among `leader` and the members of the
// process group it leads (zombies, which nobody may collect in a container
// without an init, do not count). A leader that never led a group is
// still found.
std::vector<int> leader_and_group(int leader);

// A /proc file read whole; empty when its process ended meanwhile (reading
// the file of a process that is gone fails with ESRCH rather than ending).
std::string proc_file(const std::filesystem::path& path);

}  // namespace test_support
