#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace test_support {

std::filesystem::path temp_dir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "flamelux";
  for (char& c : name)
    if (c == '/') c = '_';
  std::filesystem::path p = std::filesystem::temp_directory_path() /
                            ("flamelux-test-" + std::to_string(getpid()) + "-" + name);
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace test_support
