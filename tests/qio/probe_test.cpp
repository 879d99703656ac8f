// The file-system start-up of a whole process, run with a bare environment.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// The status stays -1 unless the command was started and exited normally, so a probe that never
// ran cannot pass for a success.
struct Probe_Run {
  std::string out;
  int status = -1;
  // The newline must follow the text directly, but the match may begin in the middle of a line. A
  // line ending in "CWD = " therefore matches only when the path after it is empty.
  bool has(std::string_view line) const { return out.find(std::string(line) + "\n") != std::string::npos; }
};

// Runs the probe under `env -i` with the given assignments and arguments.
Probe_Run probe(const std::string& env, const std::string& args) {
  // The shell splits this string unquoted, so one argument can carry several assignments or
  // options, and the temporary path must hold no spaces or shell characters. Standard error joins
  // the same pipe, which lets the tests look for log lines and plain output in one text.
  std::string command = "env -i " + env + " " + test_support::build_path("QIO_PROBE") + " " + args + " 2>&1";
  Probe_Run run;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) run.out.append(buffer, n);
  // Closing comes after the read loop has met the end of the output; closing earlier could cut off
  // a probe that is still writing.
  int status = ::pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class Probe : public ::testing::Test {
 protected:
  void SetUp() override { tmp = test_support::temp_dir().string(); }
  void TearDown() override { std::filesystem::remove_all(tmp); }
  std::string tmp;
};

TEST_F(Probe, BareEnvironment) {
  // The value itself holds an equals sign: the name has to end at the first one, giving A the
  // value "b=c".
  Probe_Run r = probe("A=b=c HOME=" + tmp, "A XDG_DATA_HOME");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("env A=b=c")) << r.out;
  EXPECT_TRUE(r.has("env XDG_DATA_HOME unset")) << r.out;
  EXPECT_TRUE(r.has("mounts sys,dev,mem,exe,cwd,home,net-cache,net")) << r.out;
  EXPECT_TRUE(r.has("[10] Detected path HOME = " + tmp + "/.local/share")) << r.out;
  EXPECT_TRUE(r.has("[10] Detected path EXE = " +
                    std::filesystem::path(test_support::build_path("QIO_PROBE")).parent_path().string()))
      << r.out;
  EXPECT_TRUE(r.has("[10] Mounted 'home'")) << r.out;
  EXPECT_NE(r.out.find("[0] Initialized QIO in "), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_directory(tmp + "/.local/share/Quorvane/flamelux"));
}

TEST_F(Probe, DataDirectory) {
  struct Case {
    std::string env;
    int status;
    std::string line;
  };
  // An empty XDG_DATA_HOME counts as unset and falls back to HOME, a filled one wins even over a
  // HOME that is useless, and with neither the start fails with status 1.
  const Case cases[] = {
      {"XDG_DATA_HOME= HOME=" + tmp, 0, "[10] Detected path HOME = " + tmp + "/.local/share"},
      {"XDG_DATA_HOME=" + tmp + "/xdg HOME=/nowhere", 0, "[10] Detected path HOME = " + tmp + "/xdg"},
      {"XDG_DATA_HOME= A=1", 1, "[40] No $HOME environment found"},
  };
  for (const Case& c : cases) {
    Probe_Run r = probe(c.env, "");
    EXPECT_EQ(r.status, c.status) << c.env << "\n" << r.out;
    EXPECT_TRUE(r.has(c.line)) << c.env << "\n" << r.out;
  }
  EXPECT_TRUE(std::filesystem::is_directory(tmp + "/xdg/Quorvane/flamelux"));
}

TEST_F(Probe, LongWorkingDirectory) {
  std::string deep = tmp;
  // Each step adds 201 characters, so 24 of them give 4824 on top of the temporary path, past
  // 4096, while each single name stays below the usual limit of 255.
  for (int i = 0; i < 24; ++i) deep += "/" + std::string(200, 'd');
  ASSERT_GT(deep.size(), 4096u);
  Probe_Run r = probe("HOME=" + tmp, "--deep-cwd " + tmp);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.has("[10] Detected path CWD = " + deep)) << r.out.substr(0, 400);
}

TEST_F(Probe, UnreadableWorkingDirectory) {
  Probe_Run r = probe("HOME=" + tmp, "--gone-cwd " + tmp);
  ASSERT_EQ(r.status, 0) << r.out;
  // Matches only if nothing follows the equals sign, that is, if the detected path is empty.
  EXPECT_TRUE(r.has("[10] Detected path CWD = ")) << r.out;
  EXPECT_TRUE(r.has("cwd://x ./x")) << "names on cwd stay below \".\", never the host root\n" << r.out;
}

TEST_F(Probe, FiniWithAFileOpen) {
  Probe_Run r = probe("HOME=" + tmp, "--hold-file");
  ASSERT_EQ(r.status, 0) << r.out;
  // Both messages are searched as one string, so they must be adjacent and in this order.
  EXPECT_NE(r.out.find("Could not unmount 'mem' as 1 files are still opened on it\nfini returned with 1 mount(s) left\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.has("after close 0 mount(s) left")) << r.out;
  EXPECT_TRUE(r.has("done")) << r.out;
}

TEST_F(Probe, StartAndEndInTheApplicationsOrder) {
  Probe_Run r = probe("HOME=" + tmp, "--order");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string logs = tmp + "/.local/share/Quorvane/flamelux/logs";
  std::vector<std::filesystem::path> days;
  for (const auto& e : std::filesystem::directory_iterator(logs)) days.push_back(e.path());
  // The temporary home is new for each test, so a single run leaves exactly one log file.
  ASSERT_EQ(days.size(), 1u);
  std::ifstream in(days[0]);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // Messages of the file system's start, logged before the service ran,
  // reach the terminal and the file in order, ahead of the service's own.
  const char* in_order[] = {"] Mounted 'sys'\n", "] Detected path HOME = " , "] Initialized QIO in ",
                            "] Initialized QLF in ", "] Probe running\n"};
  for (const std::string* text : {&r.out, &file}) {
    size_t at = 0;
    for (const char* piece : in_order) {
      size_t found = text->find(piece, at);
      EXPECT_NE(found, std::string::npos) << piece << "\n" << *text;
      // The next search starts where this piece was found, which is what checks the order. A
      // missing piece leaves the position alone, so the later ones are still checked.
      if (found != std::string::npos) at = found;
    }
  }
  EXPECT_NE(r.out.find("[INFO ] --- "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Leaked 0 assets\n"), std::string::npos) << "a message after the service ended is printed";
  EXPECT_EQ(file.find("Leaked 0 assets"), std::string::npos) << "and not written";
}

}  // namespace
