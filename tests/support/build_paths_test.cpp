#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "support/test_support.h"

namespace {

TEST(Build_Paths, NamedPathsComeFromTheProgramsOwnTable) {
  // The source tree's root is the folder that holds this very file.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(test_support::source_dir()) /
                                      "tests/support/build_paths_test.cpp"));
  EXPECT_EQ(test_support::build_path("EXTRA_FOLDER"), test_support::source_dir() + "/tests/support");
  // Each package writes below its own output folder.
  EXPECT_EQ(test_support::output_dir().filename(), "support");
  EXPECT_TRUE(std::filesystem::is_directory(test_support::output_dir()));
}

TEST(Build_Paths, AnUnknownNameFailsNamingIt) {
  try {
    test_support::build_path("NOT_GIVEN_TO_THIS_PROGRAM");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("NOT_GIVEN_TO_THIS_PROGRAM"), std::string::npos) << e.what();
  }
}

}  // namespace
