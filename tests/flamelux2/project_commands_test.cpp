// The next free name of "increment and save".
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "flamelux2/project_commands.h"
#include "project_fixture.h"

namespace {

// Runs each row in a directory of its own, seeded with the files that already exist there, and
// compares the whole returned path.
TEST_F(Project_Test, IncrementFilename) {
  struct Case {
    std::vector<std::string> existing;
    std::string path, next;
  };
  // Digits at the end of the stem count up and keep their zero padding, so 009 gives 010; without
  // any, _2 is appended. Taken names are skipped: scene_01 with scene_02 present gives scene_03.
  const Case cases[] = {
      {{}, "scene.flare", "scene_2.flare"},
      {{"scene_2.flare"}, "scene.flare", "scene_3.flare"},
      {{}, "shot_009.flare", "shot_010.flare"},
      {{}, "take9.flare", "take10.flare"},
      {{"scene_02.flare"}, "scene_01.flare", "scene_03.flare"},
      {{}, "name", "name_2"},
      {{}, "v1.2/name", "v1.2/name_2"},  // the directory's dot is not the extension's
      {{}, "v1.2/take7", "v1.2/take8"},
  };
  for (const Case& c : cases) {
    // The pointer difference is the row index, which keeps one row's files from taking names in
    // another.
    const std::string d = path(fmt::format("case{}", &c - cases));
    // Also creates the case directory itself, which must exist before ofstream can create files in
    // it.
    std::filesystem::create_directories(d + "/v1.2");
    for (const std::string& e : c.existing) std::ofstream(d + "/" + e) << "x";
    EXPECT_EQ(flamelux2::increment_filename(d + "/" + c.path), d + "/" + c.next) << c.path;
  }
}

}  // namespace
