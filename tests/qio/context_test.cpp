// Resolution of names, mounting and unmounting, aliases.
#include <string>
#include <vector>

#include "qio/context.h"
#include "qio/stream.h"
#include "qio_fixture.h"
#include "qts/runtime.h"

using namespace qio;
using qio_test::Fake_Store;

namespace {

// Mounts made through add() share the one fixture store, so a file put into it can be opened
// through whichever label a test picks, and store.finis sums the fini calls of them all.
class Context_Test : public qio_test::Qio {
 protected:
  Mount* add(std::string_view label) { return mount_fake(&store, label); }
  std::string label_of(Mount* m) { return mount_private(m)->label; }
};

// The logger hands its data pointer back to write(), which casts it to this type. The object must
// therefore outlive the time its logger is installed. The text arrives as a view and is copied
// into a string to last beyond the call.
struct Captured_Log {
  std::vector<std::pair<Log_Level, std::string>> lines;
  static void write(void* data, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
    static_cast<Captured_Log*>(data)->lines.emplace_back(level, std::string(text));
  }
};

}  // namespace

TEST_F(Context_Test, ResolveNames) {
  Mount* home = add("home");
  Mount* net = add("net");
  Mount* a = add("a");
  Mount* empty = add("");
  ASSERT_TRUE(home && net && a && empty);
  register_mount_alias(&ctx, "https", "net");
  struct Case {
    const char* name;
    Mount* mount;  // nullptr: does not resolve
    const char* inner;
  };
  const Case cases[] = {
      {R"(C:\dir\file.txt)", ctx.sys_mount, "C:/dir/file.txt"},
      {"home://", home, ""},
      {"home://logs/a.log", home, "logs/a.log"},
      {"https://h/x?y=1", net, "h/x?y=1"},
      {"HOME://x", nullptr, ""},
      {"a://b://c", a, "b://c"},
      {"://x", empty, "x"},
      {"/tmp/a", ctx.sys_mount, "/tmp/a"},
      {"sys:///tmp/a", ctx.sys_mount, "/tmp/a"},
      {R"(home:\\x\y)", home, "x/y"},
  };
  for (const Case& c : cases) {
    Mount* m = reinterpret_cast<Mount*>(&ctx);  // anything but a result
    std::string_view inner = "unset";
    EXPECT_EQ(resolve(&ctx, c.name, &m, &inner), c.mount != nullptr) << c.name;
    EXPECT_EQ(m, c.mount) << c.name;
    EXPECT_EQ(inner, c.inner) << c.name;
  }
}

TEST_F(Context_Test, AliasHidesAMountOfTheSameLabel) {
  Mount* net = add("net");
  Mount* x = add("x");
  register_mount_alias(&ctx, "x", "net");
  Mount* m = nullptr;
  std::string_view inner;
  ASSERT_TRUE(resolve(&ctx, "x://f", &m, &inner));
  EXPECT_EQ(m, net);
  EXPECT_NE(m, x);
}

TEST_F(Context_Test, MountRefusals) {
  Mount* net = add("net");
  register_mount_alias(&ctx, "http", "net");
  // The reverse order is refused: once the alias exists, no mount can take its name.
  EXPECT_EQ(add("http"), nullptr) << "an alias holds the name";
  Mount* exe = add("exe");
  ASSERT_TRUE(exe);
  Fake_Store other;
  EXPECT_EQ(mount_fake(&other, "exe"), nullptr);
  Mount* m = nullptr;
  std::string_view inner;
  ASSERT_TRUE(resolve(&ctx, "exe://f", &m, &inner));
  EXPECT_EQ(m, exe) << "the first mount stays";
  EXPECT_EQ(other.finis, 0);

  Fake_Store failing;
  failing.init_fails = true;
  // The count is taken before the attempt, so the comparison after it shows that a failed init
  // leaves no half-made entry in the list.
  size_t before = ctx.mounts.size();
  EXPECT_EQ(mount_fake(&failing, "broken"), nullptr);
  EXPECT_EQ(ctx.mounts.size(), before);
  EXPECT_EQ(failing.finis, 0) << "no fini after a failed init";
  EXPECT_FALSE(resolve(&ctx, "broken://f", &m, &inner));
  (void)net;
}

