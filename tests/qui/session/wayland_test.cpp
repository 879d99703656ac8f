// The "wayland" session with a stand-in `grim` on PATH: a python3 script
// that records its arguments and writes a flat-colour JPEG (python3-pil) of
// the size asked for, of a wrong size, or nothing with exit status 1.
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "qam/qam.h"
#include "qio/context.h"
#include "qio/mount_mem.h"
#include "qio/stream.h"
#include "qts/context.h"
#include "qui/session/session.h"
#include "support/test_support.h"

namespace {

// Runs screenshots through the wayland backend with a fake tool and checks its arguments, the
// decoded pixels and what is left behind. The suite shares one file system and asset manager,
// while each test writes the script to a temporary directory, puts that first on PATH and opens
// its own session. PATH is changed in the process itself; the script's own variables travel
// through fs.environment.
constexpr const char* GRIM_SCRIPT = R"(#!/usr/bin/python3
import os, sys
from PIL import Image
with open(os.environ['GRIM_ARGS'], 'w') as f:
    f.write('\n'.join(sys.argv[1:]))
mode = os.environ.get('GRIM_MODE', 'ok')
if mode == 'fail':
    sys.exit(1)
if mode == 'text':
    sys.stdout.write('not an image')
    sys.exit(0)
w, h = map(int, sys.argv[2].split(' ')[1].split('x'))
if mode == 'wrong':
    w -= 1
Image.new('RGB', (w, h), (200, 100, 50)).save(sys.stdout.buffer, 'JPEG', quality=95)
)";

class WaylandSession : public ::testing::Test {
 protected:
  // One file system and asset manager serve the whole suite.
  static void SetUpTestSuite() {
    ASSERT_TRUE(qts::resize(2));
    mem = qio::mount(&fs, "mem", {qio::Mount_Flag::READ}, &qio::mem_kind, {});
    ASSERT_NE(mem, nullptr);
    fs.mem_mount = mem;
    ASSERT_TRUE(qam::init(&assets, &qts::g_ctx, &fs));
  }
  static void TearDownTestSuite() {
    // The asset manager was given fs, so it ends before the mount is taken away. The null check
    // covers a setup that failed before mounting, since gtest runs this even then.
    qam::fini(&assets);
    if (mem != nullptr) qio::unmount(&fs, mem);
    mem = nullptr;
  }
  void SetUp() override {
    dir = test_support::temp_dir();
    std::ofstream(dir / "grim") << GRIM_SCRIPT;
    ASSERT_EQ(chmod((dir / "grim").c_str(), 0755), 0);
    saved_path = std::getenv("PATH");
    setenv("PATH", (dir.string() + ":" + saved_path).c_str(), 1);
    // fs outlives each test, so a GRIM_MODE left by an earlier one would otherwise still apply.
    fs.environment.clear();
    fs.environment["GRIM_ARGS"] = (dir / "args").string();
    qui_session::init(&session, &qui_session::wayland_backend, &fs, &assets);
    ASSERT_NE(session.instance, nullptr);
  }
  void TearDown() override {
    qui_session::fini(&session);
    setenv("PATH", saved_path.c_str(), 1);
  }
  std::vector<std::string> recorded_args() {
    std::ifstream f(dir / "args");
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
  }
  size_t mem_files() {
    qio::Mem_Fs* m = qio::mem_fs_of(mem);
    std::lock_guard guard(m->mutex);
    return m->files.size();
  }

  std::filesystem::path dir;
  std::string saved_path;
  static inline qio::Context fs;
  static inline qio::Mount* mem = nullptr;
  static inline qam::Context assets;
  qui_session::Context session;
};

TEST_F(WaylandSession, CapturesTheRectangleThroughGrim) {
  qui_session::Screenshot s = qui_session::screenshot(&session, {10, 20}, {64, 32});
  // The script records its arguments without the program name, hence no "grim" here, unlike in the
  // list from grim_arguments.
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"-g", "10,20 64x32", "-t", "jpeg", "-"}));
  EXPECT_EQ(qui_session::grim_arguments({10, 20}, {64, 32}),
            (std::vector<std::string>{"grim", "-g", "10,20 64x32", "-t", "jpeg", "-"}));
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.pixels.size(), size_t(64 * 32 * 4));
  // The script paints red 200, green 100, blue 50, and the pixels come back blue first. JPEG is
  // lossy, so each byte may be off by 3.
  const int expected[4] = {50, 100, 200, 255};  // blue, green, red, opaque
  for (size_t i = 0; i < s.pixels.size(); ++i) ASSERT_NEAR(s.pixels[i], expected[i % 4], 3) << i;
  // The child was joined and the bytes' link is gone.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means no child exists at all; one that had exited but was not reaped would have given
  // its pid.
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(mem_files(), 0u);
}

TEST_F(WaylandSession, FailedCapturesGiveNothing) {
  // For 16x8, "wrong" yields a valid 15x8 image and "text" exits with 0, so neither a decodable
  // image nor a clean exit is enough for success.
  for (const char* mode : {"wrong", "fail", "text"}) {
    SCOPED_TRACE(mode);
    fs.environment["GRIM_MODE"] = mode;
    qui_session::Screenshot s = qui_session::screenshot(&session, {0, 0}, {16, 8});
    EXPECT_FALSE(s.ok);
    EXPECT_TRUE(s.pixels.empty());
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(mem_files(), 0u);
  }
}

TEST_F(WaylandSession, MissingToolGivesNothing) {
  // Replacing PATH whole hides an installed grim as well as the script; TearDown restores it.
  setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(qui_session::screenshot(&session, {0, 0}, {16, 8}).ok);
}

}  // namespace
