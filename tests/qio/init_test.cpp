// File-system start-up and shutdown inside the test process: the readers of
// the environment and the platform directories, and the failures of init.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qio/dialog.h"
#include "qio/filesystem.h"
#include "qio/init.h"
#include "qio/mount_mem.h"
#include "qio/stream.h"
#include "qio_fixture.h"
#include "qts/context.h"
#include "qts/runtime.h"

using namespace qio;

namespace {

// The view carries its own length, so NUL bytes inside it reach the vector unchanged.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Collects log text for as long as it lives. The logger holds a pointer to this object, so it must
// stay at one address and be destroyed before the context's logger is needed again. `saved` is
// initialised before the constructor body swaps the logger, which is what lets the destructor put
// the old one back.
struct Captured_Log {
  std::vector<std::string> lines;
  Logger saved = context().logger;
  Captured_Log() {
    context().logger = Logger{write, this, Log_Level::DEBUG, 0};
  }
  ~Captured_Log() { context().logger = saved; }
  static void write(void* data, Log_Level, std::string_view text, Logger_Options, const std::source_location&) {
    static_cast<Captured_Log*>(data)->lines.emplace_back(text);
  }
  // Matches a whole logged line, not a part of one.
  bool has(std::string_view line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

// A start-up that reads a prepared environment file and a chosen exe link.
class Init : public ::testing::Test {
 protected:
  // Creates the exe link but no environment file; each test writes its own before calling init.
  // The sources are global, so they are saved before being redirected. The link's target need not
  // exist, as only its text is read.
  void SetUp() override {
    qts::init();  // the network mount's client runs on the task system
    dir = test_support::temp_dir();
    saved = g_init_sources;
    g_init_sources.environ_file = (dir / "environ").string();
    std::filesystem::create_symlink("/opt/flamelux/bin/flamelux", dir / "exe");
    g_init_sources.exe_link = (dir / "exe").string();
  }
  void TearDown() override {
    // Runs before qts::fini() because the network mount's client depends on the task system, and
    // before the directory that holds the home mount is deleted. Tests that already called fini()
    // reach it a second time.
    fini(&ctx);
    qts::fini();
    g_init_sources = saved;
    std::filesystem::remove_all(dir);
  }
  void write_environ(std::string_view text) { qio_test::write_host(g_init_sources.environ_file, text); }

  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const Mount_Info& i : mounts(&ctx)) out.push_back(i.label);
    return out;
  }