TEST_F(Context_Test, AliasRefusalsChangeNothing) {
  add("net");
  add("home");
  register_mount_alias(&ctx, "http", "net");
  const std::pair<const char*, const char*> refused[] = {
      {"web", "nowhere"},  // no mount has the label
      {"web", "http"},     // onto an alias
      {"http", "home"},    // the alias exists
  };
  for (auto [alias, label] : refused) register_mount_alias(&ctx, alias, label);
  // One entry that still points to "net" covers all three refusals: neither "web" attempt added a
  // key, and the second "http" did not replace the first target.
  EXPECT_EQ(ctx.mount_aliases.size(), 1u);
  EXPECT_EQ(ctx.mount_aliases.at("http"), "net");
}

TEST_F(Context_Test, UnmountWaitsForOpenFilesThenDropsAliases) {
  store.files["f"] = {1, 2, 3};
  Mount* x = add("x");
  register_mount_alias(&ctx, "ex", "x");
  register_mount_alias(&ctx, "ix", "x");
  // The open stream is what holds the mount: while it exists the count of open files on x is 1,
  // and unmount() refuses.
  Stream* s = stream_open_file_on(&ctx, x, "f", {Stream_Flag::READ});
  ASSERT_TRUE(s);
  testing::internal::CaptureStdout();
  unmount(&ctx, x);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not unmount 'x' as 1 files are still opened on it");
  Mount* m = nullptr;
  std::string_view inner;
  ASSERT_TRUE(resolve(&ctx, "ex://f", &m, &inner));
  EXPECT_EQ(m, x);
  EXPECT_EQ(store.finis, 0);

  EXPECT_TRUE(stream_close(s));
  // unmount_unlocked() leaves the locking to its caller, so the test takes mount_mutex around both
  // calls. The second call passes a pointer that is no longer in the list and gets false.
  ctx.mount_mutex.lock();
  EXPECT_TRUE(unmount_unlocked(&ctx, x));
  EXPECT_FALSE(unmount_unlocked(&ctx, x)) << "no longer registered";
  ctx.mount_mutex.unlock();
  EXPECT_EQ(store.finis, 1);
  EXPECT_TRUE(ctx.mount_aliases.empty());
  EXPECT_FALSE(resolve(&ctx, "ex://f", &m, &inner));
  EXPECT_FALSE(resolve(&ctx, "x://f", &m, &inner));
}

TEST_F(Context_Test, SnapshotAndMountedMessage) {
  Captured_Log log;
  Logger saved = context().logger;
  // The capturing logger is in place only while add() runs, so exactly one message is expected,
  // and the saved logger is back before an ASSERT can leave the test and end the life of log.
  context().logger = Logger{Captured_Log::write, &log, Log_Level::DEBUG, 0};
  store.files["f"] = {1, 2, 3, 4, 5};
  Mount* a = add("alpha");
  context().logger = saved;
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, Log_Level::INFO);
  EXPECT_EQ(log.lines[0].second, "Mounted 'alpha'");

  Stream* s = stream_open_file_on(&ctx, a, "f", {Stream_Flag::READ});
  uint8_t b[5];
  ASSERT_TRUE(stream_read(s, b, 5));
  std::vector<Mount_Info> info = mounts(&ctx);
  // The sys mount was there before alpha and comes first. The snapshot is taken with the stream
  // still open, hence 5 bytes read and 1 open file, and closing the stream later must not alter
  // it.
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].label, "sys");
  EXPECT_EQ(info[1].label, "alpha");
  EXPECT_EQ(info[1].statistics.rd_bytes.load(), 5u);
  EXPECT_EQ(info[1].statistics.opened_files.load(), 1u);
  EXPECT_TRUE(stream_close(s));
  EXPECT_EQ(info[1].statistics.opened_files.load(), 1u) << "a copy, not a view";
}