  Context ctx;
  std::filesystem::path dir;
  Init_Sources saved;
};

TEST(Init_Readers, ParseEnvironment) {
  // The explicit length 23 keeps the embedded NULs; without it the view would end after "A=b=c".
  // Entries split at the first "=", so A maps to "b=c". FLAG, having no "=", maps to an empty
  // value, and the empty entry before Z is skipped.
  String_Map env = parse_environment(bytes(std::string_view("A=b=c\0EMPTY=\0FLAG\0\0Z=1\0", 23)));
  EXPECT_EQ(env, (String_Map{{"A", "b=c"}, {"EMPTY", ""}, {"FLAG", ""}, {"Z", "1"}}));
  EXPECT_EQ(parse_environment(bytes(std::string_view("LAST=x", 6))), (String_Map{{"LAST", "x"}}))
      << "the last entry needs no closing NUL";
  EXPECT_TRUE(parse_environment({}).empty());
}

TEST(Init_Readers, HomePath) {
  struct Case {
    String_Map env;
    std::optional<std::string> home;
  };
  // An empty XDG_DATA_HOME counts as unset and falls back to HOME plus "/.local/share". An empty
  // HOME still counts as set, giving "/.local/share"; only an absent HOME gives no result.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/h"}}, "/data"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share"},
      {{{"HOME", ""}}, "/.local/share"},
      {{{"XDG_DATA_HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_home_path(c.env), c.home);
}

TEST(Init_Readers, ExeAndCwd) {
  std::filesystem::path dir = test_support::temp_dir();
  std::filesystem::create_symlink("/a/b/prog", dir / "good");
  std::filesystem::create_symlink("prog", dir / "bare");
  // The target is 4006 characters long with its last "/" near the end, so a reader that cut it
  // short would return the wrong directory.
  std::string long_target = "/" + std::string(4000, 'x') + "/prog";
  std::filesystem::create_symlink(long_target, dir / "long");
  EXPECT_EQ(read_exe_path((dir / "good").string()), "/a/b");
  EXPECT_EQ(read_exe_path((dir / "bare").string()), std::nullopt) << "no \"/\"";
  EXPECT_EQ(read_exe_path((dir / "missing").string()), std::nullopt);
  EXPECT_EQ(read_exe_path((dir / "long").string()), "/" + std::string(4000, 'x'));
  // value_or turns a missing result into a failed comparison instead of an exception.
  EXPECT_EQ(read_exe_path("/proc/self/exe").value_or(""),
            std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
  EXPECT_EQ(read_cwd_path(), std::filesystem::current_path().string());
  std::filesystem::remove_all(dir);
}

TEST_F(Init, MountsAndPlatformPaths) {
  // Each NUL is added as a one-character string, since appending the literal "\0" would add
  // nothing. HOME points into the temporary directory, so init creates its data directory there.
  std::string env = "HOME=" + dir.string() + std::string(1, '\0') + "A=b=c" + std::string(1, '\0');
  write_environ(env);
  Captured_Log log;
  ASSERT_TRUE(init(&ctx, &qts::g_ctx));
  // The order matters as well as the names.
  EXPECT_EQ(labels(), (std::vector<std::string>{"sys", "dev", "mem", "exe", "cwd", "home", "net-cache", "net"}));
  EXPECT_EQ(ctx.mount_aliases, (String_Map{{"http", "net"}, {"https", "net"}}));
  EXPECT_EQ(ctx.environment.at("A"), "b=c");
  const std::string data = dir.string() + "/.local/share";
  EXPECT_EQ(ctx.platform_paths[size_t(Platform_Path::EXE)], "/opt/flamelux/bin");
  EXPECT_EQ(ctx.platform_paths[size_t(Platform_Path::CWD)], std::filesystem::current_path().string());
  EXPECT_EQ(ctx.platform_paths[size_t(Platform_Path::HOME)], data);
  EXPECT_TRUE(std::filesystem::is_directory(data + "/Quorvane/flamelux"));
  EXPECT_TRUE(log.has("Detected path HOME = " + data));
  EXPECT_TRUE(log.has("Detected path EXE = /opt/flamelux/bin"));
  // The dialog providers wait for their first use; then "null" comes last,
  // and before it whatever this machine offers (GTK when a display is there).
  EXPECT_TRUE(ctx.dialog_providers.empty());
  (void)dialog_providers(&ctx);
  ASSERT_GE(ctx.dialog_providers.size(), 1u);
  EXPECT_STREQ(ctx.dialog_providers.back().provider.name, "null");
  EXPECT_TRUE(ctx.mem_mount && ctx.home_mount && ctx.cwd_mount && ctx.exe_mount && ctx.dev_mount && ctx.sys_mount && ctx.net_mount);

  ASSERT_TRUE(write_entire_file(&ctx, "home://hello.txt", "hi", 2));
  EXPECT_EQ(qio_test::read_host(data + "/Quorvane/flamelux/hello.txt"), "hi");

  fini(&ctx);
  EXPECT_TRUE(ctx.mounts.empty());
  EXPECT_TRUE(ctx.mount_aliases.empty());
  EXPECT_TRUE(ctx.environment.empty());
  EXPECT_TRUE(ctx.dialog_providers.empty());
  EXPECT_EQ(ctx.sys_mount, nullptr);
  EXPECT_EQ(ctx.platform_paths[size_t(Platform_Path::HOME)], "");
}

TEST_F(Init, Failures) {
  struct Case {
    const char* what;
    bool environ_file;
    bool exe_link;
    bool task_system;
    std::string expected_log;  // empty: none expected
  };
  const std::string home_env = "HOME=" + dir.string() + std::string(1, '\0');
  // Each row takes away exactly one thing init needs, so the failure can be traced to it.
  const Case cases[] = {
      {"unreadable environment: no HOME", false, true, true, "No $HOME environment found"},
      {"unreadable exe link", true, false, true, "Could not read the executable's path from " + (dir / "nowhere").string()},
      {"no task system for the network mount's client", true, true, false, ""},
  };
  // One context serves all the rows with no fini() between them, so leftovers from a failed init
  // would show up in the next row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the file an earlier row may have written; removing an absent file is not an error.
    std::filesystem::remove(g_init_sources.environ_file);
    if (c.environ_file) write_environ(home_env);
    g_init_sources.exe_link = (dir / (c.exe_link ? "exe" : "nowhere")).string();
    // Created anew for each row, so a line logged by an earlier one cannot satisfy the check.
    Captured_Log log;
    EXPECT_FALSE(init(&ctx, c.task_system ? &qts::g_ctx : nullptr));
    if (!c.expected_log.empty()) {
      EXPECT_TRUE(log.has(c.expected_log));
    }
    EXPECT_TRUE(ctx.mounts.empty()) << "a failed start-up leaves nothing mounted";
    EXPECT_EQ(ctx.mem_mount, nullptr);
  }
}

TEST_F(Init, FiniWithAFileStillOpen) {
  write_environ("HOME=" + dir.string() + std::string(1, '\0'));
  ASSERT_TRUE(init(&ctx, &qts::g_ctx));
  // Mounted after "mem", so the test has mounts on both sides of the one that will refuse to go.
  Mount* extra = mount(&ctx, "extra", {Mount_Flag::READ}, &mem_kind, {});
  ASSERT_NE(extra, nullptr);
  // The open stream is what keeps "mem" from being unmounted.
  Stream* held = stream_open_file_on(&ctx, ctx.mem_mount, "open", {Stream_Flag::WRITE, Stream_Flag::CREATE});
  ASSERT_NE(held, nullptr);

  testing::internal::CaptureStdout();
  fini(&ctx);
  std::string out = testing::internal::GetCapturedStdout();
  // Compares the entire output, so the refusal must be the only thing printed during fini().
  EXPECT_EQ(out, "Could not unmount 'mem' as 1 files are still opened on it");
  EXPECT_EQ(labels(), std::vector<std::string>{"mem"}) << "every other mount went";
  EXPECT_TRUE(ctx.environment.empty());

  // Must come before the second fini(), which can unmount "mem" only once no file is open on it.
  EXPECT_TRUE(stream_close(held));
  fini(&ctx);
  EXPECT_TRUE(ctx.mounts.empty()) << "a later call finishes the refused mount";
}

}  // namespace
